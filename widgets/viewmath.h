// Arithmetic of the displays: button codes, zoom steps, region corners, handle picking.
#pragma once

#include <QPointF>
#include <QRect>
#include <QString>

// 0..7 for the left button (none, Shift, Ctrl, Alt, Shift+Ctrl, Shift+Alt, Ctrl+Alt, all three),
// 8..15 for the right button, 16 for any other button.
int buttonModifierCode(Qt::MouseButton b, Qt::KeyboardModifiers m);
// True when m holds none of Shift, Control and Alt.
bool noShiftCtrlAlt(Qt::KeyboardModifiers m);
// Wheel angle delta (1/8 degree) to notches, truncated toward zero.
int wheelStepOf(int angleDeltaY);
// (v - p) * f + p: v scaled by f about p.
inline double zoomAbout(double v, double p, double f) {
    return (v - p) * f + p;
}
// Factor of the stand-alone mapping: 1.1 out (step < 0), 1 / 1.1 in.
double chCoordWheelFactor(int step);
// Factor of an image display: 1.1 out (step < 0), 0.9 in.
double imgDispWheelFactor(int step);
// Which axes the stand-alone mapping zooms for a pointer at (sx, sy).
void wheelAxes(double sx, double sy, double sx0, double sy0, double sx1, double sy1, bool* zoomX,
               bool* zoomY);
// Integer region of two continuous corners: pixel column i covers x from i to i + 1.
QRect regionOfCorners(QPointF a, QPointF b);
// Normalised handle position of pointer row y on a bar h pixels high (1 top, 0 bottom).
inline double handlePos(int y, int h) {
    return double(h - y) / h;
}
// Handle a press at v takes: 0 lo, 1 hi, -1 neither (exact tie).
int pickHandle(double lo, double hi, double v);
// Data range (d0 maps to screen s0, d1 to s1 on each axis) widened about its centre along one
// axis so that a data unit spans as many pixels along x as along y: square pixels, the whole
// given range in view and centred. Left as it is when an extent is zero.
void squarePixelRange(double sx0, double sy0, double sx1, double sy1, double& dx0, double& dy0,
                      double& dx1, double& dy1);
// Data value at normalised handle position t on a scale from vMin to vMax, and back.
inline double valueOfHandle(double vMin, double vMax, double t) {
    return (vMax - vMin) * t + vMin;
}
inline double handleOfValue(double vMin, double vMax, double v) {
    return (v - vMin) / (vMax - vMin);
}

// A scale bar: the longest 1, 2 or 5 × 10^n µm that is at most maxPixels long on the screen,
// and its length there; zero when the pixel size is not known.
struct ScaleBarLength {
    double um = 0;
    double pixels = 0;
};
ScaleBarLength scaleBarFor(double umPerScreenPixel, double maxPixels);
// "50 µm", "2 mm", "500 nm".
QString scaleBarLabel(double um);
