/*
 * Fits references through the normal equations: prepare stores G and the inverse of G on each
 * non-empty subset of references, and solve then needs only matrix-vector products on those
 * tables. A plain or sum-constrained fit is one subsetSolution call on the full set. With bounds,
 * that same result is tried first, and only when a fraction is not positive does activeSet search
 * for the right subset, started by solveNonNeg or solveSimplex. prepare must have returned true
 * before solve, and the const methods only read what it left.
 */
#include "xanes/lcfsolver.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <algorithm>
#include <cmath>

namespace xanes {

namespace {

const double kOnes[LcfSolver::kMaxReferences] = {1, 1, 1, 1, 1, 1};

} // namespace

// A count outside 1 to kMaxReferences is rejected before any member changes, while a failed
// inversion returns after K, the mode and G have been replaced.
bool LcfSolver::prepare(int count, const double* gram, FitMode m) {
    if (count < 1 || count > kMaxReferences) return false;
    K = count;
    fitMode = m;
    G.assign(gram, gram + K * K);
    double scale = 0;
    for (int i = 0; i < K; ++i)
        scale = std::max(scale, G[i * K + i]);
    // Scaled by the largest diagonal element of G, so that the test for a reference worth adding
    // in activeSet follows the units of the data.
    tol = 1e-11 * scale;
    const unsigned sets = 1u << K;
    // Subsets are indexed by bit mask, one K × K block each: K = 3 gives 8 blocks of 9 numbers,
    // and references 0 and 2 share block 5. Block 0, the empty set, stays zero.
    inv.assign(size_t(sets) * K * K, 0.0);
    for (unsigned set = 1; set < sets; ++set) {
        std::vector<int> idx;
        for (int i = 0; i < K; ++i)
            if (set & (1u << i)) idx.push_back(i);
        const int n = int(idx.size());
        Eigen::MatrixXd sub(n, n);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                sub(r, c) = G[idx[r] * K + idx[c]];
        // The Cholesky factorisation fails on a submatrix that is not numerically positive
        // definite, as when two references are identical.
        Eigen::LLT<Eigen::MatrixXd> llt(sub);
        if (llt.info() != Eigen::Success) return false;
        const Eigen::MatrixXd si = llt.solve(Eigen::MatrixXd::Identity(n, n));
        // The inverse is scattered back to full K × K positions. Rows and columns outside the set
        // stay zero, so subsetSolution can loop over all K without testing the mask and gets z = 0
        // there.
        double* dst = inv.data() + size_t(set) * K * K;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                dst[idx[r] * K + idx[c]] = si(r, c);
    }
    return true;
}

void LcfSolver::subsetSolution(unsigned set, const double* h, const double* w, double* z) const {
    const double* M = inv.data() + size_t(set) * K * K;
    for (int i = 0; i < K; ++i) {
        double s = 0;
        for (int j = 0; j < K; ++j)
            s += M[i * K + j] * h[j];
        z[i] = s;
    }
    if (!w) return;
    // Lagrange step onto Σ w z = 1 within the set
    double u[kMaxReferences], wu = 0, wz = 0;
    for (int i = 0; i < K; ++i) {
        double s = 0;
        for (int j = 0; j < K; ++j)
            s += M[i * K + j] * w[j];
        u[i] = s;
        wu += w[i] * s;
        wz += w[i] * z[i];
    }
    // For G the identity, w = (1, 1) and h = (0.8, 0.6), the plain solution sums to wz = 1.4 and
    // wu is 2, so t = -0.2 and z becomes (0.6, 0.4). An empty set would make wu zero, so callers
    // must pass at least one reference along with w.
    const double t = (1.0 - wz) / wu;
    for (int i = 0; i < K; ++i)
        z[i] += t * u[i];
}

void LcfSolver::solve(const double* h, const double* w, double* f) const {
    if (!w) w = kOnes;
    const unsigned all = (1u << K) - 1;
    switch (fitMode) {
    case FitMode::Free:
        subsetSolution(all, h, nullptr, f);
        break;
    case FitMode::Sum1:
        subsetSolution(all, h, w, f);
        break;
    case FitMode::NonNeg:
    case FitMode::Both: {
        // most pixels: the solution on all references keeps the bounds, and is then the answer
        const double* eq = fitMode == FitMode::Both ? w : nullptr;
        subsetSolution(all, h, eq, f);
        bool inside = true;
        for (int i = 0; i < K; ++i)
            inside = inside && f[i] > 0;
        if (inside) return;
        if (eq)
            solveSimplex(h, w, f);
        else
            solveNonNeg(h, f);
        break;
    }
    }
}

// The value is usually negative because bᵀb is left out: G = 1, h = 1, f = 1 gives 1 - 2 = -1, and
// adding bᵀb = 1 gives a residual of 0.
double LcfSolver::residualPart(const double* h, const double* f) const {
    double q = 0, l = 0;
    for (int i = 0; i < K; ++i) {
        double s = 0;
        for (int j = 0; j < K; ++j)
            s += G[i * K + j] * f[j];
        q += f[i] * s;
        l += f[i] * h[i];
    }
    return q - 2.0 * l;
}

// Lawson–Hanson, also on the simplex: add the reference whose multiplier most wants it to grow,
// solve on the set, and walk back to the boundary when that solution leaves the feasible region.
// eq: the sum constraint's weights, or null for bounds alone.
void LcfSolver::activeSet(const double* h, const double* eq, unsigned set, double* f) const {
    // Bit mask of references that were tried and could not grow from the current f. It is cleared
    // once a step goes through, since the gradient then changes.
    unsigned refused = 0;
    double z[kMaxReferences], g[kMaxReferences];
    // f must come in feasible and be zero outside `set`. The bound on the passes ends the loop
    // even if rounding makes references enter and leave in turn.
    for (int outer = 0; outer < 4 * K + 4; ++outer) {
        for (int i = 0; i < K; ++i) {
            double s = -h[i];
            for (int j = 0; j < K; ++j)
                s += G[i * K + j] * f[j];
            g[i] = s;
        }
        // the sum's multiplier, from the references in the set (equal at a solution)
        double nu = 0;
        if (eq && set) {
            int n = 0;
            for (int i = 0; i < K; ++i)
                if (set & (1u << i)) {
                    nu -= g[i] / eq[i];
                    ++n;
                }
            // With reference 0 alone in the set, unit weights and g[0] = -0.3, nu is 0.3. A
            // reference outside with g = -0.5 then has lambda = -0.2 and may enter, while one with
            // g = -0.1 has 0.2 and stays out.
            nu /= n;
        }
        int enter = -1;
        double best = -tol;
        for (int i = 0; i < K; ++i) {
            const double lambda = eq ? g[i] + nu * eq[i] : g[i];
            if (!(set & (1u << i)) && !(refused & (1u << i)) && lambda < best) {
                best = lambda;
                enter = i;
            }
        }
        if (enter < 0) break;
        set |= 1u << enter;
        for (int inner = 0; inner <= K; ++inner) {
            subsetSolution(set, h, eq, z);
            if (inner == 0 && !(z[enter] > 0)) {
                // rounding: the entering reference cannot grow after all
                set &= ~(1u << enter);
                refused |= 1u << enter;
                break;
            }
            refused = 0;
            double alpha = 1;
            int block = -1;
            for (int i = 0; i < K; ++i)
                if ((set & (1u << i)) && !(z[i] > 0)) {
                    // The fraction of the way from f to z at which this reference reaches zero: f
                    // = 0.2 and z = -0.2 give a = 0.5. The smallest such step keeps the others
                    // from going negative, and the sum holds because f and z both satisfy it.
                    const double a = f[i] / (f[i] - z[i]);
                    if (a < alpha) {
                        alpha = a;
                        block = i;
                    }
                }
            if (block < 0) {
                for (int i = 0; i < K; ++i)
                    f[i] = (set & (1u << i)) ? z[i] : 0.0;
                break;
            }
            for (int i = 0; i < K; ++i)
                if (set & (1u << i)) f[i] += alpha * (z[i] - f[i]);
            // Set to exactly zero, since rounding could leave a tiny positive value and the
            // blocking reference would then stay in the set.
            f[block] = 0;
            for (int i = 0; i < K; ++i)
                if (!(f[i] > 0)) {
                    f[i] = 0;
                    set &= ~(1u << i);
                }
            if (!set) break;
        }
    }
}

void LcfSolver::solveNonNeg(const double* h, double* f) const {
    // Zero is feasible without a sum constraint, and the gradient there is -h, so the reference
    // with the largest h enters first.
    std::fill(f, f + K, 0.0);
    activeSet(h, nullptr, 0, f);
}

// Starts from the best single reference, a vertex of the simplex Σ w f = 1, f >= 0.
void LcfSolver::solveSimplex(const double* h, const double* w, double* f) const {
    int start = 0;
    double bestObj = 0;
    for (int i = 0; i < K; ++i) {
        const double v = 1.0 / w[i];
        // Half of residualPart for reference i alone at f = 1 / w[i], which ranks the vertices the
        // same way. G = 4, h = 3 and w = 2 give v = 0.5 and 0.5 - 1.5 = -1.
        const double obj = 0.5 * G[i * K + i] * v * v - h[i] * v;
        if (i == 0 || obj < bestObj) {
            bestObj = obj;
            start = i;
        }
    }
    std::fill(f, f + K, 0.0);
    f[start] = 1.0 / w[start];
    activeSet(h, w, 1u << start, f);
}

} // namespace xanes
