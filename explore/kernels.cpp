/*
 * Runs the dense arithmetic over tiles of pixels with four or eight doubles to a vector: products
 * between rows, weighted sums of rows, pre-edge and post-edge terms, and masked sums. The strided
 * entry points build a table of row pointers and hand over to the pointer versions, and
 * addGramRows picks one of three Gram routines by processor and tile width. Routines that take raw
 * floats mark non-finite values in a running bad array, which validSum tests; normaliseColumn and
 * centreColumn take a keep mask instead. Callers own all the arrays, and only a cached processor
 * level and per-thread scratch buffers outlive a call.
 */
#include "explore/kernels.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace explore::detail {

namespace {

// GCC vector types: the compiler splits them into smaller operations where the target has no
// registers this wide. The float type has four lanes as well, so it converts lane for lane into
// four doubles.
typedef double v4d __attribute__((vector_size(32)));
typedef float v4f __attribute__((vector_size(16)));
// the same, at any address and for any double (vectors never go by value: no ABI change)
typedef double v4du __attribute__((vector_size(32), aligned(8), may_alias));

// Both go through the unaligned, aliasing type, so p needs only the alignment of a double, but a
// full 32 bytes must be accessible there.
#define LOAD(p) (*reinterpret_cast<const v4du*>(p))
#define STORE(p, v) (*reinterpret_cast<v4du*>(p) = (v))

// The pairing is fixed, so the rounding of the total does not depend on how a loop was vectorised.
inline double sum(const v4d& v) {
    return (v[0] + v[1]) + (v[2] + v[3]);
}

} // namespace

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
// The marked functions are compiled twice, for x86-64-v3 and for the baseline, and the copy is
// bound when the program is loaded. Elsewhere the macro is empty and a single copy remains.
#define TAVRIX_EXPLORE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define TAVRIX_EXPLORE_CLONES
#endif

// IB rows of C by four columns at a time, the sums in registers; V holds W doubles.
template <class V, int W, int IB>
inline __attribute__((always_inline)) void gramBlocks(int Pp, int cols, const double* const* X,
                                                      double* C) {
    // Pp must be a multiple of 4, since four rows are read from each j0: with Pp = 6 the block at
    // i0 = 4, j0 = 4 would read X[7].
    for (int i0 = 0; i0 < Pp; i0 += IB) {
        // Runs until the block holding the diagonal is covered: for i0 = 4 and IB = 2, j0 takes 0
        // and 4, so rows 4 and 5 also get sums in columns 6 and 7, above the diagonal.
        for (int j0 = 0; j0 <= i0 + IB - 1; j0 += 4) {
            V a[IB][4] = {};
            for (int p = 0; p < cols; p += W) {
                V w[4];
                for (int j = 0; j < 4; ++j)
                    std::memcpy(&w[j], X[j0 + j] + p, sizeof(V));
                for (int i = 0; i < IB; ++i) {
                    V u;
                    std::memcpy(&u, X[i0 + i] + p, sizeof(V));
                    for (int j = 0; j < 4; ++j)
                        a[i][j] += u * w[j];
                }
            }
            // C is touched only once per block, after all the pixels, which keeps the inner loop
            // free of stores to it.
            for (int i = 0; i < IB && i0 + i < Pp; ++i)
                for (int j = 0; j < 4; ++j) {
                    double t = 0;
                    // Folds the lanes four at a time in pairs; with W = 4 this is a single pass.
                    for (int l = 0; l < W; l += 4)
                        t += (a[i][j][l] + a[i][j][l + 1]) + (a[i][j][l + 2] + a[i][j][l + 3]);
                    C[size_t(i0 + i) * size_t(Pp) + size_t(j0 + j)] += t;
                }
        }
    }
}

typedef double v8d __attribute__((vector_size(64)));
typedef long long v8l __attribute__((vector_size(64)));

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TAVRIX_V4 __attribute__((target("arch=x86-64-v4")))

// The pixel-major copy of eight rows of X over eight pixels: out[c · Q + r] = rows[r][c].
TAVRIX_V4 inline __attribute__((always_inline)) void transpose8(const v8d* r, double* out, int Q) {
    // In these masks 0 to 7 select from the first operand and 8 to 15 from the second. The three
    // stages join rows in pairs, then fours, then eights. For example r[3][5] goes to t[3][5],
    // then u[1][7], then lane 3 of b for k = 1, and lands at out[5 · Q + 3].
    const v8l lo = {0, 8, 2, 10, 4, 12, 6, 14}, hi = {1, 9, 3, 11, 5, 13, 7, 15};
    const v8l p2a = {0, 1, 8, 9, 4, 5, 12, 13}, p2b = {2, 3, 10, 11, 6, 7, 14, 15};
    const v8l p3a = {0, 1, 2, 3, 8, 9, 10, 11}, p3b = {4, 5, 6, 7, 12, 13, 14, 15};
    v8d t[8], u[8];
    // t[k] takes the even columns of two neighbouring rows and t[k + 1] the odd ones, interleaved
    // by row.
    for (int k = 0; k < 8; k += 2) {
        t[k] = __builtin_shuffle(r[k], r[k + 1], lo);
        t[k + 1] = __builtin_shuffle(r[k], r[k + 1], hi);
    }
    for (int h = 0; h < 8; h += 4)
        for (int k = 0; k < 2; ++k) {
            u[h + k] = __builtin_shuffle(t[h + k], t[h + k + 2], p2a);
            u[h + k + 2] = __builtin_shuffle(t[h + k], t[h + k + 2], p2b);
        }
    // u[0]: columns 0 and 4 of rows 0-3, u[1]: 1 and 5, u[2]: 2 and 6, u[3]: 3 and 7
    for (int k = 0; k < 4; ++k) {
        // The lower halves of u[k] and u[k + 4] make column k for all eight rows, and the upper
        // halves make column k + 4.
        const v8d a = __builtin_shuffle(u[k], u[k + 4], p3a);
        const v8d b = __builtin_shuffle(u[k], u[k + 4], p3b);
        std::memcpy(out + size_t(k) * size_t(Q), &a, sizeof a);
        std::memcpy(out + size_t(k + 4) * size_t(Q), &b, sizeof b);
    }
}

// Cq[i][j0 …] (rows Q apart) += Σ_p T[p][i] T[p][j0 …] for the eight rows from i0 and NJ · 8
// columns from j0, over g pixels of T (rows Q apart): the sums in registers, the energies in
// the lanes.
template <int NJ>
TAVRIX_V4 inline __attribute__((always_inline)) void gramPanel(int g, const double* T, int Q,
                                                               int i0, int j0, double* Cq) {
    // Eight rows by at most three vectors need 24 accumulators, which with the three loaded
    // vectors and the broadcast value fit the 32 registers of AVX-512.
    v8d acc[8][NJ] = {};
    for (int p = 0; p < g; ++p) {
        const double* row = T + size_t(p) * size_t(Q);
        v8d b[NJ];
        for (int j = 0; j < NJ; ++j)
            std::memcpy(&b[j], row + j0 + 8 * j, sizeof b[j]);
        for (int i = 0; i < 8; ++i) {
            const double a = row[i0 + i];
            const v8d av = {a, a, a, a, a, a, a, a};
            for (int j = 0; j < NJ; ++j)
                acc[i][j] += av * b[j];
        }
    }
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < NJ; ++j) {
            double* c = Cq + size_t(i0 + i) * size_t(Q) + size_t(j0 + 8 * j);
            v8d v;
            std::memcpy(&v, c, sizeof v);
            v += acc[i][j];
            std::memcpy(c, &v, sizeof v);
        }
}

// AVX-512: groups of pixels copied pixel-major (a group's rows stay in the core's caches), then
// blocks of 8 × 24 sums formed over the group; the sums of one call are added into C at its
// end. cols a multiple of 8.
TAVRIX_V4 void gram512(int Pp, int cols, const double* const* X, double* C) {
    constexpr int kG = 128; // pixels a group
    // Rounds up to whole vectors: Pp = 20 gives Q = 24. The four extra rows are filled with zeros
    // below, so they add only zero sums, and these are not copied into C.
    const int Q = (Pp + 7) & ~7;
    // Kept per thread so that repeated calls reuse the memory. T needs no clearing because each
    // group writes the g · Q values it later reads, whereas Cq accumulates and must start at zero.
    thread_local std::vector<double> T, Cq;
    T.resize(size_t(kG) * size_t(Q));
    Cq.assign(size_t(Q) * size_t(Q), 0.0);
    for (int p0 = 0; p0 < cols; p0 += kG) {
        // The last group may be shorter: 200 pixels give 128 and 72. It stays a multiple of 8
        // because cols is one, as the 8 × 8 transposes require.
        const int g = std::min(kG, cols - p0);
        for (int k0 = 0; k0 < Q; k0 += 8)
            for (int p = 0; p < g; p += 8) {
                v8d r[8];
                for (int k = 0; k < 8; ++k)
                    if (k0 + k < Pp)
                        std::memcpy(&r[k], X[k0 + k] + p0 + p, sizeof r[k]);
                    else
                        r[k] = v8d{};
                transpose8(r, &T[size_t(p) * size_t(Q) + size_t(k0)], Q);
            }
        for (int j0 = 0; j0 < Q; j0 += 24) {
            // Panels are three vectors wide until the end: Q = 40 gives one of 24 columns and one
            // of 16, hence the three instances of gramPanel.
            const int nj = std::min(24, Q - j0) / 8;
            // Starting at j0 skips blocks wholly above the diagonal. An entry with j ≤ i is still
            // reached, since its row is never above the first row of its panel.
            for (int i0 = j0; i0 < Q; i0 += 8)
                if (nj == 3)
                    gramPanel<3>(g, T.data(), Q, i0, j0, Cq.data());
                else if (nj == 2)
                    gramPanel<2>(g, T.data(), Q, i0, j0, Cq.data());
                else
                    gramPanel<1>(g, T.data(), Q, i0, j0, Cq.data());
        }
    }
    // Q and Pp differ when rows were padded, so the two matrices are indexed with their own row
    // lengths.
    for (int i = 0; i < Pp; ++i)
        for (int j = 0; j <= i; ++j)
            C[size_t(i) * size_t(Pp) + size_t(j)] += Cq[size_t(i) * size_t(Q) + size_t(j)];
}
__attribute__((target("arch=x86-64-v3"))) void gram256(int Pp, int cols, const double* const* X,
                                                       double* C) {
    gramBlocks<v4d, 4, 2>(Pp, cols, X, C);
}
#endif
void gramPlain(int Pp, int cols, const double* const* X, double* C) {
    gramBlocks<v4d, 4, 2>(Pp, cols, X, C);
}

void addGramRows(int Pp, int cols, const double* const* X, double* C) {
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    // Queried once, on the first call; C++ makes this initialisation thread-safe.
    static const int level = __builtin_cpu_supports("avx512f")                                 ? 2
                             : __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? 1
                                                                                               : 0;
    // gram512 reads eight pixels at a time, so a tile of 12 columns goes to the four-wide version
    // even at level 2.
    if (level == 2 && cols % 8 == 0)
        gram512(Pp, cols, X, C);
    else if (level >= 1)
        gram256(Pp, cols, X, C);
    else
        gramPlain(Pp, cols, X, C);
#else
    gramPlain(Pp, cols, X, C);
#endif
}

void addGram(int Pp, int cols, const double* X, int stride, double* C) {
    std::vector<const double*> rows(static_cast<size_t>(Pp));
    for (int i = 0; i < Pp; ++i)
        rows[size_t(i)] = X + size_t(i) * size_t(stride);
    addGramRows(Pp, cols, rows.data(), C);
}

TAVRIX_EXPLORE_CLONES
void projectRows(int K, int P, int cols, const double* V, const double* off, const double* const* X,
                 double* S) {
    // X is read again for each c, so S must not overlap it.
    for (int c = 0; c < K; ++c) {
        const double* v = V + size_t(c) * size_t(P);
        double* s = S + size_t(c) * size_t(cols);
        int p = 0;
        // Four independent accumulators let the additions overlap in the pipeline. With cols = 20
        // this loop does 16 columns and the next one the last four; that one stores whole vectors,
        // hence the multiple of 4.
        for (; p + 16 <= cols; p += 16) {
            v4d a0 = {}, a1 = {}, a2 = {}, a3 = {};
            for (int k = 0; k < P; ++k) {
                const double* x = X[k] + p;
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
                a0 += f * LOAD(X[k] + p);
            }
            const v4d o = {off[c], off[c], off[c], off[c]};
            a0 -= o;
            STORE(s + p, a0);
        }
    }
}

void project(int K, int P, int cols, const double* V, const double* off, const double* X,
             int stride, double* S) {
    std::vector<const double*> rows(static_cast<size_t>(P));
    for (int i = 0; i < P; ++i)
        rows[size_t(i)] = X + size_t(i) * size_t(stride);
    projectRows(K, P, cols, V, off, rows.data(), S);
}

TAVRIX_EXPLORE_CLONES
void loadColumn(const float* src, int n, int ld, double* dst, float* bad) {
    for (int i = 0; i < n; ++i) {
        const float v = src[i];
        dst[i] = double(v);
        // Finite values add 0; an infinity or NaN gives NaN, which later additions cannot remove.
        // This relies on strict floating-point rules: under a finite-math option the compiler
        // could fold v - v to 0.
        bad[i] += v - v;
    }
    // Fills the tail so that kernels stepping by four up to ld read defined values. bad is not
    // touched there and needs only n entries.
    for (int i = n; i < ld; ++i)
        dst[i] = 0;
}

TAVRIX_EXPLORE_CLONES
void edgeTerms(int m, int ld, const double* const* pre, int npre, const double* pinv,
               const double* phi, const double* wPre, const double* const* post, int npost,
               const double* wPost, double* c, double* jump, double* rr) {
    for (int i = 0; i < ld; i += 4) {
        // Room for three coefficients, so m may be at most 3.
        v4d cq[3] = {}, j = {}, po = {}, r = {};
        for (int k = 0; k < npre; ++k) {
            const v4d t = LOAD(pre[k] + i);
            for (int q = 0; q < m; ++q) {
                // pinv is stored coefficient by coefficient, while phi below is stored energy by
                // energy; the two index orders are not interchangeable.
                const double p = pinv[q * npre + k];
                cq[q] += v4d{p, p, p, p} * t;
            }
            const double w = wPre[k];
            // The pre-edge line's value at e0 is subtracted here and the post-edge value added
            // after its own loop: 0.2 before and 1.2 after give a jump of 1.
            j -= v4d{w, w, w, w} * t;
        }
        for (int k = 0; k < npost; ++k) {
            const double w = wPost[k];
            po += v4d{w, w, w, w} * LOAD(post[k] + i);
        }
        j += po;
        // A second pass over the pre-edge columns is needed because the line can be evaluated only
        // once all of them have entered the coefficients.
        for (int k = 0; k < npre; ++k) {
            v4d line = {};
            for (int q = 0; q < m; ++q) {
                const double f = phi[k * m + q];
                line += v4d{f, f, f, f} * cq[q];
            }
            const v4d d = LOAD(pre[k] + i) - line;
            r += d * d;
        }
        for (int q = 0; q < m; ++q)
            STORE(c + size_t(q) * size_t(ld) + i, cq[q]);
        STORE(jump + i, j);
        STORE(rr + i, r);
    }
}

TAVRIX_EXPLORE_CLONES
void normaliseColumn(int m, int ld, const double* t, const double* phi, const double* c,
                     const double* inv, const double* keep, double* out) {
    const v4d zero = {};
    for (int i = 0; i < ld; i += 4) {
        v4d x = LOAD(t + i);
        // With phi null, c and inv are not read and may be null too.
        if (phi) {
            v4d line = {};
            for (int q = 0; q < m; ++q) {
                const double f = phi[q];
                line += v4d{f, f, f, f} * LOAD(c + size_t(q) * size_t(ld) + i);
            }
            x = (x - line) * LOAD(inv + i);
        }
        // The selection is made lane by lane after the arithmetic, so a NaN or infinity computed
        // in a dropped row is replaced by 0. Each group is loaded before it is stored, which is
        // what lets out be t.
        STORE(out + i, LOAD(keep + i) != zero ? x : zero);
    }
}

TAVRIX_EXPLORE_CLONES
void projectPlanes(const float* const* src, int P, int n, int K, const double* V, double* S, int ld,
                   float* bad) {
    std::vector<double> w(size_t(P) * 4);
    // The images are walked once per group of four sums: K = 6 makes two passes, the second with
    // two real sums and two of zero weight.
    for (int c0 = 0; c0 < K; c0 += 4) {
        const int nc = std::min(4, K - c0);
        // the weights of four sums next to each other per image (zeros past K)
        for (int k = 0; k < P; ++k)
            for (int c = 0; c < 4; ++c)
                w[size_t(k) * 4 + size_t(c)] =
                    c < nc ? V[size_t(c0 + c) * size_t(P) + size_t(k)] : 0.0;
        for (int i = 0; i < n; i += 8) {
            const int m = std::min(8, n - i);
            v4d a[4][2] = {};
            v4f b0 = {}, b1 = {};
            for (int k = 0; k < P; ++k) {
                // Starting from zero leaves the lanes past m at 0 in a short group, so they add
                // nothing and never read beyond the n values.
                v4f x0 = {}, x1 = {};
                if (m == 8) {
                    std::memcpy(&x0, src[k] + i, sizeof x0);
                    std::memcpy(&x1, src[k] + i + 4, sizeof x1);
                } else {
                    for (int l = 0; l < m; ++l)
                        (l < 4 ? x0 : x1)[l % 4] = src[k][i + l];
                }
                b0 += x0 - x0;
                b1 += x1 - x1;
                const v4d lo = __builtin_convertvector(x0, v4d);
                const v4d hi = __builtin_convertvector(x1, v4d);
                const double* wk = &w[size_t(k) * 4];
                for (int c = 0; c < 4; ++c) {
                    const v4d f = {wk[c], wk[c], wk[c], wk[c]};
                    a[c][0] += f * lo;
                    a[c][1] += f * hi;
                }
            }
            // Only the first pass reports non-finite values; later ones see the same values again.
            if (c0 == 0)
                for (int l = 0; l < m; ++l)
                    bad[i + l] += l < 4 ? b0[l] : b1[l - 4];
            // Just nc sums and m values are copied out, so S is not written past row K, nor past n
            // within a row.
            for (int c = 0; c < nc; ++c) {
                double out[8];
                std::memcpy(out, &a[c][0], sizeof a[c][0]);
                std::memcpy(out + 4, &a[c][1], sizeof a[c][1]);
                std::copy(out, out + m, S + size_t(c0 + c) * size_t(ld) + size_t(i));
            }
        }
    }
}

TAVRIX_EXPLORE_CLONES
void addBad(const float* v, int n, float* bad) {
    for (int i = 0; i < n; ++i)
        bad[i] += v[i] - v[i];
}

TAVRIX_EXPLORE_CLONES
double validSum(const float* v, int n, const float* bad) {
    const v4d zero = {};
    v4d acc = {};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        v4f x, b;
        std::memcpy(&x, v + i, sizeof x);
        std::memcpy(&b, bad + i, sizeof b);
        // The flags are widened with the values so that the comparison mask has the same lane
        // width as the doubles it selects. NaN never equals zero, so a flagged value is left out.
        const v4d xd = __builtin_convertvector(x, v4d), bd = __builtin_convertvector(b, v4d);
        acc += bd == zero ? xd : zero;
    }
    double s = sum(acc);
    // With n = 10, entries 8 and 9 are added here, one by one, after the lanes are folded.
    for (; i < n; ++i)
        if (bad[i] == 0) s += double(v[i]);
    return s;
}

TAVRIX_EXPLORE_CLONES
double centreColumn(int ld, double* x, const double* keep, double s) {
    const v4d zero = {}, sv = {s, s, s, s};
    v4d acc = {};
    for (int i = 0; i < ld; i += 4) {
        // Dropped rows become 0 rather than keeping their old value, so they add nothing to the
        // returned sum.
        const v4d v = LOAD(keep + i) != zero ? LOAD(x + i) - sv : zero;
        STORE(x + i, v);
        acc += v;
    }
    return sum(acc);
}

} // namespace explore::detail
