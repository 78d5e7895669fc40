/*
 * Maps value pairs from two grids onto a square plot, decides whether each pair lies in a sector
 * or square, and blends the points into a pixel buffer. scatterMap works row by row: coordinates
 * first, then flags from SelectionTester::row, then map indices, and last the blending, which
 * needs the flags for the colour. RelationSelection::isSelected defines the test, and
 * SelectionTester has to give the same answers with less work. markRegionPoints draws over the
 * finished map, so it must run after scatterMap, which clears it.
 */
#include "composite/scattermap.h"

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// source-over of a premultiplied colour, the alpha scaling rounded as the raster engine does
inline uint32_t blendOver(uint32_t dst, uint32_t src) {
    // src must be premultiplied, so that no channel exceeds its alpha and the final sum cannot
    // carry into the next channel.
    const uint64_t ia = 255 - (src >> 24);
    // Spreads the bytes into 16-bit lanes, blue and red in the low half, green and alpha in the
    // high half, so one multiplication scales all four; 255 * 255 = 65025 still fits a lane.
    uint64_t t = ((uint64_t(dst) | (uint64_t(dst) << 24)) & 0x00ff00ff00ff00ffull) * ia;
    // Divides each lane by 255 with rounding. For alpha 128 under a source of alpha 128, 128 * 127
    // = 16256, plus 63 and 128 is 16447, and >> 8 gives 64, so the blended alpha is 192.
    t = (t + ((t >> 8) & 0x00ff00ff00ff00ffull) + 0x0080008000800080ull) >> 8;
    t &= 0x00ff00ff00ff00ffull;
    return src + (uint32_t(t) | uint32_t(t >> 24));
}

// pixel offsets of the painter's outline for the ellipse inscribed in a 3 x 3 box at (0, 0)
const std::vector<QPoint>& circleStamp() {
    static const std::vector<QPoint> stamp = [] {
        // The margin keeps outline pixels at negative offsets inside the image.
        constexpr int pad = 4;
        QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
        img.fill(0);
        {
            // The inner scope ends the painter before the pixels are read.
            QPainter p(&img);
            p.setPen(QColor(0, 255, 0));
            p.drawEllipse(QRect(QPoint(pad, pad), QPoint(pad + 2, pad + 2)));
        }
        std::vector<QPoint> pts;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) != 0) pts.push_back(QPoint(x - pad, y - pad));
        return pts;
    }();
    return stamp;
}

} // namespace

bool RelationSelection::isSelected(double s, double t, double mx, double my, double min1,
                                   double min2) const {
    // One value at or above its minimum is enough to go on.
    if (s < min1 && t < min2) return false;
    if (sectorMode) {
        const double r = std::sqrt(mx * mx + my * my);
        const double th = std::atan2(my, mx);
        // All limits are strict, so sectHw = 0 or rOut <= rIn selects nothing.
        return rIn < r && r < rOut && theta0 - sectHw < th && th < theta0 + sectHw;
    }
    if (squareMode) {
        // QRect::contains on the truncated point, without converting huge values to int
        const double px = std::trunc(mx), py = std::trunc(my);
        int l = square.left(), r = square.right(), tp = square.top(), b = square.bottom();
        // Reversed corners are swapped: left 10, right 4 becomes 4 to 10. An empty square from 0
        // to -1 is left as it is and contains nothing.
        if (r < l - 1) std::swap(l, r);
        if (b < tp - 1) std::swap(tp, b);
        return px >= l && px <= r && py >= tp && py <= b;
    }
    return false;
}

namespace {

// trunc(v) >= k as v > limit, and trunc(v) <= k as v < limit, for integer k
double truncAtLeast(int k) {
    // k = 3 gives the double just below 3. For k = 0 the limit is -1, since -0.5 also truncates to
    // 0.
    return k > 0 ? std::nextafter(double(k), -HUGE_VAL) : double(k) - 1.0;
}
// k = 3 gives 4. For k = -2 the limit is the double just above -2, since -1.5 truncates to -1.
double truncAtMost(int k) {
    return k >= 0 ? double(k) + 1.0 : std::nextafter(double(k), HUGE_VAL);
}

} // namespace

SelectionTester::SelectionTester(const RelationSelection& sel, double min1, double min2)
    : sel_(sel), min1_(min1), min2_(min2), lo_(sel.theta0 - sel.sectHw),
      hi_(sel.theta0 + sel.sectHw) {
    // Inside [-pi, pi] the strict interval test equals |angle to the axis| < sectHw, which is
    // cos(angle) > cos(sectHw) since cos falls monotonically on [0, pi].
    fastAngle_ = sel.sectHw > 0.0 && lo_ >= -kPi && hi_ <= kPi;
    // Otherwise, as with theta0 = 3.0 and sectHw = 0.262, where hi_ = 3.262 exceeds pi, row falls
    // back to isSelected.
    if (fastAngle_) {
        c0_ = std::cos(sel.theta0);
        s0_ = std::sin(sel.theta0);
        cosHw_ = std::cos(sel.sectHw);
    }
    int l = sel.square.left(), r = sel.square.right();
    int t = sel.square.top(), b = sel.square.bottom();
    if (r < l - 1) std::swap(l, r); // as QRect::contains
    if (b < t - 1) std::swap(t, b);
    sqX0_ = truncAtLeast(l);
    sqX1_ = truncAtMost(r);
    sqY0_ = truncAtLeast(t);
    sqY1_ = truncAtMost(b);
}

bool SelectionTester::exactAngle(double mx, double my) const {
    const double th = std::atan2(my, mx);
    return lo_ < th && th < hi_;
}

// A run of length one through row, so single points and whole rows are decided by the same code.
bool SelectionTester::operator()(double s, double t, double mx, double my) const {
    uint8_t f = 0;
    double scratch = 0.0;
    row(&s, &t, &mx, &my, 1, &f, &scratch);
    return f;
}

// out and scratch must hold n entries each. Every branch writes all n flags, because the caller's
// buffer may still hold old ones.
void SelectionTester::row(const double* s, const double* t, const double* mx, const double* my,
                          int n, uint8_t* out, double* scratch) const {
    const double m1 = min1_, m2 = min2_;
    if (sel_.sectorMode && fastAngle_) {
        // codes 0 out, 1 in, 2 too near an edge to tell, as doubles so the loop vectorises
        const double rIn = sel_.rIn, rOut = sel_.rOut, c0 = c0_, s0 = s0_, ch = cosHw_;
        for (int x = 0; x < n; ++x) {
            const double px = mx[x], py = my[x];
            const double r = std::sqrt(px * px + py * py);
            // r * (cos(angle) - cos(sectHw)); cos is 1-Lipschitz, so a margin of 1e-9 r keeps
            // the angle 1e-9 rad clear of the edge, far beyond the rounding of either form
            const double q = px * c0 + py * s0 - r * ch;
            const double margin = 1e-9 * r;
            // With theta0 = 0 and sectHw = 0.262, the point (600, 100) has r = 608.3 and q = 600 -
            // 587.5 = 12.5, far above the margin of 6e-7, so its code is 1.
            double v = q > margin ? 1.0 : 0.0;
            v = q < -margin ? v : (q > margin ? v : 2.0);
            v = ((s[x] < m1) & (t[x] < m2)) ? 0.0 : v;
            // The radius tests come last and turn a code 2 outside the ring into 0, so no atan2 is
            // spent on it. A NaN radius fails them too.
            v = rIn < r ? v : 0.0;
            v = r < rOut ? v : 0.0;
            scratch[x] = v;
        }
        for (int x = 0; x < n; ++x)
            out[x] = uint8_t(int(scratch[x]));
        for (int x = 0; x < n; ++x)
            if (out[x] == 2) out[x] = exactAngle(mx[x], my[x]);
    } else if (sel_.sectorMode) {
        for (int x = 0; x < n; ++x)
            out[x] = sel_.isSelected(s[x], t[x], mx[x], my[x], m1, m2);
    } else if (sel_.squareMode) {
        const double x0 = sqX0_, x1 = sqX1_, y0 = sqY0_, y1 = sqY1_;
        for (int x = 0; x < n; ++x) {
            // & instead of && evaluates every test without branching; a NaN coordinate fails and
            // gives 0.
            const bool in = !((s[x] < m1) & (t[x] < m2)) & (mx[x] > x0) & (mx[x] < x1) &
                            (my[x] > y0) & (my[x] < y1);
            scratch[x] = in ? 1.0 : 0.0;
        }
        for (int x = 0; x < n; ++x)
            out[x] = uint8_t(int(scratch[x]));
    } else {
        std::fill(out, out + n, 0);
    }
}

void scatterMap(const RelationInput& in, const RelationSelection& sel, uint32_t* map, int stride,
                uint8_t* mask) {
    for (int y = 0; y < kMapSize; ++y)
        std::fill(map + size_t(y) * stride, map + size_t(y) * stride + kMapSize, 0u);
    // Checked after the clearing, so invalid grids leave an empty map; the mask is not written
    // then.
    if (!in.valid()) return;
    const SelectionTester selected(sel, in.min1, in.min2);
    constexpr uint32_t black = 0x80000000u;
    constexpr uint32_t blue = 0x80000080u; // (0, 0, 255) at alpha 128, premultiplied
    const double ext = kMapSize, top = kMapSize - 1;
    const int n = std::min(in.w1, in.w2);
    std::vector<double> mx(n), my(n), scratch(n);
    std::vector<int> at(n);
    for (int y = 0; y < in.h1; ++y) {
        uint8_t* mrow = mask + size_t(y) * in.w1;
        if (y >= in.h2) {
            // Pixels without a partner in the second grid still need a 0, here for whole rows and
            // further down for the columns past n.
            std::fill(mrow, mrow + in.w1, 0);
            continue;
        }
        const double* r1 = in.v1 + size_t(y) * in.w1;
        const double* r2 = in.v2 + size_t(y) * in.w2;
        const double x1 = in.x1, y2 = in.y2, min1 = in.min1, min2 = in.min2;
        for (int x = 0; x < n; ++x) {
            mx[x] = plotCoord(r1[x], ext, x1);
            my[x] = plotCoord(r2[x], ext, y2);
        }
        selected.row(r1, r2, mx.data(), my.data(), n, mrow, scratch.data());
        std::fill(mrow + n, mrow + in.w1, 0);
        // map index of every drawn point, -1 for none; clamped first so the conversion is safe
        for (int x = 0; x < n; ++x) {
            const double px = mx[x], py = my[x];
            const bool drawn = ((r1[x] > min1) | (r2[x] > min2)) & (px > -1.0) & (px < ext) &
                               (py > -1.0) & (py < ext);
            // Drawn points keep the pixel truncation would give: 999.7 becomes 999 and -0.5
            // becomes 0. A NaN ends at 0 but is not drawn.
            const double cx = px > 0.0 ? (px < top ? px : top) : 0.0;
            const double cy = py > 0.0 ? (py < top ? py : top) : 0.0;
            const int i = int(cy) * stride + int(cx);
            at[x] = drawn ? i : -1;
        }
        // Points can share a pixel, and each must blend over the result of the one before, so this
        // loop depends on its order.
        for (int x = 0; x < n; ++x) {
            const int i = at[x];
            if (i < 0) continue;
            map[i] = blendOver(map[i], mrow[x] ? blue : black);
        }
    }
}

void markRegionPoints(const RelationInput& in, const QRect& region, uint32_t* map, int stride) {
    if (!in.valid() || region.isEmpty()) return;
    const int x0 = std::max(0, region.left());
    const int y0 = std::max(0, region.top());
    // The region's corners are inclusive, hence the - 1 on each size. A region wholly outside the
    // grids leaves x0 > x1 or y0 > y1.
    const int x1 = std::min({region.right(), in.w1 - 1, in.w2 - 1});
    const int y1 = std::min({region.bottom(), in.h1 - 1, in.h2 - 1});
    if (x0 > x1 || y0 > y1) return;
    // box corners trunc(m - 1) that can reach the map; each drawn once
    constexpr int off = 4, span = kMapSize + off;
    std::vector<uint8_t> seen(size_t(span) * span, 0);
    const double ext = kMapSize;
    for (int y = y0; y <= y1; ++y) {
        const double* r1 = in.v1 + size_t(y) * in.w1;
        const double* r2 = in.v2 + size_t(y) * in.w2;
        for (int x = x0; x <= x1; ++x) {
            // The box corner lies one unit before the point, which centres the 3-unit circle on
            // it.
            const double ax = plotCoord(r1[x], ext, in.x1) - 1.0;
            const double ay = plotCoord(r2[x], ext, in.y2) - 1.0;
            // Written as a negated test so that NaN is skipped too.
            if (!(ax > -off && ax < ext && ay > -off && ay < ext)) continue;
            // off shifts negative corners to valid indices: ax = -2.5 truncates to -2 and lands in
            // column 2. The largest, 999 + 4 = 1003, is the last of the 1004 columns.
            seen[size_t(int(ay) + off) * span + (int(ax) + off)] = 1;
        }
    }
    const std::vector<QPoint>& stamp = circleStamp();
    for (int cy = 0; cy < span; ++cy)
        for (int cx = 0; cx < span; ++cx) {
            if (!seen[size_t(cy) * span + cx]) continue;
            for (const QPoint& p : stamp) {
                // Takes the shift back out; the test below clips circles that hang over the map's
                // edge.
                const int px = cx - off + p.x(), py = cy - off + p.y();
                if (px >= 0 && px < kMapSize && py >= 0 && py < kMapSize)
                    map[size_t(py) * stride + px] = 0xff00ff00u;
            }
        }
}
