// A filter over a rectangular window of 2*hw+1 by 2*hh+1 pixels around each pixel.
#pragma once

#include "processing/filter.h"

#include <algorithm>

class FilterWArea : public Filter {
    Q_OBJECT
public:
    FilterWArea(int hw, int hh, QObject* parent = nullptr);

    int hw; // half width along X, pixels
    int hh; // half width along Y, pixels

protected:
    // Half widths for the box mean of a width x height grid: beyond the grid a window is
    // clipped to the whole row or column anyway, and a huge typed value must not make the
    // running sum walk (or overflow) billions of steps.
    int boxHw(int width) const { return std::min(hw, std::max(width, 1)); }
    int boxHh(int height) const { return std::min(hh, std::max(height, 1)); }
};
