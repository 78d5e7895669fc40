// Principal components: one pass forms each chunk's scatter matrix about a provisional centre
// (the chunk's first spectra, so nothing cancels), the chunks are merged in order, and a small
// eigenproblem gives the components; a second pass weighs each image's values straight into the
// scores, the normalisation applied to the sums.
#include "explore/chunks.h"
#include "explore/explore.h"
#include "explore/kernels.h"
#include "parallel/largepages.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>

namespace explore {

using detail::text;

namespace {

constexpr int kT = 512; // pixels a tile of the scatter pass: a block's rows stay in the L1 cache
constexpr int kT2 = SpectraReader::kTile; // and of the scores' pass

// Rounds up to a multiple of four, so P = 5 gives 8 and P = 8 stays 8. The result has to match the
// padded number of column pointers that readTile sets up, since addGramRows walks Pp of them.
int round4(int n) {
    return (n + 3) & ~3;
}

// A chunk's count, mean and scatter about its mean (Pp × Pp, the lower part used).
struct Moments {
    // With centring off, mean stays empty and M holds the plain sums of products. M is row-major
    // with row length Pp, not P.
    double n = 0;
    std::vector<double> mean, M;
    double noiseSum = 0, noiseCount = 0;
};

// a += b (Chan et al.: exact for any split of the pixels).
void merge(Moments& a, const Moments& b, int P, int Pp, bool centred) {
    // The noise sums are plain totals, so they are added before either early return.
    a.noiseSum += b.noiseSum;
    a.noiseCount += b.noiseCount;
    if (b.n == 0) return;
    // While a is empty its vectors have no storage, so the first chunk that counts is copied
    // whole. The copy would overwrite the noise totals just added, hence the saving and restoring.
    if (a.n == 0) {
        const double ns = a.noiseSum, nc = a.noiseCount;
        a = b;
        a.noiseSum = ns;
        a.noiseCount = nc;
        return;
    }
    const double n = a.n + b.n;
    if (centred) {
        std::vector<double> d(size_t(P), 0.0);
        for (int k = 0; k < P; ++k)
            d[size_t(k)] = b.mean[size_t(k)] - a.mean[size_t(k)];
        // The gap between the two means adds scatter of its own. One value 2 merged with 5 and 5:
        // d = 3 and f = 1·2/3, so 6 is added, which is the scatter of 2, 5, 5 about 4. The mean
        // then moves by 3·2/3 to that 4.
        const double f = a.n * b.n / n;
        for (int i = 0; i < P; ++i)
            for (int j = 0; j <= i; ++j)
                a.M[size_t(i * Pp + j)] +=
                    b.M[size_t(i * Pp + j)] + f * d[size_t(i)] * d[size_t(j)];
        for (int k = 0; k < P; ++k)
            a.mean[size_t(k)] += d[size_t(k)] * b.n / n;
    } else {
        // Plain sums of products have no centre to correct for, so they simply add.
        for (int i = 0; i < P; ++i)
            for (int j = 0; j <= i; ++j)
                a.M[size_t(i * Pp + j)] += b.M[size_t(i * Pp + j)];
    }
    a.n = n;
}

// An empty mask means no pixel is masked out. The size check is needed because the reader indexes
// the mask by the stack's pixel number.
bool checkMask(const EnergyStack& stack, const Input& in, QString& error) {
    if (in.mask.empty() || in.mask.size() == stack.pixels()) return true;
    error = text(QT_TRANSLATE_NOOP("Explore", "The mask does not have the stack's size."));
    return false;
}

} // namespace

// K below 1 lets the noise threshold choose the number of components, and atLeast is a floor in
// either case. Results in out count only when true is returned: it is reset after the eigenproblem
// is solved, and the second pass can still be cancelled.
bool pca(const EnergyStack& stack, const Input& in, int K, bool centred, Pca& out,
         par::Control* control, QString& error, int atLeast) {
    SpectraReader rd;
    if (!checkMask(stack, in, error) || !rd.prepare(stack.energies, in, error)) return false;
    const int P = rd.size(), Pp = round4(P);
    if (std::max(K, atLeast) > P) {
        error = text(QT_TRANSLATE_NOOP("Explore", "%1 components were asked for; the %2 energies "
                                                  "analysed give at most %2."))
                    .arg(std::max(K, atLeast))
                    .arg(P);
        return false;
    }
    const size_t pixels = stack.pixels();
    // Each chunk writes only its own entry, so the workers need no lock.
    std::vector<Moments> parts(detail::chunkCount(pixels));
    const bool done = detail::forChunks(
        pixels,
        [&](size_t c, size_t p0, size_t p1) {
            thread_local SpectraReader::Tile t;
            Moments& mo = parts[c];
            mo.M.assign(size_t(Pp) * size_t(Pp), 0.0);
            std::vector<double> s(size_t(P), 0.0), shift(size_t(P), 0.0);
            bool shifted = false;
            for (size_t b0 = p0; b0 < p1; b0 += kT) {
                const int n = rd.readTile(stack, b0, std::min(p1, b0 + kT), t);
                // A tile without a counting row is skipped, which also keeps the division by n
                // below defined.
                if (n == 0) continue;
                for (int i = 0; i < t.rows; ++i)
                    if (t.keep[size_t(i)] != 0 && std::isfinite(t.noiseVar[size_t(i)])) {
                        mo.noiseSum += t.noiseVar[size_t(i)];
                        mo.noiseCount += 1;
                    }
                if (centred) {
                    // about a provisional centre, the chunk's first spectra, so nothing cancels
                    if (!shifted) {
                        // The shift is the mean over the first tile that has counting rows. The
                        // sum takes in all ld rows but is divided by the n that count, so dropped
                        // and padding rows must hold 0 in the columns.
                        for (int k = 0; k < P; ++k) {
                            double sum = 0;
                            for (int i = 0; i < t.ld; ++i)
                                sum += t.cols[size_t(k)][i];
                            shift[size_t(k)] = sum / n;
                        }
                        shifted = true;
                    }
                    for (int k = 0; k < P; ++k)
                        s[size_t(k)] += detail::centreColumn(t.ld, t.cols[size_t(k)], t.keep.data(),
                                                             shift[size_t(k)]);
                }
                // M grows by the products of all pairs of columns. The columns from P to Pp are
                // zeros and leave the sums as they are.
                detail::addGramRows(Pp, t.ld, t.cols.data(), mo.M.data());
                mo.n += n;
            }
            if (centred && mo.n > 0) {
                // scatter about the shift → about the mean
                mo.mean.assign(size_t(P), 0.0);
                // Here the mean is still relative to the shift, as the correction of M needs.
                // Values 4 and 6 with shift 4: s = 2, mean 1, M = 4, and 4 − 2·1·1 = 2 is the
                // scatter about 5. Only afterwards is the shift added back to the mean.
                for (int k = 0; k < P; ++k)
                    mo.mean[size_t(k)] = s[size_t(k)] / mo.n;
                for (int i = 0; i < P; ++i)
                    for (int j = 0; j <= i; ++j)
                        mo.M[size_t(i * Pp + j)] -= mo.n * mo.mean[size_t(i)] * mo.mean[size_t(j)];
                for (int k = 0; k < P; ++k)
                    mo.mean[size_t(k)] += shift[size_t(k)];
            }
        },
        control);
    if (!done) {
        error = detail::cancelled();
        return false;
    }
    Moments all;
    // Going by chunk number and not by finishing order keeps the rounding, and so the result,
    // independent of the threads' timing.
    for (const Moments& mo : parts)
        merge(all, mo, P, Pp, centred);
    parts.clear();
    // The centred case divides by n − 1, so a single pixel would leave nothing to divide by.
    if (all.n < 2) {
        error = in.mut ? text(QT_TRANSLATE_NOOP("Explore", "Fewer than two pixels can be "
                                                           "analysed: they need valid values at "
                                                           "every energy used."))
                       : text(QT_TRANSLATE_NOOP("Explore", "Fewer than two pixels can be "
                                                           "analysed: they need valid values at "
                                                           "every energy used and an edge that "
                                                           "rises."));
        return false;
    }
    Eigen::MatrixXd C(P, P);
    const double denom = centred ? all.n - 1 : all.n;
    // Only the lower part was summed; the mirror image completes the symmetric matrix.
    for (int i = 0; i < P; ++i)
        for (int j = 0; j <= i; ++j)
            C(i, j) = C(j, i) = all.M[size_t(i * Pp + j)] / denom;
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(C);
    if (es.info() != Eigen::Success) {
        error = text(QT_TRANSLATE_NOOP("Explore", "The eigenvalues of the covariance could not "
                                                  "be found."));
        return false;
    }
    out = Pca();
    out.width = stack.width;
    out.height = stack.height;
    out.centred = centred;
    out.pixels = int64_t(all.n);
    out.energies = rd.energies();
    out.mean = centred ? all.mean : std::vector<double>(size_t(P), 0.0);
    double total = 0;
    // The solver returns eigenvalues in increasing order, so walking backwards puts the largest
    // first. Rounding can push a tiny one below zero; it is listed as found but counts as 0 in the
    // total and the shares.
    for (int i = P - 1; i >= 0; --i) {
        out.eigenvalues.push_back(es.eigenvalues()(i));
        total += std::max(0.0, es.eigenvalues()(i));
    }
    for (double l : out.eigenvalues)
        out.explained.push_back(total > 0 ? std::max(0.0, l) / total : 0.0);
    out.noiseVariance = all.noiseCount > 0 ? all.noiseSum / all.noiseCount : 0.0;
    // Subtracting the fitted pre-edge line adds its own noise to the spectrum, which lineLeverage
    // accounts for; for plain μt that term is 0.
    out.noiseThreshold = kNoiseFactor * out.noiseVariance * (1 + rd.lineLeverage());
    for (double l : out.eigenvalues)
        if (l > out.noiseThreshold) ++out.significant;
    // With K = 0, three significant components and atLeast = 5, K becomes 3 and then 5. At least
    // one component is kept even when none passes the threshold, and never more than P.
    if (K < 1) K = std::max(1, out.significant);
    K = std::min(P, std::max(K, atLeast));
    // each component's largest entry positive, so the signs do not depend on the solver
    std::vector<double> V(size_t(K) * size_t(P)), off(size_t(K), 0.0);
    for (int c = 0; c < K; ++c) {
        Eigen::VectorXd v = es.eigenvectors().col(P - 1 - c);
        Eigen::Index big = 0;
        v.cwiseAbs().maxCoeff(&big);
        if (v(big) < 0) v = -v;
        out.components.emplace_back(v.data(), v.data() + P);
        // Component c fills V from c·P on, the layout projectTile reads. Its product with the mean
        // goes into off, so the second pass subtracts one number per score and need not centre the
        // spectra.
        for (int k = 0; k < P; ++k) {
            V[size_t(c * P + k)] = v(k);
            off[size_t(c)] += v(k) * out.mean[size_t(k)];
        }
    }
    // the maps filled on the pool, in large pages: far fewer faults on first touch
    out.scores.resize(size_t(K));
    par::parallelFor(0, K, 1, [&](int64_t b, int64_t e) {
        for (int64_t c = b; c < e; ++c) {
            std::vector<float>& map = out.scores[size_t(c)];
            // Reserving allocates without writing, so the page request comes before the first
            // touch by assign, which then fits the capacity and does not move the map. NaN remains
            // wherever a pixel is not analysed.
            map.reserve(pixels);
            par::preferLargePages(map.data(), pixels * sizeof(float));
            map.assign(pixels, std::numeric_limits<float>::quiet_NaN());
        }
    });
    const bool projected = detail::forChunks(
        pixels,
        [&](size_t, size_t p0, size_t p1) {
            thread_local SpectraReader::Tile t;
            thread_local std::vector<double> S;
            for (size_t b0 = p0; b0 < p1; b0 += kT2) {
                const int n = rd.projectTile(stack, b0, std::min(p1, b0 + kT2), K, V.data(),
                                             off.data(), t, S);
                if (n == 0) continue;
                for (int c = 0; c < K; ++c) {
                    // The tile may start later than b0 because span trims it, so rows are placed
                    // from t.first.
                    float* to = out.scores[size_t(c)].data() + t.first;
                    const double* from = S.data() + size_t(c) * size_t(t.ld);
                    for (int i = 0; i < t.rows; ++i)
                        if (t.keep[size_t(i)] != 0) to[i] = float(from[i]);
                }
            }
        },
        control);
    if (!projected) {
        error = detail::cancelled();
        return false;
    }
    return true;
}

} // namespace explore
