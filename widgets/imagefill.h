// Filling a display-image buffer from a value grid through the colour lookup.
#pragma once

#include <QtGlobal>

class ColorBar0;

// Writes width x height pixels of format cb.format into buf (rows of bytesPerLine bytes):
// pixel idx = iy * width + ix gets the colour of (vals[idx] - lo) / (hi - lo) through cb.
// A zero-width range (lo == hi) shows every valid pixel at the middle of the scale.
void fillImageBuffer(const ColorBar0& cb, const double* vals, const bool* valids, int width,
                     int height, double lo, double hi, uchar* buf);

// The same for labels (values 1, 2, ...): label l in qualitativeColor(l), whatever the range;
// in grey images in as many grey levels spread over the scale.
void fillLabelBuffer(int format, const double* vals, const bool* valids, int width, int height,
                     uchar* buf);
