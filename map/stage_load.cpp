// Loading the stack (the window's loader, so the command line gives the same mu t) and --mut.
#include "data/floattiff.h"
#include "map/stages.h"
#include "stack/stackload.h"

#include <cstdio>

StackRequest mapStackRequest(const MapOptions& o) {
    StackRequest req;
    req.files = o.stack;
    req.energyFile = o.energies;
    req.flatFile = o.flat;
    req.darkFile = o.dark;
    req.flatIndexFile = o.flatIndex;
    req.h5Data = o.h5Data;
    req.h5Energy = o.h5Energy;
    req.h5Flat = o.h5Flat;
    req.h5Dark = o.h5Dark;
    req.h5FlatIndex = o.h5FlatIndex;
    req.i0 = o.i0.value_or(0.0);
    req.bin = o.bin;
    return req;
}

bool mapLoadStack(const MapOptions& o, EnergyStack& stack, QString& error) {
    const StackRequest req = mapStackRequest(o);
    QStringList notices;
    if (!loadEnergyStack(req, stack, error, notices)) return false; // the reason alone
    for (const QString& n : notices)
        std::fprintf(stderr, "tavrix-map: %s\n", qPrintable(n));
    return true;
}

bool mapWriteMut(const MapOptions&, MapRun& run, const EnergyStack& stack, QString& error) {
    std::vector<const float*> pages;
    for (int k = 0; k < stack.count(); ++k)
        pages.push_back(stack.image(k));
    const QString mut = QStringLiteral("mut.tif");
    if (!writeFloatTiff(run.out.path(mut), stack.width, stack.height, pages, error) ||
        !run.out.place(mut, error))
        return false;
    QByteArray text;
    for (double e : stack.energies)
        text += QByteArray::number(e, 'g', 10) + '\n';
    return run.out.write(QStringLiteral("energies.txt"), text, error);
}
