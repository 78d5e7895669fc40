/*
 * Turns a data set into a 0/1 image by comparing its valid pixels with a local mean. exec takes
 * the means from a smoothed copy and has adaptiveThresholdInto fill a new data set one level above
 * the source. The result leaves through newFilteredData.
 */
#include "processing/adaptivethresholdf.h"

#include "data/tddata.h"

#include <algorithm>

void adaptiveThresholdInto(const double* src, const bool* srcValid, const double* mean, int width,
                           int height, const QRect& region, TDData0* res) {
    // Clipped to the grid so that a region reaching past the image never writes outside it.
    const int x1 = std::max(region.left(), 0), x2 = std::min(region.right(), width);
    const int y1 = std::max(region.top(), 0), y2 = std::min(region.bottom(), height);
    for (int y = y1; y < y2; ++y) {
        const int row = y * width;
        for (int x = x1; x < x2; ++x) {
            const int i = row + x;
            // The comparison is strict, so a pixel equal to its mean gives 0. Invalid pixels are
            // not written and keep the state res came with.
            if (srcValid[i]) res->setVal(i, mean[i] < src[i] ? 1.0 : 0.0, true);
        }
    }
}

AdaptiveThresholdF::AdaptiveThresholdF(int hw_, int hh_, QObject* parent)
    : FilterWArea(hw_, hh_, parent) {}

void AdaptiveThresholdF::exec(TDDataWL* data, const QRect& region) {
    if (!data) return;
    TDDataWL* m = data->smoothedCopy(boxHw(data->width), boxHh(data->height));
    auto* t = new TDDataWL(data->width, data->height);
    t->level = data->level + 1;
    adaptiveThresholdInto(data->vals.constData(), data->valids.constData(), m->vals.constData(),
                          data->width, data->height, region, t);
    delete m; // private temporary, never handed out
    t->dataId = QStringLiteral("%1: AT(%2,%3)").arg(data->dataId).arg(hw).arg(hh);
    data->copyOverlaysTo(t);
    emit newFilteredData(t);
}
