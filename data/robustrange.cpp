// Robust value range by selection, not by sorting: O(n) per end.
#include "data/robustrange.h"

#include <algorithm>
#include <cmath>
#include <vector>

bool robustRange(const double* vals, const bool* valids, size_t n, double fraction, double& lo,
                 double& hi) {
    std::vector<double> v;
    v.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (valids[i] && !std::isnan(vals[i])) v.push_back(vals[i]);
    if (v.empty()) return false;
    const size_t m = v.size();
    // The cap (m - 1) / 2 keeps the low index from passing the high one: 10 values at fraction 0.5
    // would give 5, but k becomes 4, so v[4] and v[5] are the ends.
    const size_t k =
        std::min(size_t(std::floor(std::clamp(fraction, 0.0, 0.5) * double(m))), (m - 1) / 2);
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(k), v.end());
    lo = v[k];
    // The first selection left nothing smaller than v[k] after it, so only the tail is searched.
    std::nth_element(v.begin() + ptrdiff_t(k), v.begin() + ptrdiff_t(m - 1 - k), v.end());
    hi = v[m - 1 - k];
    if (lo < hi) return true;
    const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
    lo = *mn;
    hi = *mx;
    return true;
}
