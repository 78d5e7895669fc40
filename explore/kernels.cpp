#include "explore/kernels.h"

#include <cstddef>

namespace explore::detail {

namespace {

typedef double v4d __attribute__((vector_size(32)));
// the same, at any address and for any double (vectors never go by value: no ABI change)
typedef double v4du __attribute__((vector_size(32), aligned(8), may_alias));

#define LOAD(p) (*reinterpret_cast<const v4du*>(p))
#define STORE(p, v) (*reinterpret_cast<v4du*>(p) = (v))

inline double sum(const v4d& v) {
    return (v[0] + v[1]) + (v[2] + v[3]);
}

} // namespace

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TAVRIX_EXPLORE_CLONES __attribute__((target_clones("arch=haswell", "default")))
#else
#define TAVRIX_EXPLORE_CLONES
#endif

// Two rows of C by four columns at a time: 8 sums and 6 loads stay in the 16 registers.
TAVRIX_EXPLORE_CLONES
void addGram(int Pp, int cols, const double* X, int stride, double* C) {
    for (int i0 = 0; i0 < Pp; i0 += 2) {
        const double* xi0 = X + size_t(i0) * size_t(stride);
        const double* xi1 = xi0 + stride;
        for (int j0 = 0; j0 <= i0 + 1; j0 += 4) {
            const double* xj0 = X + size_t(j0) * size_t(stride);
            const double* xj1 = xj0 + stride;
            const double* xj2 = xj1 + stride;
            const double* xj3 = xj2 + stride;
            v4d a00 = {}, a01 = {}, a02 = {}, a03 = {}, a10 = {}, a11 = {}, a12 = {}, a13 = {};
            for (int p = 0; p < cols; p += 4) {
                const v4d u0 = LOAD(xi0 + p), u1 = LOAD(xi1 + p);
                const v4d w0 = LOAD(xj0 + p), w1 = LOAD(xj1 + p), w2 = LOAD(xj2 + p),
                          w3 = LOAD(xj3 + p);
                a00 += u0 * w0;
                a01 += u0 * w1;
                a02 += u0 * w2;
                a03 += u0 * w3;
                a10 += u1 * w0;
                a11 += u1 * w1;
                a12 += u1 * w2;
                a13 += u1 * w3;
            }
            double* c0 = C + size_t(i0) * size_t(Pp) + j0;
            double* c1 = c0 + Pp;
            c0[0] += sum(a00);
            c0[1] += sum(a01);
            c0[2] += sum(a02);
            c0[3] += sum(a03);
            c1[0] += sum(a10);
            c1[1] += sum(a11);
            c1[2] += sum(a12);
            c1[3] += sum(a13);
        }
    }
}

TAVRIX_EXPLORE_CLONES
void project(int K, int P, int cols, const double* V, const double* off, const double* X,
             int stride, double* S) {
    for (int c = 0; c < K; ++c) {
        const double* v = V + size_t(c) * size_t(P);
        double* s = S + size_t(c) * size_t(cols);
        int p = 0;
        for (; p + 16 <= cols; p += 16) {
            v4d a0 = {}, a1 = {}, a2 = {}, a3 = {};
            for (int k = 0; k < P; ++k) {
                const double* x = X + size_t(k) * size_t(stride) + p;
                const v4d f = {v[k], v[k], v[k], v[k]};
                a0 += f * LOAD(x);
                a1 += f * LOAD(x + 4);
                a2 += f * LOAD(x + 8);
                a3 += f * LOAD(x + 12);
            }
            const v4d o = {off[c], off[c], off[c], off[c]};
            a0 -= o;
            a1 -= o;
            a2 -= o;
            a3 -= o;
            STORE(s + p, a0);
            STORE(s + p + 4, a1);
            STORE(s + p + 8, a2);
            STORE(s + p + 12, a3);
        }
        for (; p < cols; p += 4) {
            v4d a0 = {};
            for (int k = 0; k < P; ++k) {
                const v4d f = {v[k], v[k], v[k], v[k]};
                a0 += f * LOAD(X + size_t(k) * size_t(stride) + p);
            }
            const v4d o = {off[c], off[c], off[c], off[c]};
            a0 -= o;
            STORE(s + p, a0);
        }
    }
}

} // namespace explore::detail
