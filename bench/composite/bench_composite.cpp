// Composite, scatter map and kernel histogram over three 2048 x 2048 grids, each against one
// plain pass that reads the three grids' values.
#include "composite/channelmap.h"
#include "composite/kernelhist.h"
#include "composite/scattermap.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Side of every grid, mask and composite image here; the buffers hold kN * kN elements.
constexpr int kN = 2048;

// Input shared by all the benchmarks. The vector a must stay the first member, because the others
// take their size from it during construction.
struct Grids {
    std::vector<double> a, b, c;
    std::vector<uint8_t> m0, m1, m2;
    Grids()
        : a(size_t(kN) * kN), b(a.size()), c(a.size()), m0(a.size()), m1(a.size()), m2(a.size()) {
        // smooth structure with noise, values 0 .. ~1.2, as a stack of absorption images
        uint32_t s = 12345;
        // A fixed start value and the wrap-around of 32-bit arithmetic give the same noise in
        // every run, so timings stay comparable.
        for (int y = 0; y < kN; ++y)
            for (int x = 0; x < kN; ++x) {
                s = s * 1664525u + 1013904223u;
                // The shift keeps the upper 24 bits, and dividing by 2^24 = 16777216 gives 0 <= n
                // < 1.
                const double n = (s >> 8) * (1.0 / 16777216.0);
                const size_t i = size_t(y) * kN + x;
                // Between 0.1 and 1.1: the waves give 0.5 plus or minus 0.4, the noise adds up to
                // 0.2.
                a[i] = 0.5 + 0.4 * std::sin(x * 0.01) * std::cos(y * 0.013) + 0.2 * n;
                b[i] = 0.5 + 0.4 * std::cos(x * 0.007 + y * 0.002) + 0.1 * n;
                c[i] = 0.3 + 0.3 * std::sin((x + y) * 0.004) + 0.3 * n;
                // Diagonal runs of 64-pixel tiles, one tile in five. The next two masks are
                // stripes: columns 0 to 31 of every 224, and rows 0 to 47 of every 288.
                m0[i] = ((x / 64 + y / 64) % 5) == 0;
                m1[i] = ((x / 32) % 7) == 0;
                m2[i] = ((y / 48) % 6) == 0;
            }
    }
};

// Built on first use and kept; callers fetch it before their timed loop, so the construction is
// not measured.
const Grids& grids() {
    static const Grids g;
    return g;
}

// The result holds pointers into a and b, not copies, so both vectors must outlive it. That holds
// for the static grids.
RelationInput pair(const std::vector<double>& a, const std::vector<double>& b) {
    RelationInput in;
    in.v1 = a.data();
    in.v2 = b.data();
    in.w1 = in.w2 = kN;
    in.h1 = in.h2 = kN;
    in.x1 = 1.2;
    in.y2 = 1.1;
    in.min1 = 0.05;
    in.min2 = 0.05;
    return in;
}

void BM_PlainPass(benchmark::State& st) {
    const Grids& g = grids();
    for (auto _ : st) {
        double sum = 0;
        const size_t n = g.a.size();
        for (size_t i = 0; i < n; ++i)
            sum += g.a[i] + g.b[i] + g.c[i];
        // Without a use of sum the compiler could drop the whole loop.
        benchmark::DoNotOptimize(sum);
    }
}

void BM_Composite(benchmark::State& st) {
    const Grids& g = grids();
    // Allocated once outside the loop, so that the timing covers the compositing and not the
    // memory.
    std::vector<uint32_t> out(g.a.size());
    ChannelSource src[3] = {{g.a.data(), kN, kN, 0.1, 1.0, 0},
                            {g.b.data(), kN, kN, 0.0, 1.1, 1},
                            {g.c.data(), kN, kN, 0.2, 0.9, 2}};
    SelectionMask masks[3] = {{g.m0.data(), kN, kN, 0xffffff00u},
                              {g.m1.data(), kN, kN, 0xffff00ffu},
                              {g.m2.data(), kN, kN, 0xff00ffffu}};
    for (auto _ : st) {
        compositeRgb32(src, 3, masks, 3, 0xff000000u, out.data(), kN, kN, kN);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_MakeMapSector(benchmark::State& st) {
    const Grids& g = grids();
    const RelationInput in = pair(g.a, g.b);
    RelationSelection sel;
    // Selects by sector; BM_MakeMapSquare runs the same call on the same input with a rectangle,
    // so the two times compare the selection modes.
    sel.sectorMode = true;
    sel.rIn = 300;
    sel.rOut = 1100;
    sel.theta0 = 0.8;
    sel.sectHw = 0.35; // a wide sector: many pixels pass the radius test
    std::vector<uint32_t> map(size_t(kMapSize) * kMapSize);
    std::vector<uint8_t> mask(g.a.size());
    for (auto _ : st) {
        scatterMap(in, sel, map.data(), kMapSize, mask.data());
        benchmark::DoNotOptimize(map.data());
    }
}

void BM_MakeMapSquare(benchmark::State& st) {
    const Grids& g = grids();
    const RelationInput in = pair(g.a, g.b);
    RelationSelection sel;
    sel.sectorMode = false;
    sel.squareMode = true;
    // Both corners belong to a QRect built from two points, so this one is 501 wide and 551 high.
    sel.square = QRect(QPoint(200, 250), QPoint(700, 800));
    std::vector<uint32_t> map(size_t(kMapSize) * kMapSize);
    std::vector<uint8_t> mask(g.a.size());
    for (auto _ : st) {
        scatterMap(in, sel, map.data(), kMapSize, mask.data());
        benchmark::DoNotOptimize(map.data());
    }
}

void BM_MakeHistMapHw10(benchmark::State& st) {
    const Grids& g = grids();
    const RelationInput in = pair(g.a, g.b);
    std::vector<double> hist(size_t(kHistSize) * kHistSize);
    std::vector<uint32_t> img(size_t(kHistSize) * kHistSize);
    for (auto _ : st) {
        // The colours are made from the histogram just computed, so the order matters and the time
        // covers both steps.
        kernelHistogram(in, 10, 0.01, hist.data());
        histColors(hist.data(), 0.002, img.data(), kHistSize);
        benchmark::DoNotOptimize(img.data());
    }
}

} // namespace

// Benchmarks run in the order of registration, so the plain pass is printed first, as the
// yardstick for the rest.
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Composite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeMapSector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeMapSquare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeHistMapHw10)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
