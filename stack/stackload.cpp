// Stack loading (being built): every entry point refuses for now.
#include "stack/stackload.h"

#include <QCoreApplication>
#include <QFileInfo>

bool loadEnergyStack(const StackRequest&, EnergyStack&, QString& error, QStringList&,
                     par::Control*) {
    error = QStringLiteral("loading stacks is not built yet");
    return false;
}

bool readEnergyList(const QString&, std::vector<double>&, QString& error, QStringList&) {
    error = QStringLiteral("reading energy lists is not built yet");
    return false;
}

bool parseEnergyList(const QByteArray&, std::vector<double>&, QString& error, QStringList&) {
    error = QStringLiteral("reading energy lists is not built yet");
    return false;
}

QString stackBaseName(const StackRequest& req) {
    if (req.files.isEmpty()) return QString();
    return QFileInfo(req.files.first()).completeBaseName();
}
