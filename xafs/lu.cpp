/*
 * Solves small dense systems in three steps: luDecompose, then solveL, then solveU, all with the
 * same perm. Step i works on row perm[i], and intermediate and final vectors are stored under that
 * row index too, so callers read unknown i at x[perm[i]]. For {{1,2},{4,2}} and b = {5,8}, perm is
 * {1,0}, y is {3,8} and x is {2,1}: unknown 0 is x[1] = 1.
 */
#include "xafs/lu.h"

#include <cmath>
#include <utility>

bool luDecompose(int n, LuMatrix& A, LuMatrix& U, std::vector<int>& perm) {
    perm.resize(n);
    for (int i = 0; i < n; ++i)
        perm[i] = i;
    bool ok = true;
    for (int k = 0; k < n; ++k) {
        int best = k;
        for (int j = k + 1; j < n; ++j)
            if (std::fabs(A[perm[j]][k]) > std::fabs(A[perm[best]][k])) best = j;
        std::swap(perm[k], perm[best]);
        const double pivot = A[perm[k]][k];
        // The pivot is the largest entry left in this column, so zero means nothing to eliminate;
        // going on still fills both factors.
        if (pivot == 0.0) {
            ok = false;
            continue;
        }
        const std::vector<double>& prow = A[perm[k]];
        for (int j = k + 1; j < n; ++j) {
            std::vector<double>& row = A[perm[j]];
            // The multiplier takes the place of the eliminated entry and so becomes part of L.
            row[k] /= pivot;
            for (int m = k + 1; m < n; ++m)
                row[m] -= row[k] * prow[m];
        }
    }
    U.assign(n, std::vector<double>(n, 0.0));
    for (int i = 0; i < n; ++i) {
        std::vector<double>& row = A[perm[i]];
        // Moves the upper triangle to U and leaves ones on the diagonal of A.
        for (int m = i; m < n; ++m) {
            U[perm[i]][m] = row[m];
            row[m] = m == i ? 1.0 : 0.0;
        }
    }
    return ok;
}

bool solveL(int n, const LuMatrix& L, const std::vector<double>& b, std::vector<double>& y,
            const std::vector<int>& perm) {
    y = b;
    bool ok = true;
    for (int i = 0; i < n; ++i) {
        const int r = perm[i];
        double v = y[r];
        for (int j = 0; j < i; ++j)
            v -= L[r][j] * y[perm[j]];
        if (L[r][i] == 0.0)
            ok = false;
        else
            v /= L[r][i];
        y[r] = v;
    }
    return ok;
}

bool solveU(int n, const LuMatrix& U, const std::vector<double>& y, std::vector<double>& x,
            const std::vector<int>& perm) {
    x.assign(n, 0.0);
    bool ok = true;
    for (int i = n - 1; i >= 0; --i) {
        const int r = perm[i];
        double v = y[r];
        for (int j = i + 1; j < n; ++j)
            v -= U[r][j] * x[perm[j]];
        // A zero diagonal skips the division and reports false, yet x is filled to the end.
        if (U[r][i] == 0.0)
            ok = false;
        else
            v /= U[r][i];
        x[r] = v;
    }
    return ok;
}
