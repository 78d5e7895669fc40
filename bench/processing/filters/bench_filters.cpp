// Moving average 2048 x 2048, half widths 50 vs 1; matching 1024 x 1024 with a 32 x 32
// reference: Exec2, Exec5 (one worker per core), a plain thread pool, and Exec5's cost per line.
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

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::map<std::string, double> secondsPerRun; // filled by each benchmark, read at the end

// Processor time of the whole process (every thread) so far, in seconds.
double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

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
    // 1: Exec2; 2: Exec5, one worker per core; 3: Exec5 with the panel's default of 32.
    const int execution = std::min(int(state.range(0)), 2);
    const int threads = state.range(0) == 3 ? 32 : QThread::idealThreadCount();
    TDDataWL* d = matchData().get();
    const QRect search(QPoint(0, 0), QPoint(1023, 1023));
    double maxGapMs = 0;
    const double cpu0 = processCpuSeconds();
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
    state.counters["cpu_s_per_run"] = (processCpuSeconds() - cpu0) / double(state.iterations());
    if (execution == 2) state.counters["max_timer_gap_ms"] = maxGapMs;
}

// The matching input as plain buffers: invalid pixels 0, the 32 x 32 reference at (400, 300).
struct PlainMatch {
    int n = 0;
    std::vector<double> masked, ref, out;
    double a2 = 0;
    PlainMatch() {
        const TDDataWL* d = matchData().get();
        n = d->width;
        masked.resize(size_t(n) * n);
        out.resize(size_t(n) * n);
        ref.resize(32 * 32);
        for (int i = 0; i < n * n; ++i)
            masked[size_t(i)] = d->valids[i] ? d->vals[i] : 0.0;
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i < 32; ++i) {
                const double r = masked[size_t(300 + j) * n + 400 + i];
                ref[size_t(j) * 32 + i] = r;
                a2 += r * r;
            }
    }
    void line(int y) {
        for (int x = 0; x < n - 1; ++x)
            out[size_t(y) * n + x] =
                windowCosine(masked.data(), n, n, x, y, 32, 32, ref.data(), a2);
    }
};

// What the machine gives the same kernel at most: one plain thread per core taking lines
// from a counter, no thread created per line and no event loop.
void BM_MatchingPlainThreads(benchmark::State& state) {
    PlainMatch m;
    const int threads = QThread::idealThreadCount();
    const double cpu0 = processCpuSeconds();
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                for (int y; (y = next++) < m.n - 1;)
                    m.line(y);
            });
        for (std::thread& t : pool)
            t.join();
        benchmark::DoNotOptimize(m.out.data());
    }
    state.counters["threads"] = threads;
    state.counters["cpu_s_per_run"] = (processCpuSeconds() - cpu0) / double(state.iterations());
}

// Exec5 with a 1 x 1 reference: the lines cost next to nothing, so the time is what handing
// out 1024 lines (a pool task each) and taking their results back costs the GUI thread.
void BM_MatchingDispatch(benchmark::State& state) {
    static std::unique_ptr<TDDataWL> d = [] {
        auto t = randomData(1024);
        t->setRegion(QRect(400, 300, 1, 1));
        return t;
    }();
    const QRect search(QPoint(0, 0), QPoint(1024, 1024));
    for (auto _ : state) {
        MatchingF f(1, 2, QThread::idealThreadCount());
        TDDataWL* res = nullptr;
        QEventLoop loop;
        QObject::connect(&f, &Filter::newFilteredData, [&](TDDataWL* r) {
            res = r;
            loop.quit();
        });
        f.exec5(d.get(), search);
        if (!res) loop.exec();
        benchmark::DoNotOptimize(res);
        delete res;
    }
    state.counters["us_per_line"] = benchmark::Counter(
        1024.0 * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_MovingAvr)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Matching)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MatchingPlainThreads)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MatchingDispatch)->Unit(benchmark::kMillisecond);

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
    ratio("BM_Matching/1/min_time:2.000", "BM_Matching/3/min_time:2.000");
    ratio("BM_Matching/1/min_time:2.000", "BM_MatchingPlainThreads/min_time:2.000");
    ratio("BM_Matching/2/min_time:2.000", "BM_MatchingPlainThreads/min_time:2.000");
    std::printf("cores: %d\n", QThread::idealThreadCount());
    benchmark::Shutdown();
    return 0;
}
