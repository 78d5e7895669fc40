#include "processing/movingavrf.h"

#include "data/tddata.h"

MovingAvrF::MovingAvrF(int hw_, int hh_, QObject* parent) : FilterWArea(hw_, hh_, parent) {}

void MovingAvrF::exec(TDDataWL* data, const QRect& region) {
    Q_UNUSED(region);
    if (!data) return;
    TDDataWL* res = data->smoothedCopy(boxHw(data->width), boxHh(data->height));
    res->level = data->level + 1;
    res->dataId = tr("%1: MA(%2,%3)").arg(data->dataId).arg(hw).arg(hh);
    // A plain copy (both half widths below 1) carries the overlays already.
    if (res->overlays.isEmpty()) data->copyOverlaysTo(res);
    emit newFilteredData(res);
}
