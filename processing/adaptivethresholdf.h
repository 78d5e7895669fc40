// 1 where a pixel lies above the box mean of its window, 0 elsewhere, inside a region.
#pragma once

#include "processing/filterwarea.h"

#include <QRect>

class TDData0;

// Writes 1.0 / 0.0 into res for the valid pixels of src in x1 <= x < x2, y1 <= y < y2 of
// region (its last column and row are not visited), comparing each with mean.
void adaptiveThresholdInto(const double* src, const bool* srcValid, const double* mean, int width,
                           int height, const QRect& region, TDData0* res);

class AdaptiveThresholdF : public FilterWArea {
    Q_OBJECT
public:
    AdaptiveThresholdF(int hw, int hh, QObject* parent = nullptr);

    void exec(TDDataWL* data, const QRect& region);
};
