/*
 * Writes the shifts of a stack as a comma-separated table, reads such a table back, and checks its
 * energies against those of a loaded stack. Reading collects the rows in local lists by their
 * index, then looks for gaps, has the outlier flags worked out again, and hands the lists over
 * only once all of that has passed. A caller would read first and then compare the energies, since
 * the reader knows nothing of the stack. Failures are reported as false with a translated message.
 */
#include "align/shiftscsv.h"
#include "text/textfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <cmath>

namespace align {

namespace {} // namespace

// Of each shift only dx, dy and the status word are kept; correlation, outlier and edited are not
// written. An image without an entry in energies gets energy 0.
bool writeShiftsCsv(const QString& path, const std::vector<double>& energies,
                    const std::vector<Shift>& shifts, QString& error) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) {
        error =
            QCoreApplication::translate("Align", "Cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    QTextStream out(&f);
    out << "index,energy,dx,dy,status\n";
    for (size_t k = 0; k < shifts.size(); ++k)
        out << k << ',' << QString::number(k < energies.size() ? energies[k] : 0.0, 'g', 10) << ','
            << QString::number(shifts[k].dx, 'g', 8) << ',' << QString::number(shifts[k].dy, 'g', 8)
            << ',' << shiftStatusName(shifts[k]) << '\n';
    // QSaveFile writes to a temporary file and puts it in place of the target only here, so a
    // failed write leaves an existing file at path as it was.
    if (!f.commit()) {
        error =
            QCoreApplication::translate("Align", "Cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

bool readShiftsCsv(const QString& path, std::vector<double>& energies, std::vector<Shift>& shifts,
                   QString& error) {
    // a row per image of at most 65,536: a few MB at most, whatever the file says its size is
    QByteArray text;
    if (!text::readTextFile(path, qint64(16) << 20, text, error)) return false;
    std::vector<double> e;
    std::vector<Shift> s;
    std::vector<bool> seen;
    int lineNo = 0;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Counted before blank and # lines are skipped, so that the number in a message is the
        // line's place in the file.
        ++lineNo;
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QStringList cols = line.split(',');
        bool ok[4] = {false, false, false, false};
        int index = 0;
        double v[3] = {0, 0, 0};
        Shift read;
        if (cols.size() == 4 || cols.size() == 5) {
            index = cols[0].trimmed().toInt(&ok[0]);
            for (int c = 0; c < 3; ++c)
                v[c] = cols[c + 1].trimmed().toDouble(&ok[c + 1]);
            // An unknown status word clears ok[0], which sends the row down the same path as an
            // unreadable number. With four columns, read keeps its defaults.
            if (cols.size() == 5 && !shiftStatusFromName(cols[4].trimmed(), read)) ok[0] = false;
        }
        if (!(ok[0] && ok[1] && ok[2] && ok[3])) {
            if (lineNo == 1 || (s.empty() && line.startsWith(QStringLiteral("index")))) continue;
            error =
                QCoreApplication::translate(
                    "Align", "%1, line %2: expected index, energy, dx, dy and a status (matched, "
                             "bridged or none)")
                    .arg(path)
                    .arg(lineNo);
            return false;
        }
        if (index < 0 || index >= 65536 || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
            error =
                QCoreApplication::translate("Align", "%1, line %2: expected index, energy, dx, dy")
                    .arg(path)
                    .arg(lineNo);
            return false;
        }
        // Rows may come in any order: index 2 first makes three entries, with 0 and 1 unseen until
        // their rows arrive.
        if (size_t(index) >= s.size()) {
            s.resize(size_t(index) + 1);
            e.resize(size_t(index) + 1, 0.0);
            seen.resize(size_t(index) + 1, false);
        }
        if (seen[size_t(index)]) {
            error = QCoreApplication::translate("Align", "%1, line %2: index %3 appears twice")
                        .arg(path)
                        .arg(lineNo)
                        .arg(index);
            return false;
        }
        seen[size_t(index)] = true;
        e[size_t(index)] = v[0];
        // Brings in the status flags; it must precede dx and dy, which it would otherwise reset to
        // 0.
        s[size_t(index)] = read;
        s[size_t(index)].dx = v[1];
        s[size_t(index)].dy = v[2];
    }
    if (s.empty()) {
        error = QCoreApplication::translate("Align", "%1 holds no shifts").arg(path);
        return false;
    }
    // Rows 0 and 2 alone give a list of three with seen[1] false, so the file is refused for image
    // 1.
    for (size_t k = 0; k < seen.size(); ++k)
        if (!seen[k]) {
            error = QCoreApplication::translate("Align", "%1 has no shift for image %2")
                        .arg(path)
                        .arg(k);
            return false;
        }
    // Needs the complete list, as each shift is judged against its neighbours.
    markOutliers(s);
    energies = std::move(e);
    shifts = std::move(s);
    return true;
}

bool shiftsFitStack(const std::vector<double>& fileEnergies,
                    const std::vector<double>& stackEnergies, QString& error) {
    if (fileEnergies.size() != stackEnergies.size()) {
        error =
            QCoreApplication::translate("Align", "The shifts are for %1 images, the stack has %2.")
                .arg(fileEnergies.size())
                .arg(stackEnergies.size());
        return false;
    }
    // Equal sizes, checked above, keep both lookups in range. The tolerance of 0.01 absorbs the
    // rounding to 10 digits: 280.005 against 280 fits, 280.02 does not.
    for (size_t k = 0; k < stackEnergies.size(); ++k)
        if (std::abs(fileEnergies[k] - stackEnergies[k]) > 0.01) {
            error = QCoreApplication::translate(
                        "Align", "Image %1 is at %2 eV in the shifts, at %3 eV in the stack.")
                        .arg(k)
                        .arg(fileEnergies[k])
                        .arg(stackEnergies[k]);
            return false;
        }
    return true;
}

} // namespace align
