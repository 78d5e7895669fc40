// Linear mapping between data coordinates and widget pixels, with mouse pan and zoom.
#include "widgets/chcoord.h"

#include <algorithm>

#include "widgets/mousec.h"
#include "widgets/viewmath.h"

ChCoord::ChCoord(QObject* parent) : QObject(parent) {}

void ChCoord::setScreenArea(double x0, double y0, double x1, double y1) {
    screenX0 = x0;
    screenY0 = y0;
    screenX1 = x1;
    screenY1 = y1;
}

void ChCoord::setDataRange(double x0, double y0, double x1, double y1) {
    dataX0 = x0;
    dataY0 = y0;
    dataX1 = x1;
    dataY1 = y1;
}

// A zero extent gives an infinite or NaN result; owners keep both extents non-zero.
double ChCoord::toScreenX(double x) const {
    return screenX0 + (x - dataX0) * (screenX1 - screenX0) / (dataX1 - dataX0);
}
double ChCoord::toScreenY(double y) const {
    return screenY0 + (y - dataY0) * (screenY1 - screenY0) / (dataY1 - dataY0);
}
double ChCoord::toDataX(double sx) const {
    return dataX0 + (sx - screenX0) * (dataX1 - dataX0) / (screenX1 - screenX0);
}
double ChCoord::toDataY(double sy) const {
    return dataY0 + (sy - screenY0) * (dataY1 - dataY0) / (screenY1 - screenY0);
}

void ChCoord::setMouseC(MouseC* m) {
    if (mouseC && connected) {
        disconnect(mouseC, &MouseC::mMoved, this, &ChCoord::mMoved);
        disconnect(mouseC, &MouseC::mPressed, this, &ChCoord::mPressed);
        disconnect(mouseC, &MouseC::mReleased, this, &ChCoord::mReleased);
        disconnect(mouseC, &MouseC::mDClicked, this, &ChCoord::mDClicked);
        disconnect(mouseC, &MouseC::wMoved, this, &ChCoord::wheelMoved);
        connected = false;
    }
    if (!m) return;
    mouseC = m;
    connect(m, &MouseC::mMoved, this, &ChCoord::mMoved);
    connect(m, &MouseC::mPressed, this, &ChCoord::mPressed);
    connect(m, &MouseC::mReleased, this, &ChCoord::mReleased);
    connect(m, &MouseC::mDClicked, this, &ChCoord::mDClicked);
    connect(m, &MouseC::wMoved, this, &ChCoord::wheelMoved);
    connected = true;
}

void ChCoord::clearScale() {
    setDataRange(0, 0, 0, 0);
}

void ChCoord::mMoved() {
    if (!mouseC) return;
    const MouseC& m = *mouseC;
    emit nowPos(toDataX(m.pos.x()), toDataY(m.pos.y()));
    if (!m.pressed || m.pressCode() != panCode) return;
    const double dx = toDataX(m.prevPos.x()) - toDataX(m.pos.x());
    const double dy = toDataY(m.prevPos.y()) - toDataY(m.pos.y());
    dataX0 += dx;
    dataX1 += dx;
    dataY0 += dy;
    dataY1 += dy;
    emit updated();
}

void ChCoord::mPressed() {
    if (mouseC) emit updated();
}

void ChCoord::mReleased() {
    if (!mouseC) return;
    const MouseC& m = *mouseC;
    if (m.pressButton == Qt::RightButton && noShiftCtrlAlt(m.pressModifiers)) {
        const double left = std::min(m.pressPos.x(), m.releasePos.x());
        const double right = std::max(m.pressPos.x(), m.releasePos.x());
        const double top = std::min(m.pressPos.y(), m.releasePos.y());
        const double bottom = std::max(m.pressPos.y(), m.releasePos.y());
        setDataRange(toDataX(left), toDataY(bottom), toDataX(right), toDataY(top));
    }
    emit updated();
}

void ChCoord::mDClicked() {
    if (mouseC) emit updated();
}

void ChCoord::wheelMoved(int step) {
    if (!mouseC || !wheelZoom) return;
    const double f = chCoordWheelFactor(step);
    const double sx = mouseC->pos.x(), sy = mouseC->pos.y();
    bool zx, zy;
    wheelAxes(sx, sy, screenX0, screenY0, screenX1, screenY1, &zx, &zy);
    if (zx) {
        const double p = toDataX(sx);
        dataX0 = zoomAbout(dataX0, p, f);
        dataX1 = zoomAbout(dataX1, p, f);
    }
    if (zy) {
        const double p = toDataY(sy);
        dataY0 = zoomAbout(dataY0, p, f);
        dataY1 = zoomAbout(dataY1, p, f);
    }
    emit updated();
}
