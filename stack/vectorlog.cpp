#include "stack/vectorlog.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vmath {
namespace {

inline uint64_t bitsOf(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline double fromBits(uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// ln x as 2 atanh(s) with s = (m − 1) / (m + 1), x = 2^e m and m in [√½, √2): |s| < 0.1716, so
// the series to s^13 leaves a relative error below 1e-11, far under half a float ulp.
inline float logOne(float xf) {
    const double x = double(xf); // every float, subnormal ones too, is a normal double
    const uint64_t b = bitsOf(x);
    // the exponent as a double without an integer conversion: 2^52 + field − (2^52 + 1023)
    double e = fromBits(UINT64_C(0x4330000000000000) | (b >> 52 & 0x7ff)) -
               fromBits(UINT64_C(0x4330000000000000) | 1023);
    double m = fromBits((b & UINT64_C(0x000fffffffffffff)) | UINT64_C(0x3ff0000000000000));
    const bool high = m > 1.4142135623730951;
    m = high ? m * 0.5 : m;
    e = high ? e + 1.0 : e;
    const double s = (m - 1.0) / (m + 1.0), z = s * s;
    const double p =
        2.0 + z * (2.0 / 3 +
                   z * (2.0 / 5 + z * (2.0 / 7 + z * (2.0 / 9 + z * (2.0 / 11 + z * (2.0 / 13))))));
    const double r = e * 0.69314718055994530942 + s * p;
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // the classes: NaN and negative numbers, zero, infinity
    return xf != xf || xf < 0.0f ? nan : xf == 0.0f ? -inf : xf == inf ? inf : float(r);
}

} // namespace

// One loop the compiler vectorises (compiled with -O3 and no contraction); an AVX2 clone beside
// the baseline one, both with the same operations in the same order.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void logf(const float* in, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out[i] = logOne(in[i]);
}

} // namespace vmath
