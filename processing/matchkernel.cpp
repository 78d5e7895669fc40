#include "processing/matchkernel.h"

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

#if defined(__GNUC__)
// Keeps a loaded vector in its register: compilers would otherwise fold the load into every
// multiply-add that uses it, loading it once per use.
#define TAVRIX_IN_REGISTER(v) __asm__("" : "+x"(v))
#else
#define TAVRIX_IN_REGISTER(v) (void)0
#endif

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

// Sums of squares of every window of a line (nb positions, rows rows of the grid): column
// sums over the rows, then sums of rw columns. All terms are positive, so there is no
// cancellation, and a window holding only zeros gets exactly 0. colSq: nb + rw - 1 values.
void squareSums(const double* base, int stride, int rows, int rw, int nb, double* colSq,
                double* b2) {
    const int nc = nb + rw - 1;
    std::fill(colSq, colSq + nc, 0.0);
    for (int j = 0; j < rows; ++j) {
        const double* d = base + std::ptrdiff_t(j) * stride;
        for (int x = 0; x < nc; ++x)
            colSq[x] += d[x] * d[x];
    }
    std::fill(b2, b2 + nb, 0.0);
    for (int i = 0; i < rw; ++i) {
        const double* c = colSq + i;
        for (int x = 0; x < nb; ++x)
            b2[x] += c[x];
    }
}

#if TAVRIX_MATCH_X86
// The same sums with fused multiply-adds, for `L` consecutive lines at once: a data row loaded
// once serves every line whose window covers it (with that line's reference row), which halves
// the loads per multiply-add against one line at a time. Each position still sums over its
// reference rows, then columns, in that order, from 0, so a line gives the same bits whatever
// lines it was computed with. V vectors of 4 positions per block; d0 is row y at position x;
// tEnd: data rows y ... y+tEnd-1 are inside the grid and needed.
// The same sums with fused multiply-adds, 32 positions at a time (8 independent chains keep
// both FMA units busy), then 4 at a time for the rest; rows: data rows of the line's windows.
__attribute__((target("avx2,fma"))) void innerProductsAvx2(const double* base, int stride,
                                                           const double* ref, int rw, int rows,
                                                           int nb, double* ip) {
    int x = 0;
    for (; x + 8 * Block <= nb; x += 8 * Block) {
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0,
                a7 = a0;
        for (int j = 0; j < rows; ++j) {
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
        for (int j = 0; j < rows; ++j) {
            const double* d = base + std::ptrdiff_t(j) * stride + x;
            const double* r = ref + std::ptrdiff_t(j) * rw;
            for (int i = 0; i < rw; ++i)
                a = _mm256_fmadd_pd(_mm256_broadcast_sd(r + i), _mm256_loadu_pd(d + i), a);
        }
        _mm256_storeu_pd(ip + x, a);
    }
}

// Two lines at once: a data row loaded once serves both lines whose windows cover it, line 0
// with reference row t and line 1 with row t-1, which nearly halves the loads per multiply-add,
// and 12 independent chains hide the latency of the multiply-adds. Each position still sums
// over its reference rows, then columns, in that order, from 0, so a line gives the same bits
// as innerProductsAvx2 alone. V (1, 4 or 6) vectors of 4 positions from d0 (line 0's first
// data row); data rows 0 ... tEnd-1 are inside the grid and needed.
template <int V>
__attribute__((target("avx2,fma"))) void pairBlockAvx2(const double* d0, int stride,
                                                       const double* ref, int rw, int rh, int tEnd,
                                                       double* ip0, double* ip1) {
    static_assert(V == 1 || V == 4 || V == 6, "1, 4 or 6 vectors");
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0; // line 0
    __m256d c0 = a0, c1 = a0, c2 = a0, c3 = a0, c4 = a0, c5 = a0;                  // line 1
// Vector q of both lines, or of one (b: its reference value, acc: its accumulator).
#define TAVRIX_PAIR(q, aq, cq)                                                                     \
    if constexpr (V > q) {                                                                         \
        __m256d v = _mm256_loadu_pd(p + 4 * q);                                                    \
        TAVRIX_IN_REGISTER(v);                                                                     \
        aq = _mm256_fmadd_pd(b0, v, aq);                                                           \
        cq = _mm256_fmadd_pd(b1, v, cq);                                                           \
    }
#define TAVRIX_ONE(q, acc)                                                                         \
    if constexpr (V > q) acc = _mm256_fmadd_pd(b, _mm256_loadu_pd(p + 4 * q), acc);
// A row for one line alone (r: its reference row).
#define TAVRIX_ROW_ALONE(r, q0, q1, q2, q3, q4, q5)                                                \
    for (int i = 0; i < rw; ++i) {                                                                 \
        const __m256d b = _mm256_broadcast_sd(r + i);                                              \
        const double* p = d + i;                                                                   \
        TAVRIX_ONE(0, q0)                                                                          \
        TAVRIX_ONE(1, q1) TAVRIX_ONE(2, q2) TAVRIX_ONE(3, q3) TAVRIX_ONE(4, q4) TAVRIX_ONE(5, q5)  \
    }
    for (int t = 0; t < tEnd; ++t) {
        const double* d = d0 + std::ptrdiff_t(t) * stride;
        const double* r0 = ref + std::ptrdiff_t(t) * rw; // line 0's row, if t < rh
        const double* r1 = r0 - rw;                      // line 1's row, if t >= 1
        if (t >= 1 && t < rh) {
            for (int i = 0; i < rw; ++i) {
                const __m256d b0 = _mm256_broadcast_sd(r0 + i), b1 = _mm256_broadcast_sd(r1 + i);
                const double* p = d + i;
                TAVRIX_PAIR(0, a0, c0)
                TAVRIX_PAIR(1, a1, c1)
                TAVRIX_PAIR(2, a2, c2)
                TAVRIX_PAIR(3, a3, c3)
                TAVRIX_PAIR(4, a4, c4)
                TAVRIX_PAIR(5, a5, c5)
            }
        } else if (t < rh) { // the first row: line 0's alone
            TAVRIX_ROW_ALONE(r0, a0, a1, a2, a3, a4, a5)
        } else if (t >= 1) { // the last row: line 1's alone
            TAVRIX_ROW_ALONE(r1, c0, c1, c2, c3, c4, c5)
        }
    }
#undef TAVRIX_PAIR
#undef TAVRIX_ONE
#undef TAVRIX_ROW_ALONE
    const __m256d a[6] = {a0, a1, a2, a3, a4, a5}, c[6] = {c0, c1, c2, c3, c4, c5};
    for (int q = 0; q < V; ++q) {
        _mm256_storeu_pd(ip0 + 4 * q, a[q]);
        _mm256_storeu_pd(ip1 + 4 * q, c[q]);
    }
}

// Inner products of lines y and y+1 (base: row y) into ip0 and ip1, nb positions each.
__attribute__((target("avx2,fma"))) void innerProductsPairAvx2(const double* base, int stride,
                                                               const double* ref, int rw, int rh,
                                                               int tEnd, int nb, double* ip0,
                                                               double* ip1) {
    int x = 0;
    for (; x + 6 * Block <= nb; x += 6 * Block)
        pairBlockAvx2<6>(base + x, stride, ref, rw, rh, tEnd, ip0 + x, ip1 + x);
    for (; x + 4 * Block <= nb; x += 4 * Block)
        pairBlockAvx2<4>(base + x, stride, ref, rw, rh, tEnd, ip0 + x, ip1 + x);
    for (; x < nb; x += Block)
        pairBlockAvx2<1>(base + x, stride, ref, rw, rh, tEnd, ip0 + x, ip1 + x);
}

// Sums of squares of every window of a line, as squareSums computes them (the same operations
// in the same order, so the same bits), in registers, four vectors of columns at a time so that
// four chains of additions run side by side.
__attribute__((target("avx2"))) void squareSumsAvx2(const double* base, int stride, int rows,
                                                    int rw, int nb, double* colSq, double* b2) {
    const int nc = nb + rw - 1;
    int x = 0;
    for (; x + 16 <= nc; x += 16) {
        __m256d c0 = _mm256_setzero_pd(), c1 = c0, c2 = c0, c3 = c0;
        for (int j = 0; j < rows; ++j) {
            const double* d = base + std::ptrdiff_t(j) * stride + x;
            const __m256d d0 = _mm256_loadu_pd(d), d1 = _mm256_loadu_pd(d + 4),
                          d2 = _mm256_loadu_pd(d + 8), d3 = _mm256_loadu_pd(d + 12);
            c0 = _mm256_add_pd(c0, _mm256_mul_pd(d0, d0));
            c1 = _mm256_add_pd(c1, _mm256_mul_pd(d1, d1));
            c2 = _mm256_add_pd(c2, _mm256_mul_pd(d2, d2));
            c3 = _mm256_add_pd(c3, _mm256_mul_pd(d3, d3));
        }
        _mm256_storeu_pd(colSq + x, c0);
        _mm256_storeu_pd(colSq + x + 4, c1);
        _mm256_storeu_pd(colSq + x + 8, c2);
        _mm256_storeu_pd(colSq + x + 12, c3);
    }
    for (; x < nc; ++x) {
        double c = 0;
        for (int j = 0; j < rows; ++j) {
            const double d = base[std::ptrdiff_t(j) * stride + x];
            c += d * d;
        }
        colSq[x] = c;
    }
    x = 0;
    for (; x + 16 <= nb; x += 16) {
        __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
        for (int i = 0; i < rw; ++i) {
            const double* c = colSq + x + i;
            s0 = _mm256_add_pd(s0, _mm256_loadu_pd(c));
            s1 = _mm256_add_pd(s1, _mm256_loadu_pd(c + 4));
            s2 = _mm256_add_pd(s2, _mm256_loadu_pd(c + 8));
            s3 = _mm256_add_pd(s3, _mm256_loadu_pd(c + 12));
        }
        _mm256_storeu_pd(b2 + x, s0);
        _mm256_storeu_pd(b2 + x + 4, s1);
        _mm256_storeu_pd(b2 + x + 8, s2);
        _mm256_storeu_pd(b2 + x + 12, s3);
    }
    for (; x < nb; x += 4) {
        __m256d s = _mm256_setzero_pd();
        for (int i = 0; i < rw; ++i)
            s = _mm256_add_pd(s, _mm256_loadu_pd(colSq + x + i));
        _mm256_storeu_pd(b2 + x, s);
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

MatchPlane::MatchPlane(const double* vals_, const bool* valids_, int width_, int height_,
                       std::vector<double> ref_, int rw_, int rh_, int sx1_, int sx2_)
    : vals(vals_), valids(valids_), width(std::max(width_, 0)), height(std::max(height_, 0)),
      ref(std::move(ref_)), rw(std::max(rw_, 0)), rh(std::max(rh_, 0)), sx1(sx1_), sx2(sx2_) {
    for (double r : ref)
        a2 += r * r;
}

void MatchPlane::line(int y, double* out) const {
    lines(y, 1, out, 0);
}

void MatchPlane::lines(int y, int count, double* out, std::ptrdiff_t outStride) const {
    const int n = lineLength();
    if (n <= 0 || count <= 0) return;
    const int nb = (n + Block - 1) / Block * Block;
    // Masked rows from y on, columns from sx1 on: windows start at x < sx1 + nb and the line
    // rounded up to whole blocks reads up to rw + Block - 1 beyond; rows below the grid would
    // only add zeros, so a line leaves them out instead.
    const int stride = nb + rw + Block;
    const int rowsUsed = std::min(count - 1 + rh, height - y);
    thread_local std::vector<double> m, ip, colSq, b2;
    m.resize(size_t(stride) * size_t(std::max(rowsUsed, 0)));
    ip.resize(size_t(LinesAtOnce) * size_t(nb));
    colSq.resize(size_t(nb + rw));
    b2.resize(size_t(nb));
    const int c1 = std::min(width - sx1, stride); // columns inside the grid
    for (int j = 0; j < rowsUsed; ++j) {
        const std::ptrdiff_t row = std::ptrdiff_t(y + j) * width + sx1;
        const double* v = vals + row;
        const bool* ok = valids + row;
        double* d = m.data() + size_t(j) * size_t(stride);
        for (int x = 0; x < c1; ++x)
            d[x] = ok[x] ? v[x] : 0.0;
        std::fill(d + std::max(c1, 0), d + stride, 0.0);
    }

    const bool avx2 = matchPath() == MatchPath::Avx2;
    for (int first = y; count > 0;) {
        const int k = std::min(count, avx2 ? LinesAtOnce : 1);
        const double* base = m.data() + size_t(y - first) * size_t(stride);
        // data rows y ... y+tEnd-1: inside the grid and covered by one of the k lines
        const int tEnd = std::min(k - 1 + rh, height - y);
#if TAVRIX_MATCH_X86
        if (avx2) {
            if (k == 2)
                innerProductsPairAvx2(base, stride, ref.data(), rw, rh, tEnd, nb, ip.data(),
                                      ip.data() + nb);
            else
                innerProductsAvx2(base, stride, ref.data(), rw, tEnd, nb, ip.data());
        } else
#endif
            innerProductsPortable(base, stride, ref.data(), rw, std::min(rh, height - y), nb,
                                  ip.data());
        for (int l = 0; l < k; ++l, ++y, out += outStride) {
            // reference rows still inside the grid
            const int rowsIn = std::min(rh, height - y);
            const double* b = m.data() + size_t(y - first) * size_t(stride);
#if TAVRIX_MATCH_X86
            if (avx2)
                squareSumsAvx2(b, stride, rowsIn, rw, nb, colSq.data(), b2.data());
            else
#endif
                squareSums(b, stride, rowsIn, rw, nb, colSq.data(), b2.data());
            const double* p = ip.data() + size_t(l) * size_t(nb);
            for (int x = 0; x < n; ++x)
                out[x] = b2[size_t(x)] <= 0 ? -2.0 : p[x] / std::sqrt(b2[size_t(x)] * a2);
        }
        count -= k;
    }
}
