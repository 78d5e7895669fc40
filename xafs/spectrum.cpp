/*
 * Stores points with their extrema and evaluates between them, on raw or smoothed values. Extrema
 * use unshifted x, while interpolation goes through xAt() and so follows dE. smooth() must run
 * again after points are added, since append() leaves the smoothed copy alone.
 */
#include "xafs/spectrum.h"

// Leaves use, shiftOn and dE as they are, so a row keeps its settings when its points are
// replaced.
void Spectrum::reset() {
    points.clear();
    smoothed.clear();
    minX = minY = 1e300;
    maxX = maxY = -1e300;
    idxMinY = idxMaxY = -1;
}

void Spectrum::append(double x, double y) {
    const int i = count();
    points.append(QPointF(x, y));
    if (x < minX) minX = x;
    if (y < minY) {
        minY = y;
        idxMinY = i;
    }
    if (x > maxX) maxX = x;
    if (y > maxY) {
        maxY = y;
        idxMaxY = i;
    }
}

void Spectrum::smooth(int hw) {
    const int n = count();
    smoothed.resize(n);
    if (n == 0) return;
    // running window sum, cut at both ends
    double sum = 0.0;
    int lo = 0, hi = -1; // current window [lo, hi]
    // With 5 points and hw = 2, point 0 averages points 0 to 2 and point 2 averages all five.
    for (int i = 0; i < n; ++i) {
        const int wantLo = i - hw < 0 ? 0 : i - hw;
        const int wantHi = i + hw > n - 1 ? n - 1 : i + hw;
        while (hi < wantHi)
            sum += points[++hi].y();
        while (lo < wantLo)
            sum -= points[lo++].y();
        smoothed[i] = sum / (hi - lo + 1);
    }
}

double Spectrum::valueAt(double E) const {
    return interpolate(E, false);
}

double Spectrum::smoothedValueAt(double E) const {
    return interpolate(E, true);
}

double Spectrum::interpolate(double E, bool useSmoothed) const {
    const int n = count();
    if (n == 0) return 0.0;
    auto v = [&](int i) {
        return useSmoothed ? (i < smoothed.size() ? smoothed[i] : 0.0) : points[i].y();
    };
    if (n == 1) return v(0);
    int lo, hi;
    // Outside the range the end pair is extended: (10, 1) and (20, 3) give 4 at E = 25.
    if (E <= xAt(0)) {
        lo = 0;
        hi = 1;
    } else if (E >= xAt(n - 1)) {
        lo = n - 2;
        hi = n - 1;
    } else {
        lo = 0;
        hi = n - 1;
        // Bisection keeps xAt(lo) <= E < xAt(hi), which needs points in increasing energy.
        while (lo < hi - 1) {
            const int mid = (lo + hi) / 2;
            if (xAt(mid) > E)
                hi = mid;
            else
                lo = mid;
        }
    }
    const double x0 = xAt(lo), x1 = xAt(hi);
    // Two points at one energy would divide by zero; their mean is used.
    if (x0 == x1) return (v(lo) + v(hi)) / 2.0;
    return v(lo) + (v(hi) - v(lo)) * (E - x0) / (x1 - x0);
}
