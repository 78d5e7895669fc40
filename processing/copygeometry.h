// Geometry of the copy panel: peak save order, regions moved with a peak, clipping of copies.
#pragma once

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRect>

enum class SaveOrder { H, V, HFirst, VFirst };

// Indices of pts in save order: key = y * a + x * b from the order and directions, sorted
// ascending by a selection sort that keeps the first of equal keys in front.
QList<int> peakSaveOrder(const QList<QPointF>& pts, SaveOrder order, bool rightToLeft,
                         bool bottomToTop);

// Region r moved by p - ref, corners truncated toward zero; same size as r.
QRect movedRegion(const QRect& r, const QPointF& p, const QPointF& ref);

// Where a copy of rectangle r out of a srcW x srcH grid lands in a dstW x dstH grid: the
// part of r that lies inside both grids (empty when none). A source pixel (x, y) goes to
// (x, y) - offset.
struct CopyPlan {
    QRect src;
    QPoint offset;
};
CopyPlan planCopy(const QRect& r, bool shift, int srcW, int srcH, int dstW, int dstH);
