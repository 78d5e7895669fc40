// Loading the stack (the window's loader, so the command line gives the same mu t) and --mut.
#include "data/floattiff.h"
#include "map/stackargs.h"
#include "map/stages.h"
#include "stack/stackload.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

#include <cstdio>

bool mapLoadStack(const MapOptions& o, EnergyStack& stack, QString& error) {
    const StackRequest req = stackRequestOf(o);
    QStringList notices;
    if (!loadEnergyStack(req, stack, error, notices)) return false; // the reason alone
    for (const QString& n : notices)
        std::fprintf(stderr, "tavrix-map: %s\n", qPrintable(n));
    return true;
}

bool mapWriteMut(const MapOptions& o, const EnergyStack& stack, QString& error) {
    const QDir out(o.outDir);
    std::vector<const float*> pages;
    for (int k = 0; k < stack.count(); ++k)
        pages.push_back(stack.image(k));
    if (!writeFloatTiff(out.filePath("mut.tif"), stack.width, stack.height, pages, error))
        return false;
    QByteArray text;
    for (double e : stack.energies)
        text += QByteArray::number(e, 'g', 10) + '\n';
    QSaveFile f(out.filePath("energies.txt"));
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        error = QCoreApplication::translate("EnergyStack", "cannot write %1: %2")
                    .arg(f.fileName(), f.errorString());
        return false;
    }
    return true;
}
