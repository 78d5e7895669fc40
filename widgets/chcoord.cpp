// Linear mapping between data coordinates and widget pixels, with mouse pan and zoom.
#include "widgets/chcoord.h"

#include <algorithm>

#include <QImage>
#include <QPainter>
#include <QRectF>

#include "widgets/mousec.h"
#include "widgets/viewmath.h"

ChCoord::ChCoord(QObject* parent) : QObject(parent) {}

void ChCoord::setScreenArea(double x0, double y0, double x1, double y1) {
    screenX0 = x0;
    screenY0 = y0;
    screenX1 = x1;
    screenY1 = y1;
}

// Stores the range only and emits nothing, so a caller that wants a repaint has to ask for it.
void ChCoord::setDataRange(double x0, double y0, double x1, double y1) {
    dataX0 = x0;
    dataY0 = y0;
    dataX1 = x1;
    dataY1 = y1;
}

void ChCoord::shownRange(double& x0, double& y0, double& x1, double& y1) const {
    x0 = dataX0;
    y0 = dataY0;
    x1 = dataX1;
    y1 = dataY1;
    // Works on the caller's copies: the stored data range keeps what was set, so switching
    // keepAspect off brings it back unchanged.
    if (keepAspect) squarePixelRange(screenX0, screenY0, screenX1, screenY1, x0, y0, x1, y1);
}

// A zero extent gives an infinite or NaN result; owners keep both extents non-zero.
double ChCoord::toScreenX(double x) const {
    // With screen 0..200 and data 10..20, x = 15 gives 0 + 5 * 200 / 10 = 100. Nothing is clamped,
    // so values outside the range land outside the screen area.
    double x0, y0, x1, y1;
    shownRange(x0, y0, x1, y1);
    return screenX0 + (x - x0) * (screenX1 - screenX0) / (x1 - x0);
}
double ChCoord::toScreenY(double y) const {
    double x0, y0, x1, y1;
    shownRange(x0, y0, x1, y1);
    return screenY0 + (y - y0) * (screenY1 - screenY0) / (y1 - y0);
}
// Inverse of toScreenX over the same shown range: with screen 0..200 and data 10..20, pixel 100
// gives 10 + 100 * 10 / 200 = 15. Here it is the screen extent that must not be zero.
double ChCoord::toDataX(double sx) const {
    double x0, y0, x1, y1;
    shownRange(x0, y0, x1, y1);
    return x0 + (sx - screenX0) * (x1 - x0) / (screenX1 - screenX0);
}
double ChCoord::toDataY(double sy) const {
    double x0, y0, x1, y1;
    shownRange(x0, y0, x1, y1);
    return y0 + (sy - screenY0) * (y1 - y0) / (screenY1 - screenY0);
}

void drawImageInView(QPainter* p, const ChCoord& cc, const QRectF& target, const QImage& img,
                     const QRectF& src) {
    if (!cc.keepAspect || src.isEmpty()) {
        p->drawImage(target, img, src);
        return;
    }
    // The shown range, as a rectangle of data (y down), mapped linearly onto target.
    double x0, y0, x1, y1;
    cc.shownRange(x0, y0, x1, y1);
    // normalized() makes width and height positive whichever way the data range runs, as the
    // scales and the intersection below need.
    const QRectF shown = QRectF(QPointF(x0, y1), QPointF(x1, y0)).normalized();
    const QRectF part = shown.intersected(QRectF(img.rect()));
    // Also catches a shown range without width or height, whose intersection is empty, so the
    // divisions below never see a zero extent.
    if (part.isEmpty()) return;
    const double sx = target.width() / shown.width(), sy = target.height() / shown.height();
    // Example in x: shown -50..150, an image 100 wide and a target 400 wide at 0 give sx = 2, so
    // the image is drawn from (0 + 50) * 2 = 100 with width 200, and the margins stay unpainted.
    const QRectF to(target.x() + (part.x() - shown.x()) * sx,
                    target.y() + (part.y() - shown.y()) * sy, part.width() * sx,
                    part.height() * sy);
    p->drawImage(to, img, part);
}

// The old record is disconnected before the new one is connected, so attaching the same record
// twice does not run the slots twice per event. It must still exist at that point, because
// disconnect is given its pointer.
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

// Leaves both data extents at zero, so a real range has to be set before the conversions are used
// again.
void ChCoord::clearScale() {
    setDataRange(0, 0, 0, 0);
}

// Reports the data position on each move, and pans while the button and modifiers of panCode are
// held. The shift is previous minus current position, which keeps the data under the pointer: with
// data 0..10 on pixels 0..100, a move from 40 to 50 gives dx = 4 - 5 = -1, the range becomes
// -1..9, and the value 4 now lies at pixel 50.
void ChCoord::mMoved() {
    if (!mouseC) return;
    const MouseC& m = *mouseC;
    emit nowPos(toDataX(m.pos.x()), toDataY(m.pos.y()));
    if (!m.pressed || m.pressCode() != panCode) return;
    // Both shifts are taken before the range changes, as the conversions read that range.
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
    // A drag with the plain right button picks the new range. Its corners are sorted, so the
    // direction of the drag does not matter, and y runs from the lower edge to the upper one.
    if (m.pressButton == Qt::RightButton && noShiftCtrlAlt(m.pressModifiers)) {
        const double left = std::min(m.pressPos.x(), m.releasePos.x());
        const double right = std::max(m.pressPos.x(), m.releasePos.x());
        const double top = std::min(m.pressPos.y(), m.releasePos.y());
        const double bottom = std::max(m.pressPos.y(), m.releasePos.y());
        // The four conversions are arguments, so they are all done with the old range before
        // setDataRange overwrites it.
        setDataRange(toDataX(left), toDataY(bottom), toDataX(right), toDataY(top));
    }
    emit updated();
}

void ChCoord::mDClicked() {
    if (mouseC) emit updated();
}

// Zooms the axes that wheelAxes picks for the pointer position, one or both, by the factor for
// this step. With wheelZoom off the wheel is ignored and no signal is sent.
void ChCoord::wheelMoved(int step) {
    if (!mouseC || !wheelZoom) return;
    const double f = chCoordWheelFactor(step);
    const double sx = mouseC->pos.x(), sy = mouseC->pos.y();
    bool zx, zy;
    wheelAxes(sx, sy, screenX0, screenY0, screenX1, screenY1, &zx, &zy);
    if (zx) {
        // The data value under the pointer is read before either end moves; read in between, it
        // would come from a half-changed range and the two ends would be scaled about different
        // points.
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
