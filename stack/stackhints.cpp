// Energy-list candidates and the counts check.
#include "stack/stackhints.h"

#include "stack/stackload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The folder looked in and the stack's name.
void stackPlace(const QStringList& files, QDir& dir, QString& name) {
    const QFileInfo fi(files.value(0));
    // The first path alone decides the folder: for a series spread over several folders the others
    // are not searched.
    dir = files.size() == 1 && fi.isDir() ? QDir(fi.absoluteFilePath()) : fi.absoluteDir();
    StackRequest req;
    req.files = files;
    name = stackBaseName(req);
}

} // namespace

QStringList energyListNames(const QStringList& stackFiles) {
    if (stackFiles.isEmpty()) return {};
    QDir dir;
    QString name;
    stackPlace(stackFiles, dir, name);
    QStringList out;
    // A stack named "Energies" gives "Energies.txt" here, and the case-insensitive test below then
    // keeps "energies.txt" from being listed a second time.
    if (!name.isEmpty()) out << name + QStringLiteral(".txt");
    for (const char* n : {"energies.txt", "energy.txt"})
        if (!out.contains(QLatin1String(n), Qt::CaseInsensitive)) out << QLatin1String(n);
    return out;
}

QString findEnergyList(const QStringList& stackFiles) {
    if (stackFiles.isEmpty()) return QString();
    QDir dir;
    QString name;
    stackPlace(stackFiles, dir, name);
    // The stack may itself be a ".txt" list of images, which must not be taken for its own energy
    // list. Absolute paths make the comparison independent of how the request spelt them.
    QStringList own;
    for (const QString& f : stackFiles)
        own << QFileInfo(f).absoluteFilePath();
    for (const QString& n : energyListNames(stackFiles)) {
        const QString path = dir.filePath(n);
        if (QFileInfo(path).isFile() && !own.contains(QFileInfo(path).absoluteFilePath()))
            return path;
    }
    QStringList texts;
    for (const QString& n :
         dir.entryList({QStringLiteral("*.txt"), QStringLiteral("*.TXT")}, QDir::Files))
        if (!own.contains(dir.absoluteFilePath(n))) texts << dir.filePath(n);
    // A file reported for both patterns must count once, or the test for a single candidate would
    // fail.
    texts.removeDuplicates();
    return texts.size() == 1 ? texts.first() : QString();
}

bool looksLikeCounts(const float* v, size_t n) {
    size_t valid = 0, above = 0;
    bool counts = true; // integers >= 0 so far
    for (size_t i = 0; i < n; ++i) {
        const float x = v[i];
        if (!std::isfinite(x)) continue;
        ++valid;
        above += x > 20;
        counts = counts && x >= 0 && x == std::floor(x);
    }
    // Either test is enough: 0.5, 30 and 40 are not all integers, but two of the three lie above
    // 20 (4 > 3).
    return valid > 0 && (counts || above * 2 > valid);
}

double i0FromBrightest(const float* v, size_t n) {
    std::vector<float> ok;
    ok.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (std::isfinite(v[i])) ok.push_back(v[i]);
    if (ok.empty()) return 0;
    // Integer division: 250 valid values give 2, and fewer than 200 give 1.
    const size_t top = std::max<size_t>(1, ok.size() / 100);
    // Puts the `top` largest values in front in no particular order, which is all a mean needs,
    // without sorting the rest.
    std::nth_element(ok.begin(), ok.begin() + std::ptrdiff_t(top - 1), ok.end(),
                     std::greater<float>());
    double sum = 0;
    for (size_t i = 0; i < top; ++i)
        sum += ok[i];
    return sum / double(top);
}

QString countsWarning(double i0) {
    return QCoreApplication::translate(
               "EnergyStack",
               "the values look like detector counts, not mu t: give I0 (about %1 from the "
               "brightest pixels) or a flat")
        .arg(i0, 0, 'g', 6);
}
