// Energy lists: one energy per line or the first column of a table, eV or keV.
#include "stack/stackload.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>

#include <charconv>
#include <cmath>

namespace {

// A list of a million energies is far beyond any stack; larger files are not energy lists.
constexpr qint64 kMaxListBytes = qint64(32) << 20;

} // namespace

bool parseEnergyList(const QByteArray& text, std::vector<double>& eV, QString& error,
                     QStringList& notices) {
    eV.clear();
    int lineNo = 0;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = text.indexOf('\n', pos);
        if (end < 0) end = text.size();
        QByteArray line = text.mid(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        const qsizetype hash = line.indexOf('#');
        if (hash >= 0) line.truncate(hash);
        line.replace(',', ' ').replace(';', ' ');
        line = line.simplified();
        if (line.isEmpty()) continue;
        const qsizetype sp = line.indexOf(' ');
        const QByteArray first = sp < 0 ? line : line.left(sp);
        bool ok = false;
        const double v = QLocale::c().toDouble(QLatin1String(first), &ok);
        if (!ok) {
            if (eV.empty()) continue; // a header line above the numbers
            error = QCoreApplication::translate("EnergyStack", "line %1 is not an energy: \"%2\"")
                        .arg(lineNo)
                        .arg(QString::fromUtf8(line.left(40)));
            eV.clear();
            return false;
        }
        if (!std::isfinite(v) || v <= 0) {
            error = QCoreApplication::translate("EnergyStack",
                                                "line %1: the energy %2 is not a positive number")
                        .arg(lineNo)
                        .arg(QString::fromLatin1(first.left(40)));
            eV.clear();
            return false;
        }
        eV.push_back(v);
    }
    if (eV.empty()) {
        error = QCoreApplication::translate("EnergyStack", "no energies found");
        return false;
    }
    bool keV = true;
    for (double v : eV)
        keV = keV && v < 100;
    if (keV) {
        // to 12 significant digits, so 8.9312 keV reads 8931.2 eV rather than 8931.199999999999
        // (a fixed step would turn a tiny energy into 0)
        for (double& v : eV) {
            char buf[40];
            const std::to_chars_result r =
                std::to_chars(buf, buf + sizeof buf, v * 1000, std::chars_format::general, 12);
            std::from_chars(buf, r.ptr, v);
        }
        notices << QCoreApplication::translate("EnergyStack", "energies in keV, converted to eV");
    }
    return true;
}

bool readEnergyList(const QString& path, std::vector<double>& eV, QString& error,
                    QStringList& notices) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QCoreApplication::translate("EnergyStack", "cannot open the energy list %1: %2")
                    .arg(path, f.errorString());
        return false;
    }
    if (f.size() > kMaxListBytes) {
        error = QCoreApplication::translate("EnergyStack",
                                            "%1 is too large for an energy list (%2 bytes)")
                    .arg(path)
                    .arg(f.size());
        return false;
    }
    QString why;
    if (!parseEnergyList(f.readAll(), eV, why, notices)) {
        error = QCoreApplication::translate("EnergyStack", "energy list %1: %2").arg(path, why);
        return false;
    }
    return true;
}
