// A filter over a rectangular window of 2*hw+1 by 2*hh+1 pixels around each pixel.
#pragma once

#include "processing/filter.h"

class FilterWArea : public Filter {
    Q_OBJECT
public:
    FilterWArea(int hw, int hh, QObject* parent = nullptr);

    int hw; // half width along X, pixels
    int hh; // half width along Y, pixels
};
