// One picture window: drawing surface, colour bar and a tool row for regions and zoom.
#include "workspace/imgdisp.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QToolButton>

#include "ui_imgdisp.h"
#include "widgets/chcoord.h"
#include "widgets/colorbar.h"
#include "widgets/onscreen.h"
#include "widgets/viewmath.h"

// Read once by the constructor, so a change reaches the windows made afterwards and leaves open
// ones as they are.
bool ImgDisp::defaultGrayScale = false;

void ImgDisp::setDefaultGrayScale(bool f) {
    defaultGrayScale = f;
}
bool ImgDisp::defaultGrayScaleOn() {
    return defaultGrayScale;
}

ImgDisp::ImgDisp(QWidget* parent) : QFrame(parent), ui(new Ui_ImgDisp) {
    ui->setupUi(this);
    ui->AdditionalLayoutFrame->hide();
    mouseC = ui->ImgDispA->mouseC();
    chCoord = ui->ImgDispA->chCoord();
    // The display pans and zooms its mapping itself.
    chCoord->setMouseC(nullptr);
    // The arguments run x0, y0, x1, y1, with y0 the bottom edge; y0 = 1 and y1 = 0 put the smaller
    // row above. resetScale and zoom keep this order.
    chCoord->setDataRange(0, 1, 1, 0); // row 0 at the top

    connect(ui->ImgDispA, &DispA::drawImage1, this, &ImgDisp::drawImage1);
    connect(ui->ImgDispA, &DispA::drawImage2, this, &ImgDisp::drawImage2);
    connect(mouseC, &MouseC::mMoved, this, &ImgDisp::mMoved);
    connect(mouseC, &MouseC::mPressed, this, &ImgDisp::mPressed);
    connect(mouseC, &MouseC::mReleased, this, &ImgDisp::mReleased);
    // Slots run in the order they were connected: zoom changes the mapping first, so listeners of
    // the wMoved signal already find the new range.
    connect(mouseC, &MouseC::wMoved, this, &ImgDisp::zoom);
    connect(mouseC, &MouseC::wMoved, this, &ImgDisp::wMoved);
    connect(ui->SetARegion, &QPushButton::clicked, this, &ImgDisp::setARegion);
    connect(ui->DelARegion, &QPushButton::clicked, this, &ImgDisp::delARegion);
    // Here the signal comes first: listeners of scaleReset run while the mapping still holds the
    // old range, and resetScale follows them.
    connect(ui->ScaleReset, &QPushButton::clicked, this, &ImgDisp::scaleReset);
    connect(ui->ScaleReset, &QPushButton::clicked, this, &ImgDisp::resetScale);

    // The toggled signal comes only on a change, so the box and the bar's format are both set by
    // hand here, before the connection is made.
    ui->GrayScale->setChecked(defaultGrayScale);
    ui->CBar->format = defaultGrayScale ? QImage::Format_Grayscale8 : QImage::Format_RGB888;
    ui->CBar->paintCBar();
    connect(ui->GrayScale, &QCheckBox::toggled, this, &ImgDisp::setCBarGrayScale);

    chCoord->keepAspect = ui->SquarePixels->isChecked();
    showRangeButtons(false);
    connect(ui->SquarePixels, &QCheckBox::toggled, this, &ImgDisp::setSquarePixels);
    connect(ui->FullRange, &QToolButton::clicked, this,
            [this] { ui->CBar->setLimits(ui->CBar->vMin, ui->CBar->vMax); });
    connect(ui->RobustRange, &QToolButton::clicked, this, &ImgDisp::robustRangeRequested);
}

// The owner's wish is kept apart from what is visible: asked for in mode 1, the buttons stay
// hidden, and setDisplayMode(0) brings them up later.
void ImgDisp::showRangeButtons(bool f) {
    rangeButtons_ = f;
    ui->FullRange->setVisible(f && mode_ == 0);
    ui->RobustRange->setVisible(f && mode_ == 0);
}

// The check box holds the state. If it is off and f is true, setChecked comes back here through
// the signal with both equal; that inner call sets keepAspect and repaints, and the outer one just
// returns.
void ImgDisp::setSquarePixels(bool f) {
    if (ui->SquarePixels->isChecked() != f) {
        ui->SquarePixels->setChecked(f); // re-enters through toggled
        return;
    }
    chCoord->keepAspect = f;
    ui->ImgDispA->update();
}

void ImgDisp::showEvent(QShowEvent* e) {
    QFrame::showEvent(e);
    // As a page or in a layout the display is sized by its parent, so only a top-level window is
    // fitted.
    if (isWindow()) fitOnScreen(this);
}

ImgDisp::~ImgDisp() {
    delete ui;
}

DispA* ImgDisp::dispA() const {
    return ui->ImgDispA;
}
ColorBar* ImgDisp::cBar() const {
    return ui->CBar;
}
QComboBox* ImgDisp::regions() const {
    return ui->Regions;
}
QLabel* ImgDisp::posLabel() const {
    return ui->Pos;
}
QLabel* ImgDisp::regionLabel() const {
    return ui->Region;
}

// Modes outside 0 to 2 are ignored. Mode 0 has every tool, mode 1 drops the colour bar and its
// controls, and mode 2 drops the regions as well.
void ImgDisp::setDisplayMode(int mode) {
    if (mode < 0 || mode > 2) return;
    ui->GrayScale->setVisible(mode == 0);
    ui->Regions->setVisible(mode < 2);
    ui->SetARegion->setVisible(mode < 2);
    ui->DelARegion->setVisible(mode < 2);
    ui->CBar->setVisible(mode == 0);
    mode_ = mode;
    // Must follow the assignment of mode_, which showRangeButtons reads.
    showRangeButtons(rangeButtons_);
    // A plot of one value against another has no pixels to keep square.
    ui->SquarePixels->setVisible(mode < 2);
    if (mode == 2) setSquarePixels(false);
}

QRect ImgDisp::currentRegion() const {
    return regionOfCorners(cornerA, cornerB);
}

// Corners are edges in data coordinates, while QRect::right() is the last pixel inside, hence the
// + 1: left 2 and width 3 give right() = 4 and a corner at 5. newRegion is emitted on every call,
// so a listener that calls this unconditionally would loop.
void ImgDisp::setCurrentRegion(const QRect& r) {
    cornerA = QPointF(r.left(), r.top());
    cornerB = QPointF(r.right() + 1, r.bottom() + 1);
    regionState = 2;
    emit newRegion(r);
}

// Worked out from the present mapping on each call; a result kept across a zoom or resize no
// longer fits the picture.
QRect ImgDisp::regionScreenRect() const {
    const double ax = chCoord->toScreenX(cornerA.x()), ay = chCoord->toScreenY(cornerA.y());
    const double bx = chCoord->toScreenX(cornerB.x()), by = chCoord->toScreenY(cornerB.y());
    return regionOfCorners(QPointF(ax, ay), QPointF(bx, by));
}

// The text shows inclusive corners: QRect(2, 3, 4, 5) reads (2,3)-(5,7). The rectangle itself goes
// in as item data, which savedRegionAt reads back, so the text may change freely.
void ImgDisp::addSavedRegion(int index, const QRect& r) {
    const QString text =
        QStringLiteral("(%1,%2)-(%3,%4)").arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom());
    ui->Regions->insertItem(index, text, r);
    // insertItem clamps the index into the list; select where the entry landed.
    ui->Regions->setCurrentIndex(qBound(0, index, ui->Regions->count() - 1));
}

// An index outside the list gives a null rectangle.
QRect ImgDisp::savedRegionAt(int i) const {
    return ui->Regions->itemData(i).toRect();
}

int ImgDisp::savedRegionCount() const {
    return ui->Regions->count();
}

void ImgDisp::showAdditional(bool f) {
    ui->AdditionalLayoutFrame->setVisible(f);
}

// ix is the column and iy the row; the grid layout takes the row first.
void ImgDisp::addAdditionalWidget(QWidget* w, int ix, int iy) {
    ui->AdditionalLayout->addWidget(w, iy, ix);
}

// An invalid value shows as "--". Pixel (10, 4) at 0.5 µm adds (5.25, 2.25 µm); from 1 µm per
// pixel upwards one decimal is shown.
void ImgDisp::showPosVal(int ix, int iy, double val, bool valid, double pixelUm) {
    QString text = QStringLiteral("%1 (%2, %3)")
                       .arg(valid ? QString::number(val, 'g', 6) : QStringLiteral("--"))
                       .arg(ix)
                       .arg(iy);
    // the pixel's centre
    if (pixelUm > 0)
        text += QStringLiteral(" (%1, %2 µm)")
                    .arg((ix + 0.5) * pixelUm, 0, 'f', pixelUm < 1 ? 2 : 1)
                    .arg((iy + 0.5) * pixelUm, 0, 'f', pixelUm < 1 ? 2 : 1);
    ui->Pos->setText(text);
}

// viewRect repeats the mapping's range with its origin at the top left, so the two must change
// together, here and in zoom.
void ImgDisp::resetScale() {
    viewRect = QRectF(0, 0, imageSize.width(), imageSize.height());
    chCoord->setDataRange(0, imageSize.height(), imageSize.width(), 0);
}

void ImgDisp::closeEvent(QCloseEvent* e) {
    emit closing();
    e->accept();
}

void ImgDisp::updateRegionLabel() {
    if (regionState == 0) {
        ui->Region->clear();
        return;
    }
    const QRect r = currentRegion();
    ui->Region->setText(QStringLiteral("(%1, %2)-(%3, %4)")
                            .arg(r.left())
                            .arg(r.top())
                            .arg(r.right())
                            .arg(r.bottom()));
}

// Both corners start at the pressed point, and mMoved then drags cornerB. A plain right click only
// resets the state; the corners stay, so readers must check regionState. mPressedWithin goes out
// for any button or modifier, after the state has changed.
void ImgDisp::mPressed() {
    const QPointF p(chCoord->toDataX(mouseC->pos.x()), chCoord->toDataY(mouseC->pos.y()));
    const bool plain = noShiftCtrlAlt(mouseC->pressModifiers);
    if (mouseC->pressButton == Qt::LeftButton && plain) {
        regionState = 1;
        cornerA = cornerB = p;
        updateRegionLabel();
    } else if (mouseC->pressButton == Qt::RightButton && plain) {
        regionState = 0;
        updateRegionLabel();
        emit regionCleared();
    }
    emit mPressedWithin(p.x(), p.y());
}

void ImgDisp::mMoved() {
    const QPointF p(chCoord->toDataX(mouseC->pos.x()), chCoord->toDataY(mouseC->pos.y()));
    // The modifiers are those of the press, so a key pressed during the drag does not stop it.
    if (mouseC->pressed && mouseC->pressButton == Qt::LeftButton &&
        noShiftCtrlAlt(mouseC->pressModifiers)) {
        cornerB = p;
        updateRegionLabel();
    }
    emit mMovedWithin(p.x(), p.y());
}

void ImgDisp::mReleased() {
    const QPointF p(chCoord->toDataX(mouseC->pos.x()), chCoord->toDataY(mouseC->pos.y()));
    if (mouseC->releaseButton == Qt::LeftButton && noShiftCtrlAlt(mouseC->releaseModifiers)) {
        // State and corner are final before newRegion goes out, so listeners can read them from
        // the window. The label comes last and so shows corners that a listener has changed.
        regionState = 2;
        cornerB = p;
        emit newRegion(currentRegion());
        updateRegionLabel();
    }
    emit mReleasedWithin(p.x(), p.y());
}

void ImgDisp::setCBarGrayScale(bool f) {
    ui->CBar->format = f ? QImage::Format_Grayscale8 : QImage::Format_RGB888;
    ui->CBar->paintCBar();
}

void ImgDisp::setARegion() {
    // A region still being drawn (1) or cleared (0) is not saved. Index 0 puts the newest on top.
    if (regionState == 2) addSavedRegion(0, currentRegion());
}

void ImgDisp::delARegion() {
    QComboBox* box = ui->Regions;
    const int i = box->currentIndex();
    // An empty list has current index -1, and nothing is removed.
    if (i >= 0 && i < box->count()) box->removeItem(i);
    if (box->currentIndex() >= box->count()) box->setCurrentIndex(box->count() - 1);
}

void ImgDisp::clearRegions() {
    ui->Region->clear();
}

void ImgDisp::zoom(int step) {
    const double f = imgDispWheelFactor(step);
    // The pointer's data position has to be read before setDataRange changes the mapping it comes
    // from. Both axes use the same factor.
    const double px = chCoord->toDataX(mouseC->pos.x());
    const double py = chCoord->toDataY(mouseC->pos.y());
    const double x0 = zoomAbout(chCoord->dataX0, px, f), x1 = zoomAbout(chCoord->dataX1, px, f);
    const double y0 = zoomAbout(chCoord->dataY0, py, f), y1 = zoomAbout(chCoord->dataY1, py, f);
    chCoord->setDataRange(x0, y0, x1, y1);
    // y1 is the top edge and y0 the bottom, so the height is y0 - y1: the range 0, 100, 200, 0
    // gives the rectangle (0, 0, 200, 100).
    viewRect = QRectF(x0, y1, x1 - x0, y0 - y1);
    ui->ImgDispA->update();
}
