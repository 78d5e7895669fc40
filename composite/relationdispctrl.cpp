/*
 * Turns the value grids of two channel rows into a scatter image, one flag per pixel and a kernel
 * histogram image, and paints them under an outline of the current selection. Presses and moves on
 * imgDisp set the radii, angle and square; each counted move calls makeMap, which rebuilds map and
 * flags together unless their inputs are unchanged. The histogram does not depend on the selection
 * and follows its own flag, histDirty. Ending a drag emits composite, and selectionMask lends out
 * the flags of the last makeMap.
 */
#include "composite/relationdispctrl.h"

#include "composite/compositeitem.h"
#include "composite/kernelhist.h"
#include "data/tddata.h"
#include "ui_relationdispctrl.h"
#include "widgets/dispa.h"
#include "widgets/mousec.h"
#include "widgets/viewmath.h"

#include <QPainter>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace {

// The lower end of the display range is dropped because both plot axes start at 0.
double axisMax(const TDDataWL* d) {
    double lo = 0.0, hi = 0.0;
    d->displayRange(lo, hi);
    return hi;
}

} // namespace

RelationDispCtrl::RelationDispCtrl(QWidget* parent)
    : QFrame(parent), ui(new Ui_RelationDispCtrl), hist(size_t(kHistSize) * kHistSize, 0.0) {
    ui->setupUi(this);
    imgDisp.setDisplayMode(2);
    modeGroup.addButton(ui->selNoRegion_);
    modeGroup.addButton(ui->selSector_);
    modeGroup.addButton(ui->selRegion_);
    modeGroup.setExclusive(true);

    connect(&imgDisp, &ImgDisp::drawImage1, this, &RelationDispCtrl::draw);
    connect(&imgDisp, &ImgDisp::mMovedWithin, this, &RelationDispCtrl::mMovedWithin);
    connect(&imgDisp, &ImgDisp::mPressedWithin, this, &RelationDispCtrl::mPressedWithin);
    connect(&imgDisp, &ImgDisp::mReleasedWithin, this, &RelationDispCtrl::mReleasedWithin);
    connect(&imgDisp, &ImgDisp::scaleReset, this, &RelationDispCtrl::dispScaleReset);
    connect(ui->sectorWDeg_, &QLineEdit::editingFinished, this, &RelationDispCtrl::setSectHw);
    // toggled fires when a button goes off as well as on, so picking selNoRegion_ clears the mode
    // flags through these two slots and needs none of its own.
    connect(ui->selSector_, &QRadioButton::toggled, this, &RelationDispCtrl::setIsSectorMode);
    connect(ui->selRegion_, &QRadioButton::toggled, this, &RelationDispCtrl::setIsRegionMode);
    connect(&options, &RelationDispCtrlOptions::reDrawHistg, this,
            &RelationDispCtrl::reMakeHistMap);
    connect(ui->show_, &QPushButton::clicked, &imgDisp, &QWidget::show);
    connect(ui->options_, &QPushButton::clicked, &options, &QWidget::show);

    // The connections report only later edits, so the form's starting values are read once here.
    setSectHw();
    isSectorMode = ui->selSector_->isChecked();
    isRegionMode = ui->selRegion_->isChecked();
}

RelationDispCtrl::~RelationDispCtrl() {
    delete ui;
}

void RelationDispCtrl::setItems(CompositeItem* first, CompositeItem* second) {
    // Old connections go first: otherwise a replaced item would keep retitling this panel, and an
    // item set again would call setNewData twice per signal. Either argument may be null.
    for (CompositeItem* old : {item1.data(), item2.data()})
        if (old) disconnect(old, &CompositeItem::newData, this, &RelationDispCtrl::setNewData);
    item1 = first;
    item2 = second;
    // Both flags wait for the next makeMap that finds data, which then rebuilds map and histogram
    // for the new pair.
    histDirty = true;
    scaleResetPending = true;
    for (CompositeItem* it : {first, second})
        if (it) connect(it, &CompositeItem::newData, this, &RelationDispCtrl::setNewData);
}

void RelationDispCtrl::setPairName(const QString& name) {
    ui->show_->setText(tr("Show %1").arg(name));
    imgDisp.setWindowTitle(tr("Relation %1").arg(name));
}

void RelationDispCtrl::setCompDisp(ImgDisp* d) {
    compDisp = d;
}

bool RelationDispCtrl::relationInput(RelationInput& in) const {
    if (!item1 || !item2) return false;
    const TDDataWL* d1 = item1->data;
    const TDDataWL* d2 = item2->data;
    if (!d1 || !d2) return false;
    // The pointers are borrowed from the data sets, so the result must be used before those
    // change.
    in.v1 = d1->vals.constData();
    in.w1 = d1->width;
    in.h1 = d1->height;
    in.v2 = d2->vals.constData();
    in.w2 = d2->width;
    in.h2 = d2->height;
    in.x1 = axisMax(d1);
    in.y2 = axisMax(d2);
    in.min1 = item1->rangeMin;
    in.min2 = item2->rangeMin;
    // a grid whose value list is shorter than its size is never read
    return in.valid() && d1->vals.size() >= qsizetype(in.w1) * in.h1 &&
           d2->vals.size() >= qsizetype(in.w2) * in.h2;
}

RelationSelection RelationDispCtrl::selection() const {
    RelationSelection s;
    s.sectorMode = isSectorMode;
    s.squareMode = isRegionMode;
    s.rIn = rIn;
    s.rOut = rOut;
    s.theta0 = theta0;
    s.sectHw = sectHw;
    s.square = square;
    return s;
}

// Tests the live selection fields, not selMask, so after a mode or width change it can differ from
// selectionMask until the next makeMap. Pixels outside either grid are not selected: with widths 4
// and 3, ix = 3 gives false.
bool RelationDispCtrl::isSelected(int ix, int iy) const {
    RelationInput in;
    if (!relationInput(in)) return false;
    if (ix < 0 || iy < 0 || ix >= std::min(in.w1, in.w2) || iy >= std::min(in.h1, in.h2))
        return false;
    const double s = in.v1[size_t(iy) * in.w1 + ix];
    const double t = in.v2[size_t(iy) * in.w2 + ix];
    return selection().isSelected(s, t, plotCoord(s, kMapSize, in.x1),
                                  plotCoord(t, kMapSize, in.y2), in.min1, in.min2);
}

SelectionMask RelationDispCtrl::selectionMask(uint32_t color) const {
    SelectionMask m;
    m.color = color;
    if (!selMask.empty()) {
        // The flags are lent, not copied: the pointer holds until a later makeMap clears or
        // resizes selMask.
        m.flags = selMask.data();
        m.width = maskW;
        m.height = maskH;
    }
    return m;
}

void RelationDispCtrl::setSectHw() {
    // The field holds the full opening angle in degrees: 30 gives 30 / 180 * pi * 0.5 = 0.262 rad
    // to each side. Text that does not parse gives 0, an empty sector. Only the display is
    // repainted here; the flags follow at the next makeMap.
    sectHw = ui->sectorWDeg_->text().toDouble() / 180.0 * M_PI * 0.5;
    imgDisp.dispA()->update();
}

void RelationDispCtrl::setIsSectorMode() {
    isSectorMode = ui->selSector_->isChecked();
    imgDisp.dispA()->update();
}

void RelationDispCtrl::setIsRegionMode() {
    isRegionMode = ui->selRegion_->isChecked();
    imgDisp.dispA()->update();
}

void RelationDispCtrl::dispScaleReset() {
    // Makes makeMap skip its reuse path; without data the flag stays set until a later call has
    // some.
    scaleResetPending = true;
    makeMap();
}

bool RelationDispCtrl::gestureCounts() const {
    const MouseC* m = imgDisp.mouseC;
    return m->pressButton == Qt::LeftButton && noShiftCtrlAlt(m->pressModifiers);
}

void RelationDispCtrl::mPressedWithin(double rx, double ry) {
    if (!gestureCounts()) return;
    // The sector is centred on the plot origin, so the press fixes the inner radius: (300, 400)
    // gives 500.
    rIn = std::sqrt(rx * rx + ry * ry);
}

void RelationDispCtrl::mMovedWithin(double rx, double ry) {
    // The readout follows the pointer with or without a drag; mapFrame turns map units into data
    // values with the range set by makeMap.
    imgDisp.showPosVal(truncToInt(mapFrame.toDataX(rx)), truncToInt(mapFrame.toDataY(ry)), 0.0,
                       false);
    if (!imgDisp.mouseC->pressed || !gestureCounts()) return;
    dragging = true;
    dragged = true;
    outerX = rx;
    outerY = ry;
    // The pointer sets the sector's axis and outer radius. Pressed at (300, 400) and dragged to
    // (600, 800), rIn = 500, rOut = 1000 and theta0 = 0.927. Dragging back inside the press radius
    // makes rOut <= rIn, an empty sector.
    theta0 = std::atan2(ry, rx);
    rOut = std::sqrt(rx * rx + ry * ry);
    square = imgDisp.currentRegion();
    makeMap();
}

void RelationDispCtrl::mReleasedWithin(double, double) {
    // A press without a counted move leaves dragging false, so a plain click does not emit
    // composite.
    if (!dragging) return;
    dragging = false;
    emit composite();
}

void RelationDispCtrl::setNewData() {
    const QString a = item1 ? item1->id() : QString();
    const QString b = item2 ? item2->id() : QString();
    const QString title = tr("Relation [%1]-[%2]").arg(a, b);
    imgDisp.setWindowTitle(title);
    options.setWindowTitle(title);
}

// Equality means the stored picture is kept, so each new input of the map or flags must be
// compared here too. The generations tell data apart when pointers and sizes match. A NaN is
// unequal to itself and so forces a rebuild.
bool RelationDispCtrl::MapInputs::operator==(const MapInputs& o) const {
    const RelationInput& a = in;
    const RelationInput& b = o.in;
    return a.v1 == b.v1 && a.v2 == b.v2 && a.w1 == b.w1 && a.h1 == b.h1 && a.w2 == b.w2 &&
           a.h2 == b.h2 && a.x1 == b.x1 && a.y2 == b.y2 && a.min1 == b.min1 && a.min2 == b.min2 &&
           sel.sectorMode == o.sel.sectorMode && sel.squareMode == o.sel.squareMode &&
           sel.rIn == o.sel.rIn && sel.rOut == o.sel.rOut && sel.theta0 == o.sel.theta0 &&
           sel.sectHw == o.sel.sectHw && sel.square == o.sel.square && gen1 == o.gen1 &&
           gen2 == o.gen2 && region == o.region && regionOn == o.regionOn;
}

void RelationDispCtrl::makeMap() {
    RelationInput in;
    if (!relationInput(in)) {
        // nothing to select in: the composite must not paint an old selection
        selMask.clear();
        maskW = maskH = 0;
        // selMask is now empty, so the reuse path must not be taken when the same inputs return.
        mapBuilt = false;
        return;
    }
    MapInputs now;
    now.in = in;
    now.sel = selection();
    now.gen1 = item1->dataGeneration;
    now.gen2 = item2->dataGeneration;
    now.regionOn = compDisp && compDisp->regionState != 0;
    // With no region on, now.region keeps its default, so a change of the unused region does not
    // cause a rebuild.
    if (now.regionOn) now.region = compDisp->currentRegion();
    // The composite rebuilds every plot on each trigger; an unchanged plot is kept as it is.
    if (mapBuilt && !scaleResetPending && now == mapBuiltFrom) {
        makeHistMap();
        imgDisp.dispA()->update();
        return;
    }
    // A new image has undefined pixels; scatterMap clears them before it draws.
    if (mapImg.width() != kMapSize || mapImg.height() != kMapSize)
        mapImg = QImage(kMapSize, kMapSize, QImage::Format_ARGB32_Premultiplied);
    mapFrame.setScreenArea(0, 0, kMapSize, kMapSize);
    mapFrame.setDataRange(0, 0, in.x1, in.y2);
    if (scaleResetPending) {
        imgDisp.viewRect = QRectF(0, 0, kMapSize, kMapSize);
        imgDisp.imageSize = QSize(kMapSize, kMapSize);
        imgDisp.chCoord->setDataRange(0, kMapSize, kMapSize, 0);
        scaleResetPending = false;
    }
    selMask.resize(size_t(in.w1) * in.h1);
    maskW = in.w1;
    maskH = in.h1;
    auto* px = reinterpret_cast<uint32_t*>(mapImg.bits());
    // Rows are addressed in pixels, not bytes: 4000 bytes per line / 4 gives 1000.
    const int stride = int(mapImg.bytesPerLine() / 4);
    // scatterMap clears the map, so the region circles must come after it; being opaque, they
    // cover the points.
    scatterMap(in, now.sel, px, stride, selMask.data());
    if (now.regionOn) markRegionPoints(in, now.region, px, stride);
    mapBuiltFrom = now;
    mapBuilt = true;
    makeHistMap();
    imgDisp.dispA()->update();
}

void RelationDispCtrl::makeHistMap() {
    RelationInput in;
    // Without data histDirty stays set, so the histogram is built by the first call that has some.
    if (!relationInput(in) || !histDirty) return;
    histDirty = false;
    // The option fields are read only here, so an edit has no effect until histDirty is set again.
    const int w = options.kernelHw();
    const double b = options.boundaryValue();
    const double r = options.colorMaxRange();
    histFrame.setScreenArea(0, 0, kHistSize, kHistSize);
    histFrame.setDataRange(0, 0, in.x1, in.y2);
    kernelHistogram(in, w, b, hist.data());
    if (histImg.width() != kHistSize || histImg.height() != kHistSize)
        histImg = QImage(kHistSize, kHistSize, QImage::Format_ARGB32);
    histColors(hist.data(), r, reinterpret_cast<uint32_t*>(histImg.bits()),
               int(histImg.bytesPerLine() / 4));
}

void RelationDispCtrl::reMakeHistMap() {
    histDirty = true;
    makeHistMap();
    imgDisp.dispA()->update();
}

void RelationDispCtrl::draw(QPainter* p) {
    const ChCoord* cc = imgDisp.chCoord;
    // Both screen ends are inclusive: 0 to 499 gives 500 pixels.
    const QRectF target(0, 0, int(std::abs(cc->screenX1 - cc->screenX0) + 1),
                        int(std::abs(cc->screenY1 - cc->screenY0) + 1));
    const QRectF& v = imgDisp.viewRect;
    if (!histImg.isNull()) // bins are 5 map units
        p->drawImage(target, histImg,
                     QRectF(v.x() * 0.2, v.y() * 0.2, v.width() * 0.2, v.height() * 0.2));
    // Drawn second because the histogram is opaque; the map is transparent where it has no points.
    if (!mapImg.isNull()) p->drawImage(target, mapImg, v);
    if (!dragged) return; // no drag yet: the outline has no position
    p->setPen(QColor(255, 220, 0));
    auto at = [cc](double x, double y) {
        return QPoint(truncToInt(cc->toScreenX(x)), truncToInt(cc->toScreenY(y)));
    };
    if (isSectorMode) {
        p->drawLine(at(0, 0), at(outerX, outerY));
        // A zero outer radius would divide by zero below.
        if (!(rOut > 0.0)) return;
        // The point at radius rIn on the axis: outer (600, 800), rIn = 500 and rOut = 1000 give
        // (300, 400).
        const double qx = outerX * rIn / rOut, qy = outerY * rIn / rOut;
        // Rotating the inner and outer points by plus and minus sectHw gives the two straight
        // edges; the arcs are not drawn.
        for (double a : {sectHw, -sectHw}) {
            const double c = std::cos(a), s = std::sin(a);
            p->drawLine(at(c * qx - s * qy, s * qx + c * qy),
                        at(c * outerX - s * outerY, s * outerX + c * outerY));
        }
    } else if (isRegionMode) {
        // Four separate lines need no normalised rectangle, so a square whose left lies beyond its
        // right is outlined too.
        const QPoint lb = at(square.left(), square.bottom());
        const QPoint rb = at(square.right(), square.bottom());
        const QPoint rt = at(square.right(), square.top());
        const QPoint lt = at(square.left(), square.top());
        p->drawLine(lb, rb);
        p->drawLine(rb, rt);
        p->drawLine(rt, lt);
        p->drawLine(lt, lb);
    }
}
