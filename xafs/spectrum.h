// A list of (x, y) points with running extrema, an optional energy shift, a moving-average copy
// and linear interpolation.
#pragma once

#include <QList>
#include <QPointF>

class Spectrum {
public:
    bool use = true;
    QList<QPointF> points; // file order, x in eV
    double minX = 1e300;
    double minY = 1e300;
    double maxX = -1e300;
    double maxY = -1e300;
    int idxMinY = -1;
    int idxMaxY = -1;
    QList<double> smoothed; // one per point, filled by smooth()
    bool shiftOn = false;
    double dE = 0.0;

    void reset();
    void append(double x, double y);
    void smooth(int hw);

    // Shifted energy of point i: x - dE while the shift is on.
    double xAt(int i) const { return shiftOn ? points[i].x() - dE : points[i].x(); }
    int count() const { return int(points.size()); }

    double valueAt(double E) const;
    double smoothedValueAt(double E) const;

private:
    double interpolate(double E, bool useSmoothed) const;
};
