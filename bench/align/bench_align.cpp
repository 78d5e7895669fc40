// Registration cost: one 2048 × 2048 pair (made here, or read with --pair=FILE as written by
// compare_skimage.py) and a 100-image stack on one thread and on every core.
#include "align/registration.h"
#include "parallel/parallelfor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

// Set by main before the benchmarks run. While it is empty, BM_PairFile reports an error instead
// of timing anything.
std::string pairFile;

// Smooth random texture at several scales: a sum of blobs evaluated at a shifted position.
void texture(int w, int h, double dx, double dy, unsigned seed, float* img) {
    // The shift is added after each draw, so two calls with the same seed and size create the same
    // blobs, displaced by exactly the difference of their dx and dy. That makes the true shift of
    // a pair known.
    std::mt19937 rng(seed);
    // Centres reach 10 pixels beyond the border so that the edges get texture too. Widths are
    // drawn as logarithms, which gives fine and coarse blobs equal weight between 1.2 and 9
    // pixels.
    std::uniform_real_distribution<double> ux(-10, w + 10), uy(-10, h + 10),
        ul(std::log(1.2), std::log(9.0)), ua(-0.2, 0.2);
    for (size_t i = 0; i < size_t(w) * h; ++i)
        img[i] = 1.0f;
    for (int n = 0; n < w * h / 40; ++n) {
        const double cx = ux(rng) + dx, cy = uy(rng) + dy, s = std::exp(ul(rng)), a = ua(rng);
        // Beyond 3.5 widths a blob is below 0.3 % of its peak (exp(-6.125) is about 0.002), so
        // only this box is visited. A box wholly outside the image gives x0 > x1 or y0 > y1 and
        // adds nothing.
        const double r = 3.5 * s;
        const int x0 = std::max(0, int(cx - r)), x1 = std::min(w - 1, int(cx + r) + 1);
        const int y0 = std::max(0, int(cy - r)), y1 = std::min(h - 1, int(cy + r) + 1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                img[size_t(y) * w + x] +=
                    float(a * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * s * s)));
    }
}

void pair(benchmark::State& state, int w, int h, const std::vector<float>& ref,
          const std::vector<float>& mov) {
    par::setThreadCount(int(state.range(0)));
    align::Shift s;
    for (auto _ : state) {
        align::registerPair(ref.data(), mov.data(), w, h, {0, 0, w, h}, s);
        benchmark::DoNotOptimize(s);
    }
    // The shift found is printed beside the time, so a quick but wrong registration shows up.
    state.counters["dx"] = s.dx;
    state.counters["dy"] = s.dy;
    // The thread count outlives this benchmark; 0 restores every core for the next one.
    par::setThreadCount(0);
}

void BM_Pair2048(benchmark::State& state) {
    const int n = 2048;
    // The library may call this function several times per argument while it settles the iteration
    // count; static images are built once for all those calls.
    static std::vector<float> ref, mov;
    if (ref.empty()) {
        ref.resize(size_t(n) * n);
        mov.resize(size_t(n) * n);
        texture(n, n, 0, 0, 3, ref.data());
        texture(n, n, 1.35, -2.65, 3, mov.data());
    }
    pair(state, n, n, ref, mov);
}
BENCHMARK(BM_Pair2048)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The pair of compare_skimage.py: int32 width, int32 height, then both images as float32.
void BM_PairFile(benchmark::State& state) {
    static int w = 0, h = 0;
    static std::vector<float> ref, mov;
    if (pairFile.empty()) {
        state.SkipWithError("no --pair=FILE given");
        return;
    }
    // An empty ref means "not loaded yet", so a successful read serves all later calls.
    if (ref.empty()) {
        FILE* f = std::fopen(pairFile.c_str(), "rb");
        int32_t dims[2] = {0, 0};
        if (!f || std::fread(dims, sizeof dims, 1, f) != 1 || dims[0] <= 0 || dims[1] <= 0) {
            if (f) std::fclose(f);
            state.SkipWithError("cannot read the pair file");
            return;
        }
        w = dims[0];
        h = dims[1];
        ref.resize(size_t(w) * h);
        mov.resize(size_t(w) * h);
        const bool ok = std::fread(ref.data(), sizeof(float), ref.size(), f) == ref.size() &&
                        std::fread(mov.data(), sizeof(float), mov.size(), f) == mov.size();
        std::fclose(f);
        if (!ok) {
            // Without this a later call would take the partly filled images as loaded and time
            // them.
            ref.clear();
            state.SkipWithError("the pair file is short");
            return;
        }
    }
    pair(state, w, h, ref, mov);
}
BENCHMARK(BM_PairFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// 100 images of 512 × 512 drifting by up to 3 pixels; argument: threads (0: every core).
void BM_Stack100(benchmark::State& state) {
    static EnergyStack s;
    if (s.count() == 0) {
        s.width = s.height = 512;
        s.values.resize(s.pixels() * 100);
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> u(-3, 3);
        for (int k = 0; k < 100; ++k) {
            s.energies.push_back(8900 + k);
            // Every image uses seed 5, so the images differ just by their random shift.
            texture(512, 512, u(rng), u(rng), 5, s.image(k));
        }
    }
    par::setThreadCount(int(state.range(0)));
    // Argument 0 does not say how many threads that is, so the count in use is reported.
    state.counters["threads"] = par::threadCount();
    align::AlignResult r;
    QString error;
    for (auto _ : state) {
        align::registerStack(s, align::AlignSettings(), r, error);
        benchmark::DoNotOptimize(r);
    }
    par::setThreadCount(0);
}
// The work runs on pool threads, whose processor time the main thread's clock misses; real time is
// therefore what counts.
BENCHMARK(BM_Stack100)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Takes --pair=FILE out of argv before the library parses it. The later arguments move down
    // one place, and i steps back so that the one now in this slot is tested too; given twice, the
    // last file wins.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--pair=", 7) == 0) {
            pairFile = argv[i] + 7;
            for (int j = i; j < argc - 1; ++j)
                argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
