// Value range of a data set without its extreme pixels: a contrast a few hot pixels cannot take.
#pragma once

#include <cstddef>

// Of the n values whose flag is set, drops floor(fraction * count) at each end and gives the
// lowest and highest of the rest; when they are equal (a flat image with outliers), the full
// range instead. False when no value is valid. NaN values count as invalid.
bool robustRange(const double* vals, const bool* valids, size_t n, double fraction, double& lo,
                 double& hi);
