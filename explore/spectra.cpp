// The spectra the exploration analyses: μt or normalised by straight (or Victoreen) pre- and
// post-edge lines at one fixed edge energy, so a spectrum is a linear map of μt over its jump.
#include "explore/chunks.h"
#include "explore/explore.h"
#include "explore/kernels.h"

#include "xafs/physconstants.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace explore {

using detail::text;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Half-open indices of the energies within r, both limits included: for 1, 2, 3, 4 and the range 2
// … 3 it gives {1, 3}. A reversed range comes out empty, not with a negative length.
std::pair<int, int> indexRange(const std::vector<double>& E, const xanes::Range& r) {
    const int a = int(std::lower_bound(E.begin(), E.end(), r.from) - E.begin());
    const int b = int(std::upper_bound(E.begin(), E.end(), r.to) - E.begin());
    return {a, std::max(a, b)};
}

QString num(double v) {
    return QString::number(v, 'g', 6);
}

// The raw line basis: 1, (E − c) / s, or 1, q³, q⁴ with q = (hc / E) / c.
struct Basis {
    // Callers hand at() room for three values, as many as the Victoreen basis fills.
    bool victoreen = false;
    double centre = 0, scale = 1;
    void at(double E, double* out) const { xanes::lineBasis(victoreen, centre, scale, E, out); }
};

// Needs at least one energy in [a, b), which prepare checks first. Centring and scaling keep the
// fit well conditioned: for 100 … 140 the straight basis has centre 120 and scale 20, so its
// second term runs from −1 to 1. The tiny floor keeps the scale from being 0.
Basis basisFor(const std::vector<double>& E, int a, int b, bool victoreen) {
    Basis bs;
    bs.victoreen = victoreen;
    const double mid = 0.5 * (E[size_t(a)] + E[size_t(b - 1)]);
    bs.centre = victoreen ? PhysConstants().hc_eV / mid : mid;
    bs.scale = std::max(0.5 * (E[size_t(b - 1)] - E[size_t(a)]), 1e-300);
    return bs;
}

// m × (b − a) least-squares coefficients of the basis from μ over energies [a, b).
bool pseudoInverse(const std::vector<double>& E, int a, int b, const Basis& bs, int m,
                   Eigen::MatrixXd& pinv) {
    // One row per energy and one column per basis function.
    Eigen::MatrixXd X(b - a, m);
    for (int k = a; k < b; ++k) {
        double r[3];
        bs.at(E[size_t(k)], r);
        for (int j = 0; j < m; ++j)
            X(k - a, j) = r[j];
    }
    // Column pivoting reveals the rank. Below m the basis functions cannot be told apart over
    // these energies and the coefficients would not be unique.
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(X);
    qr.setThreshold(1e-12);
    if (qr.rank() < m) return false;
    // Solving for the identity gives the fit as a matrix, so fitting a pixel's line later takes
    // only products with its μ values.
    pinv = qr.solve(Eigen::MatrixXd::Identity(b - a, b - a));
    return true;
}

// The images' stretches of a tile are short: asking for a few energies ahead of image k (the
// first few too, at s0) keeps many reads going.
void askAhead(const EnergyStack& stack, int k, int s0, int s1, size_t a, int rows) {
    constexpr int kAhead = 8;
    // One request for every 64 bytes, that is 16 floats, so a cache line is asked for about once.
    auto ask = [&](int j) {
        const char* from = reinterpret_cast<const char*>(stack.image(j) + a);
        for (size_t o = 0; o < size_t(rows) * sizeof(float); o += 64)
            __builtin_prefetch(from + o);
    };
    // From s0 = 0, the first call asks for images 0 to 7 and then 8, the next call for 9, and so
    // on: each image is asked for once, eight steps before its turn.
    if (k == s0)
        for (int j = s0; j < std::min(s1, s0 + kAhead); ++j)
            ask(j);
    if (k + kAhead < s1) ask(k + kAhead);
}

} // namespace

// Averages μt over the pixels valid at every energy; no mask applies here. When no pixel
// qualifies, every entry is NaN.
std::vector<double> meanSpectrum(const EnergyStack& stack, par::Control* control) {
    const int N = stack.count();
    const size_t P = stack.pixels();
    const size_t chunks = detail::chunkCount(P);
    // Each chunk has a stretch of N + 1 numbers of its own: N sums, then its count of valid pixels
    // in slot N.
    std::vector<double> sums(chunks * size_t(N + 1), 0.0);
    detail::forChunks(
        P,
        [&](size_t c, size_t p0, size_t p1) {
            double* s = &sums[c * size_t(N + 1)];
            thread_local std::vector<float> bad;
            constexpr size_t kB = 1024; // a block's values stay in the core's cache
            bad.resize(kB);
            for (size_t b0 = p0; b0 < p1; b0 += kB) {
                const int n = int(std::min(p1, b0 + kB) - b0);
                std::fill(bad.begin(), bad.end(), 0.0f);
                // Two sweeps are needed: a pixel may turn out invalid only at the last energy, so
                // nothing can be summed until all images of the block have been through addBad.
                for (int k = 0; k < N; ++k) {
                    askAhead(stack, k, 0, N, b0, n);
                    detail::addBad(stack.image(k) + b0, n, bad.data());
                }
                for (int i = 0; i < n; ++i)
                    s[N] += bad[size_t(i)] == 0 ? 1 : 0;
                for (int k = 0; k < N; ++k)
                    s[k] += detail::validSum(stack.image(k) + b0, n, bad.data());
            }
        },
        control);
    std::vector<double> mean(size_t(N), 0.0);
    double n = 0;
    for (size_t c = 0; c < chunks; ++c) {
        for (int k = 0; k < N; ++k)
            mean[size_t(k)] += sums[c * size_t(N + 1) + size_t(k)];
        n += sums[c * size_t(N + 1) + size_t(N)];
    }
    for (double& v : mean)
        v = n > 0 ? v / n : kNaN;
    return mean;
}

// Sets only the edge ranges, E0 and the kind of line, from the stack's mean spectrum; the mask,
// the analysed range and the other choices in the input are left as they were.
bool defaultInput(const EnergyStack& stack, Input& in, QString& error, bool victoreen) {
    xanes::Reference mean;
    mean.name = QStringLiteral("mean");
    mean.energies = stack.energies;
    mean.mu = meanSpectrum(stack);
    // All entries are NaN together when no pixel counted, so the first one tells.
    if (mean.mu.empty() || !std::isfinite(mean.mu.front())) {
        error = text(QT_TRANSLATE_NOOP("Explore", "No pixel of the stack is valid at every "
                                                  "energy."));
        return false;
    }
    const xanes::Settings s = xanes::defaultSettings(stack.energies, mean, victoreen);
    in.pre = s.pre;
    in.post = s.post;
    in.e0 = s.e0;
    in.victoreen = victoreen;
    return true;
}

// Has to succeed before the reader is used. It checks the input and works out everything that does
// not depend on a pixel; the tile methods are const and keep their working data in the caller's
// Tile, so threads can share one reader when each has its own tile.
bool SpectraReader::prepare(const std::vector<double>& energies, const Input& input,
                            QString& error) {
    in = input;
    E = energies;
    // The binary searches in indexRange rely on this order. Written as a negated comparison, the
    // test also stops NaN and repeated energies.
    const int N = int(E.size());
    for (int k = 1; k < N; ++k)
        if (!(E[size_t(k)] > E[size_t(k - 1)])) {
            error = text(QT_TRANSLATE_NOOP("Explore", "The stack's energies do not increase."));
            return false;
        }
    // Number of coefficients of an edge line: two for a straight one, three for Victoreen.
    m = in.victoreen ? 3 : 2;
    const xanes::Range all{N ? E.front() : 0.0, N ? E.back() : 0.0};
    const xanes::Range range = in.range.value_or(all);
    struct Check {
        const xanes::Range& r;
        int need;
        const char* what;
    };
    // The pre-edge needs one energy more than the line has coefficients, because edgeRows divides
    // its residual by npre − m. The post-edge line is only evaluated at E0, so m energies are
    // enough.
    const Check checks[] = {
        {range, 2,
         QT_TRANSLATE_NOOP("Explore", "The analysed range %1 … %2 eV holds %3 of the "
                                      "stack's energies; it needs at least %4.")},
        {in.pre, m + 1,
         QT_TRANSLATE_NOOP("Explore", "The pre-edge range %1 … %2 eV holds %3 of the stack's "
                                      "energies; it needs at least %4.")},
        {in.post, m,
         QT_TRANSLATE_NOOP("Explore", "The post-edge range %1 … %2 eV holds %3 of the stack's "
                                      "energies; it needs at least %4.")},
    };
    for (const Check& c : checks) {
        const auto ab = indexRange(E, c.r);
        // The negation also catches limits that are NaN.
        if (!(c.r.from <= c.r.to) || ab.second - ab.first < c.need) {
            error =
                text(c.what).arg(num(c.r.from), num(c.r.to)).arg(ab.second - ab.first).arg(c.need);
            return false;
        }
    }
    if (!std::isfinite(in.e0)) {
        error = text(QT_TRANSLATE_NOOP("Explore", "The edge energy E0 is not a number."));
        return false;
    }
    if (!(in.maskK >= 0)) {
        error = text(QT_TRANSLATE_NOOP("Explore", "The mask factor k must be zero or more."));
        return false;
    }
    std::tie(range0, range1) = indexRange(E, range);
    std::tie(pre0, pre1) = indexRange(E, in.pre);
    std::tie(post0, post1) = indexRange(E, in.post);
    // One stretch of images covers all three ranges and any gap between them. With the pre-edge at
    // [0, 4), the analysed range at [6, 20) and the post-edge at [15, 25) it is [0, 25), and a
    // pixel must be valid at all of these, 4 and 5 included.
    s0 = std::min({range0, pre0, post0});
    s1 = std::max({range1, pre1, post1});
    const Basis preB = basisFor(E, pre0, pre1, in.victoreen);
    const Basis postB = basisFor(E, post0, post1, in.victoreen);
    Eigen::MatrixXd preP, postP;
    if (!pseudoInverse(E, pre0, pre1, preB, m, preP) ||
        !pseudoInverse(E, post0, post1, postB, m, postP)) {
        error = text(QT_TRANSLATE_NOOP("Explore", "The edge lines cannot be fitted over these "
                                                  "energies."));
        return false;
    }
    const int npre = pre1 - pre0, npost = post1 - post0;
    prePinv.assign(size_t(m) * size_t(npre), 0.0);
    // Stored row by row, coefficient j starting at j·npre; Eigen's own order is by columns.
    for (int j = 0; j < m; ++j)
        for (int k = 0; k < npre; ++k)
            prePinv[size_t(j * npre + k)] = preP(j, k);
    prePhi.assign(size_t(N) * size_t(m), 0.0);
    // The pre-edge basis is evaluated at every energy, not just in its own range, because the line
    // is carried on under the whole analysed range.
    for (int k = 0; k < N; ++k) {
        double r[3];
        preB.at(E[size_t(k)], r);
        for (int j = 0; j < m; ++j)
            prePhi[size_t(k * m + j)] = r[j];
    }
    double a[3], b[3];
    preB.at(in.e0, a);
    postB.at(in.e0, b);
    wPre.assign(size_t(npre), 0.0);
    wPost.assign(size_t(npost), 0.0);
    // The basis at E0 times the fit matrix gives one weight per energy: the weighted sum of a
    // pixel's pre-edge values is directly its pre-edge line at E0. The post-edge weights do the
    // same for the other line, without its coefficients being formed.
    for (int k = 0; k < npre; ++k)
        for (int j = 0; j < m; ++j)
            wPre[size_t(k)] += a[j] * preP(j, k);
    for (int k = 0; k < npost; ++k)
        for (int j = 0; j < m; ++j)
            wPost[size_t(k)] += b[j] * postP(j, k);
    return true;
}

// Noise that subtracting the fitted line adds over the analysed range, in units of the noise
// variance at one energy. Plain μt has no line subtracted, hence 0.
double SpectraReader::lineLeverage() const {
    if (in.mut) return 0;
    const int npre = pre1 - pre0;
    double L = 0;
    for (int k = range0; k < range1; ++k)
        for (int i = 0; i < npre; ++i) {
            // w is the weight of pre-edge value i in the line at energy k. For a straight line
            // through scaled energies −1, 0, 1 the squares add up to 1/3 at 0 but to 1/3 + 9/2 ≈
            // 4.83 at 3, so energies far from the pre-edge dominate the sum.
            double w = 0;
            for (int j = 0; j < m; ++j)
                w += prePhi[size_t(k * m + j)] * prePinv[size_t(j * npre + i)];
            L += w * w;
        }
    return L;
}

std::vector<double> SpectraReader::energies() const {
    return std::vector<double>(E.begin() + range0, E.begin() + range1);
}

// Cuts the stretch down at both ends to pixels that can count, judged by one image and the mask,
// and sizes the tile's buffers. Pixels inside the stretch are not filtered here; keep settles them
// later. On false only first, rows, kept and the emptied cols have been set.
bool SpectraReader::span(const EnergyStack& stack, size_t p0, size_t p1, Tile& t) const {
    const int P = size(), Pp = (P + 3) & ~3;
    const float* probe = stack.image(s0);
    auto may = [&](size_t p) {
        return std::isfinite(probe[p]) && (in.mask.empty() || in.mask[p] != 0);
    };
    size_t a = p0, b = p1;
    while (a < b && !may(a))
        ++a;
    while (b > a && !may(b - 1))
        --b;
    t.first = int64_t(a);
    t.rows = int(b - a);
    t.kept = 0;
    t.cols.assign(size_t(Pp), nullptr);
    if (t.rows == 0) return false;
    // Rows are padded to a multiple of eight, 13 becoming 16, and this ld is the distance between
    // columns in T, lines and the scores.
    const int ld = t.ld = (t.rows + 7) & ~7;
    const size_t L = size_t(ld);
    const int ns = s1 - s0;
    // Grows when needed and is not cleared, so a column must be loaded before it is read.
    if (t.T.size() < size_t(ns) * L) t.T.resize(size_t(ns) * L);
    t.bad.assign(L, 0.0f);
    t.keep.resize(L);
    t.noiseVar.resize(L);
    // Holds m columns of line coefficients, then the jump, the residual sum of squares and the
    // inverse jump, each ld long. Other methods find them by these positions.
    t.lines.resize(size_t(m + 3) * L);
    t.zero.assign(L, 0.0);
    t.edge.resize(size_t(pre1 - pre0 + post1 - post0));
    return true;
}

// Needs the pre- and post-edge columns loaded as raw μt, and bad complete for all energies used,
// since the verdict on each pixel is given here.
void SpectraReader::edgeRows(Tile& t) const {
    const int ld = t.ld, npre = pre1 - pre0, npost = post1 - post0;
    const size_t L = size_t(ld);
    for (int k = pre0; k < pre1; ++k)
        t.edge[size_t(k - pre0)] = &t.T[size_t(k - s0) * L];
    for (int k = post0; k < post1; ++k)
        t.edge[size_t(npre + k - post0)] = &t.T[size_t(k - s0) * L];
    const double* const* pre = t.edge.data();
    const double* const* post = pre + npre;
    double* c = t.lines.data();
    double* jump = c + size_t(m) * L;
    double* rr = jump + L;
    double* inv = rr + L;
    detail::edgeTerms(m, ld, pre, npre, prePinv.data(), &prePhi[size_t(pre0 * m)], wPre.data(),
                      post, npost, wPost.data(), c, jump, rr);
    // which count: valid at every energy used, kept by the mask, a rising edge (normalised),
    // above the mask rule
    const double dof = double(npre - m);
    // The loop covers the padding too, so those rows get keep 0 and inverse jump 0.
    for (int i = 0; i < ld; ++i) {
        bool keep = i < t.rows && t.bad[size_t(i)] == 0 &&
                    (in.mask.empty() || in.mask[size_t(t.first) + size_t(i)] != 0);
        // The mask rule uses the plain rms of the pre-edge residual, while noiseVar divides by the
        // degrees of freedom. With npre = 10, m = 2 and rr = 0.4 the noise is 0.2, so k = 5 asks
        // for a jump of at least 1, and the variance is 0.4/8 = 0.05. Both comparisons are negated
        // so that a NaN drops the pixel.
        const double noise = std::sqrt(rr[i] / npre);
        if (!in.mut && !(jump[i] > 0)) keep = false;
        if (in.maskK > 0 && !(noise * in.maskK <= jump[i])) keep = false;
        t.keep[size_t(i)] = keep ? 1.0 : 0.0;
        inv[i] = keep && !in.mut ? 1.0 / jump[i] : 0.0;
        // Dividing a spectrum by its jump divides its variance by the jump squared.
        t.noiseVar[size_t(i)] = !keep    ? 0.0
                                : in.mut ? rr[i] / dof
                                         : rr[i] / dof / (jump[i] * jump[i]);
        t.kept += keep ? 1 : 0;
    }
}

// Leaves the analysed spectra in t.cols, one column per energy, and returns how many rows count.
// Rows are not closed up: dropped ones keep their place, so callers look at keep or go through
// read.
int SpectraReader::readTile(const EnergyStack& stack, size_t p0, size_t p1, Tile& t) const {
    if (!span(stack, p0, p1, t)) return 0;
    const int P = size(), Pp = (P + 3) & ~3, ld = t.ld;
    const size_t L = size_t(ld), a = size_t(t.first);
    for (int k = s0; k < s1; ++k) {
        askAhead(stack, k, s0, s1, a, t.rows);
        detail::loadColumn(stack.image(k) + a, t.rows, ld, &t.T[size_t(k - s0) * L], t.bad.data());
    }
    // Has to come before the loop below, which normalises in place and would overwrite edge
    // columns lying in the analysed range.
    edgeRows(t);
    const double* c = t.lines.data();
    const double* inv = c + size_t(m + 2) * L;
    const bool all = t.kept == t.rows;
    for (int k = range0; k < range1; ++k) {
        double* col = &t.T[size_t(k - s0) * L];
        // μt with every row counting is as read (the padding is 0 already)
        if (!in.mut || !all)
            detail::normaliseColumn(m, ld, col, in.mut ? nullptr : &prePhi[size_t(k * m)], c, inv,
                                    t.keep.data(), col);
        t.cols[size_t(k - range0)] = col;
    }
    // Spare columns up to a multiple of four share one column of zeros, so kernels taking four at
    // a time can run over them.
    for (int k = P; k < Pp; ++k)
        t.cols[size_t(k)] = t.zero.data();
    return t.kept;
}

// Gives the scores that readTile's columns times V, less off, would give, without forming those
// columns. Component q starts at q·ld in S; rows with keep 0 hold no usable score, so callers must
// check keep.
int SpectraReader::projectTile(const EnergyStack& stack, size_t p0, size_t p1, int K,
                               const double* V, const double* off, Tile& t,
                               std::vector<double>& S) const {
    if (!span(stack, p0, p1, t)) return 0;
    const int P = size(), ld = t.ld;
    const size_t L = size_t(ld), a = size_t(t.first);
    S.resize(size_t(K) * L);
    // the edge lines' energies as columns
    for (int k = s0; k < s1; ++k) {
        const bool edge =
            (!in.mut || in.maskK > 0) && ((k >= pre0 && k < pre1) || (k >= post0 && k < post1));
        const bool analysed = k >= range0 && k < range1;
        // Edge energies are loaded as double columns for edgeRows, and those in neither group are
        // only checked for validity. Purely analysed ones are left to the loop below; an energy
        // that is both gets loaded here and weighed there.
        if (!edge && analysed) continue;
        askAhead(stack, k, s0, s1, a, t.rows);
        const float* v = stack.image(k) + a;
        if (edge)
            detail::loadColumn(v, t.rows, ld, &t.T[size_t(k - s0) * L], t.bad.data());
        else
            detail::addBad(v, t.rows, t.bad.data());
    }
    // the analysed ones weighed straight into the sums, a run of pixels at a time: its
    // stretch of every image copied in one sweep each (the memory streams them), then all
    // weighed together from the cache
    constexpr int kRun = 512;
    constexpr int kRunLd = kRun + 16; // the stretches a line apart, not all in one cache set
    t.run.resize(size_t(P) * kRunLd);
    t.planes.resize(size_t(P));
    // For 1200 rows the runs are 512, 512 and 176 long. Each writes its part of every component's
    // column, offset by r0.
    for (int r0 = 0; r0 < t.rows; r0 += kRun) {
        const int nr = std::min(kRun, t.rows - r0);
        for (int k = range0; k < range1; ++k) {
            askAhead(stack, k, range0, range1, a + size_t(r0), nr);
            float* to = &t.run[size_t(k - range0) * kRunLd];
            std::memcpy(to, stack.image(k) + a + size_t(r0), size_t(nr) * sizeof(float));
            t.planes[size_t(k - range0)] = to;
        }
        detail::projectPlanes(t.planes.data(), P, nr, K, V, S.data() + r0, ld, t.bad.data() + r0);
    }
    // Whether a pixel counts can be settled only now, after every energy used has been passed over
    // along with bad.
    if (in.mut && !(in.maskK > 0)) {
        // μt without the mask rule: only validity decides, the edge lines are not needed
        for (int i = 0; i < ld; ++i) {
            const bool keep = i < t.rows && t.bad[size_t(i)] == 0 &&
                              (in.mask.empty() || in.mask[a + size_t(i)] != 0);
            t.keep[size_t(i)] = keep ? 1.0 : 0.0;
            t.kept += keep ? 1 : 0;
        }
    } else {
        edgeRows(t);
    }
    // V (μt − line) / jump − off = (V μt − Σ_q c_q V φ_q) / jump − off
    const double* c = t.lines.data();
    const double* inv = c + size_t(m + 2) * L;
    for (int q = 0; q < K; ++q) {
        // The line's share of a score splits into a part per component, V times the basis, and the
        // pixel's m coefficients. Summing over the energies once per component leaves only m
        // products per pixel.
        double lw[3] = {};
        if (!in.mut)
            for (int j = 0; j < m; ++j)
                for (int k = range0; k < range1; ++k)
                    lw[j] += V[size_t(q * P + k - range0)] * prePhi[size_t(k * m + j)];
        double* sq = S.data() + size_t(q) * L;
        for (int i = 0; i < t.rows; ++i) {
            if (t.keep[size_t(i)] == 0) continue;
            if (in.mut) {
                sq[i] -= off[q];
                continue;
            }
            double line = 0;
            for (int j = 0; j < m; ++j)
                line += lw[j] * c[size_t(j) * L + size_t(i)];
            sq[i] = (sq[i] - line) * inv[i] - off[q];
        }
    }
    return t.kept;
}

// Closes up the rows that count and returns their number n; idx tells which pixel each came from.
// Energy k starts at k·stride in X, so stride must be at least the number of rows that may count,
// p1 − p0 at most. noiseVar and jumps may be null, idx may not.
int SpectraReader::read(const EnergyStack& stack, size_t p0, size_t p1, double* X, int stride,
                        int64_t* idx, double* noiseVar, double* jumps) const {
    thread_local Tile t;
    if (readTile(stack, p0, p1, t) == 0) return 0;
    // The jump follows the m coefficient columns in lines.
    const double* jump = t.lines.data() + size_t(m) * size_t(t.ld);
    int n = 0;
    for (int i = 0; i < t.rows; ++i) {
        if (t.keep[size_t(i)] == 0) continue;
        idx[n] = t.first + i;
        if (noiseVar) noiseVar[n] = t.noiseVar[size_t(i)];
        if (jumps) jumps[n] = jump[i];
        for (int k = 0; k < size(); ++k)
            X[size_t(k) * size_t(stride) + size_t(n)] = t.cols[size_t(k)][i];
        ++n;
    }
    return n;
}

// Treats a single spectrum as a stack of one pixel, so it goes through exactly the steps the
// pixels do. It needs a value for every energy given to prepare, and out is written only on
// success.
bool SpectraReader::spectrum(const std::vector<double>& mut, std::vector<double>& out,
                             double* jumpOut) const {
    if (mut.size() != E.size()) return false;
    EnergyStack one;
    one.width = 1;
    one.height = 1;
    one.energies = E;
    one.values.allocateUninitialised(mut.size());
    std::copy(mut.begin(), mut.end(), one.values.data());
    // Works on a copy because the mask is laid out for the stack's pixels, not for this one, and
    // the noise rule is not meant to apply. A normalised spectrum still needs a rising edge,
    // otherwise read returns 0 and this returns false.
    SpectraReader plain = *this;
    plain.in.mask.clear();
    plain.in.maskK = 0;
    std::vector<double> X(size_t(size()), 0.0);
    int64_t idx = 0;
    double jump = 0;
    if (plain.read(one, 0, 1, X.data(), 1, &idx, nullptr, &jump) != 1) return false;
    if (jumpOut) *jumpOut = jump;
    out = X;
    return true;
}

} // namespace explore
