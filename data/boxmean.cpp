#include "data/boxmean.h"

#include "data/boxmeankernels.h"
#include "parallel/parallelfor.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();

// Lanes in plain code: four (the portable kernels) or one (the columns left over at the right
// of the grid, whatever the kernels).
template <int N> struct VecPlain {
    static constexpr int L = N;
    struct M {
        bool m[N];
    };
    double v[N];

    template <class F> static VecPlain make(F f) {
        VecPlain r;
        for (int j = 0; j < N; ++j)
            r.v[j] = f(j);
        return r;
    }
    template <class F> static M test(F f) {
        M r;
        for (int j = 0; j < N; ++j)
            r.m[j] = f(j);
        return r;
    }

    static VecPlain zero() { return set1(0.0); }
    static VecPlain set1(double a) {
        return make([&](int) { return a; });
    }
    static VecPlain load(const double* p) {
        return make([&](int j) { return p[j]; });
    }
    static void store(double* p, VecPlain a) {
        for (int j = 0; j < N; ++j)
            p[j] = a.v[j];
    }
    friend VecPlain operator+(VecPlain a, VecPlain b) {
        return make([&](int j) { return a.v[j] + b.v[j]; });
    }
    friend VecPlain operator-(VecPlain a, VecPlain b) {
        return make([&](int j) { return a.v[j] - b.v[j]; });
    }
    friend VecPlain operator/(VecPlain a, VecPlain b) {
        return make([&](int j) { return a.v[j] / b.v[j]; });
    }
    static VecPlain neg(VecPlain a) {
        return make([&](int j) { return -a.v[j]; });
    }
    static VecPlain abs(VecPlain a) {
        return make([&](int j) { return std::abs(a.v[j]); });
    }
    static M ge(VecPlain a, VecPlain b) {
        return test([&](int j) { return a.v[j] >= b.v[j]; });
    }
    static M lt(VecPlain a, VecPlain b) {
        return test([&](int j) { return a.v[j] < b.v[j]; });
    }
    static M gt(VecPlain a, VecPlain b) {
        return test([&](int j) { return a.v[j] > b.v[j]; });
    }
    static M ne0(VecPlain a) {
        return test([&](int j) { return a.v[j] != 0.0; });
    }
    static M eq0(VecPlain a) {
        return test([&](int j) { return a.v[j] == 0.0; });
    }
    static M notFinite(VecPlain a) {
        return test([&](int j) { return a.v[j] * 0.0 != 0.0; });
    }
    static M none() {
        return test([](int) { return false; });
    }
    static M mand(M a, M b) {
        return test([&](int j) { return a.m[j] && b.m[j]; });
    }
    static M mor(M a, M b) {
        return test([&](int j) { return a.m[j] || b.m[j]; });
    }
    static bool anyOf(M m) {
        for (int j = 0; j < N; ++j)
            if (m.m[j]) return true;
        return false;
    }
    static VecPlain select(M m, VecPlain a, VecPlain b) {
        return make([&](int j) { return m.m[j] ? a.v[j] : b.v[j]; });
    }
    static double lane(VecPlain a, int j) { return a.v[j]; }
    static VecPlain fromFlags(const unsigned char* f) {
        return make([&](int j) { return f[j] ? 1.0 : 0.0; });
    }
    static VecPlain gather(const double* const* rows, int x) {
        return make([&](int j) { return rows[j][x]; });
    }
    static VecPlain gatherFlags(const unsigned char* const* f, int x) {
        return make([&](int j) { return f[j][x] ? 1.0 : 0.0; });
    }
    static void scatter(double* const* rows, int x, VecPlain a, int lanes) {
        for (int j = 0; j < lanes; ++j)
            rows[j][x] = a.v[j];
    }
    static void loadBlock(const double* const* rows, int x, VecPlain* out) {
        for (int k = 0; k < N; ++k)
            out[k] = gather(rows, x + k);
    }
    static void loadFlagBlock(const unsigned char* const* f, int x, VecPlain* out) {
        for (int k = 0; k < N; ++k)
            out[k] = gatherFlags(f, x + k);
    }
    static void storeBlock(double* const* rows, int x, const VecPlain* in, int lanes) {
        for (int k = 0; k < N; ++k)
            scatter(rows, x + k, in[k], lanes);
    }
};

using Vec4 = VecPlain<4>;
using Vec1 = VecPlain<1>;

const BoxMeanKernels portableKernels{Vec4::L, &boxk::rowMeans<Vec4>, &boxk::columnMeans<Vec4>};

bool detectAvx2() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool avx2Available() {
    static const bool has = detectAvx2() && boxMeanAvx2Kernels().rows != nullptr;
    return has;
}

std::atomic<int> forcedPath{-1}; // -1: by the processor

BoxMeanKernels kernelsInUse() {
    return boxMeanPath() == BoxMeanPath::Avx2 ? boxMeanAvx2Kernels() : portableKernels;
}

// The windows holding a NaN or an infinity: running sums with Neumaier's compensation, and
// the non-finite values tallied apart (NaN, +inf, -inf), so that one spoils only the windows
// holding it. Plain code, one pixel at a time: only grids with such values come here.
inline void addCompensated(double& s, double& c, double v) {
    const double t = s + v;
    c += std::abs(s) >= std::abs(v) ? (s - t) + v : (v - t) + s;
    s = t;
}

// Adds (sign +1) or removes (-1) one pixel; invalid ones count for nothing.
inline void step(double& s, double& c, int& n, int* tally, double v, bool ok, int sign) {
    if (!ok) return;
    n += sign;
    if (std::isfinite(v))
        addCompensated(s, c, sign > 0 ? v : -v);
    else
        tally[std::isnan(v) ? 0 : (v > 0 ? 1 : 2)] += sign;
}

inline double meanOf(double s, double c, int n, const int* tally) {
    if (tally[0] > 0 || (tally[1] > 0 && tally[2] > 0))
        return std::numeric_limits<double>::quiet_NaN();
    if (tally[1] > 0) return Inf;
    if (tally[2] > 0) return -Inf;
    return (s + c) / n;
}

inline void takeStat(BoxMeanStats& st, double v) {
    // Strict comparisons: NaN never enters.
    st.zero |= v == 0;
    st.lo = v != 0 && v < st.lo ? v : st.lo;
    st.hi = v != 0 && v > st.hi ? v : st.hi;
}

bool anyNonFinite(const double* v, const bool* ok, int n) {
    for (int i = 0; i < n; ++i)
        if (ok[i] && !std::isfinite(v[i])) return true;
    return false;
}

// One row: dst[c] = mean of the valid src pixels c-h ... c+h, where src[c] itself is valid.
void rowPassAny(const double* src, const bool* ok, int width, int h, double* dst,
                BoxMeanStats& st) {
    double s = 0, c = 0;
    int n = 0;
    int tally[3] = {0, 0, 0};
    for (int k = 0; k < h; ++k)
        step(s, c, n, tally, src[k], ok[k], +1);
    for (int x = 0; x < width; ++x) {
        const int in = x + h, out = x - h - 1;
        if (in < width) step(s, c, n, tally, src[in], ok[in], +1);
        if (out >= 0) step(s, c, n, tally, src[out], ok[out], -1);
        const double m = ok[x] ? meanOf(s, c, n, tally) : 0.0;
        takeStat(st, m);
        dst[x] = m;
    }
}

// Columns [x0, x1) of buf walked top to bottom in place, as the kernels do, with the tallies.
void columnPassAny(double* buf, const bool* ok, int width, int height, int h, int x0, int x1,
                   BoxMeanStats& st) {
    const size_t n = size_t(x1 - x0);
    std::vector<double> sum(n, 0.0), comp(n, 0.0), ring(n * size_t(h + 1));
    std::vector<int> count(n, 0), tally(3 * n, 0);
    auto rowAt = [&](int y) { return buf + std::ptrdiff_t(y) * width + x0; };
    auto okAt = [&](int y) { return ok + std::ptrdiff_t(y) * width + x0; };
    auto add = [&](const double* v, const bool* f, int sign) {
        for (size_t i = 0; i < n; ++i)
            step(sum[i], comp[i], count[i], tally.data() + 3 * i, v[i], f[i], sign);
    };
    for (int k = 0; k < h; ++k)
        add(rowAt(k), okAt(k), +1);
    for (int y = 0; y < height; ++y) {
        double* saved = ring.data() + size_t(y % (h + 1)) * n;
        if (y + h < height) add(rowAt(y + h), okAt(y + h), +1);
        if (y - h - 1 >= 0) add(saved, okAt(y - h - 1), -1); // its slot is free from here on
        double* d = rowAt(y);
        const bool* f = okAt(y);
        std::copy(d, d + n, saved);
        for (size_t i = 0; i < n; ++i) {
            const double m = f[i] ? meanOf(sum[i], comp[i], count[i], tally.data() + 3 * i) : 0.0;
            takeStat(st, m);
            d[i] = m;
        }
    }
}

// Statistics of one chunk's output, merged under a lock at its end.
struct StatsSink {
    std::mutex m;
    BoxMeanStats total{Inf, -Inf, false};
    void merge(const BoxMeanStats& s) {
        std::lock_guard<std::mutex> lock(m);
        total.lo = std::min(total.lo, s.lo);
        total.hi = std::max(total.hi, s.hi);
        total.zero |= s.zero;
    }
};

} // namespace

BoxMeanPath boxMeanPath() {
    const int f = forcedPath.load(std::memory_order_relaxed);
    if (f == int(BoxMeanPath::Portable) || !avx2Available()) return BoxMeanPath::Portable;
    return BoxMeanPath::Avx2;
}

void setBoxMeanPath(BoxMeanPath p) {
    forcedPath.store(int(p), std::memory_order_relaxed);
}

BoxMeanStats boxMean(const double* vals, const bool* valids, int width, int height, int hx, int hy,
                     double* out, bool* outValid) {
    StatsSink sink;
    if (width < 1 || height < 1) return sink.total;
    const bool rows = hx >= 1, cols = hy >= 1;
    // Windows wider than the grid are the whole row or column: clip, so a huge half width
    // costs nothing extra.
    hx = std::min(hx, width);
    hy = std::min(hy, height);
    const BoxMeanKernels kern = kernelsInUse();
    const int L = kern.lanes;
    const auto* okIn = reinterpret_cast<const unsigned char*>(valids);
    const auto* okOut = reinterpret_cast<const unsigned char*>(outValid);
    const int threads = par::threadCount();

    // First pass, rows split over the threads, which are the first to touch out: the row
    // means (or the values as they are), the flags, and whether a non-finite value is left.
    // One contiguous share a thread, so that each touches whole pages of its own first; the
    // rows of a share go L at a time through the kernels. No result depends on the shares.
    std::atomic<bool> nonFinite{false};
    const int64_t share = ((height + threads - 1) / threads + L - 1) / L * L;
    par::parallelFor(0, height, share, [&](int64_t b, int64_t e) {
        BoxMeanStats st{Inf, -Inf, false};
        bool nf = false;
        std::vector<double> scratch(rows ? size_t(3) * L * width : 0);
        for (int64_t y0 = b; y0 < e; y0 += L) {
            const int lanes = int(std::min<int64_t>(L, e - y0));
            for (int j = 0; j < lanes; ++j) {
                const int64_t y = y0 + j;
                std::copy(valids + y * width, valids + (y + 1) * width, outValid + y * width);
            }
            if (!rows) {
                for (int j = 0; j < lanes; ++j) {
                    const int64_t y = y0 + j;
                    const double* s = vals + y * width;
                    const bool* f = valids + y * width;
                    double* d = out + y * width;
                    for (int x = 0; x < width; ++x)
                        d[x] = f[x] ? s[x] : 0.0;
                    nf = nf || anyNonFinite(d, f, width);
                }
                continue;
            }
            const double* src[4];
            const unsigned char* ok[4];
            double* dst[4];
            for (int j = 0; j < L; ++j) {
                const int64_t y = y0 + std::min(j, lanes - 1); // spare lanes read the last row
                src[j] = vals + y * width;
                ok[j] = okIn + y * width;
                dst[j] = out + y * width;
            }
            // Rows of finite values take the kernels; a group that gives a mean that is not
            // finite (a NaN or infinity in it, or an overflow) is done again with the tallies.
            BoxMeanStats groupSt = st;
            double* T = scratch.data();
            if (!kern.rows(src, ok, dst, lanes, width, hx, T, T + L * width, T + 2 * L * width,
                           groupSt)) {
                st = groupSt;
                continue;
            }
            for (int j = 0; j < lanes; ++j) {
                const int64_t y = y0 + j;
                rowPassAny(vals + y * width, valids + y * width, width, hx, out + y * width, st);
                nf = nf || anyNonFinite(out + y * width, valids + y * width, width);
            }
        }
        if (!cols) sink.merge(st);
        if (nf) nonFinite.store(true, std::memory_order_relaxed);
    });
    if (!cols) return sink.total;

    // Second pass in place, column strips split over the threads: two strips a thread, so no
    // thread ends up with twice the others' share, each a whole number of cache lines and
    // wide enough for the vector loops. The flags are read from the copy made above.
    int stripW = (width + 2 * threads - 1) / (2 * threads);
    stripW = std::max(64, (stripW + 7) / 8 * 8);
    const int strips = (width + stripW - 1) / stripW;
    const bool anyNonFiniteLeft = nonFinite.load();
    par::parallelFor(0, strips, 1, [&](int64_t b, int64_t e) {
        std::vector<double> sums, ring;
        for (int64_t k = b; k < e; ++k) {
            const int x0 = int(k) * stripW, x1 = std::min(width, x0 + stripW);
            if (x0 >= x1) continue;
            BoxMeanStats st{Inf, -Inf, false};
            if (anyNonFiniteLeft) {
                columnPassAny(out, outValid, width, height, hy, x0, x1, st);
            } else {
                const int n = x1 - x0, main = n / L * L;
                sums.resize(3 * size_t(n));
                ring.resize(size_t(hy + 1) * n);
                double* S = sums.data();
                if (main > 0)
                    kern.columns(out, okOut, width, height, hy, x0, main, ring.data(), S, S + n,
                                 S + 2 * n, st);
                for (int x = x0 + main; x < x1; ++x) // one at a time, same arithmetic
                    boxk::columnMeans<Vec1>(out, okOut, width, height, hy, x, 1, ring.data(), S,
                                            S + n, S + 2 * n, st);
            }
            sink.merge(st);
        }
    });
    return sink.total;
}
