#include "processing/matchingfexec5.h"

#include "data/tddata.h"
#include "processing/matchingf.h"

MatchingFExec5::MatchingFExec5(QThread* th, QObject* parent) : QObject(parent), th_(th) {}

QThread* MatchingFExec5::th() {
    return th_;
}

void MatchingFExec5::calc(TDDataWL* data, int iy, int wsx, int wex, int rw, int rh, double* r,
                          double a2) {
    // Every line handed out reaches every live worker; each serves the first it gets.
    if (busy) return;
    busy = true;
    QList<double> vals;
    vals.reserve(qMax(0, wex - wsx));
    const double* m = data->vals.constData();
    for (int x = wsx; x < wex; ++x)
        vals.append(windowCosine(m, data->width, data->height, x, iy, rw, rh, r, a2));
    emit calced(iy, vals);
}
