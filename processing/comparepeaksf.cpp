/*
 * Finds one extreme pixel per data set and reports all of them in a single result. exec first
 * collects the positions in a Points overlay, one entry per input in list order, so that entry k
 * belongs to a[k]. It then builds either a copy of S1 or a new zero grid that holds the peak
 * values, attaches the overlay and emits the result once.
 */
#include "processing/comparepeaksf.h"

#include "data/overlay.h"
#include "data/tddata.h"
#include "processing/findpeaksf.h"

ComparePeaksF::ComparePeaksF(bool max_, bool onImg_, QObject* parent)
    : Filter(parent), max(max_), onImg(onImg_) {}

void ComparePeaksF::exec(const QList<TDDataWL*>& a, TDDataWL* s1) {
    if (a.isEmpty() || a.contains(nullptr)) return;
    if (onImg && !s1) return; // the marks are drawn on S1: without it there is nothing to show
    const QString sign = max ? QStringLiteral("+") : QStringLiteral("-");
    auto* peaks = new Overlay(Overlay::Points, tr("Peaks(%1)").arg(sign));
    for (TDDataWL* d : a) {
        const QRect area = d->regionSet ? d->region : QRect(0, 0, d->width, d->height);
        // The empty avoid list and radius 0 exclude nothing, so this is the plain extreme inside
        // the area.
        peaks->points->append(bestPixel(d->vals.constData(), d->valids.constData(), d->width,
                                        d->height, area, max ? 1.0 : -1.0, {}, 0.0));
    }

    TDDataWL* res;
    if (onImg) {
        res = s1->copy();
    } else {
        const TDDataWL* a0 = a.first();
        const int w = a0->width, h = a0->height;
        res = new TDDataWL(w, h);
        res->level = a0->level + 1;
        for (int i = 0, n = w * h; i < n; ++i)
            res->setVal(i, 0.0, true);
        for (int k = 0; k < a.size(); ++k) {
            const TDDataWL* d = a[k];
            const int x = int(peaks->points->at(k).x()), y = int(peaks->points->at(k).y());
            // A peak of a larger data set that falls outside A0's grid is left out.
            if (x >= w || y >= h || x >= d->width || y >= d->height) continue;
            // The two grids may differ in width: peak (3, 2) is read at 2 * 10 + 3 = 23 from a
            // data set 10 wide and written at 2 * 8 + 3 = 19 when A0 is 8 wide. If peaks coincide,
            // the later data set's value stays.
            res->setVal(y * w + x, d->vals[y * d->width + x], true);
        }
    }
    res->dataId = tr("CPKs(%2)").arg(sign);
    res->addOverlay(peaks);
    emit newFilteredData(res);
}
