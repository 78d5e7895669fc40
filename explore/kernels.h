// The exploration's inner loops over blocks of spectra, with an AVX2 + FMA copy chosen at run
// time (the plain copy runs on any processor; the two may differ in the last bits).
#pragma once

namespace explore::detail {

// C (Pp × Pp, rows Pp apart) += X Xᵀ on and below the diagonal (entries above it get sums too),
// X: Pp rows of `cols` values, `stride` apart; Pp and cols multiples of 4.
void addGram(int Pp, int cols, const double* X, int stride, double* C);

// S (K rows of `cols`, `cols` apart) = V X − off: V K × P (rows P apart), X P rows of `cols`
// (`stride` apart), cols a multiple of 4.
void project(int K, int P, int cols, const double* V, const double* off, const double* X,
             int stride, double* S);

} // namespace explore::detail
