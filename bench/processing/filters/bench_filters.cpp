// Moving average 2048 x 2048, half widths 50 vs 1; matching 1024 x 1024 with a 32 x 32
// reference, one worker per core (Exec5) vs one thread (Exec2), and the GUI's longest pause.
#include "data/tddata.h"
#include "processing/matchingf.h"
#include "processing/movingavrf.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

std::map<std::string, double> secondsPerRun; // filled by each benchmark, read at the end

std::unique_ptr<TDDataWL> randomData(int n) {
    auto d = std::make_unique<TDDataWL>(n, n);
    QRandomGenerator g(42);
    for (int i = 0; i < n * n; ++i)
        d->setVal(i, g.generateDouble(), g.bounded(50) != 0);
    d->dataId = QStringLiteral("bench");
    return d;
}

void BM_MovingAvr(benchmark::State& state) {
    static std::unique_ptr<TDDataWL> d = randomData(2048);
    const int h = int(state.range(0));
    for (auto _ : state) {
        MovingAvrF f(h, h);
        TDDataWL* res = nullptr;
        QObject::connect(&f, &Filter::newFilteredData, [&](TDDataWL* r) { res = r; });
        f.exec(d.get(), QRect());
        benchmark::DoNotOptimize(res);
        delete res;
    }
}

std::unique_ptr<TDDataWL>& matchData() {
    static std::unique_ptr<TDDataWL> d = [] {
        auto t = randomData(1024);
        t->setRegion(QRect(400, 300, 32, 32));
        return t;
    }();
    return d;
}

void BM_Matching(benchmark::State& state) {
    const int execution = int(state.range(0));
    const int threads = QThread::idealThreadCount();
    TDDataWL* d = matchData().get();
    const QRect search(QPoint(0, 0), QPoint(1023, 1023));
    double maxGapMs = 0;
    for (auto _ : state) {
        MatchingF f(1, execution, threads);
        TDDataWL* res = nullptr;
        QEventLoop loop;
        QObject::connect(&f, &Filter::newFilteredData, [&](TDDataWL* r) {
            res = r;
            loop.quit();
        });
        if (execution == 1) {
            f.exec2(d, search);
        } else {
            // A 5 ms timer keeps ticking while the lines are out: its longest gap is how
            // long the GUI thread was unresponsive.
            QTimer tick;
            tick.setInterval(5);
            QElapsedTimer gap;
            QObject::connect(&tick, &QTimer::timeout,
                             [&] { maxGapMs = std::max(maxGapMs, double(gap.restart())); });
            tick.start();
            gap.start();
            f.exec5(d, search);
            if (!res) loop.exec();
        }
        benchmark::DoNotOptimize(res);
        delete res;
    }
    state.counters["threads"] = execution == 1 ? 1 : threads;
    if (execution == 2) state.counters["max_timer_gap_ms"] = maxGapMs;
}

BENCHMARK(BM_MovingAvr)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Matching)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each run's time per iteration so that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                secondsPerRun[r.benchmark_name()] = r.real_accumulated_time / r.iterations;
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [](const char* a, const char* b) {
        const auto ia = secondsPerRun.find(a), ib = secondsPerRun.find(b);
        if (ia == secondsPerRun.end() || ib == secondsPerRun.end() || ib->second <= 0) return;
        std::printf("%s / %s = %.3f\n", a, b, ia->second / ib->second);
    };
    ratio("BM_MovingAvr/50", "BM_MovingAvr/1");
    ratio("BM_Matching/1/min_time:2.000", "BM_Matching/2/min_time:2.000");
    std::printf("cores: %d\n", QThread::idealThreadCount());
    benchmark::Shutdown();
    return 0;
}
