// Relation plot of two grids: the selection test in map units and the 1000 x 1000 scatter map,
// written straight into a premultiplied ARGB buffer.
#pragma once

#include <QRect>
#include <cstdint>

constexpr int kMapSize = 1000;

// Linear value -> plot mapping with both axes starting at 0: v * extent / axisMax.
inline double plotCoord(double v, double extent, double axisMax) {
    return v * extent / axisMax;
}

// v truncated toward zero; far-off or undefined values are pinned to +-1e7 so the conversion
// stays defined (readouts and drawing only need the sign of such points)
inline int truncToInt(double v) {
    if (!(v > -1e7)) return -10000000;
    if (v > 1e7) return 10000000;
    return int(v);
}

// Two grids D1 and D2, each read with its own width over D1's grid; pixels outside D2 are
// skipped. x1/y2 are the axis maxima, min1/min2 the rows' range minima.
struct RelationInput {
    const double* v1 = nullptr;
    int w1 = 0, h1 = 0;
    const double* v2 = nullptr;
    int w2 = 0, h2 = 0;
    double x1 = 1.0, y2 = 1.0;
    double min1 = 0.0, min2 = 0.0;
    bool valid() const { return v1 && v2 && w1 > 0 && h1 > 0 && w2 > 0 && h2 > 0; }
};

struct RelationSelection {
    bool sectorMode = true;
    bool squareMode = false;
    double rIn = 0.0, rOut = 0.0, theta0 = 0.0, sectHw = 0.0;
    QRect square; // map units, inclusive corners

    // s, t: values; mx, my: their map coordinates
    bool isSelected(double s, double t, double mx, double my, double min1, double min2) const;
};

// The same test with the sector's trigonometry prepared once: the angle is decided by a dot
// product against the sector axis and atan2 is only taken within a hair of an edge.
class SelectionTester {
public:
    SelectionTester(const RelationSelection& sel, double min1, double min2);
    bool operator()(double s, double t, double mx, double my) const;
    // n flags at once: values s, t and their map coordinates mx, my; scratch holds n doubles
    void row(const double* s, const double* t, const double* mx, const double* my, int n,
             uint8_t* out, double* scratch) const;

private:
    bool exactAngle(double mx, double my) const;
    RelationSelection sel_;
    double min1_, min2_;
    double lo_, hi_;
    double c0_ = 1.0, s0_ = 0.0, cosHw_ = 1.0;
    bool fastAngle_ = false;
    // square bounds as strict limits on the untruncated coordinate
    double sqX0_ = 0.0, sqX1_ = 0.0, sqY0_ = 0.0, sqY1_ = 0.0;
};

// Rebuilds the scatter points of the map (kMapSize x kMapSize, premultiplied ARGB32, stride in
// pixels, cleared to transparent first) and writes one selection flag per pixel of D1's grid
// into mask (w1 * h1 bytes). A point is drawn for s > min1 or t > min2: blue if selected, else
// black, both at alpha 128, blended source-over.
void scatterMap(const RelationInput& in, const RelationSelection& sel, uint32_t* map, int stride,
                uint8_t* mask);

// Draws the opaque green 3-unit circle of every pixel of D1's grid inside region (composite
// pixel coordinates, inclusive corners); each map position is drawn once.
void markRegionPoints(const RelationInput& in, const QRect& region, uint32_t* map, int stride);
