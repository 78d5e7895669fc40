/*
 * Renders a noisy stack from a known model and writes it to a directory as the files a user would
 * supply: the TIFF, its energy list and a two-column text per reference. The paths are kept in the
 * struct for the tests to pass on, and the first step that fails ends the work with false.
 */
#include "fixture.h"

#include "data/floattiff.h"
#include "synthetic.h"

#include <QFile>

#include <cmath>

bool AnalysisFixture::make(const QDir& dir, QString& error) {
    xanes::XanesModel truth;
    if (!truth.prepare(stackEnergies(), baseSettings(false, true, xanes::FitMode::Both),
                       threeReferences(), error))
        return false;
    EnergyStack s = makeStack(truth, 23, 17, 0.003, 4);
    s.image(40)[3 * 23 + 5] = NAN; // one invalid pixel
    std::vector<const float*> pages;
    for (int k = 0; k < s.count(); ++k)
        pages.push_back(s.image(k));
    stack = dir.filePath("Cu stack.tif");
    if (!writeFloatTiff(stack, s.width, s.height, pages, error)) return false;
    QByteArray energies;
    // Seventeen significant digits bring a double back unchanged, which the bit-for-bit tests
    // need.
    for (double v : s.energies)
        energies += QByteArray::number(v, 'g', 17) + '\n';
    auto write = [&](const QString& path, const QByteArray& text) {
        QFile f(path);
        // A short write counts as a failure too.
        if (f.open(QIODevice::WriteOnly) && f.write(text) == text.size()) return true;
        error = "cannot write " + path;
        return false;
    };
    if (!write(dir.filePath("Cu stack.txt"), energies)) return false;
    for (const xanes::Reference& r : threeReferences()) {
        QByteArray text;
        for (size_t i = 0; i < r.energies.size(); ++i)
            text += QByteArray::number(r.energies[i], 'g', 17) + ' ' +
                    QByteArray::number(r.mu[i], 'g', 17) + '\n';
        refs.emplace_back(r.name, dir.filePath(r.name + ".dat"));
        if (!write(refs.back().second, text)) return false;
    }
    return true;
}
