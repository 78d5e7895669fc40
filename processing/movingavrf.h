// Box mean of the valid pixels in a window around each pixel, over the whole image.
#pragma once

#include "processing/filterwarea.h"

#include <QRect>

class MovingAvrF : public FilterWArea {
    Q_OBJECT
public:
    MovingAvrF(int hw, int hh, QObject* parent = nullptr);

    // Smooths all of data (the region is not used) and emits the result once.
    void exec(TDDataWL* data, const QRect& region);
};
