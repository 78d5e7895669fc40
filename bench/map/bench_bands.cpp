// tavrix-map beyond one machine's memory, measured on the program as a script runs it:
//   a band of 256 rows against the whole run of a 2048 x 2048 x 100 stack (peak memory and
//   time, goal <= 0.2 each); the whole run streamed with --memory a quarter of the stack against
//   the in-memory run (throughput, goal >= 0.7; peak within the limit); a volume of 64 slices of
//   512 x 512 x 100 against one 512 x 512 x 100 slice (voxels per second, goal >= 0.9).
// Usage: bench_bands [DIR] [--size N] [--slices Z] [--volume-size N]   (files are written in DIR;
//        --size 0 measures the volume alone)
#include "data/floattiff.h"
#include "synthetic.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Measure {
    double seconds = 0;
    long peakKb = 0;
    bool ok = false;
};

// Runs tavrix-map ARGS and waits for it: its wall time and its own peak resident size.
Measure run(const QStringList& args) {
    std::vector<QByteArray> bytes{QByteArray(TAVRIX_MAP)};
    for (const QString& a : args)
        bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    QElapsedTimer t;
    t.start();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    Measure m;
    m.seconds = t.nsecsElapsed() / 1e9;
    m.peakKb = u.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// The fastest of `times` runs (a shared machine's noise is larger than a short run); the
// largest peak of them.
Measure best(const QStringList& args, int times) {
    Measure m;
    for (int i = 0; i < times; ++i) {
        const Measure one = run(args);
        if (!one.ok) return one;
        if (i == 0 || one.seconds < m.seconds) m.seconds = one.seconds;
        m.peakKb = std::max(m.peakKb, one.peakKb);
        m.ok = true;
    }
    return m;
}

// A w x h x N stack of mixtures tiled from a 64 x 64 patch, as float32 mu t with its energies.
void writeStack(const QString& path, int w, int h, const EnergyStack& patch) {
    std::vector<float> page(size_t(w) * h);
    std::vector<std::vector<float>> pages;
    FloatTiffWriter out;
    QString error;
    out.open(path, w, h, patch.count(), error);
    for (int k = 0; k < patch.count(); ++k) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                page[size_t(y) * w + x] =
                    patch.image(k)[size_t(y % patch.height) * patch.width + x % patch.width];
        out.addRows(page.data(), h, error);
    }
    out.close(error);
}

void writeEnergies(const QString& path, const std::vector<double>& e) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return;
    for (double v : e)
        f.write(QByteArray::number(v, 'g', 17) + '\n');
}

// The 2-D figures: whole, a band of 256 rows, streamed within a quarter of the stack.
bool bench2d(const QDir& d, int size, const EnergyStack& patch, const std::vector<double>& energies,
             const QStringList& fit, double& wholeVoxelsPerSecond) {
    const QString stack = d.filePath("stack.tif");
    writeStack(stack, size, size, patch);
    writeEnergies(d.filePath("stack.txt"), energies);
    const Measure whole =
        best(QStringList{stack} + fit + QStringList{"-o", d.filePath("whole")}, 2);
    const Measure band = best(
        QStringList{stack, "--rows", "0:256"} + fit + QStringList{"-o", d.filePath("band")}, 3);
    const qint64 quarter = qint64(size) * size * 100 * 4 / 4;
    const Measure streamed = best(QStringList{stack, "--memory", QString::number(quarter)} + fit +
                                      QStringList{"-o", d.filePath("streamed")},
                                  2);
    if (!whole.ok || !band.ok || !streamed.ok) {
        std::fprintf(stderr, "a run failed\n");
        return false;
    }
    wholeVoxelsPerSecond = double(size) * size / whole.seconds;
    std::printf("whole %d x %d x 100: %.2f s, peak %.0f MB, %.0f voxels/s\n", size, size,
                whole.seconds, whole.peakKb / 1024.0, wholeVoxelsPerSecond);
    std::printf("band of 256 rows: %.2f s, peak %.0f MB\n", band.seconds, band.peakKb / 1024.0);
    std::printf("band_time_ratio %.3f (goal <= 0.2)\nband_peak_ratio %.3f (goal <= 0.2)\n",
                band.seconds / whole.seconds, double(band.peakKb) / whole.peakKb);
    std::printf("streamed within %.0f MB: %.2f s, peak %.0f MB (%s the limit)\n",
                quarter / 1048576.0, streamed.seconds, streamed.peakKb / 1024.0,
                streamed.peakKb * 1024 <= quarter ? "within" : "ABOVE");
    std::printf("streamed_throughput_ratio %.3f (goal >= 0.7)\n", whole.seconds / streamed.seconds);
    QFile::remove(stack);

    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int size = 2048, slices = 64, vsize = 512;
    QString dirPath = QDir::currentPath();
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--size" && i + 1 < args.size())
            size = args[++i].toInt();
        else if (args[i] == "--slices" && i + 1 < args.size())
            slices = args[++i].toInt();
        else if (args[i] == "--volume-size" && i + 1 < args.size())
            vsize = args[++i].toInt();
        else
            dirPath = args[i];
    }
    const QDir dir(dirPath);
    dir.mkpath("bench-bands");
    const QDir d(dir.filePath("bench-bands"));

    // 100 energies across a Cu K edge, mixtures of three references
    std::vector<double> energies;
    for (int k = 0; k < 100; ++k)
        energies.push_back(k < 30   ? 8800 + 5 * k
                           : k < 80 ? 8950 + 2 * (k - 30)
                                    : 9050 + 7.5 * (k - 80));
    xanes::XanesModel model;
    QString error;
    if (!model.prepare(energies, baseSettings(false, true, xanes::FitMode::Both), threeReferences(),
                       error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const EnergyStack patch = makeStack(model, 64, 64, 0.003, 3);
    QStringList fit;
    for (const xanes::Reference& r : threeReferences()) {
        QFile f(d.filePath(r.name + ".dat"));
        if (!f.open(QIODevice::WriteOnly)) return 1;
        for (size_t i = 0; i < r.energies.size(); ++i)
            f.write(QByteArray::number(r.energies[i], 'g', 17) + ' ' +
                    QByteArray::number(r.mu[i], 'g', 17) + '\n');
        fit << "--ref" << r.name + '=' + f.fileName();
    }
    fit << "--pre"
        << "8800:8950"
        << "--post"
        << "9030:9200"
        << "--fit"
        << "8960:9060";
    // the processors the runs may use (taskset narrows them)
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    std::printf("cores %d\n", cores);

    // 2-D: whole, a band of 256 rows, streamed within a quarter of the stack (--size 0: the
    // volume alone)
    double wholeVoxelsPerSecond = 0;
    if (size > 0 && !bench2d(d, size, patch, energies, fit, wholeVoxelsPerSecond)) return 1;

    // 3-D: a volume of slices against one slice
    const QString slice = d.filePath("slice.tif");
    writeStack(slice, vsize, vsize, patch);
    writeEnergies(d.filePath("slice.txt"), energies);
    QByteArray list;
    for (int k = 0; k < 100; ++k) {
        const QString name = QStringLiteral("v%1.tif").arg(k, 3, 10, QLatin1Char('0'));
        FloatTiffWriter w;
        w.open(d.filePath(name), vsize, vsize, slices, error);
        std::vector<float> page(size_t(vsize) * vsize);
        for (int z = 0; z < slices; ++z) {
            for (int y = 0; y < vsize; ++y)
                for (int x = 0; x < vsize; ++x)
                    page[size_t(y) * vsize + x] =
                        patch.image(k)[size_t((y + z) % 64) * 64 + (x + 3 * z) % 64];
            w.addRows(page.data(), vsize, error);
        }
        w.close(error);
        list += name.toUtf8() + '\n';
    }
    QFile l(d.filePath("volume.txt"));
    if (!l.open(QIODevice::WriteOnly)) return 1;
    l.write(list);
    l.close();
    writeEnergies(d.filePath("volume-energies.txt"), energies);
    const Measure flat = best(QStringList{slice} + fit + QStringList{"-o", d.filePath("slice")}, 3);
    const Measure vol =
        run(QStringList{d.filePath("volume.txt"), "--energies", d.filePath("volume-energies.txt")} +
            fit + QStringList{"-o", d.filePath("volume")});
    if (!flat.ok || !vol.ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    const double v2 = double(vsize) * vsize / flat.seconds,
                 v3 = double(vsize) * vsize * slices / vol.seconds;
    std::printf("2-D %d x %d x 100: %.2f s, %.0f voxels/s\n", vsize, vsize, flat.seconds, v2);
    std::printf("3-D %d x %d x %d x 100: %.2f s, %.0f voxels/s, peak %.0f MB\n", slices, vsize,
                vsize, vol.seconds, v3, vol.peakKb / 1024.0);
    std::printf("volume_throughput_ratio %.3f (goal >= 0.9)\n", v3 / v2);
    // against the whole 2-D run above, whose start-up is spread over more pixels
    if (wholeVoxelsPerSecond > 0)
        std::printf("volume_to_whole_2d_ratio %.3f\n", v3 / wholeVoxelsPerSecond);
    return 0;
}
