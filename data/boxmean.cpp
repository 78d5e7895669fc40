#include "data/boxmean.h"

#include "parallel/parallelfor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();

// Running sums with Neumaier's compensation, so that what stays in a sum after a large value
// has left is still exact to rounding. Non-finite values are tallied apart (NaN, +inf, -inf),
// so that one spoils only the windows holding it.
inline void addFinite(double& s, double& c, double v) {
    const double t = s + v;
    const bool sBig = std::abs(s) >= std::abs(v);
    c += sBig ? (s - t) + v : (v - t) + s;
    s = t;
}

// Adds (sign +1) or removes (-1) one pixel; invalid ones count for nothing. Branch-free on the
// finite path: an invalid pixel adds 0, which leaves sum and compensation as they are.
template <bool NonFinite>
inline void step(double& s, double& c, int& n, int* tally, double v, bool ok, int sign) {
    if (NonFinite && ok && !std::isfinite(v)) {
        n += sign;
        tally[std::isnan(v) ? 0 : (v > 0 ? 1 : 2)] += sign;
        return;
    }
    n += ok ? sign : 0;
    addFinite(s, c, ok ? (sign > 0 ? v : -v) : 0.0);
}

template <bool NonFinite> inline double meanOf(double s, double c, int n, const int* tally) {
    if (NonFinite) {
        if (tally[0] > 0 || (tally[1] > 0 && tally[2] > 0))
            return std::numeric_limits<double>::quiet_NaN();
        if (tally[1] > 0) return Inf;
        if (tally[2] > 0) return -Inf;
    }
    return (s + c) / n;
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

inline void takeStat(BoxMeanStats& st, double v) {
    // Strict comparisons: NaN never enters.
    st.zero |= v == 0;
    st.lo = v != 0 && v < st.lo ? v : st.lo;
    st.hi = v != 0 && v > st.hi ? v : st.hi;
}

bool anyNonFinite(const double* v, const bool* ok, int n) {
    bool bad = false;
    for (int i = 0; i < n; ++i)
        bad |= ok[i] & !std::isfinite(v[i]);
    return bad;
}

// One row: dst[c] = mean of the valid src pixels c-h ... c+h, where src[c] itself is valid.
template <bool NonFinite>
void rowPass(const double* src, const bool* ok, int width, int h, double* dst, BoxMeanStats& st) {
    double s = 0, c = 0;
    int n = 0;
    int tally[3] = {0, 0, 0};
    for (int k = 0; k < h; ++k)
        step<NonFinite>(s, c, n, tally, src[k], ok[k], +1);
    for (int x = 0; x < width; ++x) {
        const int in = x + h, out = x - h - 1;
        if (in < width) step<NonFinite>(s, c, n, tally, src[in], ok[in], +1);
        if (out >= 0) step<NonFinite>(s, c, n, tally, src[out], ok[out], -1);
        const double m = ok[x] ? meanOf<NonFinite>(s, c, n, tally) : 0.0;
        takeStat(st, m);
        dst[x] = m;
    }
}

// Columns [x0, x1) of buf walked top to bottom, in place: one running sum per column, kept as
// arrays over whole row pieces. A row's input is kept in a ring of h + 1 rows from when its
// output overwrites it until it leaves the window. Invalid pixels of buf hold 0, so a row adds
// its values as they are and its flags to the counts.
class ColumnSums {
public:
    ColumnSums(size_t len, int h, bool nonFinite)
        : n(len), sum(len, 0.0), comp(len, 0.0), ring(len * size_t(h + 1)), count(len, 0),
          tally(nonFinite ? 3 * len : 0, 0) {}

    // Finite values only: loops without branches, which the compiler vectorises.
    void addFinite(const double* __restrict s, const unsigned char* __restrict f, int sign) {
        double* __restrict sp = sum.data();
        double* __restrict cp = comp.data();
        int* __restrict np = count.data();
        const double sg = sign;
        for (size_t i = 0; i < n; ++i) {
            const double v = sg * s[i], a = sp[i], t = a + v;
            cp[i] += std::abs(a) >= std::abs(v) ? (a - t) + v : (v - t) + a;
            sp[i] = t;
            np[i] += sign * int(f[i]);
        }
    }
    void addAny(const double* s, const bool* f, int sign) {
        for (size_t i = 0; i < n; ++i)
            step<true>(sum[i], comp[i], count[i], tally.data() + 3 * i, s[i], f[i], sign);
    }
    void meansFinite(const unsigned char* __restrict f, double* __restrict d, BoxMeanStats& st) {
        const double* __restrict sp = sum.data();
        const double* __restrict cp = comp.data();
        const int* __restrict np = count.data();
        double lo = st.lo, hi = st.hi;
        bool zero = st.zero;
        for (size_t i = 0; i < n; ++i) {
            const double q = (sp[i] + cp[i]) / double(np[i]);
            const double m = f[i] ? q : 0.0;
            d[i] = m;
            zero |= m == 0;
            lo = m != 0 && m < lo ? m : lo;
            hi = m != 0 && m > hi ? m : hi;
        }
        st = {lo, hi, zero};
    }
    void meansAny(const bool* f, double* d, BoxMeanStats& st) {
        for (size_t i = 0; i < n; ++i) {
            const double m =
                f[i] ? meanOf<true>(sum[i], comp[i], count[i], tally.data() + 3 * i) : 0.0;
            takeStat(st, m);
            d[i] = m;
        }
    }
    double* slot(int y, int h) { return ring.data() + size_t(y % (h + 1)) * n; }

private:
    size_t n;
    std::vector<double> sum, comp, ring;
    std::vector<int> count, tally;
};

template <bool NonFinite>
void columnPass(double* buf, const bool* ok, int width, int height, int h, int x0, int x1,
                BoxMeanStats& st) {
    const size_t n = size_t(x1 - x0);
    ColumnSums cs(n, h, NonFinite);
    auto rowAt = [&](int y) { return buf + std::ptrdiff_t(y) * width + x0; };
    auto okAt = [&](int y) { return ok + std::ptrdiff_t(y) * width + x0; };
    auto add = [&](const double* s, int y, int sign) {
        if (NonFinite)
            cs.addAny(s, okAt(y), sign);
        else
            cs.addFinite(s, reinterpret_cast<const unsigned char*>(okAt(y)), sign);
    };
    for (int k = 0; k < h; ++k)
        add(rowAt(k), k, +1);
    for (int y = 0; y < height; ++y) {
        double* saved = cs.slot(y, h);
        if (y + h < height) add(rowAt(y + h), y + h, +1);
        if (y - h - 1 >= 0) add(saved, y - h - 1, -1); // its slot is free from here on
        double* d = rowAt(y);
        std::copy(d, d + n, saved);
        if (NonFinite)
            cs.meansAny(okAt(y), d, st);
        else
            cs.meansFinite(reinterpret_cast<const unsigned char*>(okAt(y)), d, st);
    }
}

} // namespace

BoxMeanStats boxMean(const double* vals, const bool* valids, int width, int height, int hx, int hy,
                     double* out, bool* outValid) {
    StatsSink sink;
    if (width < 1 || height < 1) return sink.total;
    const bool rows = hx >= 1, cols = hy >= 1;
    // Windows wider than the grid are the whole row or column: clip, so a huge half width
    // costs nothing extra.
    hx = std::min(hx, width);
    hy = std::min(hy, height);

    // First pass, rows split over the threads, which are the first to touch out: the row
    // means (or the values as they are), the flags, and whether a non-finite value is left.
    bool nonFinite = false;
    std::mutex nfm;
    par::parallelFor(0, height, 8, [&](int64_t b, int64_t e) {
        BoxMeanStats st{Inf, -Inf, false};
        bool nf = false;
        for (int64_t y = b; y < e; ++y) {
            const double* s = vals + y * width;
            const bool* f = valids + y * width;
            double* d = out + y * width;
            std::copy(f, f + width, outValid + y * width);
            if (!rows) {
                for (int x = 0; x < width; ++x)
                    d[x] = f[x] ? s[x] : 0.0;
            } else if (anyNonFinite(s, f, width)) {
                rowPass<true>(s, f, width, hx, d, st);
            } else {
                rowPass<false>(s, f, width, hx, d, st);
            }
            nf = nf || anyNonFinite(d, f, width);
        }
        if (!cols) sink.merge(st);
        if (nf) {
            std::lock_guard<std::mutex> lock(nfm);
            nonFinite = true;
        }
    });
    if (!cols) return sink.total;

    // Second pass in place, column strips split over the threads: two strips a thread, so no
    // thread ends up with twice the others' share, each a whole number of cache lines and
    // wide enough for the vector loops.
    const int threads = par::threadCount();
    int stripW = (width + 2 * threads - 1) / (2 * threads);
    stripW = std::max(64, (stripW + 7) / 8 * 8);
    const int strips = (width + stripW - 1) / stripW;
    par::parallelFor(0, strips, 1, [&](int64_t b, int64_t e) {
        for (int64_t k = b; k < e; ++k) {
            const int x0 = int(k) * stripW, x1 = std::min(width, x0 + stripW);
            if (x0 >= x1) continue;
            BoxMeanStats st{Inf, -Inf, false};
            if (nonFinite)
                columnPass<true>(out, valids, width, height, hy, x0, x1, st);
            else
                columnPass<false>(out, valids, width, height, hy, x0, x1, st);
            sink.merge(st);
        }
    });
    return sink.total;
}
