#include "mapfixture.h"

#include "data/floattiff.h"
#include "synthetic.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <tiffio.h>

#include <cmath>
#include <cstring>

FitStackFiles writeFitStack(const QString& dirPath, int width, int height, unsigned seed) {
    const QDir dir(dirPath);
    xanes::XanesModel model;
    QString error;
    model.prepare(stackEnergies(), baseSettings(false, true, xanes::FitMode::Both),
                  threeReferences(), error);
    EnergyStack st = makeStack(model, width, height, 0.003, seed);
    st.image(st.count() / 2)[size_t(width) + 1] = NAN;
    FitStackFiles files;
    files.stack = dir.filePath("Cu stack.tif");
    std::vector<const float*> pages;
    for (int k = 0; k < st.count(); ++k)
        pages.push_back(st.image(k));
    writeFloatTiff(files.stack, st.width, st.height, pages, error);
    QFile e(dir.filePath("Cu stack.txt"));
    if (e.open(QIODevice::WriteOnly))
        for (double v : st.energies)
            e.write(QByteArray::number(v, 'g', 17) + '\n');
    for (const xanes::Reference& r : threeReferences()) {
        const QString path = dir.filePath(r.name + ".dat");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) continue;
        for (size_t i = 0; i < r.energies.size(); ++i)
            f.write(QByteArray::number(r.energies[i], 'g', 17) + ' ' +
                    QByteArray::number(r.mu[i], 'g', 17) + '\n');
        files.fitArgs << "--ref" << r.name + '=' + path;
    }
    files.fitArgs << "--pre"
                  << "8800:8950"
                  << "--post"
                  << "9030:9200"
                  << "--fit"
                  << "8960:9060";
    return files;
}

MapRun runProgram(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess p;
    p.start(program, args);
    MapRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("%1 did not finish").arg(program);
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

std::vector<std::vector<float>> readFloatPages(const QString& path, int& width, int& height) {
    std::vector<std::vector<float>> pages;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t) return pages;
    do {
        uint32_t tw = 0, th = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &th);
        width = int(tw);
        height = int(th);
        std::vector<float> v(size_t(tw) * th);
        for (uint32_t y = 0; y < th; ++y)
            TIFFReadScanline(t, v.data() + size_t(y) * tw, y, 0);
        pages.push_back(std::move(v));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

bool sameBits(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b,
              QString& why) {
    if (a.size() != b.size()) {
        why = QStringLiteral("%1 pages against %2").arg(a.size()).arg(b.size());
        return false;
    }
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].size() != b[k].size()) {
            why = QStringLiteral("page %1: %2 values against %3")
                      .arg(k)
                      .arg(a[k].size())
                      .arg(b[k].size());
            return false;
        }
        for (size_t i = 0; i < a[k].size(); ++i) {
            const float x = a[k][i], y = b[k][i];
            if ((std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0) continue;
            why = QStringLiteral("page %1, value %2: %3 against %4")
                      .arg(k)
                      .arg(i)
                      .arg(double(x), 0, 'g', 9)
                      .arg(double(y), 0, 'g', 9);
            return false;
        }
    }
    return true;
}
