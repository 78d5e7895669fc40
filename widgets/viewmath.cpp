// Arithmetic of the displays, free of any widget.
#include "widgets/viewmath.h"

#include <algorithm>
#include <cmath>

// Left gives 0 to 7, right 8 to 15, and other buttons 16 whatever the modifiers.
int buttonModifierCode(Qt::MouseButton b, Qt::KeyboardModifiers m) {
    int base;
    if (b == Qt::LeftButton)
        base = 0;
    else if (b == Qt::RightButton)
        base = 8;
    else
        return 16;
    const bool s = m & Qt::ShiftModifier, c = m & Qt::ControlModifier, a = m & Qt::AltModifier;
    // The table swaps indexes 3 and 4, so Alt alone is 3 and Shift+Ctrl is 4; right button with
    // Shift+Ctrl gives 8 + 4 = 12.
    static const int codes[8] = {0, 1, 2, 4, 3, 5, 6, 7}; // index = s + 2c + 4a
    return base + codes[int(s) + 2 * int(c) + 4 * int(a)];
}

bool noShiftCtrlAlt(Qt::KeyboardModifiers m) {
    return !(m & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
}

int wheelStepOf(int angleDeltaY) {
    // Qt counts wheel angles in eighths of a degree and a usual notch is 15 degrees: 120 gives 1,
    // -240 gives -2. Truncation makes anything short of a full notch 0.
    return int(angleDeltaY * 0.125 / 15);
}

double chCoordWheelFactor(int step) {
    // The factors are reciprocal, so a step each way restores the scale up to rounding. Only the
    // sign of step matters.
    return step < 0 ? 1.1 : 1 / 1.1;
}

double imgDispWheelFactor(int step) {
    return step < 0 ? 1.1 : 0.9;
}

void wheelAxes(double sx, double sy, double sx0, double sy0, double sx1, double sy1, bool* zoomX,
               bool* zoomY) {
    // Each band is a tenth of the span at either end, for corners in either order. Across 0 to 200
    // a pointer at 10 or 190 is in the band, as is one beyond the ends.
    const double mx = std::abs(sx1 - sx0) * 0.1, my = std::abs(sy1 - sy0) * 0.1;
    const bool inX = sx < std::min(sx0, sx1) + mx || sx > std::max(sx0, sx1) - mx;
    const bool inY = sy < std::min(sy0, sy1) + my || sy > std::max(sy0, sy1) - my;
    // A pointer in one band only zooms the other axis; inside or in a corner, both.
    *zoomX = !(inX && !inY);
    *zoomY = !(inY && !inX);
}

QRect regionOfCorners(QPointF a, QPointF b) {
    return QRect(int(std::min(a.x(), b.x())), int(std::min(a.y(), b.y())),
                 int(std::abs(b.x() - a.x())), int(std::abs(b.y() - a.y())));
}

// Returns 1 when hi is nearer, 0 when lo is, and -1 for a tie: with handles 0 and 10, v = 7 gives
// 1 and v = 5 gives -1.
int pickHandle(double lo, double hi, double v) {
    const double dLo = std::abs(lo - v), dHi = std::abs(hi - v);
    if (dLo > dHi) return 1;
    if (dHi > dLo) return 0;
    return -1;
}

void squarePixelRange(double sx0, double sy0, double sx1, double sy1, double& dx0, double& dy0,
                      double& dx1, double& dy1) {
    const double kx = std::abs((sx1 - sx0) / (dx1 - dx0));
    const double ky = std::abs((sy1 - sy0) / (dy1 - dy0));
    // An empty data or screen span makes a ratio zero, infinite or NaN; the ranges then stay as
    // they were.
    if (!(kx > 0) || !(ky > 0) || !std::isfinite(kx) || !std::isfinite(ky)) return;
    // The axis with more pixels per unit is widened until it has as few as the other.
    double& a0 = kx > ky ? dx0 : dy0;
    double& a1 = kx > ky ? dx1 : dy1;
    const double f = kx > ky ? kx / ky : ky / kx;
    // Widens about the centre. At 20 and 10 pixels per unit f is 2, so an x range 0 to 10 becomes
    // -5 to 15. half keeps its sign, so a reversed axis stays reversed.
    const double c = (a0 + a1) / 2, half = (a1 - a0) / 2 * f;
    a0 = c - half;
    a1 = c + half;
}

ScaleBarLength scaleBarFor(double umPerScreenPixel, double maxPixels) {
    if (!(umPerScreenPixel > 0) || !std::isfinite(umPerScreenPixel) || !(maxPixels >= 1)) return {};
    const double most = umPerScreenPixel * maxPixels; // the longest that fits, in µm
    const double decade = std::pow(10.0, std::floor(std::log10(most)));
    double um = decade;
    // Picks the longest of 1, 2, 5 or 10 decades that fits. At 0.5 µm a pixel and 150 pixels, most
    // is 75 and decade 10, so the bar is 50 µm, 100 pixels long. The tolerance keeps rounding from
    // rejecting an exact fit.
    for (double step : {2.0, 5.0, 10.0})
        if (decade * step <= most * (1 + 1e-12)) um = decade * step;
    return {um, um / umPerScreenPixel};
}

QString scaleBarLabel(double um) {
    if (um >= 1000) return QStringLiteral("%1 mm").arg(um / 1000, 0, 'g', 6);
    if (um < 1) return QStringLiteral("%1 nm").arg(um * 1000, 0, 'g', 6);
    return QStringLiteral("%1 µm").arg(um, 0, 'g', 6);
}
