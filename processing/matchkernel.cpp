#include "processing/matchkernel.h"

#include "parallel/parallelfor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVRIX_MATCH_X86 1
#endif

namespace {
constexpr double Pi = 3.141592653589793;
constexpr int Block = 4; // positions per accumulator; the line is rounded up to it

// Inner products of a line, positions 0 ... nb-1 (nb a multiple of Block). For every position
// the sum runs over reference rows, then columns, in that order, so the value of a position
// never depends on its neighbours or on how the line was split.
void innerProductsPortable(const double* base, int stride, const double* ref, int rw, int rh,
                           int nb, double* ip) {
    for (int x = 0; x < nb; x += Block) {
        double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        for (int j = 0; j < rh; ++j) {
            const double* d = base + std::ptrdiff_t(j) * stride + x;
            const double* r = ref + std::ptrdiff_t(j) * rw;
            for (int i = 0; i < rw; ++i) {
                const double ri = r[i];
                a0 += ri * d[i];
                a1 += ri * d[i + 1];
                a2 += ri * d[i + 2];
                a3 += ri * d[i + 3];
            }
        }
        ip[x] = a0;
        ip[x + 1] = a1;
        ip[x + 2] = a2;
        ip[x + 3] = a3;
    }
}

#if TAVRIX_MATCH_X86
// The same sums with fused multiply-adds, 32 positions at a time (8 independent chains keep
// both FMA units busy), then 4 at a time for the rest.
__attribute__((target("avx2,fma"))) void innerProductsAvx2(const double* base, int stride,
                                                           const double* ref, int rw, int rh,
                                                           int nb, double* ip) {
    int x = 0;
    for (; x + 8 * Block <= nb; x += 8 * Block) {
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0,
                a7 = a0;
        for (int j = 0; j < rh; ++j) {
            const double* d = base + std::ptrdiff_t(j) * stride + x;
            const double* r = ref + std::ptrdiff_t(j) * rw;
            for (int i = 0; i < rw; ++i) {
                const __m256d ri = _mm256_broadcast_sd(r + i);
                const double* p = d + i;
                a0 = _mm256_fmadd_pd(ri, _mm256_loadu_pd(p), a0);
                a1 = _mm256_fmadd_pd(ri, _mm256_loadu_pd(p + 4), a1);
                a2 = _mm256_fmadd_pd(ri, _mm256_loadu_pd(p + 8), a2);
                a3 = _mm256_fmadd_pd(ri, _mm256_loadu_pd(p + 12), a3);
                a4 = _mm256_fmadd_pd(ri, _mm256_loadu_pd(p + 16), a4);
                a5 = _mm256_fmadd_pd(ri, _mm256_loadu_pd(p + 20), a5);
                a6 = _mm256_fmadd_pd(ri, _mm256_loadu_pd(p + 24), a6);
                a7 = _mm256_fmadd_pd(ri, _mm256_loadu_pd(p + 28), a7);
            }
        }
        _mm256_storeu_pd(ip + x, a0);
        _mm256_storeu_pd(ip + x + 4, a1);
        _mm256_storeu_pd(ip + x + 8, a2);
        _mm256_storeu_pd(ip + x + 12, a3);
        _mm256_storeu_pd(ip + x + 16, a4);
        _mm256_storeu_pd(ip + x + 20, a5);
        _mm256_storeu_pd(ip + x + 24, a6);
        _mm256_storeu_pd(ip + x + 28, a7);
    }
    for (; x < nb; x += Block) {
        __m256d a = _mm256_setzero_pd();
        for (int j = 0; j < rh; ++j) {
            const double* d = base + std::ptrdiff_t(j) * stride + x;
            const double* r = ref + std::ptrdiff_t(j) * rw;
            for (int i = 0; i < rw; ++i)
                a = _mm256_fmadd_pd(_mm256_broadcast_sd(r + i), _mm256_loadu_pd(d + i), a);
        }
        _mm256_storeu_pd(ip + x, a);
    }
}
#endif

bool detectAvx2() {
#if TAVRIX_MATCH_X86
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

std::atomic<int> forcedPath{-1}; // -1: by the processor

} // namespace

bool avx2Available() {
    static const bool has = detectAvx2();
    return has;
}

MatchPath matchPath() {
    const int f = forcedPath.load(std::memory_order_relaxed);
    if (f == int(MatchPath::Portable) || !avx2Available()) return MatchPath::Portable;
    return MatchPath::Avx2;
}

void setMatchPath(MatchPath p) {
    forcedPath.store(int(p), std::memory_order_relaxed);
}

double windowCosine(const double* masked, int width, int height, int ix, int iy, int rw, int rh,
                    const double* r, double a2) {
    if (rh < 0) return -2.0;
    const int c0 = std::max(ix, 0), c1 = std::min(ix + rw, width);
    const int r0 = std::max(iy, 0), r1 = std::min(iy + rh, height);
    double ip = 0, b2 = 0;
    for (int y = r0; y < r1; ++y)
        for (int x = c0; x < c1; ++x) {
            const double d = masked[std::ptrdiff_t(y) * width + x];
            ip += d * r[std::ptrdiff_t(y - iy) * rw + (x - ix)];
            b2 += d * d;
        }
    if (b2 <= 0) return -2.0;
    return ip / std::sqrt(b2 * a2);
}

double arcCosSimilarity(double c) {
    return 1.0 - std::acos(std::clamp(c, -1.0, 1.0)) / Pi;
}

MatchPlane::MatchPlane(const double* vals, const bool* valids, int width, int height,
                       std::vector<double> ref_, int rw_, int rh_, int sx1_, int sx2_)
    : ref(std::move(ref_)), rw(std::max(rw_, 0)), rh(std::max(rh_, 0)), sx1(sx1_), sx2(sx2_) {
    for (double r : ref)
        a2 += r * r;
    width = std::max(width, 0);
    height = std::max(height, 0);
    // Windows start at x < width; the line is rounded up to whole blocks. Rows below the
    // grid would only add zeros, so a line leaves them out instead.
    stride = width + rw + Block;
    rows = height;
    // Not zero-filled first: the workers write every value, the padding too, each its rows.
    m.reset(new double[size_t(stride) * size_t(rows)]);
    par::parallelFor(0, height, 16, [&](int64_t b, int64_t e) {
        for (int64_t y = b; y < e; ++y) {
            const double* v = vals + y * width;
            const bool* ok = valids + y * width;
            double* d = m.get() + y * stride;
            for (int x = 0; x < width; ++x)
                d[x] = ok[x] ? v[x] : 0.0;
            std::fill(d + width, d + stride, 0.0);
        }
    });
}

void MatchPlane::line(int y, double* out) const {
    const int n = lineLength();
    if (n == 0) return;
    const int rowsIn = std::min(rh, rows - y); // reference rows still inside the grid
    const int nb = (n + Block - 1) / Block * Block;
    thread_local std::vector<double> ip, colSq, b2;
    ip.resize(size_t(nb));
    colSq.assign(size_t(nb + rw), 0.0);
    b2.assign(size_t(nb), 0.0);
    const double* base = m.get() + std::ptrdiff_t(y) * stride + sx1;

    // Sums of squares afresh for each window (column sums over the rows, then row sums over
    // the columns): all terms are positive, so there is no cancellation, and a window holding
    // only zeros gets exactly 0.
    for (int j = 0; j < rowsIn; ++j) {
        const double* d = base + std::ptrdiff_t(j) * stride;
        double* c = colSq.data();
        for (int x = 0; x < nb + rw - 1; ++x)
            c[x] += d[x] * d[x];
    }
    for (int i = 0; i < rw; ++i) {
        const double* c = colSq.data() + i;
        double* s = b2.data();
        for (int x = 0; x < nb; ++x)
            s[x] += c[x];
    }

#if TAVRIX_MATCH_X86
    if (matchPath() == MatchPath::Avx2)
        innerProductsAvx2(base, stride, ref.data(), rw, rowsIn, nb, ip.data());
    else
#endif
        innerProductsPortable(base, stride, ref.data(), rw, rowsIn, nb, ip.data());

    for (int x = 0; x < n; ++x)
        out[x] = b2[size_t(x)] <= 0 ? -2.0 : ip[size_t(x)] / std::sqrt(b2[size_t(x)] * a2);
}
