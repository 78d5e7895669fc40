// Exact least squares of a few references with bounds and a sum constraint: an active-set
// method over precomputed inverses of every principal submatrix of AᵀA, no factorisation per call.
#pragma once

#include "xanes/xanesmaps.h"

#include <vector>

namespace xanes {

class LcfSolver {
public:
    static constexpr int kMaxReferences = 6;

    // gram: K × K row-major AᵀA, positive definite. False when a submatrix cannot be inverted.
    bool prepare(int K, const double* gram, FitMode mode);
    int count() const { return K; }
    FitMode mode() const { return fitMode; }

    // Minimises |A f − b|² given h = Aᵀb, subject to the mode's constraints, where the sum
    // constraint reads Σ w_k f_k = 1 (w > 0; null: all ones). Writes K fractions into f.
    void solve(const double* h, const double* w, double* f) const;
    // fᵀ G f − 2 fᵀ h: add bᵀb to get the residual |A f − b|².
    double residualPart(const double* h, const double* f) const;

private:
    // z on the references of `set` (a bit mask), without (w null) or with the sum constraint.
    void subsetSolution(unsigned set, const double* h, const double* w, double* z) const;
    void activeSet(const double* h, const double* eq, unsigned set, double* f) const;
    void solveNonNeg(const double* h, double* f) const;
    void solveSimplex(const double* h, const double* w, double* f) const;

    int K = 0;
    FitMode fitMode = FitMode::Free;
    std::vector<double> G;   // K × K
    std::vector<double> inv; // per set: K × K, the inverse of G on the set, zero elsewhere
    double tol = 0;          // gradient tolerance, relative to the scale of G
};

} // namespace xanes
