// The box mean's finite-value loops, written once over a vector type V of V::L double lanes
// and compiled by each kernel file for its own lane type (plain code, AVX2). Every lane does
// the same IEEE operations in the same order, so all lane types give the same bits. Kept in an
// unnamed namespace: each file that includes it gets its own copy, built for its own
// instruction set.
#pragma once

#include "data/boxmean.h"

#include <algorithm>
#include <cstddef>
#include <limits>

// The kernels of one lane type, chosen once per call of boxMean.
struct BoxMeanKernels {
    int lanes;
    bool (*rows)(const double* const* src, const unsigned char* const* ok, double* const* dst,
                 int lanes, int width, int h, double* T, double* F, double* M, BoxMeanStats& st);
    void (*columns)(double* buf, const unsigned char* ok, int width, int height, int h, int x0,
                    int n, double* ring, double* S, double* C, double* N, BoxMeanStats& st);
};

// The AVX2 kernels (only on x86; the caller checks the processor).
BoxMeanKernels boxMeanAvx2Kernels();

namespace {

namespace boxk {

constexpr double Inf = std::numeric_limits<double>::infinity();

// One step of a running sum (s, c) with Neumaier's compensation: adds a and removes b in one
// addition of their difference, split exactly into its rounded value d and error e, so that
// neither is lost.
template <class V> inline void slide(V& s, V& c, V a, V b) {
    const V d = a - b;
    const V z = d - a;
    const V e = (a - (d - z)) + (V::neg(b) - z);
    const V t = s + d;
    const V comp = V::select(V::ge(V::abs(s), V::abs(d)), (s - t) + d, (d - t) + s);
    c = c + (comp + e);
    s = t;
}

// Smallest and largest non-zero mean and whether a 0 was written, lane by lane; NaN never
// counts (as in a store one by one).
template <class V> struct LaneStats {
    V lo = V::set1(Inf), hi = V::set1(-Inf);
    typename V::M zero = V::none(), bad = V::none();
    inline void take(V m) {
        const typename V::M nz = V::ne0(m);
        lo = V::select(V::mand(nz, V::lt(m, lo)), m, lo);
        hi = V::select(V::mand(nz, V::gt(m, hi)), m, hi);
        zero = V::mor(zero, V::eq0(m));
        bad = V::mor(bad, V::notFinite(m));
    }
    // Adds the lanes to st; true when a mean was not finite.
    bool mergeInto(BoxMeanStats& st) const {
        for (int j = 0; j < V::L; ++j) {
            st.lo = std::min(st.lo, V::lane(lo, j));
            st.hi = std::max(st.hi, V::lane(hi, j));
        }
        st.zero = st.zero || V::anyOf(zero);
        return V::anyOf(bad);
    }
};

// Row means of V::L rows at once, one row a lane: src[j], ok[j] and dst[j] are row j's values,
// flags and output (width pixels); rows j >= lanes are read but not written (pass any row
// twice). T, F and M each hold V::L * width doubles. Returns whether a mean is not finite, in
// which case the rows must be done again with the tallies.
template <class V>
bool rowMeans(const double* const* src, const unsigned char* const* ok, double* const* dst,
              int lanes, int width, int h, double* T, double* F, double* Mo, BoxMeanStats& st) {
    constexpr int L = V::L;
    auto at = [](double* p, int x) { return p + std::ptrdiff_t(x) * L; };
    // Transposed: T[x] holds pixel x of every row (0 where invalid), F[x] the flags as 0 / 1.
    int x = 0;
    for (; x + L <= width; x += L) {
        V v[L], f[L];
        V::loadBlock(src, x, v);
        V::loadFlagBlock(ok, x, f);
        for (int k = 0; k < L; ++k) {
            V::store(at(T, x + k), V::select(V::ne0(f[k]), v[k], V::zero()));
            V::store(at(F, x + k), f[k]);
        }
    }
    for (; x < width; ++x) {
        const V f = V::gatherFlags(ok, x);
        V::store(at(T, x), V::select(V::ne0(f), V::gather(src, x), V::zero()));
        V::store(at(F, x), f);
    }
    V s = V::zero(), c = V::zero(), n = V::zero();
    for (int k = 0; k < h; ++k) {
        slide(s, c, V::load(at(T, k)), V::zero());
        n = n + V::load(at(F, k));
    }
    LaneStats<V> ls;
    for (x = 0; x < width; ++x) {
        const int in = x + h, out = x - h - 1;
        const V a = in < width ? V::load(at(T, in)) : V::zero();
        const V fa = in < width ? V::load(at(F, in)) : V::zero();
        const V b = out >= 0 ? V::load(at(T, out)) : V::zero();
        const V fb = out >= 0 ? V::load(at(F, out)) : V::zero();
        slide(s, c, a, b);
        n = (n + fa) - fb;
        const V m = V::select(V::ne0(V::load(at(F, x))), (s + c) / n, V::zero());
        ls.take(m);
        V::store(at(Mo, x), m);
    }
    for (x = 0; x + L <= width; x += L) {
        V m[L];
        for (int k = 0; k < L; ++k)
            m[k] = V::load(at(Mo, x + k));
        V::storeBlock(dst, x, m, lanes);
    }
    for (; x < width; ++x)
        V::scatter(dst, x, V::load(at(Mo, x)), lanes);
    return ls.mergeInto(st);
}

// Columns [x0, x0 + n) of buf (row length width) walked top to bottom in place, n a multiple of
// V::L, V::L columns a lane vector: the running sums of the column window (half height h) over
// the row means, which hold 0 at invalid pixels. A row's input waits in the ring (h + 1 rows of
// n, zeros at first) from when its output overwrites it until it leaves the window; rows past
// either end enter and leave as zeros without flags. S, C and N hold n doubles each.
template <class V>
void columnMeans(double* buf, const unsigned char* ok, int width, int height, int h, int x0, int n,
                 double* ring, double* S, double* C, double* N, BoxMeanStats& st) {
    constexpr int L = V::L;
    auto row = [&](int y) { return buf + std::ptrdiff_t(y) * width + x0; };
    auto flags = [&](int y) { return ok + std::ptrdiff_t(y) * width + x0; };
    std::fill(S, S + n, 0.0);
    std::fill(C, C + n, 0.0);
    std::fill(N, N + n, 0.0);
    std::fill(ring, ring + std::ptrdiff_t(h + 1) * n, 0.0);
    for (int k = 0; k < h; ++k) {
        const double* a = row(k);
        const unsigned char* fa = flags(k);
        for (int i = 0; i < n; i += L) {
            V s = V::load(S + i), c = V::load(C + i);
            slide(s, c, V::load(a + i), V::zero());
            V::store(S + i, s);
            V::store(C + i, c);
            V::store(N + i, V::load(N + i) + V::fromFlags(fa + i));
        }
    }
    LaneStats<V> ls;
    for (int y = 0; y < height; ++y) {
        const bool hasIn = y + h < height, hasOut = y - h - 1 >= 0;
        const double* a = hasIn ? row(y + h) : nullptr;
        const unsigned char* fa = hasIn ? flags(y + h) : nullptr;
        const unsigned char* fb = hasOut ? flags(y - h - 1) : nullptr;
        double* b = ring + std::ptrdiff_t(y % (h + 1)) * n; // row y - h - 1's input, or zeros
        double* d = row(y);
        const unsigned char* fd = flags(y);
        if (y + h + 4 < height) { // rows lie far apart: fetch ahead of the hardware
            const char* p = reinterpret_cast<const char*>(row(y + h + 4));
            for (std::ptrdiff_t o = 0; o < std::ptrdiff_t(n) * 8; o += 64)
                __builtin_prefetch(p + o);
            __builtin_prefetch(flags(y + h + 4));
        }
        for (int i = 0; i < n; i += L) {
            V s = V::load(S + i), c = V::load(C + i);
            slide(s, c, hasIn ? V::load(a + i) : V::zero(), V::load(b + i));
            V cnt = V::load(N + i);
            if (hasIn) cnt = cnt + V::fromFlags(fa + i);
            if (hasOut) cnt = cnt - V::fromFlags(fb + i);
            V::store(S + i, s);
            V::store(C + i, c);
            V::store(N + i, cnt);
            V::store(b + i, V::load(d + i));
            const V m = V::select(V::ne0(V::fromFlags(fd + i)), (s + c) / cnt, V::zero());
            ls.take(m);
            V::store(d + i, m);
        }
    }
    ls.mergeInto(st);
}

} // namespace boxk

} // namespace
