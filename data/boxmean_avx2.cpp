// The box mean's loops with four lanes in AVX2 registers. This file alone is built for AVX2
// (without FMA, so that every lane rounds as the plain code does); boxMean calls it only
// where the processor has AVX2.
#include "data/boxmeankernels.h"

#if defined(__x86_64__) && defined(__AVX2__)
#include <immintrin.h>

#include <cstring>

namespace {

struct VecAvx2 {
    static constexpr int L = 4;
    using M = __m256d; // all ones or all zeros per lane

    __m256d v;

    static VecAvx2 zero() { return {_mm256_setzero_pd()}; }
    static VecAvx2 set1(double a) { return {_mm256_set1_pd(a)}; }
    static VecAvx2 load(const double* p) { return {_mm256_loadu_pd(p)}; }
    static void store(double* p, VecAvx2 a) { _mm256_storeu_pd(p, a.v); }
    friend VecAvx2 operator+(VecAvx2 a, VecAvx2 b) { return {_mm256_add_pd(a.v, b.v)}; }
    friend VecAvx2 operator-(VecAvx2 a, VecAvx2 b) { return {_mm256_sub_pd(a.v, b.v)}; }
    friend VecAvx2 operator/(VecAvx2 a, VecAvx2 b) { return {_mm256_div_pd(a.v, b.v)}; }
    static VecAvx2 neg(VecAvx2 a) { return {_mm256_xor_pd(a.v, _mm256_set1_pd(-0.0))}; }
    static VecAvx2 abs(VecAvx2 a) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)}; }

    // The comparisons as C++ has them: false with a NaN, except != (true).
    static M ge(VecAvx2 a, VecAvx2 b) { return _mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ); }
    static M lt(VecAvx2 a, VecAvx2 b) { return _mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ); }
    static M gt(VecAvx2 a, VecAvx2 b) { return _mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ); }
    static M ne0(VecAvx2 a) { return _mm256_cmp_pd(a.v, _mm256_setzero_pd(), _CMP_NEQ_UQ); }
    static M eq0(VecAvx2 a) { return _mm256_cmp_pd(a.v, _mm256_setzero_pd(), _CMP_EQ_OQ); }
    static M notFinite(VecAvx2 a) {
        const __m256d z = _mm256_mul_pd(a.v, _mm256_setzero_pd());
        return _mm256_cmp_pd(z, _mm256_setzero_pd(), _CMP_NEQ_UQ);
    }
    static M none() { return _mm256_setzero_pd(); }
    static M mand(M a, M b) { return _mm256_and_pd(a, b); }
    static M mor(M a, M b) { return _mm256_or_pd(a, b); }
    static bool anyOf(M m) { return _mm256_movemask_pd(m) != 0; }
    static VecAvx2 select(M m, VecAvx2 a, VecAvx2 b) { return {_mm256_blendv_pd(b.v, a.v, m)}; }
    static double lane(VecAvx2 a, int j) {
        alignas(32) double t[4];
        _mm256_store_pd(t, a.v);
        return t[j];
    }

    // Four flags (0 or 1) as 0.0 or 1.0.
    static VecAvx2 fromFlags(const unsigned char* f) {
        int32_t w;
        std::memcpy(&w, f, 4);
        return {_mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(w)))};
    }

    // Pixel x of four rows, one a lane.
    static VecAvx2 gather(const double* const* rows, int x) {
        return {_mm256_setr_pd(rows[0][x], rows[1][x], rows[2][x], rows[3][x])};
    }
    static VecAvx2 gatherFlags(const unsigned char* const* f, int x) {
        return {_mm256_setr_pd(f[0][x], f[1][x], f[2][x], f[3][x])};
    }
    static void scatter(double* const* rows, int x, VecAvx2 a, int lanes) {
        alignas(32) double t[4];
        _mm256_store_pd(t, a.v);
        for (int j = 0; j < lanes; ++j)
            rows[j][x] = t[j];
    }

    // Pixels x ... x+3 of four rows, transposed: out[k] holds pixel x+k of every row.
    static void loadBlock(const double* const* rows, int x, VecAvx2* out) {
        const __m256d r0 = _mm256_loadu_pd(rows[0] + x), r1 = _mm256_loadu_pd(rows[1] + x);
        const __m256d r2 = _mm256_loadu_pd(rows[2] + x), r3 = _mm256_loadu_pd(rows[3] + x);
        transpose(r0, r1, r2, r3, out);
    }
    static void loadFlagBlock(const unsigned char* const* f, int x, VecAvx2* out) {
        int32_t w[4];
        for (int j = 0; j < 4; ++j)
            std::memcpy(&w[j], f[j] + x, 4);
        // bytes row by row, then pixel by pixel
        const __m128i t =
            _mm_shuffle_epi8(_mm_setr_epi32(w[0], w[1], w[2], w[3]),
                             _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
        out[0].v = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(t));
        out[1].v = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(t, 4)));
        out[2].v = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(t, 8)));
        out[3].v = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(t, 12)));
    }
    static void storeBlock(double* const* rows, int x, const VecAvx2* in, int lanes) {
        VecAvx2 t[4];
        transpose(in[0].v, in[1].v, in[2].v, in[3].v, t);
        for (int j = 0; j < lanes; ++j)
            _mm256_storeu_pd(rows[j] + x, t[j].v);
    }

private:
    static void transpose(__m256d a, __m256d b, __m256d c, __m256d d, VecAvx2* out) {
        const __m256d ab0 = _mm256_unpacklo_pd(a, b), ab1 = _mm256_unpackhi_pd(a, b);
        const __m256d cd0 = _mm256_unpacklo_pd(c, d), cd1 = _mm256_unpackhi_pd(c, d);
        out[0].v = _mm256_permute2f128_pd(ab0, cd0, 0x20);
        out[1].v = _mm256_permute2f128_pd(ab1, cd1, 0x20);
        out[2].v = _mm256_permute2f128_pd(ab0, cd0, 0x31);
        out[3].v = _mm256_permute2f128_pd(ab1, cd1, 0x31);
    }
};

} // namespace

BoxMeanKernels boxMeanAvx2Kernels() {
    return {VecAvx2::L, &boxk::rowMeans<VecAvx2>, &boxk::columnMeans<VecAvx2>};
}

#else

BoxMeanKernels boxMeanAvx2Kernels() {
    return {0, nullptr, nullptr};
}

#endif
