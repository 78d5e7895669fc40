// Dense LU decomposition with partial pivoting and the two substitutions, for the small normal
// equations of the edge-line fits. Rows stay in place; perm gives their pivot order.
#pragma once

#include <vector>

using LuMatrix = std::vector<std::vector<double>>;

// Factors A (n x n) in place: afterwards A holds the unit lower factor and U the upper factor,
// both in permuted row order (row perm[i] holds row i of the factors). False on a zero pivot.
bool luDecompose(int n, LuMatrix& A, LuMatrix& U, std::vector<int>& perm);
// Forward substitution L y = b down the permuted rows.
bool solveL(int n, const LuMatrix& L, const std::vector<double>& b, std::vector<double>& y,
            const std::vector<int>& perm);
// Back substitution U x = y up the permuted rows; component i of the solution is x[perm[i]].
bool solveU(int n, const LuMatrix& U, const std::vector<double>& y, std::vector<double>& x,
            const std::vector<int>& perm);
