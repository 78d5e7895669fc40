#include "mapfixture.h"

#include "data/floattiff.h"
#include "synthetic.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

EnergyStack mixtures(int width, int height, unsigned seed) {
    xanes::XanesModel model;
    QString error;
    model.prepare(stackEnergies(), baseSettings(false, true, xanes::FitMode::Both),
                  threeReferences(), error);
    EnergyStack st = makeStack(model, width, height, 0.003, seed);
    st.image(st.count() / 2)[size_t(width) + 1] = NAN;
    return st;
}

void writeEnergies(const QString& path, const std::vector<double>& energies) {
    QFile e(path);
    if (e.open(QIODevice::WriteOnly))
        for (double v : energies)
            e.write(QByteArray::number(v, 'g', 17) + '\n');
}

void writeStack(const QString& path, const EnergyStack& st) {
    std::vector<const float*> pages;
    for (int k = 0; k < st.count(); ++k)
        pages.push_back(st.image(k));
    QString error;
    writeFloatTiff(path, st.width, st.height, pages, error);
    writeEnergies(QString(path).replace(QStringLiteral(".tif"), QStringLiteral(".txt")),
                  st.energies);
}

void addReferences(const QDir& dir, FitStackFiles& files) {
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
}

} // namespace

FitStackFiles writeFitStack(const QString& dirPath, int width, int height, unsigned seed) {
    const QDir dir(dirPath);
    FitStackFiles files;
    files.stack = dir.filePath("Cu stack.tif");
    writeStack(files.stack, mixtures(width, height, seed));
    addReferences(dir, files);
    return files;
}

FitStackFiles writeFitVolume(const QString& dirPath, int width, int height, int depth) {
    const QDir dir(dirPath);
    std::vector<EnergyStack> slices;
    for (int z = 0; z < depth; ++z) {
        slices.push_back(mixtures(width, height, 10 + unsigned(z)));
        writeStack(dir.filePath(QStringLiteral("slice%1.tif").arg(z)), slices.back());
    }
    QByteArray list;
    QString error;
    for (int k = 0; k < slices[0].count(); ++k) {
        std::vector<const float*> pages;
        for (const EnergyStack& s : slices)
            pages.push_back(s.image(k));
        const QString name = QStringLiteral("e%1.tif").arg(k, 3, 10, QLatin1Char('0'));
        writeFloatTiff(dir.filePath(name), width, height, pages, error);
        list += name.toUtf8() + '\n';
    }
    FitStackFiles files;
    files.stack = dir.filePath("volume.txt");
    QFile f(files.stack);
    if (f.open(QIODevice::WriteOnly)) f.write(list);
    writeEnergies(dir.filePath("volume-energies.txt"), slices[0].energies);
    addReferences(dir, files);
    files.fitArgs << "--energies" << dir.filePath("volume-energies.txt");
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

qint64 programPeak(const QString& program, const QStringList& args) {
    // the peak of the program's own memory (VmHWM), watched while it runs: a child's rusage
    // would count the memory of this process, which it shares until its exec
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    p.start(program, args);
    if (!p.waitForStarted()) return -1;
    qint64 peak = 0;
    const QString status = QStringLiteral("/proc/%1/status").arg(p.processId());
    do {
        QFile f(status);
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& line : f.readAll().split('\n'))
                if (line.startsWith("VmHWM:"))
                    peak = std::max(peak, line.mid(6).trimmed().split(' ').value(0).toLongLong());
    } while (!p.waitForFinished(2));
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? peak * 1024 : -1;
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
