// Per-pixel analysis of a 2048 × 2048 × 100 stack with three references on every core, against
// the vectorised read pass over the stack (bench/common): the normalisation alone (edge lines,
// E0, jump) and the whole fit with every map; one pixel's and one region's spectrum with the fit.
#include "baseline.h"
#include "parallel/parallelfor.h"
#include "xanes/xanesmaps.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// The stack holds 2048 * 2048 * 100 = 419,430,400 floats, about 1.68 GB, so it lies far outside
// the processor caches and a pass over it is limited largely by memory.
constexpr int kW = 2048, kH = 2048;

double sq(double x) {
    return x * x;
}

// Cu-like edges: step, white line, damped wiggles, a falling background.
xanes::Reference reference(const char* name, double e0, double wlE, double wlH, double jump) {
    xanes::Reference r;
    r.name = name;
    for (double E = 8600; E <= 9500; E += 0.5) {
        // The arctangent step runs from 0 to 1 and is 0.5 at e0; at 1.5 eV above e0 it is 0.5 +
        // atan(1) / pi = 0.75.
        const double step = 0.5 + std::atan((E - e0) / 1.5) / M_PI;
        // The wiggles fade by a factor e every 120 eV on both sides of e0. They multiply the step
        // below, so they hardly show before the edge, where the step is near 0.
        const double osc = 0.08 * std::sin((E - e0) / 9) * std::exp(-std::abs(E - e0) / 120);
        r.energies.push_back(E);
        // The background falls by 2e-4 per eV: 0.4 at 8900, 0.28 at 9500. The white line is a
        // Gaussian that drops to 1/e at 4 eV from wlE, and it scales with jump like the step.
        r.mu.push_back(0.4 - 2e-4 * (E - 8900) +
                       jump * (step * (1 + osc) + wlH * std::exp(-sq((E - wlE) / 4))));
    }
    return r;
}

// 100 energies: coarse before the edge, 0.5 eV across it, coarser after.
std::vector<double> energies() {
    std::vector<double> E;
    for (double e = 8830; e < 8960; e += 10)
        E.push_back(e);
    for (double e = 8960; e < 9005; e += 0.75)
        E.push_back(e);
    // This loop stops on the count, not on an energy. The two before it give 13 and 60 points, so
    // 27 remain, from 9005 to 9187; changing a step above shifts the end of the range, which has
    // to stay inside the references' 8600 to 9500.
    for (double e = 9005; E.size() < 100; e += 7)
        E.push_back(e);
    return E;
}

// VmHWM is the highest resident size the process has reached so far, given in kB: a line with 2048
// kB returns 2,097,152. It doesn't drop when memory is freed, and 0 means that the file or the
// line was not found.
uint64_t peakRssBytes() {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmHWM:")) return l.mid(6).trimmed().split(' ')[0].toULongLong() * 1024;
    return 0;
}

struct Fixture {
    EnergyStack stack;
    std::vector<xanes::Reference> refs;
    uint64_t rssBefore = 0;

    Fixture() {
        // Read before the stack is allocated, so that the peak measured later against it includes
        // the stack itself.
        rssBefore = peakRssBytes();
        refs = {reference("Cu", 8979, 8983, 0.1, 1.2), reference("Cu2O", 8981.5, 8995, 0.4, 0.8),
                reference("CuO", 8984, 8998, 0.6, 2.0)};
        stack.name = "bench";
        stack.width = kW;
        stack.height = kH;
        stack.energies = energies();
        const int N = stack.count();
        stack.values.resize(stack.pixels() * size_t(N));
        // This model serves only to give the three references' values at the stack's energies,
        // indexed by k below; the benchmarks prepare their own through model().
        xanes::XanesModel m;
        QString error;
        m.prepare(stack.energies, xanes::defaultSettings(stack.energies, refs[0]), refs, error);
        // fractions change across the image; noise from a hash, so the build is parallel
        par::parallelFor(0, kH, 1, [&](int64_t b, int64_t e) {
            for (int64_t y = b; y < e; ++y)
                for (int x = 0; x < kW; ++x) {
                    // The weights need not add up to 1: the pixel at x = y = 1024 gets 0.5, 0.5
                    // and 0.3.
                    const double a0 = double(x) / kW, a1 = double(y) / kH, a2 = 0.3;
                    // A thickness factor from 0.5 to 1 that changes from pixel to pixel: x = 3, y
                    // = 5 gives 3 ^ 5 = 6 and t = 0.5 + 0.5 * 6 / 7 = 0.929.
                    const double t = 0.5 + 0.5 * ((x ^ int(y)) & 7) / 7.0;
                    for (int k = 0; k < N; ++k) {
                        // The hash depends on x, y and k alone, so the stack comes out the same
                        // however the rows are split among threads. The arithmetic is unsigned so
                        // that it may wrap.
                        uint32_t h =
                            uint32_t(x * 73856093u ^ uint32_t(y) * 19349663u ^ k * 83492791u);
                        h ^= h >> 13;
                        h *= 0x5bd1e995u;
                        h ^= h >> 15;
                        // The low 16 bits become noise between -0.002 and 0.002.
                        const double noise = 0.004 * (double(h & 0xffff) / 65535.0 - 0.5);
                        // Each task writes only its own rows in every energy plane, so the threads
                        // need no lock.
                        stack.image(k)[size_t(y) * kW + x] =
                            float(1.0 +
                                  t * (a0 * m.referenceMu(0)[k] + a1 * m.referenceMu(1)[k] +
                                       a2 * m.referenceMu(2)[k]) +
                                  noise);
                    }
                }
        });
    }

    // Every value read once, a row of every energy at a time as the analysis reads them.
    double plainPass(int rows) const {
        // One slot per row keeps the threads apart. The rows from `rows` on stay 0, and `rows`
        // must not exceed kH.
        std::vector<double> rowSums(kH);
        par::parallelFor(0, rows, 1, [&](int64_t b, int64_t e) {
            for (int64_t y = b; y < e; ++y) {
                float s = 0;
                for (int k = 0; k < stack.count(); ++k) {
                    const float* v = stack.image(k) + size_t(y) * kW;
                    for (int x = 0; x < kW; ++x)
                        s += v[x];
                }
                rowSums[size_t(y)] = s;
            }
        });
        // The row sums are added in row order after the parallel part, so the result doesn't
        // depend on the thread count. Returning it lets the caller keep the reads from being
        // optimised away.
        double s = 0;
        for (double v : rowSums)
            s += v;
        return s;
    }

    xanes::XanesModel model(bool perPixel, xanes::FitMode mode) const {
        xanes::Settings s = xanes::defaultSettings(stack.energies, refs[0]);
        s.e0PerPixel = perPixel;
        s.mode = mode;
        s.maskK = 5;
        xanes::XanesModel m;
        QString error;
        if (!m.prepare(stack.energies, s, refs, error))
            std::fprintf(stderr, "%s\n", qPrintable(error));
        return m;
    }
};

Fixture& fixture() {
    // Built on the first call and then shared by all benchmarks, so each calls fixture() before
    // its timed loop to keep the costly filling out of the measurement.
    static Fixture f;
    return f;
}

void BM_PlainPass(benchmark::State& state) {
    const Fixture& f = fixture();
    par::setThreadCount(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(f.plainPass(kH));
    // Read before the reset below, so that the counter shows the setting the passes ran with.
    state.counters["threads"] = par::threadCount();
    par::setThreadCount(0);
}

// range(2): 1 for the normalisation alone (XanesModel::runEdges), 0 for the whole fit.
void BM_Maps(benchmark::State& state) {
    const Fixture& f = fixture();
    const bool perPixel = state.range(0) != 0;
    const auto mode = xanes::FitMode(state.range(1));
    const bool edgesOnly = state.range(2) != 0;
    // Prepared outside the timed loop: fit_s covers the work per pixel, not the preparation of the
    // references.
    const xanes::XanesModel m = f.model(perPixel, mode);
    xanes::XanesMaps maps;
    QString error;
    double fit = 0;
    for (auto _ : state) {
        // fit keeps what bench::median returns for this lambda. It is overwritten in each
        // iteration, which is why the registration asks for just one.
        fit = bench::median([&] {
            const bool ok = edgesOnly ? m.runEdges(f.stack, 0, kH, maps, nullptr, error)
                                      : m.run(f.stack, 0, kH, maps, nullptr, error);
            if (!ok) state.SkipWithError(qPrintable(error));
        });
    }
    // the baseline right after, so that the machine's load is the same
    const double read = bench::vectorReadPassSeconds(f.stack.values.data(), f.stack.values.size());
    state.counters["fit_s"] = fit;
    state.counters["vector_read_pass_s"] = read;
    // The machine-independent figure: a fit of 1.2 s against a read pass of 0.3 s gives 4.
    state.counters["x_vector_read_pass"] = fit / read;
    const double stackBytes = double(f.stack.values.size() * sizeof(float));
    // The stack itself counts as 1, so 1.25 means a quarter of its size on top. The peak belongs
    // to the whole process, so benchmarks that ran earlier can have raised it.
    state.counters["peak_x_stack"] = double(peakRssBytes() - f.rssBefore) / stackBytes;
    state.counters["threads"] = par::threadCount();
    state.SetLabel(std::string(edgesOnly ? "normalisation, " : "fit, ") +
                   (perPixel ? "E0 per pixel" : "E0 fixed") +
                   (edgesOnly ? "" : std::string(", ") + qPrintable(xanes::fitModeName(mode))));
}

// One core on 64 rows: the cost of the arithmetic without the memory bus in the way.
void BM_MapsOneThread(benchmark::State& state) {
    const Fixture& f = fixture();
    const xanes::XanesModel m = f.model(state.range(0) != 0, xanes::FitMode(state.range(1)));
    // Set after the fixture and the model exist, so that the stack is still filled in parallel. It
    // holds for both the fit and the plain pass until the reset at the end.
    par::setThreadCount(1);
    xanes::XanesMaps maps;
    QString error;
    double best = 1e300, plain = 1e300;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        m.run(f.stack, 0, 64, maps, nullptr, error);
        // The fastest iteration counts, since other load on the machine can only add time; the
        // start value 1e300 makes the first measurement win.
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        // The plain pass reads the same 64 rows in the same iteration, so the ratio compares equal
        // amounts of data.
        t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(f.plainPass(64));
        plain = std::min(
            plain, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["x_plain_pass"] = best / plain;
    // 64 rows hold 64 * 2048 * 100 = 13,107,200 values, so a best time of 0.1 s is about 7.6 ns
    // per value.
    state.counters["ns_per_value"] = best * 1e9 / (64.0 * kW * f.stack.count());
    par::setThreadCount(0);
}

void BM_Pixel(benchmark::State& state) {
    const Fixture& f = fixture();
    const xanes::XanesModel m = f.model(true, xanes::FitMode::Both);
    int x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.pixel(f.stack, x, 1000));
        // 97 and 2048 have no common factor, so all 2048 columns of row 1000 come up before one
        // repeats, and successive calls don't read the same pixel.
        x = (x + 97) % kW;
    }
}

void BM_Region(benchmark::State& state) {
    const Fixture& f = fixture();
    const xanes::XanesModel m = f.model(true, xanes::FitMode::Both);
    const int n = int(state.range(0));
    // A square of n * n pixels, 256 or 4096 with the registered sizes; 500 + n must stay within
    // the image.
    for (auto _ : state)
        benchmark::DoNotOptimize(m.region(f.stack, QRect(500, 500, n, n)));
}

} // namespace

// Real time is reported because the work runs on several threads, whose processor time the calling
// thread's clock doesn't include.
BENCHMARK(BM_PlainPass)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// The product gives four runs, E0 fixed or per pixel with the normalisation alone or the whole
// fit. The two Args lines add the whole fit in the other modes, with E0 per pixel.
BENCHMARK(BM_Maps)
    ->ArgsProduct({{0, 1}, {int(xanes::FitMode::Both)}, {1, 0}})
    ->Args({1, int(xanes::FitMode::Free), 0})
    ->Args({1, int(xanes::FitMode::NonNeg), 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_MapsOneThread)
    ->Args({0, int(xanes::FitMode::Both)})
    ->Args({1, int(xanes::FitMode::Both)})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_Pixel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Region)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
