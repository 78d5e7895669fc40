// The natural logarithm of many floats at once, vectorised, with the same bits on every
// processor and vector width: computed in double with additions, multiplications and one
// division only (no fused multiply-add, no library call), then rounded to float once, so that
// it is within one unit in the last place of the exact value (and nearly always the correctly
// rounded float). Classes as std::log: ln 0 = -inf, ln of a negative number or NaN is NaN,
// ln inf = inf, subnormal numbers are taken as they are.
#pragma once

#include <cstddef>

namespace vmath {

// out[i] = ln(in[i]); in and out may be the same.
void logf(const float* in, float* out, size_t n);

} // namespace vmath
