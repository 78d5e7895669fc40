#include "xanes/xanesmaps.h"

#include "xafs/physconstants.h"
#include "xafs/xafsspectrum.h"
#include "xanes/lcfsolver.h"

#include <Eigen/Dense>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

namespace xanes {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kBlock = 128; // pixels analysed together: their spectra stay in cache

// A message marked with QT_TRANSLATE_NOOP("XanesMaps", ...).
QString translated(const char* text) {
    return QCoreApplication::translate("XanesMaps", text);
}

QString num(double v) {
    return QString::number(v, 'g', 6);
}

// Energies inside [r.from, r.to]: indices [first, second).
std::pair<int, int> indexRange(const std::vector<double>& E, const Range& r) {
    const int a = int(std::lower_bound(E.begin(), E.end(), r.from) - E.begin());
    const int b = int(std::upper_bound(E.begin(), E.end(), r.to) - E.begin());
    return {a, std::max(a, b)};
}

// A pre- or post-edge line as a fixed linear map: its coefficients are Qᵀμ over the range, in
// a basis made orthonormal over the range's energies (so no coefficients cancel).
struct LineModel {
    bool victoreen = false;
    int m = 2;
    int r0 = 0, r1 = 0;
    double centre = 0, scale = 1;
    Eigen::Matrix3d rinv = Eigen::Matrix3d::Zero(); // raw basis → orthonormal basis
    Eigen::Matrix3d rmat = Eigen::Matrix3d::Zero(); // and back
    std::vector<double> phi;  // N × 3: the orthonormal basis at each energy (0 beyond m)
    std::vector<double> pinv; // 3 × (r1 − r0): coefficient rows (0 beyond m)

    void raw(double E, double* out) const { lineBasis(victoreen, centre, scale, E, out); }
    void basisAt(double E, double* out) const {
        double r[3];
        raw(E, r);
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int i = 0; i < m; ++i)
                s += r[i] * rinv(i, j);
            out[j] = j < m ? s : 0.0;
        }
    }
    bool build(const std::vector<double>& E, int a, int b, bool vict) {
        victoreen = vict;
        m = vict ? 3 : 2;
        r0 = a;
        r1 = b;
        const int n = b - a;
        const double mid = 0.5 * (E[a] + E[b - 1]);
        centre = vict ? PhysConstants().hc_eV / mid : mid;
        scale = std::max(0.5 * (E[b - 1] - E[a]), 1e-300);
        Eigen::MatrixXd X(n, m);
        for (int k = 0; k < n; ++k) {
            double r[3];
            raw(E[a + k], r);
            for (int j = 0; j < m; ++j)
                X(k, j) = r[j];
        }
        Eigen::HouseholderQR<Eigen::MatrixXd> qr(X);
        const Eigen::MatrixXd R = qr.matrixQR().topLeftCorner(m, m).triangularView<Eigen::Upper>();
        for (int j = 0; j < m; ++j)
            if (!(std::abs(R(j, j)) > 1e-12 * std::abs(R(0, 0)))) return false;
        const Eigen::MatrixXd Q = qr.householderQ() * Eigen::MatrixXd::Identity(n, m);
        rinv.setZero();
        rinv.topLeftCorner(m, m) = R.inverse();
        rmat.setZero();
        rmat.topLeftCorner(m, m) = R;
        const int N = int(E.size());
        phi.assign(size_t(N) * 3, 0.0);
        for (int k = 0; k < N; ++k)
            basisAt(E[k], &phi[size_t(k) * 3]);
        pinv.assign(size_t(3) * n, 0.0);
        for (int j = 0; j < m; ++j)
            for (int k = 0; k < n; ++k)
                pinv[size_t(j) * n + k] = Q(k, j);
        return true;
    }
};

inline double lineAt(const double* c, int B, int i, const double* phi) {
    return c[i] * phi[0] + c[B + i] * phi[1] + c[2 * B + i] * phi[2];
}

// The loops over a block's pixels, and every helper they call, go whole into each of the two
// builds of the block's analysis (the portable one and the AVX2 one), so that one choice per run
// selects the path of every kernel. Neither has fused multiply-adds: both give the same bits.
#define TAVRIX_LANES inline __attribute__((always_inline))

// Four doubles side by side (the compiler's vector extension: one AVX2 register in the AVX2 build,
// two SSE2 ones in the portable one), for the loops the compiler does not vectorise by itself: a
// loop's body is written once for a type T, Vec4 over four pixels and double over the rest, with
// the same operations on each. They never cross this file's interface, so how an SSE2 call would
// pass them does not matter (-Wno-psabi).
typedef double Vec4 __attribute__((vector_size(32)));
typedef int64_t Mask4 __attribute__((vector_size(32)));
TAVRIX_LANES void get(const double* p, double& x) {
    x = *p;
}
TAVRIX_LANES void get(const double* p, Vec4& x) {
    std::memcpy(&x, p, sizeof x);
}
TAVRIX_LANES void put(double* p, double x) {
    *p = x;
}
TAVRIX_LANES void put(double* p, Vec4 x) {
    std::memcpy(p, &x, sizeof x);
}
TAVRIX_LANES double pick(bool m, double yes, double no) {
    return m ? yes : no;
}
TAVRIX_LANES Vec4 pick(Mask4 m, Vec4 yes, Vec4 no) {
    return Vec4((m & Mask4(yes)) | (~m & Mask4(no)));
}
template <typename T> TAVRIX_LANES T at(const double* p) {
    T x;
    get(p, x);
    return x;
}
// body.template operator()<T>(i) for pixels i = 0 … B − 1, four at a time as far as they go.
#define TAVRIX_FOR_PIXELS(B, i, T, ...)                                                            \
    do {                                                                                           \
        int i = 0;                                                                                 \
        {                                                                                          \
            using T = Vec4;                                                                        \
            for (; i + 4 <= (B); i += 4) {                                                         \
                __VA_ARGS__                                                                        \
            }                                                                                      \
        }                                                                                          \
        {                                                                                          \
            using T = double;                                                                      \
            for (; i < (B); ++i) {                                                                 \
                __VA_ARGS__                                                                        \
            }                                                                                      \
        }                                                                                          \
    } while (0)

// One energy's values as doubles (so every pass runs in one type); bad turns NaN at the first
// value that is not finite.
template <typename T>
TAVRIX_LANES void convertStep(int B, const T* __restrict v, double* __restrict d,
                              double* __restrict bad) {
    for (int i = 0; i < B; ++i) {
        const double x = double(v[i]);
        d[i] = x;
        bad[i] += x - x;
    }
}

// c (three rows B apart) += p · v: one energy's share of a line's coefficients.
TAVRIX_LANES
void accumulateStep(int B, const double* __restrict v, double p0, double p1, double p2,
                    double* __restrict c) {
    for (int i = 0; i < B; ++i) {
        c[i] += p0 * v[i];
        c[B + i] += p1 * v[i];
        c[2 * B + i] += p2 * v[i];
    }
}

TAVRIX_LANES
void noiseStep(int B, const double* __restrict v, const double* __restrict c, const double* ph,
               double* __restrict noise) {
    const double p0 = ph[0], p1 = ph[1], p2 = ph[2];
    for (int i = 0; i < B; ++i) {
        const double r = v[i] - (c[i] * p0 + c[B + i] * p1 + c[2 * B + i] * p2);
        noise[i] += r * r;
    }
}

// One energy k of the half-height search: S = window sum · w, the level from coefficients lv
// (three rows B apart) in the pre-edge basis ph.
TAVRIX_LANES
void crossingStep(int B, const double* __restrict wsum, double w, const double* __restrict lv,
                  const double* ph, double kk, double* __restrict sPrev, double* __restrict sCur,
                  double* __restrict bestRise, double* __restrict bestC) {
    const double p0 = ph[0], p1 = ph[1], p2 = ph[2];
    for (int i = 0; i < B; ++i) {
        const double sn = wsum[i] * w, sc = sCur[i], sp = sPrev[i];
        const double br = bestRise[i], bc = bestC[i];
        const double level = lv[i] * p0 + lv[B + i] * p1 + lv[2 * B + i] * p2;
        const bool cross = (level > sp) & (sn > level) & (sn - sp > br);
        bestRise[i] = cross ? sn - sp : br;
        bestC[i] = cross ? kk : bc;
        sPrev[i] = sc;
        sCur[i] = sn;
    }
}

// lv = (pre + post) / 2 in the pre-edge basis; T takes post-edge coefficients there.
TAVRIX_LANES
void levelStep(int B, const double* __restrict c, const double* __restrict q, const double* T,
               double* __restrict lv) {
    for (int j = 0; j < 3; ++j) {
        const double t0 = T[j * 3], t1 = T[j * 3 + 1], t2 = T[j * 3 + 2];
        for (int i = 0; i < B; ++i)
            lv[j * B + i] = 0.5 * (c[j * B + i] + (t0 * q[i] + t1 * q[B + i] + t2 * q[2 * B + i]));
    }
}

// out += w · v: one energy's share of a smoothed value.
TAVRIX_LANES
void tapStep(int B, const double* __restrict v, double w, double* __restrict out) {
    for (int i = 0; i < B; ++i)
        out[i] += w * v[i];
}

// The largest value d seen so far, and the energy kk where it was.
TAVRIX_LANES
void maxStep(int B, const double* __restrict d, double kk, double* __restrict best,
             double* __restrict bestK) {
    for (int i = 0; i < B; ++i) {
        const double b = best[i], bk = bestK[i];
        const bool up = d[i] > b;
        best[i] = up ? d[i] : b;
        bestK[i] = up ? kk : bk;
    }
}

// The slope of the interpolant at point k of the range s0 … s1 − 1 from the values there: three
// points (v[k+1] · right + v[k] · mid − v[k−1] · left), or at the range's ends the one
// spacing's difference (v[k+1] − v[k]) · right, (v[k] − v[k−1]) · left. The factors depend on
// the grid alone.
struct SlopeTerms {
    double left = 0, mid = 0, right = 0;
    bool end = false;
};

// The slope of the interpolant at one energy from the values there (v), before (prev) and after
// (next), by its terms t (see SlopeTerms).
TAVRIX_LANES
void slopeStep(int B, const double* __restrict prev, const double* __restrict v,
               const double* __restrict next, SlopeTerms t, double* __restrict out) {
    if (t.end && t.right != 0)
        for (int i = 0; i < B; ++i)
            out[i] = (next[i] - v[i]) * t.right;
    else if (t.end)
        for (int i = 0; i < B; ++i)
            out[i] = (v[i] - prev[i]) * t.left;
    else
        for (int i = 0; i < B; ++i)
            out[i] = next[i] * t.right + v[i] * t.mid - prev[i] * t.left;
}

// The interpolant's integral to the end of segment k: P[k + 1] = P[k] + the segment's (weights
// w of its values v[k], v[k + 1] and slopes d[k], d[k + 1]); P, v and d are energy k's row.
TAVRIX_LANES
void integralStep(int B, const double* __restrict v, const double* __restrict d, const double* w,
                  double* __restrict P) {
    const double w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
    for (int i = 0; i < B; ++i)
        P[B + i] = P[i] + ((v[i] * w0 + v[B + i] * w1) + (d[i] * w2 + d[B + i] * w3));
}

SlopeTerms slopeTerms(const std::vector<double>& E, int s0, int s1, int k) {
    SlopeTerms t;
    if (k == s0 || k == s1 - 1) {
        t.end = true;
        const int l = k == s0 ? k : k - 1;
        const double h = E[size_t(l + 1)] - E[size_t(l)];
        (k == s0 ? t.right : t.left) = 1 / h;
        return t;
    }
    const double hl = E[size_t(k)] - E[size_t(k - 1)], hr = E[size_t(k + 1)] - E[size_t(k)];
    const double wl = hr / (hl + hr), wr = hl / (hl + hr);
    t.left = wl / hl;
    t.right = wr / hr;
    t.mid = t.left - t.right;
    return t;
}

// Integrals of the cubic Hermite basis from 0 to t.
template <typename T> TAVRIX_LANES T h00(T t) {
    return t * t * t * t / 2 - t * t * t + t;
}
template <typename T> TAVRIX_LANES T h10(T t) {
    return t * t * t * t / 4 - 2 * t * t * t / 3 + t * t / 2;
}
template <typename T> TAVRIX_LANES T h01(T t) {
    return -t * t * t * t / 2 + t * t * t;
}
template <typename T> TAVRIX_LANES T h11(T t) {
    return t * t * t * t / 4 - t * t * t / 3;
}

// std::max and std::min as they treat a NaN: the first argument wins a tie or an unordered pair.
TAVRIX_LANES double maxOf(double a, double b) {
    return a < b ? b : a;
}
TAVRIX_LANES double minOf(double a, double b) {
    return b < a ? b : a;
}

// The segment E[j] … E[j + 1] of E[s0 … s1) that an energy falls in (std::upper_bound less one),
// clamped to the segments there are: looked up in cells of equal width, each holding the segment
// of its start, and stepped from there to the segment itself (mostly no step at all).
struct SegmentIndex {
    const double* E = nullptr;
    int s0 = 0, s1 = 0;
    double origin = 0, perCell = 0;
    std::vector<int> cells;

    void build(const std::vector<double>& energies, int first, int end) {
        E = energies.data();
        s0 = first;
        s1 = end;
        origin = E[s0];
        double spacing = std::numeric_limits<double>::infinity();
        for (int k = s0; k + 1 < s1; ++k)
            spacing = std::min(spacing, E[k + 1] - E[k]);
        const double range = E[s1 - 1] - E[s0];
        const int n = s1 - s0 < 2 ? 1 : int(std::clamp(4 * range / spacing, 1.0, 4096.0)) + 1;
        perCell = n > 1 ? (n - 1) / range : 0;
        cells.assign(size_t(n), s0);
        int j = s0;
        for (int c = 0; c < n; ++c)
            cells[size_t(c)] = j = walk(j, origin + c / perCell);
    }
    TAVRIX_LANES int walk(int j, double x) const {
        const int last = std::max(s0, s1 - 2);
        while (j < last && !(x < E[j + 1]))
            ++j;
        while (j > s0 && x < E[j])
            --j;
        return j;
    }
    TAVRIX_LANES int of(double x) const {
        const double c = (x - origin) * perCell;
        const int last = int(cells.size()) - 1;
        const int cell = c >= 0 ? (c < last ? int(c) : last) : 0;
        return walk(cells[size_t(cell)], x);
    }
};

// The window of kE0Width eV about an energy e, cut to E[s0] … E[s1 − 1] as [a, b]: the segments
// ja and jb its ends fall in, and the weights of those segments' values and slopes in the
// integral of the interpolant from the segment's start to the end (h·H00(t), h·H01(t), h²·H10(t),
// h²·H11(t), the integrals of the cubic Hermite basis to t). Without a span (one energy, or a
// window outside), the value at the nearest energy stands for its mean.
struct WindowSpan {
    bool ok = false;
    int ja = 0, jb = 0, nearest = 0;
    double perWidth = 0; // 1 / (b − a)
    double wa[4] = {}, wb[4] = {};
};

// The weights of a segment's values and slopes in its interpolant's integral from its start e0 to
// x, from the energies at its ends e0, e1.
template <typename T> TAVRIX_LANES void segmentWeights(T e0, T e1, T x, T* w) {
    const T h = e1 - e0, t = (x - e0) / h;
    w[0] = h * h00(t);
    w[1] = h * h01(t);
    w[2] = h * h * h10(t);
    w[3] = h * h * h11(t);
}
TAVRIX_LANES void segmentWeights(const double* E, int j, double x, double* w) {
    segmentWeights(E[j], E[j + 1], x, w);
}

// The window's segments alone, without the weights.
TAVRIX_LANES WindowSpan windowSegments(const SegmentIndex& ix, double e) {
    const double* E = ix.E;
    const int s0 = ix.s0, s1 = ix.s1;
    WindowSpan w;
    const double a = maxOf(E[s0], e - 0.5 * kE0Width), b = minOf(E[s1 - 1], e + 0.5 * kE0Width);
    w.ja = ix.of(a);
    w.jb = ix.of(b);
    w.ok = b > a && s1 - s0 >= 2;
    w.nearest = w.ja;
    if (!w.ok) {
        if (s1 - s0 >= 2 && std::abs(E[w.ja] - e) > std::abs(E[w.ja + 1] - e)) ++w.nearest;
        return w;
    }
    w.perWidth = 1.0 / (b - a);
    return w;
}

TAVRIX_LANES WindowSpan windowSpan(const SegmentIndex& ix, double e) {
    const double* E = ix.E;
    const int s0 = ix.s0, s1 = ix.s1;
    WindowSpan w = windowSegments(ix, e);
    if (!w.ok) return w;
    segmentWeights(E, w.ja, maxOf(E[s0], e - 0.5 * kE0Width), w.wa);
    segmentWeights(E, w.jb, minOf(E[s1 - 1], e + 0.5 * kE0Width), w.wb);
    return w;
}

// (Fb − Fa) / (b − a), each F the prefix P at its end's segment plus the part of the segment from
// its values v0, v1 and slopes d0, d1 with the weights w.
template <typename T, typename W>
TAVRIX_LANES T spanMean(T Pa, T va0, T va1, T da0, T da1, const W* wa, T Pb, T vb0, T vb1, T db0,
                        T db1, const W* wb, W perWidth) {
    const T Fa = Pa + ((va0 * wa[0] + va1 * wa[1]) + (da0 * wa[2] + da1 * wa[3]));
    const T Fb = Pb + ((vb0 * wb[0] + vb1 * wb[1]) + (db0 * wb[2] + db1 * wb[3]));
    return (Fb - Fa) * perWidth;
}

// The mean of pixel i's interpolant over a window: the difference of its integrals from E[s0] to
// the window's ends, each the prefix P at the end's segment plus the part of that segment. v,
// d and P hold energy k of pixel i at k · B + i.
TAVRIX_LANES double windowMean(const WindowSpan& w, const double* P, const double* v,
                               const double* d, size_t B, size_t i) {
    if (!w.ok) return v[size_t(w.nearest) * B + i];
    const size_t a = size_t(w.ja) * B + i, b = size_t(w.jb) * B + i;
    return spanMean(P[a], v[a], v[a + B], d[a], d[a + B], w.wa, P[b], v[b], v[b + B], d[b],
                    d[b + B], w.wb, w.perWidth);
}

// An edge line's basis as plain numbers, for the lane loops below (what LineModel::basisAt
// computes, in the same order).
struct LineBasisTerms {
    bool victoreen = false;
    int m = 2;
    double centre = 0, scale = 1, hc = 0;
    double rinv[3][3] = {};
};

// What the half-height refinement reads of a block: the grid, the block's values, slopes and
// integrals (energy k of pixel i at k · B + i) and both lines' coefficients (three rows B apart).
struct HalfInputs {
    const double* E = nullptr;
    int s0 = 0, s1 = 0;
    LineBasisTerms pre, post;
    const double* vals = nullptr;
    const double* slopeVals = nullptr;
    const double* prefix = nullptr;
    const double* gridSmooth = nullptr; // the smoothed values at the grid's energies, likewise
    const SegmentIndex* index = nullptr;
    const double* cpre = nullptr;
    const double* cpost = nullptr;
    int B = 0;
};

// The basis of a line at L energies e: out[j][l] (0 beyond m), four lanes at a time (what
// LineModel::basisAt computes, in the same order).
template <int L>
TAVRIX_LANES void basisLanes(const LineBasisTerms& t, const double* e, double (*out)[L]) {
    for (int l = 0; l < L; l += 4) {
        const Vec4 el = at<Vec4>(e + l);
        Vec4 r[3];
        r[0] = Vec4{} + 1.0;
        if (t.victoreen) {
            const Vec4 q = (t.hc / el) / t.centre;
            r[1] = q * q * q;
            r[2] = r[1] * q;
        } else {
            r[1] = (el - t.centre) / t.scale;
            r[2] = Vec4{};
        }
        for (int j = 0; j < 3; ++j) {
            Vec4 s = Vec4{};
            for (int i = 0; i < t.m; ++i)
                s += r[i] * t.rinv[i][j];
            put(out[j] + l, j < t.m ? s : Vec4{});
        }
    }
}

// The gap of L pixels pix at energies e: halfway between their lines less their smoothed
// spectrum there (windowMean's numbers, to the bit). What each lane reads is gathered lane by
// lane; the arithmetic runs on four lanes at a time.
template <int L>
TAVRIX_LANES void gapLanes(const HalfInputs& in, const int* pix, const double* e, const int* known,
                           double* gap) {
    static_assert(L % 4 == 0, "lanes in groups of four");
    const double* E = in.E;
    const int s0 = in.s0, s1 = in.s1;
    const size_t B = size_t(in.B);
    double pp[3][L], qp[3][L];
    basisLanes<L>(in.pre, e, pp);
    basisLanes<L>(in.post, e, qp);
    // per lane: the window's ends x, their segments' energies e0, e1, the values and slopes there
    // and the prefixes (end 0 and 1 side by side), the lines' coefficients, the nearest value
    double x[2][L], e0[2][L], e1[2][L], P[2][L], v0[2][L], v1[2][L], d0[2][L], d1[2][L];
    double cp[3][L], cq[3][L], nearest[L], ok[L];
    for (int l = 0; l < L; ++l) {
        const size_t i = size_t(pix[l]);
        for (int j = 0; j < 3; ++j) {
            cp[j][l] = in.cpre[size_t(j) * B + i];
            cq[j][l] = in.cpost[size_t(j) * B + i];
        }
        if (known[l] >= 0) {
            // at an energy of the grid: the smoothed value the crossing's pass made there
            nearest[l] = in.gridSmooth[size_t(known[l]) * B + i];
            ok[l] = 0;
            for (double* f : {x[0], x[1], e0[0], e0[1], e1[0], e1[1], P[0], P[1], v0[0], v0[1],
                              v1[0], v1[1], d0[0], d0[1], d1[0], d1[1]})
                f[l] = 1;
            continue;
        }
        const WindowSpan w = windowSegments(*in.index, e[l]); // the weights are made below
        x[0][l] = maxOf(E[s0], e[l] - 0.5 * kE0Width);
        x[1][l] = minOf(E[s1 - 1], e[l] + 0.5 * kE0Width);
        for (int end = 0; end < 2; ++end) {
            const int j = end ? w.jb : w.ja;
            const size_t o = size_t(j) * B + i;
            e0[end][l] = E[j];
            e1[end][l] = E[std::min(j + 1, s1 - 1)];
            P[end][l] = in.prefix[o];
            v0[end][l] = in.vals[o];
            d0[end][l] = in.slopeVals[o];
            v1[end][l] = w.ok ? in.vals[o + B] : 0.0;
            d1[end][l] = w.ok ? in.slopeVals[o + B] : 0.0;
        }
        nearest[l] = in.vals[size_t(w.nearest) * B + i];
        ok[l] = w.ok ? 1.0 : 0.0;
    }
    for (int l = 0; l < L; l += 4) {
        Vec4 wa[4], wb[4];
        segmentWeights(at<Vec4>(e0[0] + l), at<Vec4>(e1[0] + l), at<Vec4>(x[0] + l), wa);
        segmentWeights(at<Vec4>(e0[1] + l), at<Vec4>(e1[1] + l), at<Vec4>(x[1] + l), wb);
        const Vec4 mean =
            spanMean(at<Vec4>(P[0] + l), at<Vec4>(v0[0] + l), at<Vec4>(v1[0] + l),
                     at<Vec4>(d0[0] + l), at<Vec4>(d1[0] + l), wa, at<Vec4>(P[1] + l),
                     at<Vec4>(v0[1] + l), at<Vec4>(v1[1] + l), at<Vec4>(d0[1] + l),
                     at<Vec4>(d1[1] + l), wb, 1.0 / (at<Vec4>(x[1] + l) - at<Vec4>(x[0] + l)));
        const Vec4 smooth = pick(at<Vec4>(ok + l) != 0.0, mean, at<Vec4>(nearest + l));
        const Vec4 lp = at<Vec4>(cp[0] + l) * at<Vec4>(pp[0] + l) +
                        at<Vec4>(cp[1] + l) * at<Vec4>(pp[1] + l) +
                        at<Vec4>(cp[2] + l) * at<Vec4>(pp[2] + l);
        const Vec4 lq = at<Vec4>(cq[0] + l) * at<Vec4>(qp[0] + l) +
                        at<Vec4>(cq[1] + l) * at<Vec4>(qp[1] + l) +
                        at<Vec4>(cq[2] + l) * at<Vec4>(qp[2] + l);
        put(gap + l, 0.5 * (lp + lq) - smooth);
    }
}

// The half-height crossing of pixels pixels[0 … n) near energies cs[0 … n), found on the
// smoothed spectrum between the grid's energies, so that it does not move with the grid: regula
// falsi, the stale end halved (Illinois). L pixels step at once, each lane as its pixel would
// alone; a lane whose pixel is done takes the next, so that no lane waits for the slowest.
template <int L>
TAVRIX_LANES void halfCrossings(const HalfInputs& in, const int* pixels, const int* cs, int n,
                                double* out) {
    if (n <= 0) return;
    const double* E = in.E;
    enum : int { Empty, NeedA, NeedB, Stepping };
    int pix[L], q[L], state[L], side[L], it[L], known[L];
    double a[L], b[L], ga[L], gb[L], p[L], g[L];
    for (int l = 0; l < L; ++l) {
        pix[l] = pixels[0]; // an empty lane reads some pixel, and its result goes nowhere
        q[l] = 0;
        state[l] = Empty;
        side[l] = it[l] = 0;
        a[l] = b[l] = ga[l] = gb[l] = 0;
    }
    auto secant = [&](int l) { return b[l] - gb[l] * (b[l] - a[l]) / (gb[l] - ga[l]); };
    int next = 0;
    for (;;) {
        bool any = false;
        for (int l = 0; l < L; ++l) {
            for (;;) {
                if (state[l] == Empty) {
                    if (next >= n) break;
                    q[l] = next++;
                    pix[l] = pixels[q[l]];
                    const int c = cs[q[l]];
                    a[l] = E[std::max(in.s0, c - 1)];
                    b[l] = E[std::min(in.s1 - 1, c + 1)];
                    side[l] = it[l] = 0;
                    state[l] = NeedA;
                }
                if (state[l] == Stepping && !(it[l] < 60 && b[l] - a[l] > 1e-6)) {
                    out[q[l]] = secant(l);
                    state[l] = Empty;
                    continue;
                }
                break;
            }
            any = any || state[l] != Empty;
            p[l] = state[l] == NeedA ? a[l] : state[l] == NeedB ? b[l] : secant(l);
            // the brackets' ends are energies of the grid, an empty lane's any
            const int c = cs[q[l]];
            known[l] = state[l] == NeedA   ? std::max(in.s0, c - 1)
                       : state[l] == NeedB ? std::min(in.s1 - 1, c + 1)
                       : state[l] == Empty ? c
                                           : -1;
        }
        if (!any) return;
        gapLanes<L>(in, pix, p, known, g);
        for (int l = 0; l < L; ++l) {
            const double x = p[l], gx = g[l];
            switch (state[l]) {
            case NeedA:
                ga[l] = gx;
                state[l] = NeedB;
                break;
            case NeedB:
                gb[l] = gx;
                state[l] = ga[l] > 0 && gb[l] < 0 ? Stepping : Empty;
                if (state[l] == Empty) out[q[l]] = E[cs[q[l]]];
                break;
            case Stepping:
                if (!std::isfinite(gx)) {
                    out[q[l]] = secant(l);
                    state[l] = Empty;
                    break;
                }
                if (gx > 0) {
                    a[l] = x;
                    ga[l] = gx;
                    if (side[l] == -1) gb[l] *= 0.5;
                    side[l] = -1;
                } else {
                    b[l] = x;
                    gb[l] = gx;
                    if (side[l] == 1) ga[l] *= 0.5;
                    side[l] = 1;
                }
                if (gx == 0) {
                    out[q[l]] = x;
                    state[l] = Empty;
                }
                ++it[l];
                break;
            default:
                break;
            }
        }
    }
}

constexpr int kHalfLanes = 8;

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TAVRIX_XANES_AVX2 1
#endif

bool avx2Available() {
#ifdef TAVRIX_XANES_AVX2
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

std::atomic<int> forcedPath{-1}; // -1: by the processor

// Weights of the values at E in the slope of their piecewise-linear spectrum across the same
// window: (μ(b) − μ(a)) / (b − a), the mean slope of the spectrum there.
void slopeWeights(const std::vector<double>& E, int s0, int s1, double c, double width,
                  std::vector<std::pair<int, double>>& out) {
    out.clear();
    const double a = std::max(E[size_t(s0)], c - 0.5 * width);
    const double b = std::min(E[size_t(s1 - 1)], c + 0.5 * width);
    if (!(b > a)) return;
    for (const auto& [x, sign] : {std::make_pair(b, 1.0), std::make_pair(a, -1.0)}) {
        int j = int(std::upper_bound(E.begin() + s0, E.begin() + s1, x) - E.begin()) - 1;
        j = std::clamp(j, s0, s1 - 2);
        const double t = (x - E[size_t(j)]) / (E[size_t(j + 1)] - E[size_t(j)]);
        out.emplace_back(j, sign * (1 - t) / (b - a));
        out.emplace_back(j + 1, sign * t / (b - a));
    }
}

// One energy k of the fit range: r = μt − pre, rᵀr, the maximum of r with its energy, and
// h_m += a_m · r for the K references (K rows of h, B apart).
template <int K>
TAVRIX_LANES void fitStep(int B, const double* __restrict v, const double* __restrict c,
                          const double* ph, double kk, const double* a, double* __restrict rr,
                          double* __restrict maxr, double* __restrict argK, double* __restrict h) {
    const double p0 = ph[0], p1 = ph[1], p2 = ph[2];
    double am[K];
    for (int m = 0; m < K; ++m)
        am[m] = a[m];
    TAVRIX_FOR_PIXELS(B, i, T, {
        const T r =
            at<T>(v + i) - (at<T>(c + i) * p0 + at<T>(c + B + i) * p1 + at<T>(c + 2 * B + i) * p2);
        const T mr = at<T>(maxr + i), ak = at<T>(argK + i);
        put(rr + i, at<T>(rr + i) + r * r);
        const auto up = r > mr;
        put(maxr + i, pick(up, r, mr));
        put(argK + i, pick(up, T{} + kk, ak));
        for (int m = 0; m < K; ++m)
            put(h + m * B + i, at<T>(h + m * B + i) + am[m] * r);
    });
}

// fitStep for K references, inlined for every K.
TAVRIX_LANES void fitStepOf(int K, int B, const double* __restrict v, const double* __restrict c,
                            const double* ph, double kk, const double* a, double* __restrict rr,
                            double* __restrict maxr, double* __restrict argK,
                            double* __restrict h) {
    switch (K) {
    case 1:
        return fitStep<1>(B, v, c, ph, kk, a, rr, maxr, argK, h);
    case 2:
        return fitStep<2>(B, v, c, ph, kk, a, rr, maxr, argK, h);
    case 3:
        return fitStep<3>(B, v, c, ph, kk, a, rr, maxr, argK, h);
    case 4:
        return fitStep<4>(B, v, c, ph, kk, a, rr, maxr, argK, h);
    case 5:
        return fitStep<5>(B, v, c, ph, kk, a, rr, maxr, argK, h);
    default:
        return fitStep<6>(B, v, c, ph, kk, a, rr, maxr, argK, h);
    }
}

} // namespace

XanesPath xanesPath() {
    const int f = forcedPath.load(std::memory_order_relaxed);
    if (f == int(XanesPath::Portable) || !avx2Available()) return XanesPath::Portable;
    return XanesPath::Avx2;
}

void setXanesPath(XanesPath p) {
    forcedPath.store(int(p), std::memory_order_relaxed);
}

QString e0RuleName(E0Rule r) {
    return r == E0Rule::Derivative ? QStringLiteral("derivative") : QStringLiteral("half");
}

bool e0RuleFromName(const QString& name, E0Rule& r) {
    for (E0Rule c : {E0Rule::Half, E0Rule::Derivative})
        if (e0RuleName(c) == name) {
            r = c;
            return true;
        }
    return false;
}

bool loadReference(const QString& name, const QString& file, Reference& ref, QString& error) {
    XafsSpectrum sp;
    if (!sp.load(file) || sp.count() == 0) {
        error = QCoreApplication::translate("XanesMaps", "Cannot read the reference spectrum %1.")
                    .arg(file);
        return false;
    }
    // 9809 files run in angle, so energies may fall; equal energies are averaged
    std::vector<std::pair<double, double>> pts;
    for (const QPointF& p : sp.points)
        pts.emplace_back(p.x(), p.y());
    std::stable_sort(pts.begin(), pts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    ref = Reference();
    ref.name = name;
    for (size_t i = 0; i < pts.size();) {
        size_t j = i;
        double s = 0;
        while (j < pts.size() && pts[j].first == pts[i].first)
            s += pts[j++].second;
        ref.energies.push_back(pts[i].first);
        ref.mu.push_back(s / double(j - i));
        i = j;
    }
    if (ref.energies.size() < 4) {
        error = QCoreApplication::translate("XanesMaps",
                                            "The reference spectrum %1 holds fewer than 4 points.")
                    .arg(file);
        return false;
    }
    // as for energy lists: a spectrum whose energies all lie below 100 is in keV
    if (ref.energies.back() < 100 && ref.energies.front() > 0) {
        for (double& e : ref.energies)
            e = std::round(e * 1e9) / 1e6; // 8.9312 keV reads 8931.2 eV
        ref.notes << QCoreApplication::translate(
                         "XanesMaps",
                         "The energies of the reference %1 are in keV, converted to eV.")
                         .arg(file);
    }
    return true;
}

void lineBasis(bool victoreen, double centre, double scale, double E, double* out) {
    out[0] = 1;
    if (victoreen) {
        const double q = (PhysConstants().hc_eV / E) / centre;
        out[1] = q * q * q;
        out[2] = out[1] * q;
    } else {
        out[1] = (E - centre) / scale;
        out[2] = 0;
    }
}

Settings defaultSettings(const std::vector<double>& E, const Reference& first, bool victoreen) {
    Settings s;
    s.victoreen = victoreen;
    XafsSpectrum sp;
    sp.shiftOn = true;
    sp.dE = first.dE;
    for (size_t i = 0; i < first.energies.size() && i < first.mu.size(); ++i)
        sp.append(first.energies[i], first.mu[i]);
    sp.make(!victoreen);
    const double e0 = sp.midx;
    s.e0 = e0;
    if (E.empty()) return s;
    const int N = int(E.size());
    const int need = std::min(N, victoreen ? 3 : 2);
    auto atLeast = [&](Range r, bool atStart) {
        const auto ab = indexRange(E, r);
        if (ab.second - ab.first >= need) return r;
        return atStart ? Range{E.front(), E[need - 1]} : Range{E[N - need], E.back()};
    };
    s.pre = atLeast({std::max(e0 - 150, E.front()), e0 - 30}, true);
    s.post = atLeast({e0 + 50, E.back()}, false);
    s.fit = {std::max(e0 - 20, E.front()), std::min(e0 + 80, E.back())};
    if (indexRange(E, s.fit).second - indexRange(E, s.fit).first < 2) s.fit = {E.front(), E.back()};
    return s;
}

// Per-pixel work in blocks of pixels, each pass streaming the block's values of one energy at a
// time; the same code analyses a map block and a single spectrum, so both give the same numbers.
struct XanesModel::Impl {
    Settings settings;
    std::vector<double> E;
    int N = 0;
    LineModel pre, post;
    int s0 = 0, s1 = 0; // every energy used: all must be valid
    int f0 = 0, f1 = 0; // fit range
    double prePhiE0[3] = {0, 0, 0}, postPhiE0[3] = {0, 0, 0}; // at the fixed E0
    // per energy used: weights of the values in its slope over kE0Width eV (tap ranges
    // [begin[k], begin[k + 1])), and its window of the same width for the smoothed value
    std::vector<int> slopeBegin;
    std::vector<std::pair<int, double>> slopeTaps;
    std::vector<WindowSpan> windows;
    SegmentIndex segmentIndex;      // of the energies used
    std::vector<SlopeTerms> slopes; // of the interpolant at the grid's energies
    std::vector<double> segments;   // 4 per energy k < N − 1: segment k's weights in its integral
    int ka = 0, kb = 0;             // the E0 search: energies ka … kb
    int pa = 0, pb = 0; // the energies its windows reach: the interpolant's integral from E[pa]
    double postToPre[9] = {}; // post-edge coefficients into the pre-edge basis

    int K = 0;
    std::vector<QString> names;
    std::vector<std::vector<double>> refMu, refNorm;
    std::vector<double> refE0, refJump, refShift;
    QStringList warnings;
    std::vector<double> refPre, refPost; // K × 3 line coefficients
    std::vector<double> A;               // K × (f1 − f0): normalised references on the fit range
    LcfSolver solver;
    bool ready = false;
    std::vector<double> empty;

    // Per-pixel arrays of a block, one value per pixel each (indices kept as doubles so the
    // loops stay in one vector type).
    struct Scratch {
        std::vector<double> buf;
        std::vector<double> vals;               // energy k of pixel i at k · B + i
        std::vector<double> slopeVals;          // the interpolant's slopes, laid out likewise
        std::vector<double> prefix;             // its integral from E[pa], laid out likewise
        std::vector<double> smooth;             // its window means at the grid's energies
        std::vector<double> column;             // the references at one energy
        std::vector<int> lanePixel, laneEnergy; // the pixels refined at half height, and near
        std::vector<double> laneE0;             // which energy; their E0
        double *cpre, *cpost, *lv, *h, *phiE0;  // phiE0: both bases at each pixel's E0
        double *bad, *noise, *e0, *jump, *rr, *maxr, *argK, *tmp;
        double *wsum, *sPrev, *sCur, *bestRise, *bestC;
        int laidOut = 0;
        // zeroed for B pixels
        void ensure(int B, int energies) {
            if (vals.size() < size_t(B) * energies) vals.resize(size_t(B) * energies);
            if (slopeVals.size() < vals.size()) slopeVals.resize(vals.size());
            if (prefix.size() < vals.size()) prefix.resize(vals.size());
            if (smooth.size() < vals.size()) smooth.resize(vals.size());
            if (lanePixel.size() < size_t(B)) {
                lanePixel.resize(size_t(B));
                laneEnergy.resize(size_t(B));
                laneE0.resize(size_t(B));
            }
            const size_t need = size_t(B) * (9 + LcfSolver::kMaxReferences + 6 + 13);
            if (buf.size() < need) {
                buf.resize(need);
                laidOut = 0; // the storage moved
            }
            std::fill(buf.begin(), buf.begin() + need, 0.0);
            if (laidOut == B) return;
            laidOut = B;
            double* p = buf.data();
            for (double** f : {&cpre, &cpost, &lv})
                *f = p, p += 3 * B;
            h = p, p += LcfSolver::kMaxReferences * B;
            phiE0 = p, p += 6 * B;
            for (double** f : {&bad, &noise, &e0, &jump, &rr, &maxr, &argK, &tmp, &wsum, &sPrev,
                               &sCur, &bestRise, &bestC})
                *f = p, p += B;
        }
    };

    struct Result {
        bool valid = false, masked = true;
        MaskCode code = MaskCode::NotFinite;
        double e0 = kNaN, jump = kNaN, noise = kNaN, wlE = kNaN, wlH = kNaN;
        double cpre[3] = {0, 0, 0}, cpost[3] = {0, 0, 0};
        double frac[LcfSolver::kMaxReferences] = {};
        double fsum = kNaN, R = kNaN, rms = kNaN;
        bool fitted = false;
    };

    // out = the smoothed value (or slope) at energy k of the block's pixels
    TAVRIX_LANES void tapsInto(const std::vector<int>& begin,
                               const std::vector<std::pair<int, double>>& taps, int k, int B,
                               const Scratch& s, double* out) const {
        std::fill(out, out + B, 0.0);
        for (int t = begin[size_t(k)]; t < begin[size_t(k + 1)]; ++t)
            tapStep(B, s.vals.data() + size_t(taps[size_t(t)].first) * B, taps[size_t(t)].second,
                    out);
    }
    double tapsAt(const std::vector<int>& begin, const std::vector<std::pair<int, double>>& taps,
                  int k, int B, const Scratch& s, int i) const {
        double v = 0;
        for (int t = begin[size_t(k)]; t < begin[size_t(k + 1)]; ++t)
            v += taps[size_t(t)].second * s.vals[size_t(taps[size_t(t)].first) * B + i];
        return v;
    }
    // The smoothed value at energy k of the block's pixels.
    TAVRIX_LANES void smoothInto(int k, int B, const Scratch& s, double* __restrict out) const {
        const WindowSpan& w = windows[size_t(k)];
        const double *P = s.prefix.data(), *v = s.vals.data(), *d = s.slopeVals.data();
        if (!w.ok) {
            std::copy(v + size_t(w.nearest) * B, v + size_t(w.nearest + 1) * B, out);
            return;
        }
        const size_t a = size_t(w.ja) * B, b = size_t(w.jb) * B;
        TAVRIX_FOR_PIXELS(B, i, T, {
            put(out + i, spanMean(at<T>(P + a + i), at<T>(v + a + i), at<T>(v + a + B + i),
                                  at<T>(d + a + i), at<T>(d + a + B + i), w.wa, at<T>(P + b + i),
                                  at<T>(v + b + i), at<T>(v + b + B + i), at<T>(d + b + i),
                                  at<T>(d + b + B + i), w.wb, w.perWidth));
        });
    }
    // The grid, the lines and the block's arrays as the half-height lanes read them.
    void halfInputs(int B, const Scratch& s, HalfInputs& in) const {
        in.E = E.data();
        in.s0 = s0;
        in.s1 = s1;
        for (const LineModel* L : {&pre, &post}) {
            LineBasisTerms& t = L == &pre ? in.pre : in.post;
            t.victoreen = L->victoreen;
            t.m = L->m;
            t.centre = L->centre;
            t.scale = L->scale;
            t.hc = PhysConstants().hc_eV;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    t.rinv[i][j] = L->rinv(i, j);
        }
        in.vals = s.vals.data();
        in.slopeVals = s.slopeVals.data();
        in.prefix = s.prefix.data();
        in.gridSmooth = s.smooth.data();
        in.index = &segmentIndex;
        in.cpre = s.cpre;
        in.cpost = s.cpost;
        in.B = B;
    }

    // The block's values of the energies used, as doubles, and their validity.
    template <typename T> TAVRIX_LANES void load(const T* const* rows, int B, Scratch& s) const {
        s.ensure(B, N);
        for (int k = s0; k < s1; ++k)
            convertStep(B, rows[k], s.vals.data() + size_t(k) * B, s.bad);
    }
    TAVRIX_LANES void edge(int B, Scratch& s) const;
    TAVRIX_LANES void fitPass(int B, Scratch& s) const;
    TAVRIX_LANES void finish(int B, Scratch& s, Result* out, bool fit) const;

    // The block's analysis: the edge alone, or with the fit. Built twice, portable and for AVX2
    // (every kernel above inlined into each), and chosen once per run by xanesPath().
    template <typename T>
    TAVRIX_LANES void analyse(const T* const* rows, int B, Scratch& s, Result* out,
                              bool fit) const {
        load(rows, B, s);
        edge(B, s);
        if (fit) fitPass(B, s);
        finish(B, s, out, fit);
    }
    template <typename T>
    static void analysePortable(const Impl& m, const T* const* rows, int B, Scratch& s, Result* out,
                                bool fit) {
        m.analyse(rows, B, s, out, fit);
    }
#ifdef TAVRIX_XANES_AVX2
    template <typename T>
    __attribute__((target("avx2"))) static void
    analyseAvx2(const Impl& m, const T* const* rows, int B, Scratch& s, Result* out, bool fit) {
        m.analyse(rows, B, s, out, fit);
    }
#endif
    template <typename T>
    using Analysis = void (*)(const Impl&, const T* const*, int, Scratch&, Result*, bool);
    template <typename T> static Analysis<T> analysis() {
#ifdef TAVRIX_XANES_AVX2
        if (xanesPath() == XanesPath::Avx2) return analyseAvx2<T>;
#endif
        return analysePortable<T>;
    }

    PixelAnalysis describe(const std::vector<double>& mut, const Result& r, int pixels) const;
};

// Both lines, the pre-edge noise, validity over the energies used, E0 and the edge jump.
void XanesModel::Impl::edge(int B, Scratch& s) const {
    auto row = [&](int k) { return s.vals.data() + size_t(k) * B; };
    for (const LineModel* L : {&pre, &post}) {
        double* c = L == &pre ? s.cpre : s.cpost;
        const int n = L->r1 - L->r0;
        for (int k = L->r0; k < L->r1; ++k) {
            const int j = k - L->r0;
            accumulateStep(B, row(k), L->pinv[size_t(j)], L->pinv[size_t(n + j)],
                           L->m == 3 ? L->pinv[size_t(2 * n + j)] : 0.0, c);
        }
    }
    for (int k = pre.r0; k < pre.r1; ++k)
        noiseStep(B, row(k), s.cpre, &pre.phi[size_t(k) * 3], s.noise);
    // a line of m parameters leaves n − m degrees of freedom
    const double dof = double(std::max(1, pre.r1 - pre.r0 - pre.m));
    for (int i = 0; i < B; ++i)
        s.noise[i] = std::sqrt(s.noise[i] / dof);

    if (!settings.e0PerPixel) {
        for (int i = 0; i < B; ++i) {
            s.e0[i] = settings.e0;
            s.jump[i] = lineAt(s.cpost, B, i, postPhiE0) - lineAt(s.cpre, B, i, prePhiE0);
        }
        return;
    }
    double* e0 = s.e0;
    HalfInputs hin;
    if (settings.e0Rule == E0Rule::Derivative) {
        // the largest slope between the ranges, its vertex from the neighbouring slopes
        for (int i = 0; i < B; ++i) {
            s.bestRise[i] = -std::numeric_limits<double>::infinity();
            s.bestC[i] = ka;
        }
        for (int k = ka; k <= kb; ++k) {
            tapsInto(slopeBegin, slopeTaps, k, B, s, s.wsum);
            maxStep(B, s.wsum, double(k), s.bestRise, s.bestC);
        }
        for (int i = 0; i < B; ++i) {
            const int c = int(s.bestC[i]);
            e0[i] = E[size_t(c)];
            if (c <= ka || c >= kb) continue;
            const double x0 = E[size_t(c - 1)], x1 = E[size_t(c)], x2 = E[size_t(c + 1)];
            const double y0 = tapsAt(slopeBegin, slopeTaps, c - 1, B, s, i), y1 = s.bestRise[i],
                         y2 = tapsAt(slopeBegin, slopeTaps, c + 1, B, s, i);
            const double d01 = (y1 - y0) / (x1 - x0), d12 = (y2 - y1) / (x2 - x1);
            const double curv = (d12 - d01) / (x2 - x0);
            if (curv < 0) e0[i] = std::clamp(0.5 * (x0 + x1) - d01 / (2 * curv), x0, x2);
        }
    } else {
        // half height: where the smoothed spectrum crosses the level halfway between the lines
        // with the largest rise; without a crossing, the largest rise of the smoothed spectrum.
        // The smoothed spectrum is the mean of the values' interpolant over kE0Width eV, from
        // its slopes at the energies and its integral from the first energy used.
        for (int k = pa; k <= pb; ++k) {
            const double* v = row(k);
            slopeStep(B, k > s0 ? v - B : v, v, k + 1 < s1 ? v + B : v, slopes[size_t(k)],
                      s.slopeVals.data() + size_t(k) * B);
        }
        std::fill(s.prefix.data() + size_t(pa) * B, s.prefix.data() + size_t(pa + 1) * B, 0.0);
        for (int k = pa; k < pb; ++k)
            integralStep(B, row(k), s.slopeVals.data() + size_t(k) * B, &segments[size_t(k) * 4],
                         s.prefix.data() + size_t(k) * B);
        levelStep(B, s.cpre, s.cpost, postToPre, s.lv);
        auto smoothRow = [&](int k) { return s.smooth.data() + size_t(k) * B; };
        for (int k = std::max(s0, ka - 1); k <= kb; ++k) // the brackets' ends too
            smoothInto(k, B, s, smoothRow(k));
        std::copy(smoothRow(ka), smoothRow(ka) + B, s.sCur);
        for (int i = 0; i < B; ++i) {
            s.bestC[i] = -1;
            s.sPrev[i] = std::numeric_limits<double>::infinity(); // no crossing at the first
        }
        for (int k = ka; k < kb; ++k) {
            crossingStep(B, smoothRow(k + 1), 1.0, s.lv, &pre.phi[size_t(k) * 3], double(k),
                         s.sPrev, s.sCur, s.bestRise, s.bestC);
        }
        int n = 0;
        for (int i = 0; i < B; ++i) {
            const int c = int(s.bestC[i]);
            if (c < 0) continue;
            s.lanePixel[size_t(n)] = i;
            s.laneEnergy[size_t(n)] = c;
            ++n;
        }
        halfInputs(B, s, hin);
        halfCrossings<kHalfLanes>(hin, s.lanePixel.data(), s.laneEnergy.data(), n, s.laneE0.data());
        for (int q = 0; q < n; ++q)
            e0[s.lanePixel[size_t(q)]] = s.laneE0[size_t(q)];
        for (int i = 0; i < B; ++i) {
            if (int(s.bestC[i]) >= 0) continue;
            // rare (no edge): the largest rise, from the first energy searched
            int best = ka;
            double rise = 0, prev = smoothRow(ka)[i];
            for (int k = ka; k < kb; ++k) {
                const double next = smoothRow(k + 1)[i];
                if (next - prev > rise) {
                    rise = next - prev;
                    best = k;
                }
                prev = next;
            }
            e0[i] = E[size_t(best)];
        }
    }
    for (int i = 0; i < B; ++i) {
        const double e = s.e0[i];
        double* pp = s.phiE0 + 6 * i; // kept for the references' jumps at this E0
        double* qp = pp + 3;
        pre.basisAt(e, pp);
        post.basisAt(e, qp);
        s.jump[i] = lineAt(s.cpost, B, i, qp) - lineAt(s.cpre, B, i, pp);
    }
}

// Over the fit range: residual of the pre-edge line r = μt − pre, its maximum, rᵀr and Aᵀr.
void XanesModel::Impl::fitPass(int B, Scratch& s) const {
    const int nf = f1 - f0;
    for (int i = 0; i < B; ++i) {
        s.maxr[i] = -std::numeric_limits<double>::infinity();
        s.argK[i] = f0;
    }
    std::vector<double>& a = s.column;
    a.resize(size_t(K));
    for (int k = f0; k < f1; ++k) {
        for (int m = 0; m < K; ++m)
            a[size_t(m)] = A[size_t(m) * nf + (k - f0)];
        fitStepOf(K, B, s.vals.data() + size_t(k) * B, s.cpre, &pre.phi[size_t(k) * 3], double(k),
                  a.data(), s.rr, s.maxr, s.argK, s.h);
    }
}

void XanesModel::Impl::finish(int B, Scratch& s, Result* out, bool fit) const {
    const int nf = f1 - f0;
    for (int i = 0; i < B; ++i) {
        Result& r = out[i];
        r = Result();
        for (int j = 0; j < 3; ++j) {
            r.cpre[j] = s.cpre[j * B + i];
            r.cpost[j] = s.cpost[j * B + i];
        }
        r.valid = s.bad[i] == 0;
        if (!r.valid) continue;
        const double J = s.jump[i];
        r.e0 = s.e0[i];
        r.jump = J;
        r.noise = s.noise[i];
        r.code = MaskCode::NoJump;
        if (!(J > 0) || !std::isfinite(J)) continue; // no edge: nothing to normalise by
        if (!fit) {
            r.code = r.noise * settings.maskK > J ? MaskCode::LowJump : MaskCode::Kept;
            r.masked = r.code != MaskCode::Kept;
            continue;
        }
        // references normalised at this pixel's E0 (scale 1 at a fixed E0)
        double w[LcfSolver::kMaxReferences], h[LcfSolver::kMaxReferences];
        bool refsOk = true;
        if (settings.e0PerPixel) {
            const double* pp = s.phiE0 + 6 * i;
            const double* qp = pp + 3;
            for (int m = 0; m < K; ++m) {
                double jm = 0;
                for (int j = 0; j < 3; ++j)
                    jm += refPost[m * 3 + j] * qp[j] - refPre[m * 3 + j] * pp[j];
                w[m] = jm / refJump[m]; // 1 / scale of the reference
                refsOk = refsOk && w[m] > 0 && std::isfinite(w[m]);
            }
        } else {
            std::fill(w, w + K, 1.0);
        }
        r.wlE = E[size_t(s.argK[i])];
        r.wlH = s.maxr[i] / J;
        if (!refsOk) continue;
        for (int m = 0; m < K; ++m)
            h[m] = s.h[m * B + i] / J;
        const double bb = s.rr[i] / (J * J);
        double f[LcfSolver::kMaxReferences];
        solver.solve(h, w, f);
        const double res = std::max(0.0, bb + solver.residualPart(h, f));
        r.fsum = 0;
        for (int m = 0; m < K; ++m) {
            r.frac[m] = f[m] * w[m];
            r.fsum += r.frac[m];
        }
        r.R = bb > 0 ? res / bb : kNaN;
        r.rms = std::sqrt(res / double(nf));
        r.fitted = true;
        r.code = r.noise * settings.maskK > J ? MaskCode::LowJump
                 : r.R > settings.maxRFactor  ? MaskCode::PoorFit
                                              : MaskCode::Kept;
        r.masked = r.code != MaskCode::Kept;
    }
}

PixelAnalysis XanesModel::Impl::describe(const std::vector<double>& mut, const Result& r,
                                         int pixels) const {
    PixelAnalysis a;
    a.energies = E;
    a.mut = mut;
    a.pixels = pixels;
    a.fit = settings.fit;
    a.fitBegin = f0;
    a.fitEnd = f1;
    a.valid = r.valid;
    if (!r.valid) return a;
    a.masked = r.masked;
    a.maskCode = r.code;
    a.e0 = r.e0;
    a.jump = r.jump;
    a.noise = r.noise;
    a.whiteLineEnergy = r.wlE;
    a.whiteLineHeight = r.wlH;
    a.pre.resize(N);
    a.post.resize(N);
    a.norm.resize(N);
    for (int k = 0; k < N; ++k) {
        const double* pp = &pre.phi[size_t(k) * 3];
        const double* qp = &post.phi[size_t(k) * 3];
        a.pre[k] = r.cpre[0] * pp[0] + r.cpre[1] * pp[1] + r.cpre[2] * pp[2];
        a.post[k] = r.cpost[0] * qp[0] + r.cpost[1] * qp[1] + r.cpost[2] * qp[2];
        a.norm[k] = (mut[k] - a.pre[k]) / r.jump;
    }
    if (!r.fitted) return a;
    const int nf = f1 - f0;
    a.fractions.assign(r.frac, r.frac + K);
    a.fractionSum = r.fsum;
    a.rFactor = r.R;
    a.rmsResidual = r.rms;
    a.fitSum.assign(nf, 0.0);
    a.components.assign(K, std::vector<double>(nf, 0.0));
    for (int m = 0; m < K; ++m) {
        // f'·n(E0 of the pixel) = f'·scale·n(own E0)
        double scale = 1;
        if (settings.e0PerPixel) {
            double pp[3], qp[3], jm = 0;
            pre.basisAt(r.e0, pp);
            post.basisAt(r.e0, qp);
            for (int j = 0; j < 3; ++j)
                jm += refPost[m * 3 + j] * qp[j] - refPre[m * 3 + j] * pp[j];
            scale = refJump[m] / jm;
        }
        for (int k = 0; k < nf; ++k) {
            a.components[m][k] = r.frac[m] * scale * A[size_t(m) * nf + k];
            a.fitSum[k] += a.components[m][k];
        }
    }
    return a;
}

XanesModel::XanesModel() : d(new Impl) {}
XanesModel::~XanesModel() = default;
XanesModel::XanesModel(XanesModel&&) noexcept = default;
XanesModel& XanesModel::operator=(XanesModel&&) noexcept = default;

bool XanesModel::prepare(const std::vector<double>& energies, const Settings& settings,
                         const std::vector<Reference>& references, QString& error) {
    Impl& m = *d;
    m = Impl();
    m.settings = settings;
    m.E = energies;
    m.N = int(energies.size());
    const std::vector<double>& E = m.E;
    if (m.N < 2) {
        error = QCoreApplication::translate("XanesMaps", "The stack needs at least two energies.");
        return false;
    }
    for (int k = 1; k < m.N; ++k)
        if (!(E[k] > E[k - 1])) {
            error =
                QCoreApplication::translate("XanesMaps", "The stack's energies do not increase.");
            return false;
        }
    if (references.empty()) {
        error = QCoreApplication::translate("XanesMaps", "No reference spectrum is given.");
        return false;
    }
    if (int(references.size()) > LcfSolver::kMaxReferences) {
        error = QCoreApplication::translate("XanesMaps",
                                            "At most %1 references can be fitted together.")
                    .arg(LcfSolver::kMaxReferences);
        return false;
    }
    if (!(settings.maskK >= 0)) {
        error = QCoreApplication::translate("XanesMaps", "The mask factor k must be zero or more.");
        return false;
    }
    if (!(settings.maxRFactor > 0)) {
        error = QCoreApplication::translate("XanesMaps", "The R-factor limit must be above zero.");
        return false;
    }
    if (!settings.e0PerPixel && !std::isfinite(settings.e0)) {
        error = QCoreApplication::translate("XanesMaps", "The edge energy E0 is not a number.");
        return false;
    }
    m.K = int(references.size());
    const int lineNeed = settings.victoreen ? 3 : 2;
    struct Check {
        const Range& r;
        int need;
        const char* text;
    };
    const Check checks[] = {
        {settings.pre, lineNeed,
         QT_TRANSLATE_NOOP("XanesMaps", "The pre-edge range %1 … %2 eV holds %3 of the stack's "
                                        "energies; it needs at least %4.")},
        {settings.post, lineNeed,
         QT_TRANSLATE_NOOP("XanesMaps", "The post-edge range %1 … %2 eV holds %3 of the stack's "
                                        "energies; it needs at least %4.")},
        {settings.fit, std::max(2, m.K),
         QT_TRANSLATE_NOOP("XanesMaps", "The fit range %1 … %2 eV holds %3 of the stack's "
                                        "energies; it needs at least %4.")},
    };
    for (const Check& c : checks) {
        const auto ab = indexRange(E, c.r);
        if (!(c.r.from <= c.r.to) || ab.second - ab.first < c.need) {
            error = translated(c.text)
                        .arg(num(c.r.from), num(c.r.to))
                        .arg(ab.second - ab.first)
                        .arg(c.need);
            return false;
        }
    }
    const auto pr = indexRange(E, settings.pre), po = indexRange(E, settings.post),
               fr = indexRange(E, settings.fit);
    if (!m.pre.build(E, pr.first, pr.second, settings.victoreen) ||
        !m.post.build(E, po.first, po.second, settings.victoreen)) {
        error = QCoreApplication::translate("XanesMaps",
                                            "The edge lines cannot be fitted over these energies.");
        return false;
    }
    m.f0 = fr.first;
    m.f1 = fr.second;
    m.s0 = std::min({pr.first, po.first, fr.first});
    m.s1 = std::max({pr.second, po.second, fr.second});
    // the edge lies between the ranges; with no room there, anywhere in the energies used
    m.ka = pr.second - 1;
    m.kb = po.first;
    if (m.kb - m.ka < 2) {
        m.ka = m.s0;
        m.kb = m.s1 - 1;
    }
    // raw post-edge basis = raw pre-edge basis · S (the two are centred and scaled apart)
    Eigen::Matrix3d S = Eigen::Matrix3d::Identity();
    if (settings.victoreen) {
        const double rho = m.pre.centre / m.post.centre;
        S(1, 1) = rho * rho * rho;
        S(2, 2) = S(1, 1) * rho;
    } else {
        S(0, 1) = (m.pre.centre - m.post.centre) / m.post.scale;
        S(1, 1) = m.pre.scale / m.post.scale;
    }
    const Eigen::Matrix3d T = m.pre.rmat * S * m.post.rinv;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.postToPre[r * 3 + c] = T(r, c);
    m.slopes.assign(size_t(m.N), SlopeTerms());
    for (int k = m.s0; k < m.s1; ++k)
        m.slopes[size_t(k)] = slopeTerms(E, m.s0, m.s1, k);
    m.slopeBegin.assign(size_t(m.N) + 1, 0);
    m.windows.assign(size_t(m.N), WindowSpan());
    m.segmentIndex.build(m.E, m.s0, m.s1);
    m.segments.assign(size_t(m.N) * 4, 0.0);
    std::vector<std::pair<int, double>> w;
    for (int k = 0; k < m.N; ++k) {
        if (k >= m.s0 && k < m.s1) {
            m.windows[size_t(k)] = windowSpan(m.segmentIndex, E[size_t(k)]);
            if (k + 1 < m.s1)
                segmentWeights(E.data(), k, E[size_t(k + 1)], &m.segments[size_t(k) * 4]);
            slopeWeights(E, m.s0, m.s1, E[size_t(k)], kE0Width, w);
            m.slopeTaps.insert(m.slopeTaps.end(), w.begin(), w.end());
        }
        m.slopeBegin[size_t(k) + 1] = int(m.slopeTaps.size());
    }
    // the search brackets E0 between E[ka − 1] and E[kb]; a segment more on each side for the
    // last bit a secant step may overshoot by
    m.pa = std::max(m.s0, m.segmentIndex.of(E[size_t(std::max(m.s0, m.ka - 1))] - kE0Width) - 1);
    m.pb = std::min(m.s1 - 1, m.segmentIndex.of(E[size_t(m.kb)] + kE0Width) + 2);
    if (!settings.e0PerPixel) {
        m.pre.basisAt(settings.e0, m.prePhiE0);
        m.post.basisAt(settings.e0, m.postPhiE0);
    }

    // references on the grid, analysed by the same code as the pixels
    Impl::Scratch scratch;
    const int nf = m.f1 - m.f0;
    m.A.assign(size_t(m.K) * nf, 0.0);
    for (int r = 0; r < m.K; ++r) {
        const Reference& ref = references[size_t(r)];
        if (ref.energies.size() < 2 || ref.energies.size() != ref.mu.size()) {
            error = QCoreApplication::translate("XanesMaps", "The reference %1 holds no spectrum.")
                        .arg(ref.name);
            return false;
        }
        Spectrum sp;
        sp.shiftOn = true;
        sp.dE = ref.dE;
        for (size_t i = 0; i < ref.energies.size(); ++i)
            sp.append(ref.energies[i], ref.mu[i]);
        const double lo = sp.xAt(0), hi = sp.xAt(sp.count() - 1);
        if (lo > E[m.s0] || hi < E[m.s1 - 1]) {
            error = QCoreApplication::translate(
                        "XanesMaps",
                        "The reference %1 covers %2 … %3 eV after its shift; the analysis uses "
                        "%4 … %5 eV.")
                        .arg(ref.name, num(lo), num(hi), num(E[m.s0]), num(E[m.s1 - 1]));
            return false;
        }
        // the mean point spacing over the fit range, the reference's after its shift
        auto spacing = [&](auto at, int count) {
            double width = 0;
            int segments = 0;
            for (int i = 0; i + 1 < count; ++i)
                if (at(i + 1) > settings.fit.from && at(i) < settings.fit.to) {
                    width += at(i + 1) - at(i);
                    ++segments;
                }
            return segments ? width / segments : 0.0;
        };
        const double refStep = spacing([&](int i) { return sp.xAt(i); }, sp.count());
        const double stackStep = spacing([&](int i) { return E[size_t(i)]; }, m.N);
        if (refStep > 2 * stackStep && stackStep > 0)
            m.warnings << QCoreApplication::translate(
                              "XanesMaps",
                              "The reference %1 has a point every %2 eV across the edge, the "
                              "stack every %3 eV: its edge is interpolated between far points.")
                              .arg(ref.name, QString::number(refStep, 'g', 3),
                                   QString::number(stackStep, 'g', 3));
        std::vector<double> mu(m.N);
        std::vector<const double*> rows(m.N);
        for (int k = 0; k < m.N; ++k) {
            mu[k] = sp.valueAt(E[k]);
            rows[k] = &mu[k];
        }
        Impl::Result res;
        Impl::analysis<double>()(m, rows.data(), 1, scratch, &res, false);
        const double J = scratch.jump[0];
        if (!(scratch.bad[0] == 0) || !(J > 0) || !std::isfinite(J)) {
            error =
                QCoreApplication::translate(
                    "XanesMaps", "The reference %1 shows no edge in these ranges (edge jump %2).")
                    .arg(ref.name, num(J));
            return false;
        }
        m.names.push_back(ref.name);
        m.refShift.push_back(ref.dE);
        m.refE0.push_back(scratch.e0[0]);
        m.refJump.push_back(J);
        for (int j = 0; j < 3; ++j) {
            m.refPre.push_back(scratch.cpre[j]);
            m.refPost.push_back(scratch.cpost[j]);
        }
        std::vector<double> norm(m.N);
        for (int k = 0; k < m.N; ++k)
            norm[k] = (mu[k] - lineAt(scratch.cpre, 1, 0, &m.pre.phi[size_t(k) * 3])) / J;
        for (int k = 0; k < nf; ++k)
            m.A[size_t(r) * nf + k] = norm[size_t(m.f0 + k)];
        m.refMu.push_back(std::move(mu));
        m.refNorm.push_back(std::move(norm));
    }
    Eigen::MatrixXd G(m.K, m.K);
    for (int a = 0; a < m.K; ++a)
        for (int b = 0; b < m.K; ++b) {
            double s = 0;
            for (int k = 0; k < nf; ++k)
                s += m.A[size_t(a) * nf + k] * m.A[size_t(b) * nf + k];
            G(a, b) = s;
        }
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(G);
    const double lmin = eig.eigenvalues()(0), lmax = eig.eigenvalues()(m.K - 1);
    std::vector<double> g(G.data(), G.data() + m.K * m.K);
    if (!(lmin > 1e-10 * lmax) || !m.solver.prepare(m.K, g.data(), settings.mode)) {
        error = QCoreApplication::translate(
                    "XanesMaps",
                    "In the fit range %1 … %2 eV the references are (nearly) combinations of one "
                    "another, so their fractions cannot be told apart.")
                    .arg(num(settings.fit.from), num(settings.fit.to));
        return false;
    }
    m.ready = true;
    return true;
}

bool XanesModel::ready() const {
    return d->ready;
}
const Settings& XanesModel::settings() const {
    return d->settings;
}
const std::vector<double>& XanesModel::energies() const {
    return d->E;
}
int XanesModel::referenceCount() const {
    return d->K;
}
QString XanesModel::referenceName(int k) const {
    return k >= 0 && k < d->K ? d->names[size_t(k)] : QString();
}
const std::vector<double>& XanesModel::referenceMu(int k) const {
    return k >= 0 && k < d->K ? d->refMu[size_t(k)] : d->empty;
}
const std::vector<double>& XanesModel::referenceNorm(int k) const {
    return k >= 0 && k < d->K ? d->refNorm[size_t(k)] : d->empty;
}
double XanesModel::referenceE0(int k) const {
    return k >= 0 && k < d->K ? d->refE0[size_t(k)] : kNaN;
}
double XanesModel::referenceShift(int k) const {
    return k >= 0 && k < d->K ? d->refShift[size_t(k)] : kNaN;
}
double XanesModel::referenceJump(int k) const {
    return k >= 0 && k < d->K ? d->refJump[size_t(k)] : kNaN;
}
const QStringList& XanesModel::warnings() const {
    return d->warnings;
}

namespace {

bool stackMatches(const XanesModel& model, const EnergyStack& stack, QString& error) {
    if (!model.ready()) {
        error = QCoreApplication::translate("XanesMaps", "The analysis is not prepared.");
        return false;
    }
    if (stack.energies != model.energies() ||
        stack.values.size() != stack.pixels() * size_t(stack.count())) {
        error = QCoreApplication::translate(
            "XanesMaps", "The stack's energies differ from those the analysis was prepared for.");
        return false;
    }
    return true;
}

} // namespace

bool XanesModel::run(const EnergyStack& stack, int y0, int y1, XanesMaps& maps,
                     par::Control* control, QString& error) const {
    return runRows(stack, y0, y1, maps, control, error, true);
}

bool XanesModel::runEdges(const EnergyStack& stack, int y0, int y1, XanesMaps& maps,
                          par::Control* control, QString& error) const {
    return runRows(stack, y0, y1, maps, control, error, false);
}

bool XanesModel::runRows(const EnergyStack& stack, int y0, int y1, XanesMaps& maps,
                         par::Control* control, QString& error, bool fit) const {
    if (!stackMatches(*this, stack, error)) return false;
    if (y0 < 0 || y1 > stack.height || y0 >= y1) {
        error = QCoreApplication::translate("XanesMaps",
                                            "The rows %1 … %2 lie outside the stack's %3 rows.")
                    .arg(y0)
                    .arg(y1 - 1)
                    .arg(stack.height);
        return false;
    }
    const Impl& m = *d;
    // every value is written below: maps of the same size keep their storage
    maps.width = stack.width;
    maps.y0 = y0;
    maps.y1 = y1;
    const size_t n = maps.pixels();
    maps.fractions.resize(fit ? size_t(m.K) : 0);
    std::vector<std::vector<float>*> all{&maps.jump, &maps.e0, &maps.noise, &maps.mask};
    std::vector<std::vector<float>*> fitted{&maps.whiteLineEnergy, &maps.whiteLineHeight,
                                            &maps.fractionSum, &maps.rFactor, &maps.rmsResidual};
    for (std::vector<float>& f : maps.fractions)
        fitted.push_back(&f);
    if (fit)
        all.insert(all.end(), fitted.begin(), fitted.end());
    else
        for (std::vector<float>* v : fitted)
            v->clear();
    // each map allocated (and so zero-filled and first touched) by a worker of its own
    par::parallelFor(0, int64_t(all.size()), 1, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
            std::vector<float>* v = all[size_t(i)];
            if (v->size() != n) {
                std::vector<float>().swap(*v);
                v->resize(n);
            }
        }
    });
    const int W = stack.width;
    const Impl::Analysis<float> analyse = Impl::analysis<float>();
    const bool ok = par::parallelFor(
        y0, y1, 1,
        [&](int64_t b, int64_t e) {
            thread_local Impl::Scratch s; // a block's arrays, kept by each thread between rows
            std::vector<const float*> rows(size_t(m.N));
            Impl::Result res[kBlock];
            for (int64_t y = b; y < e; ++y)
                for (int x0 = 0; x0 < W; x0 += kBlock) {
                    const int B = std::min(kBlock, W - x0);
                    for (int k = 0; k < m.N; ++k)
                        rows[size_t(k)] = stack.image(k) + size_t(y) * W + x0;
                    analyse(m, rows.data(), B, s, res, fit);
                    const size_t o = size_t(y - y0) * W + x0;
                    for (int i = 0; i < B; ++i) {
                        const Impl::Result& r = res[i];
                        const bool out = fit ? !r.fitted || r.masked : r.masked;
                        auto put = [&](std::vector<float>& map, double v) {
                            map[o + i] = out ? NAN : float(v);
                        };
                        put(maps.jump, r.jump);
                        put(maps.e0, r.e0);
                        put(maps.noise, r.noise);
                        maps.mask[o + i] = float(int(r.code));
                        if (!fit) continue;
                        put(maps.whiteLineEnergy, r.wlE);
                        put(maps.whiteLineHeight, r.wlH);
                        put(maps.fractionSum, r.fsum);
                        put(maps.rFactor, r.R);
                        put(maps.rmsResidual, r.rms);
                        for (int k = 0; k < m.K; ++k)
                            put(maps.fractions[size_t(k)], r.frac[k]);
                    }
                }
        },
        control);
    if (!ok) error = QCoreApplication::translate("XanesMaps", "The analysis was cancelled.");
    return ok;
}

PixelAnalysis XanesModel::pixel(const EnergyStack& stack, int x, int y) const {
    QString error;
    if (!stackMatches(*this, stack, error) || x < 0 || y < 0 || x >= stack.width ||
        y >= stack.height)
        return PixelAnalysis();
    const Impl& m = *d;
    std::vector<const float*> rows(size_t(m.N));
    std::vector<double> mut(size_t(m.N));
    for (int k = 0; k < m.N; ++k) {
        rows[size_t(k)] = stack.image(k) + size_t(y) * stack.width + x;
        mut[size_t(k)] = *rows[size_t(k)];
    }
    Impl::Scratch s;
    Impl::Result r;
    Impl::analysis<float>()(m, rows.data(), 1, s, &r, true);
    return m.describe(mut, r, 1);
}

PixelAnalysis XanesModel::region(const EnergyStack& stack, const QRect& rect) const {
    QString error;
    if (!stackMatches(*this, stack, error)) return PixelAnalysis();
    const Impl& m = *d;
    const QRect r = rect.normalized().intersected(QRect(0, 0, stack.width, stack.height));
    std::vector<double> sum(size_t(m.N), 0.0);
    int used = 0;
    // a row at a time, each energy's values side by side: the stack is read as it lies
    std::vector<char> ok(size_t(std::max(0, r.width())));
    for (int y = r.top(); y <= r.bottom() && !r.isEmpty(); ++y) {
        const size_t o = size_t(y) * stack.width + r.left();
        std::fill(ok.begin(), ok.end(), 1);
        for (int k = m.s0; k < m.s1; ++k) {
            const float* v = stack.image(k) + o;
            for (int x = 0; x < r.width(); ++x)
                ok[size_t(x)] &= std::isfinite(v[x]) ? 1 : 0;
        }
        for (int x = 0; x < r.width(); ++x)
            used += ok[size_t(x)];
        for (int k = 0; k < m.N; ++k) {
            const float* v = stack.image(k) + o;
            double s = 0;
            for (int x = 0; x < r.width(); ++x)
                if (ok[size_t(x)]) s += v[x];
            sum[size_t(k)] += s;
        }
    }
    if (used == 0) {
        PixelAnalysis a;
        a.energies = m.E;
        a.mut.assign(size_t(m.N), kNaN);
        return a;
    }
    for (double& v : sum)
        v /= used;
    PixelAnalysis a = spectrum(sum);
    a.pixels = used;
    return a;
}

PixelAnalysis XanesModel::spectrum(const std::vector<double>& mut) const {
    const Impl& m = *d;
    if (!m.ready || int(mut.size()) != m.N) return PixelAnalysis();
    std::vector<const double*> rows(size_t(m.N));
    for (int k = 0; k < m.N; ++k)
        rows[size_t(k)] = &mut[size_t(k)];
    Impl::Scratch s;
    Impl::Result r;
    Impl::analysis<double>()(m, rows.data(), 1, s, &r, true);
    return m.describe(mut, r, 1);
}

} // namespace xanes
