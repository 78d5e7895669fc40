// Display-image rebuild of a 2048 x 2048 data set in each format against one memcpy of its values.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QRandomGenerator>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "data/tddata.h"
#include "widgets/colorbar.h"
#include "widgets/colortables.h"

namespace {

constexpr int side = 2048;

// Built on the first call and never freed, so both benchmarks work on the same object and its
// setup stays outside their timed loops.
TDData& dataSet() {
    static TDData* d = [] {
        auto* t = new TDData(side, side);
        // The fixed seed gives the same values on every run: from -100 up to just under 3900, with
        // about one pixel in a hundred passing false as its flag.
        QRandomGenerator rng(1);
        for (int i = 0; i < side * side; ++i)
            t->setVal(i, rng.bounded(4000.0) - 100, rng.bounded(100) != 0);
        return t;
    }();
    return *d;
}

void copyVals(benchmark::State& state) {
    const TDData& d = dataSet();
    std::unique_ptr<double[]> dst(new double[d.vals.size()]);
    for (auto _ : state) {
        // 2048 x 2048 doubles come to 32 MiB per copy.
        std::memcpy(dst.get(), d.vals.constData(), d.vals.size() * sizeof(double));
        benchmark::DoNotOptimize(dst.get());
        benchmark::ClobberMemory();
    }
}

void makeImage(benchmark::State& state) {
    TDData& d = dataSet();
    ColorBar bar(nullptr);
    bar.format = int(state.range(0));
    bar.lo = 0.1; // handles moved, as during a drag
    bar.hi = 0.8;
    // One untimed call first, so that work done only on the first build stays out of the figures.
    d.makeImage(&bar);
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.makeImage(&bar));
        benchmark::ClobberMemory();
    }
}

// Both registrations must keep the same unit, because the reporter divides the adjusted times as
// they stand.
BENCHMARK(copyVals)->Unit(benchmark::kMillisecond);
BENCHMARK(makeImage)
    ->ArgName("format")
    ->Arg(QImage::Format_RGB32)
    ->Arg(QImage::Format_ARGB32)
    ->Arg(QImage::Format_RGB888)
    ->Arg(QImage::Format_Grayscale8)
    ->Unit(benchmark::kMillisecond);

// Prints each rebuild's time as a multiple of the copy measured in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean")
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Ratios wait until all runs are in. A copy of 5 ms and a rebuild of 20 ms print as 4.00x.
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto copy = times.find("copyVals");
        // A filter that leaves out copyVals gives nothing to divide by, so no ratios are printed.
        if (copy == times.end()) return;
        for (const auto& [name, t] : times)
            if (name != copy->first)
                std::printf("%-28s %8.3f ms / copy %8.3f ms = %.2fx\n", name.c_str(), t,
                            copy->second, t / copy->second);
    }

private:
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin on construction; a platform set
    // by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    initColorTables();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
