// The exploration's inner loops over blocks of spectra, with an AVX2 + FMA copy chosen at run
// time (the plain copy runs on any processor; the two may differ in the last bits). The clone
// is chosen by the features (x86-64-v3: AVX2, FMA), not by the processor model.
#pragma once

namespace explore::detail {

// C (Pp × Pp, rows Pp apart) += X Xᵀ on and below the diagonal (entries above it may get sums),
// X: Pp rows of `cols` values, `stride` apart; Pp and cols multiples of 4.
void addGram(int Pp, int cols, const double* X, int stride, double* C);

// S (K rows of `cols`, `cols` apart) = V X − off: V K × P (rows P apart), X P rows of `cols`
// (`stride` apart), cols a multiple of 4.
void project(int K, int P, int cols, const double* V, const double* off, const double* X,
             int stride, double* S);

// dst[0, n) = src as doubles and bad[i] += src[i] − src[i] (NaN once a value is not finite);
// dst[n, ld) = 0. ld a multiple of 4.
void loadColumn(const float* src, int n, int ld, double* dst, float* bad);

// For every row of a tile (ld of them, a multiple of 4), from the pre-edge columns pre[0, npre)
// and the post-edge columns post[0, npost): the m coefficients of the pre-edge line (c, m rows
// of ld), the edge jump at e0 and the pre-edge residual's sum of squares. pinv: m × npre line
// coefficients from μ; phi: npre × m, the basis at the pre-edge energies; wPre, wPost: each
// line's value at e0 from μ over its range.
void edgeTerms(int m, int ld, const double* const* pre, int npre, const double* pinv,
               const double* phi, const double* wPre, const double* const* post, int npost,
               const double* wPost, double* c, double* jump, double* rr);

// out = keep ? (t − Σ phi[q] c[q]) · inv : 0 over ld rows (phi null: keep ? t : 0); out may be t.
void normaliseColumn(int m, int ld, const double* t, const double* phi, const double* c,
                     const double* inv, const double* keep, double* out);

// x = keep ? x − s : 0 over ld rows; returns the sum of the new x.
double centreColumn(int ld, double* x, const double* keep, double s);

// The same as addGram with X's rows given by pointers.
void addGramRows(int Pp, int cols, const double* const* X, double* C);

// S (K rows of `cols`, `cols` apart) = V X − off with X's P rows given by pointers.
void projectRows(int K, int P, int cols, const double* V, const double* off, const double* const* X,
                 double* S);

// S (K rows of ld) = V x over the images' stretches src[0, P) (n values each; V K × P, rows P
// apart) and bad[i] += src[k][i] − src[k][i] for every image: a few pixels' K sums held in
// registers over every image, each value read once (best from the cache).
void projectPlanes(const float* const* src, int P, int n, int K, const double* V, double* S, int ld,
                   float* bad);

// bad[i] += v[i] − v[i] over n values.
void addBad(const float* v, int n, float* bad);
// The sum of v[i] (as doubles) where bad[i] is 0, in a fixed order.
double validSum(const float* v, int n, const float* bad);

} // namespace explore::detail
