#include "data/tddata.h"
#include "data/overlay.h"
#include <QImage>

TDData0::TDData0(int w, int h, QObject* parent)
    : QObject(parent), width(w), height(h), minW0(1e300), maxW0(-1e300), minWO0(1e300),
      maxWO0(-1e300), regionSet(false) {
    const qsizetype n = qsizetype(w > 0 ? w : 0) * qsizetype(h > 0 ? h : 0);
    vals.resize(n, 0.0);
    valids.resize(n, false);
    if (n > 0) takeStat(0.0);
}

TDData0::~TDData0() {
    qDeleteAll(overlays);
}

void TDData0::setVal(int idx, double v, bool valid) {
    vals[idx] = v;
    valids[idx] = valid;
    takeStat(v);
}

void TDData0::copyRegionTo(TDData0*, QRect, bool) const {}
void TDData0::copyOverlaysTo(TDData0*) const {}
TDData0* TDData0::copy() const {
    return nullptr;
}
TDData0* TDData0::smoothedCopy(int, int) const {
    return nullptr;
}
QString TDData0::fileNameBase() const {
    return dataId;
}

void TDData0::displayRange(double& lo, double& hi) const {
    if (minWO0 == maxWO0) {
        lo = minW0;
        hi = maxW0;
    } else {
        lo = minWO0;
        hi = maxWO0;
    }
}

bool TDData0::save(QString) const {
    return false;
}
bool TDData0::load(QString) {
    return false;
}
bool TDData0::readHeader(TDDataHeader&, QString) {
    return false;
}
void TDData0::addOverlay(Overlay* o) {
    overlays.append(o);
}

void TDData0::setRegion(QRect rR) {
    region = rR;
    regionSet = true;
}

void TDData0::regionCleared() {
    regionSet = false;
}

TDData0* TDData0::newSameClass(int, int) const {
    return nullptr;
}
TDData0* TDData0::boxAverageX(int) const {
    return nullptr;
}
TDData0* TDData0::boxAverageY(int) const {
    return nullptr;
}

TDData::TDData(int w, int h, QObject* parent)
    : TDData0(w, h, parent), imgBuf(nullptr), img(nullptr) {}

TDData::~TDData() {
    delete img;
    delete[] imgBuf;
}

TDDataWL::TDDataWL(int w, int h, QObject* parent) : TDData(w, h, parent), level(0) {}
