/*
 * Searches a region for extreme pixels by repeated full scans. FindPeaksF::exec calls bestPixel
 * once per wanted peak and passes it the peaks found so far as the points to avoid, so the
 * overlay's list is both the output and the memory of the search. Minima use the same scan with
 * the sign reversed.
 */
#include "processing/findpeaksf.h"

#include "data/overlay.h"
#include "data/tddata.h"

#include <algorithm>

// On a grid 100 wide, columns -5 to 120 become 0 to 99. Columns 110 to 120 become 110 to 99, a
// reversed range over which the callers' loops do not run.
QRect clippedToGrid(const QRect& area, int width, int height) {
    return QRect(QPoint(std::max(area.left(), 0), std::max(area.top(), 0)),
                 QPoint(std::min(area.right(), width - 1), std::min(area.bottom(), height - 1)));
}

QPoint bestPixel(const double* vals, const bool* valids, int width, int height, const QRect& area,
                 double sign, const QList<QPointF>& avoid, double r) {
    const QRect a = clippedToGrid(area, width, height);
    const double r2 = r * r;
    double best = -1e300;
    QPoint pos(0, 0);
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x) {
            const int i = y * width + x;
            if (!valids[i]) continue;
            bool excluded = false;
            for (const QPointF& p : avoid) {
                const double dx = p.x() - x, dy = p.y() - y;
                // The comparison is strict: with r = 3 a pixel exactly 3 away gives 9 < 9 and
                // stays eligible.
                if (dx * dx + dy * dy < r2) {
                    excluded = true;
                    break;
                }
            }
            if (excluded) continue;
            // With sign -1 the values 3 and -7 score -3 and 7, so the lowest value wins.
            const double score = vals[i] * sign;
            // A NaN value fails this test and is passed over.
            if (score > best) {
                best = score;
                pos = QPoint(x, y);
            }
        }
    return pos;
}

FindPeaksF::FindPeaksF(double exclusionR_, int numPeaks_, bool max_, bool onImg_, QObject* parent)
    : Filter(parent), exclusionR(exclusionR_), numPeaks(numPeaks_), max(max_), onImg(onImg_) {}

void FindPeaksF::exec(TDDataWL* data, const QRect& region) {
    if (!data) return;
    const QString sign = max ? QStringLiteral("+") : QStringLiteral("-");
    auto* peaks = new Overlay(Overlay::Points, tr("Peaks(%1)").arg(sign));
    const int w = data->width, h = data->height;
    const double* v = data->vals.constData();
    const bool* ok = data->valids.constData();
    for (int k = 0; k < numPeaks; ++k)
        peaks->points->append(
            bestPixel(v, ok, w, h, region, max ? 1.0 : -1.0, *peaks->points, exclusionR));

    TDDataWL* res;
    if (onImg) {
        res = data->copy(); // carries data's overlays already
    } else {
        res = new TDDataWL(w, h);
        res->level = data->level + 1;
        const QRect a = clippedToGrid(region, w, h);
        // Zeroes the region's valid pixels before the peaks are written; in the other order the
        // peak values would be lost.
        for (int y = a.top(); y <= a.bottom(); ++y)
            for (int x = a.left(); x <= a.right(); ++x)
                if (ok[y * w + x]) res->setVal(y * w + x, 0.0, true);
        for (const QPointF& p : std::as_const(*peaks->points)) {
            const int x = int(p.x()), y = int(p.y());
            if (x < w && y < h) res->setVal(y * w + x, v[y * w + x], true); // empty grid: none
        }
        // Needed only in this branch, since the new grid starts without the source's overlays.
        data->copyOverlaysTo(res);
    }
    res->dataId = tr("%1: PKs(%2)").arg(data->dataId, sign);
    res->addOverlay(peaks);
    emit newFilteredData(res);
}
