// The kernels that vs_opencv.py compares with OpenCV, on the inputs it writes into the folder
// named by TAVRIX_BENCH_INPUT (raw float64 values and uint8 flags, row by row).
#include "data/tddata.h"
#include "processing/matchingf.h"
#include "processing/movingavrf.h"
#include "widgets/colorbar.h"
#include "widgets/colortables.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// "<name>.f64" and "<name>.u8" of side x side pixels from the input folder, or null.
std::unique_ptr<TDDataWL> readInput(const char* name, int side) {
    const QString dir = qEnvironmentVariable("TAVRIX_BENCH_INPUT");
    QFile v(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".f64"));
    QFile f(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".u8"));
    const qint64 n = qint64(side) * side;
    if (!v.open(QIODevice::ReadOnly) || !f.open(QIODevice::ReadOnly) || v.size() != 8 * n ||
        f.size() != n)
        return nullptr;
    auto d = std::make_unique<TDDataWL>(side, side);
    v.read(reinterpret_cast<char*>(d->vals.data()), 8 * n);
    const QByteArray ok = f.readAll();
    for (qint64 i = 0; i < n; ++i)
        d->valids[i] = ok[i] != 0;
    d->takeStats(d->vals.constData(), n);
    d->dataId = QLatin1String(name);
    return d;
}

TDDataWL* input(const char* name, int side) {
    static std::unique_ptr<TDDataWL> match, box, disp;
    std::unique_ptr<TDDataWL>& d = name[0] == 'm' ? match : (name[0] == 'b' ? box : disp);
    if (!d) d = readInput(name, side);
    return d.get();
}

// Matching 1024 x 1024 against the 32 x 32 reference at (400, 300); 1: Exec2, else Exec5 with
// that many workers (0: one per core).
void matching(benchmark::State& state) {
    TDDataWL* d = input("match", 1024);
    if (!d) return state.SkipWithError("no input (run vs_opencv.py)");
    d->setRegion(QRect(400, 300, 32, 32));
    const int threads = state.range(0) == 0 ? QThread::idealThreadCount() : int(state.range(0));
    const int execution = state.range(0) == 1 ? 1 : 2;
    const QRect search(QPoint(0, 0), QPoint(1023, 1023));
    for (auto _ : state) {
        MatchingF f(1, execution, threads);
        TDDataWL* res = nullptr;
        QEventLoop loop;
        QObject::connect(&f, &Filter::newFilteredData, [&](TDDataWL* r) {
            res = r;
            loop.quit();
        });
        if (execution == 1)
            f.exec2(d, search);
        else
            f.exec5(d, search);
        if (!res) loop.exec();
        benchmark::DoNotOptimize(res);
        delete res;
    }
    state.counters["workers"] = execution == 1 ? 1 : threads;
}

// The moving average of 2048 x 2048 with half widths h x h: the box mean and its new data set.
void movingAverage(benchmark::State& state) {
    TDDataWL* d = input("box", 2048);
    if (!d) return state.SkipWithError("no input (run vs_opencv.py)");
    const int h = int(state.range(0));
    for (auto _ : state) {
        MovingAvrF f(h, h);
        TDDataWL* res = nullptr;
        QObject::connect(&f, &Filter::newFilteredData, [&](TDDataWL* r) { res = r; });
        f.exec(d, QRect());
        benchmark::DoNotOptimize(res);
        delete res;
    }
}

// Rebuilding the display image of 2048 x 2048 in one format, handles moved as during a drag.
void displayImage(benchmark::State& state) {
    TDDataWL* d = input("disp", 2048);
    if (!d) return state.SkipWithError("no input (run vs_opencv.py)");
    ColorBar bar(nullptr);
    bar.format = int(state.range(0));
    bar.lo = 0.1;
    bar.hi = 0.8;
    d->makeImage(&bar);
    for (auto _ : state) {
        benchmark::DoNotOptimize(d->makeImage(&bar));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(matching)->ArgName("workers")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(movingAverage)->ArgName("h")->Arg(1)->Arg(12)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(displayImage)
    ->ArgName("format")
    ->Arg(QImage::Format_RGB32)
    ->Arg(QImage::Format_ARGB32)
    ->Arg(QImage::Format_RGB888)
    ->Arg(QImage::Format_Grayscale8)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    initColorTables();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fprintf(stderr, "cores: %d\n", QThread::idealThreadCount());
    return 0;
}
