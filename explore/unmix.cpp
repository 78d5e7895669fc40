// Non-negative unmixing by alternating least squares: the abundances of every pixel for the
// spectra, then the spectra, energy by energy, for the abundances, both exact non-negative (and
// for the abundances optionally sum-to-one) least squares by the fit's own solver.
#include "explore/chunks.h"
#include "explore/explore.h"
#include "explore/kernels.h"

#include "xafs/spectrum.h"
#include "xanes/lcfsolver.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>

namespace explore {

using detail::text;

namespace {

// Pixels handled per block, and the row stride of the X buffer in unmix().
constexpr int kB = SpectraReader::kBlock;
constexpr int kMaxK = xanes::LcfSolver::kMaxReferences;

// G + a ridge far below its scale, so a component that lost every pixel keeps G invertible.
bool prepareSolver(xanes::LcfSolver& solver, int K, std::vector<double> G, xanes::FitMode mode) {
    double tr = 0;
    for (int i = 0; i < K; ++i)
        tr += G[size_t(i * K + i)];
    // The ridge is 1e-12 of the mean diagonal: for K = 2 and a diagonal of 3 and 5 it is 4e-12.
    // The floor keeps it above zero when G is all zeros. G was taken by value, so the caller's
    // matrix stays as it was.
    const double ridge = std::max(1e-12 * tr / K, std::numeric_limits<double>::min());
    for (int i = 0; i < K; ++i)
        G[size_t(i * K + i)] += ridge;
    return solver.prepare(K, G.data(), mode);
}

} // namespace

// Alternates two solves around St: pass() finds the abundances for the current spectra and leaves
// their sums, and those sums give the next spectra. out is reset only after the input checks, so a
// rejected call leaves it untouched, while a later failure leaves it partly filled.
bool unmix(const EnergyStack& stack, const Input& in, const std::vector<std::vector<double>>& start,
           const UnmixSettings& s, Unmix& out, par::Control* control, QString& error) {
    SpectraReader rd;
    if (!rd.prepare(stack.energies, in, error)) return false;
    if (!in.mask.empty() && in.mask.size() != stack.pixels()) {
        error = text(QT_TRANSLATE_NOOP("Explore", "The mask does not have the stack's size."));
        return false;
    }
    const int K = int(start.size()), P = rd.size();
    if (K < 1 || K > kMaxK) {
        error = text(QT_TRANSLATE_NOOP("Explore", "Unmixing takes 1 to %1 components, not %2."))
                    .arg(kMaxK)
                    .arg(K);
        return false;
    }
    // Written as a negated comparison so that a NaN tolerance is refused too.
    if (!(s.tol >= 0) || s.maxIterations < 1) {
        error = text(QT_TRANSLATE_NOOP("Explore", "Unmixing needs a tolerance of zero or more "
                                                  "and at least one iteration."));
        return false;
    }
    for (const auto& sp : start)
        if (int(sp.size()) != P) {
            error = text(QT_TRANSLATE_NOOP("Explore", "A start spectrum does not have the %1 "
                                                      "energies analysed."))
                        .arg(P);
            return false;
        }
    // St: K × P, a row a component
    std::vector<double> St(size_t(K) * size_t(P));
    for (int c = 0; c < K; ++c)
        for (int k = 0; k < P; ++k) {
            const double v = start[size_t(c)][size_t(k)];
            // A start of -0.2 or NaN becomes 0, so the first pass already works on finite,
            // non-negative spectra.
            St[size_t(c * P + k)] = std::isfinite(v) ? std::max(0.0, v) : 0.0;
        }
    const size_t pixels = stack.pixels();
    const size_t chunks = detail::chunkCount(pixels);
    // Layout of one chunk's sums: K × K for AAᵀ, then P rows of K for XAᵀ, then the squared
    // residual. K = 3 and P = 100 give 9 + 300 + 1 = 310 values.
    const size_t partSize = size_t(K * K + P * K + 1);
    // The sum-to-one choice applies to the abundances alone; the spectra are solved with NonNeg
    // further down.
    const xanes::FitMode mode = s.sum1 ? xanes::FitMode::Both : xanes::FitMode::NonNeg;
    const std::vector<double> zeros(size_t(K), 0.0);
    out = Unmix();
    out.width = stack.width;
    out.height = stack.height;

    // One pass: every pixel's abundances for St with AAᵀ, XAᵀ and |X − S A|² by chunk; with
    // maps, the abundance and residual maps as well.
    auto pass = [&](std::vector<double>& sums, bool maps) {
        std::vector<double> G(size_t(K * K), 0.0);
        for (int i = 0; i < K; ++i)
            for (int j = 0; j < K; ++j)
                for (int k = 0; k < P; ++k)
                    G[size_t(i * K + j)] += St[size_t(i * P + k)] * St[size_t(j * P + k)];
        xanes::LcfSolver solver;
        // Zero reports that the solver refused the matrix, -1 below a cancelled run and 1 success;
        // failed() turns the first two into messages.
        if (!prepareSolver(solver, K, G, mode)) return 0;
        // Each chunk adds into its own slice, so the threads need no lock. The slices are added up
        // afterwards in chunk order, whichever chunk finished first, which keeps the rounding
        // independent of scheduling.
        std::vector<double> parts(chunks * partSize, 0.0);
        const bool ok = detail::forChunks(
            pixels,
            [&](size_t c, size_t p0, size_t p1) {
                std::vector<double> X(size_t(P) * kB), H(size_t(K) * kB);
                int64_t idx[kB];
                double* AA = &parts[c * partSize];
                double* XA = AA + K * K;
                double& res = XA[P * K];
                for (size_t b0 = p0; b0 < p1; b0 += kB) {
                    // The n pixels read fill the first n columns of X, one row of stride kB per
                    // energy, and idx[j] tells which pixel column j belongs to.
                    const int n =
                        rd.read(stack, b0, std::min(p1, b0 + kB), X.data(), kB, idx, nullptr);
                    if (n == 0) continue;
                    // Rounds up to a multiple of four, 5 to 8 for example. The added columns are
                    // zeroed because X still holds the previous block there; kB has to be a
                    // multiple of four for them to fit in the row.
                    const int n4 = (n + 3) & ~3;
                    for (int k = 0; k < P; ++k)
                        std::fill(X.begin() + k * kB + n, X.begin() + k * kB + n4, 0.0);
                    // H has a row stride of n4, unlike X with its kB, hence the different index
                    // below.
                    detail::project(K, P, n4, St.data(), zeros.data(), X.data(), kB, H.data());
                    for (int j = 0; j < n; ++j) {
                        double h[kMaxK], a[kMaxK];
                        for (int i = 0; i < K; ++i)
                            h[i] = H[size_t(i * n4 + j)];
                        solver.solve(h, nullptr, a);
                        double xx = 0;
                        for (int k = 0; k < P; ++k) {
                            const double x = X[size_t(k * kB + j)];
                            xx += x * x;
                            for (int i = 0; i < K; ++i)
                                XA[k * K + i] += x * a[i];
                        }
                        // In the expanded square |x - S a|² only |x|² needs the data again; the
                        // solver supplies the other terms from h and a. For a near-perfect fit
                        // rounding can bring the sum just below zero, which would make the square
                        // root below NaN.
                        const double r = std::max(0.0, xx + solver.residualPart(h, a));
                        res += r;
                        for (int i = 0; i < K; ++i)
                            for (int q = 0; q < K; ++q)
                                AA[i * K + q] += a[i] * a[q];
                        if (maps) {
                            for (int i = 0; i < K; ++i)
                                out.abundances[size_t(i)][size_t(idx[j])] = float(a[i]);
                            // The root mean square over the energies: r = 0.04 with P = 4 gives
                            // 0.1.
                            out.residual[size_t(idx[j])] = float(std::sqrt(r / P));
                        }
                    }
                }
            },
            control);
        if (!ok) return -1;
        sums.assign(partSize, 0.0);
        for (size_t c = 0; c < chunks; ++c)
            for (size_t i = 0; i < partSize; ++i)
                sums[i] += parts[c * partSize + i];
        return 1;
    };
    auto failed = [&](int r) {
        error = r < 0 ? detail::cancelled()
                      : text(QT_TRANSLATE_NOOP("Explore", "The component spectra became linearly "
                                                          "dependent; try fewer components."));
        return false;
    };

    std::vector<double> sums;
    // Infinity keeps the first pass from counting as converged, as there is no earlier residual to
    // compare with.
    double previous = std::numeric_limits<double>::infinity();
    for (out.iterations = 1;; ++out.iterations) {
        const int r = pass(sums, false);
        if (r <= 0) return failed(r);
        const double res = sums[partSize - 1];
        // Stops once the gain is at most tol of the residual: with tol 0.001, going from 10.005 to
        // 10 gains 0.005, under the limit of 0.01. With tol 0 it stops when the residual no longer
        // falls.
        if (previous - res <= s.tol * res) {
            out.converged = true;
            break;
        }
        // Leaves before the spectra change, so St is still the set this residual belongs to. With
        // maxIterations 1 the start spectra, cleaned of negative values, are therefore the result,
        // and converged stays false.
        if (out.iterations == s.maxIterations) break;
        previous = res;
        // the spectra for these abundances, one energy at a time
        std::vector<double> AA(sums.begin(), sums.begin() + K * K);
        xanes::LcfSolver solver;
        // AAᵀ is the same for every energy, so one preparation serves all P solves.
        if (!prepareSolver(solver, K, AA, xanes::FitMode::NonNeg)) return failed(0);
        for (int k = 0; k < P; ++k) {
            double f[kMaxK];
            // Row k of XAᵀ starts after the K × K block: for K = 2 and k = 3 at 4 + 6 = 10.
            solver.solve(&sums[size_t(K * K + k * K)], nullptr, f);
            for (int c = 0; c < K; ++c)
                St[size_t(c * P + k)] = f[c];
        }
    }
    // The maps must have their size before the last pass writes into them. Pixels the reader
    // leaves out are not written and stay NaN.
    out.abundances.assign(size_t(K),
                          std::vector<float>(pixels, std::numeric_limits<float>::quiet_NaN()));
    out.residual.assign(pixels, std::numeric_limits<float>::quiet_NaN());
    // Repeats the abundance solve with the final St, this time storing the maps, so that maps and
    // spectra belong together.
    const int r = pass(sums, true);
    if (r <= 0) return failed(r);
    for (int c = 0; c < K; ++c)
        out.spectra.emplace_back(St.begin() + c * P, St.begin() + (c + 1) * P);
    return true;
}

// Samples the reference at the given energies. Energies outside its range stay NaN instead of
// being extrapolated, and so does the whole result when the reference has fewer than two points.
std::vector<double> referenceOnEnergies(const xanes::Reference& ref,
                                        const std::vector<double>& energies) {
    Spectrum sp;
    sp.shiftOn = true;
    sp.dE = ref.dE;
    // Lists of unequal length are cut to the shorter one.
    for (size_t i = 0; i < ref.energies.size() && i < ref.mu.size(); ++i)
        sp.append(ref.energies[i], ref.mu[i]);
    std::vector<double> mu(energies.size(), std::numeric_limits<double>::quiet_NaN());
    if (sp.count() < 2) return mu;
    // The limits come from sp after dE is set, not from ref.energies. The range test needs the
    // first point to be the lowest and the last the highest.
    const double lo = sp.xAt(0), hi = sp.xAt(sp.count() - 1);
    for (size_t k = 0; k < energies.size(); ++k)
        if (energies[k] >= lo && energies[k] <= hi) mu[k] = sp.valueAt(energies[k]);
    return mu;
}

// Fits the spectrum by least squares with the first K components and judges from the misfit
// whether they can reproduce it. The reader must yield as many energies as the PCA has, because
// rows are matched by index.
bool targetTest(const std::vector<double>& energies, const Input& in, const Pca& pca, int K,
                const std::vector<double>& mut, TargetTest& out, QString& error) {
    SpectraReader rd;
    if (!rd.prepare(energies, in, error)) return false;
    if (K < 1 || K > int(pca.components.size()) || rd.size() != int(pca.energies.size())) {
        error = text(QT_TRANSLATE_NOOP("Explore", "The target test needs 1 to %1 components of a "
                                                  "PCA over the same energies."))
                    .arg(pca.components.size());
        return false;
    }
    std::vector<double> r;
    double jump = 0;
    // The negated comparison refuses a jump of zero as well as NaN; the division below relies on
    // this.
    if (!rd.spectrum(mut, r, &jump) || !(std::abs(jump) > 0)) {
        error = text(QT_TRANSLATE_NOOP("Explore", "The spectrum is not valid at every energy used "
                                                  "or has no edge."));
        return false;
    }
    const int P = rd.size();
    // Centred components describe only deviations from the mean, so the mean gets a column of its
    // own, with a free coefficient.
    const int cols = K + (pca.centred ? 1 : 0);
    Eigen::MatrixXd B(P, cols);
    for (int c = 0; c < K; ++c)
        for (int k = 0; k < P; ++k)
            B(k, c) = pca.components[size_t(c)][size_t(k)];
    if (pca.centred)
        for (int k = 0; k < P; ++k)
            B(k, K) = pca.mean[size_t(k)];
    const Eigen::Map<const Eigen::VectorXd> y(r.data(), P);
    const Eigen::VectorXd coef = B.colPivHouseholderQr().solve(y);
    const double rms = std::sqrt((y - B * coef).squaredNorm() / P);
    // For mut input the misfit is expressed as a fraction of the edge jump, so that one limit
    // suits thin and thick samples: an rms of 0.02 with a jump of 0.5 gives 0.04.
    out.residual = in.mut ? rms / std::abs(jump) : rms;
    out.present = out.residual <= kPresentResidual;
    return true;
}

} // namespace explore
