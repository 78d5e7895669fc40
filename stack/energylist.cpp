// Energy lists: one energy per line or the first column of a table, eV or keV.
#include "stack/stackload.h"
#include "text/textfile.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <utility>

namespace {

// A list of 65,536 energies in a wide table stays far below this; larger files are no lists.
constexpr qint64 kMaxListBytes = qint64(32) << 20;
constexpr size_t kMaxEnergies = 65536;

// "8931,2": one number with one decimal comma and nothing else on the line.
bool decimalCommaLine(const QByteArray& line) {
    static const QRegularExpression re(QStringLiteral("^[+-]?\\d+,\\d+([eE][+-]?\\d+)?$"));
    return re.match(QLatin1String(line)).hasMatch();
}

} // namespace

bool parseEnergyList(const QByteArray& raw, std::vector<double>& eV, QString& error,
                     QStringList& notices) {
    eV.clear();
    QByteArray text;
    QString why;
    if (!text::decodeText(raw, text, why)) {
        error = why;
        return false;
    }
    // the data lines, comments and blanks gone
    std::vector<std::pair<int, QByteArray>> lines;
    {
        int lineNo = 0;
        for (QByteArray line : text.split('\n')) {
            ++lineNo;
            const qsizetype hash = line.indexOf('#');
            if (hash >= 0) line.truncate(hash);
            line = line.simplified();
            if (!line.isEmpty()) lines.emplace_back(lineNo, line);
        }
    }
    // header lines above the numbers are skipped
    auto firstNumber = [](const QByteArray& line) {
        QByteArray l = line;
        l.replace(',', ' ').replace(';', ' ');
        l = l.simplified();
        const qsizetype sp = l.indexOf(' ');
        return sp < 0 ? l : l.left(sp);
    };
    size_t start = 0;
    while (start < lines.size()) {
        bool ok = false;
        QLocale::c().toDouble(QLatin1String(firstNumber(lines[start].second)), &ok);
        if (ok || decimalCommaLine(lines[start].second)) break;
        ++start;
    }
    // every line one number with a decimal comma: a list written in such a locale, not a table
    bool commas = start < lines.size();
    for (size_t i = start; commas && i < lines.size(); ++i)
        commas = decimalCommaLine(lines[i].second);
    if (commas)
        notices << QCoreApplication::translate("EnergyStack",
                                               "decimal commas read as decimal points");
    int columns = 0;
    for (size_t i = start; i < lines.size(); ++i) {
        const auto& [lineNo, line] = lines[i];
        QByteArray first;
        if (commas) {
            first = line;
            first.replace(',', '.');
        } else {
            // a table: its first column; every row as wide as the first, so that "8931,2"
            // among wider rows is not read as 8931
            QByteArray l = line;
            l.replace(',', ' ').replace(';', ' ');
            const QList<QByteArray> cols = l.simplified().split(' ');
            if (columns == 0) columns = int(cols.size());
            if (int(cols.size()) != columns) {
                error = QCoreApplication::translate(
                            "EnergyStack",
                            "line %1 fits neither a table of %2 columns nor a list of numbers "
                            "with decimal commas: \"%3\"")
                            .arg(lineNo)
                            .arg(columns)
                            .arg(QString::fromUtf8(line.left(40)));
                eV.clear();
                return false;
            }
            first = cols.front();
        }
        bool ok = false;
        const double v = QLocale::c().toDouble(QLatin1String(first), &ok);
        if (!ok) {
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
        if (eV.size() == kMaxEnergies) {
            error = QCoreApplication::translate("EnergyStack",
                                                "more than %1 energies: no stack has so many")
                        .arg(kMaxEnergies);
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
    QByteArray text;
    if (!text::readTextFile(path, kMaxListBytes, text, error)) return false;
    QString why;
    if (!parseEnergyList(text, eV, why, notices)) {
        error = QCoreApplication::translate("EnergyStack", "energy list %1: %2").arg(path, why);
        return false;
    }
    return true;
}
