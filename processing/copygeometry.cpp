// Geometry of the copy panel.
#include "processing/copygeometry.h"

#include <cmath>
#include <utility>

namespace {

// Truncation toward zero, clamped so that a stray coordinate cannot overflow an int.
int truncInt(double v) {
    if (!(v > -1e9)) return -1000000000;
    if (v > 1e9) return 1000000000;
    return static_cast<int>(std::trunc(v));
}

} // namespace

QList<int> peakSaveOrder(const QList<QPointF>& pts, SaveOrder order, bool rightToLeft,
                         bool bottomToTop) {
    double a = 0, b = 1;
    switch (order) {
    case SaveOrder::H:
        a = 0, b = 1;
        break;
    case SaveOrder::V:
        a = 1, b = 0;
        break;
    case SaveOrder::HFirst:
        a = 1, b = 100000;
        break;
    case SaveOrder::VFirst:
        a = 100000, b = 1;
        break;
    }
    if (rightToLeft) b = -b;
    if (bottomToTop) a = -a;

    const int n = pts.size();
    QList<int> idx(n);
    QList<double> key(n);
    for (int i = 0; i < n; ++i) {
        idx[i] = i;
        key[i] = pts[i].y() * a + pts[i].x() * b;
    }
    for (int i = 0; i + 1 < n; ++i) {
        int m = i;
        for (int j = i + 1; j < n; ++j)
            if (key[j] < key[m]) m = j;
        if (m != i) {
            std::swap(key[i], key[m]);
            std::swap(idx[i], idx[m]);
        }
    }
    return idx;
}

QRect movedRegion(const QRect& r, const QPointF& p, const QPointF& ref) {
    // the shift first, so that the reference peak's own region is r exactly
    const int left = truncInt((p.x() - ref.x()) + r.left());
    const int top = truncInt((p.y() - ref.y()) + r.top());
    return QRect(QPoint(left, top),
                 QPoint(left + (r.right() - r.left()), top + (r.bottom() - r.top())));
}

CopyPlan planCopy(const QRect& r, bool shift, int srcW, int srcH, int dstW, int dstH) {
    CopyPlan plan;
    plan.offset = shift ? r.topLeft() : QPoint(0, 0);
    if (r.isEmpty()) return plan; // QRect would otherwise normalise a reversed rectangle
    const QRect srcGrid(0, 0, srcW, srcH);
    const QRect dstGrid(plan.offset, QSize(dstW, dstH)); // destination grid in source coordinates
    plan.src = r.intersected(srcGrid).intersected(dstGrid);
    return plan;
}
