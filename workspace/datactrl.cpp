// One row of the data list.
#include "workspace/datactrl.h"
#include "ui_datactrl.h"

#include "data/imgfile.h"
#include "data/overlay.h"
#include "data/robustrange.h"
#include "data/tddata.h"
#include "widgets/chcoord.h"
#include "widgets/colorbar.h"
#include "widgets/dispa.h"
#include "widgets/mousec.h"
#include "widgets/viewmath.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTabWidget>
#include <cmath>
#include <limits>

namespace {

// Style sheets of the Stat button; setFocused swaps them as the row gains or loses focus.
const char* const focusedStyle = "background-color: rgb(249, 240, 107);";
const char* const unfocusedStyle = "background-color: rgb(190, 190, 160);";

// Truncation toward zero, saturated so that far-off pointer positions stay defined.
int truncToInt(double v) {
    // NaN is the one value unequal to itself. It becomes -1, which the bounds test in mMovedWithin
    // rejects as outside the data.
    if (!(v == v)) return -1;
    // Converting a double beyond the int range is undefined in C++, so both ends are clamped
    // before the cast below.
    if (v >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(std::trunc(v));
}

} // namespace

// The display decides nothing about the data itself: it reports drawing, wheel, region and reset
// events as signals, and the slots here answer them from data_ and srcRect. srcRect is the part of
// the data in view; applySrcRect carries it to the display.
DataCtrl::DataCtrl(QWidget* parent) : QFrame(parent), ui(new Ui_DataCtrl), imgDisp(nullptr) {
    ui->setupUi(this);
    ui->Stat->setStyleSheet(QString::fromLatin1(unfocusedStyle));
    // the list places the display (a page of its tab window, or a window of its own when Show
    // is on): shown here it would open as a window first
    if (!ui->Show->isChecked()) imgDisp.hide();

    connect(ui->Show, &QCheckBox::toggled, this, &DataCtrl::showImg);
    connect(&imgDisp, &ImgDisp::drawImage1, this, &DataCtrl::draw);
    connect(imgDisp.cBar(), &ColorBar::cBarUpdated, this, &DataCtrl::cBarUpdated);
    // Both bar signals go to the same slot, so the image is also rebuilt for each cBarUpdating.
    connect(imgDisp.cBar(), &ColorBar::cBarUpdating, this, &DataCtrl::cBarUpdated);
    connect(&imgDisp, &ImgDisp::closing, this, &DataCtrl::closingImgDisp);
    connect(&imgDisp, &ImgDisp::mMovedWithin, this, &DataCtrl::mMovedWithin);
    connect(&imgDisp, &ImgDisp::wMoved, this, &DataCtrl::wMoved);
    connect(&imgDisp, &ImgDisp::newRegion, this, &DataCtrl::newRegion);
    connect(&imgDisp, &ImgDisp::regionCleared, this, &DataCtrl::regionCleared);
    connect(&imgDisp, &ImgDisp::scaleReset, this, &DataCtrl::scaleReset);
    connect(ui->Del, &QPushButton::clicked, this, &DataCtrl::deleteMe);
    connect(ui->Stat, &QPushButton::clicked, this, &DataCtrl::statBClicked);
    connect(&imgDisp, &ImgDisp::robustRangeRequested, this, &DataCtrl::robustRange);
    imgDisp.showRangeButtons(true);
}

void DataCtrl::robustRange() {
    if (!data_) return;
    double lo = 0, hi = 0;
    // The :: is needed because the member function of the same name hides the free one. When that
    // returns false, the bar keeps its limits.
    if (!::robustRange(data_->vals.constData(), data_->valids.constData(),
                       size_t(data_->vals.size()), 0.005, lo, hi))
        return;
    imgDisp.cBar()->setLimits(lo, hi);
}

DataCtrl::~DataCtrl() {
    // Queued signals may still carry the pointer: release it on the event loop.
    if (data_) data_->deleteLater();
    delete ui;
}

// Takes ownership of d and releases the previous data set, unless the same pointer is set again.
// Null only clears the name and repaints, since draw paints nothing without data. The bar's scale
// has to be in place before makeImage, which is given the bar.
void DataCtrl::setData(TDDataWL* d) {
    if (data_ && data_ != d) data_->deleteLater();
    data_ = d;
    if (!d) {
        ui->FName->clear();
        imgDisp.dispA()->update();
        return;
    }
    ui->FName->setText(d->dataId);
    imgDisp.setWindowTitle(d->dataId);

    imgDisp.imageSize = QSize(d->width, d->height);
    imgDisp.viewRect = QRectF(0, 0, d->width, d->height);
    imgDisp.chCoord->setDataRange(0, d->height, d->width, 0);

    ColorBar* cb = imgDisp.cBar();
    cb->labels = d->labels;
    double lo = 0, hi = 0;
    d->displayRange(lo, hi);
    cb->vMin = lo;
    cb->vMax = hi;
    // The bar announces its new scale; build the image once, below, rather than twice.
    buildingData_ = true;
    cb->paintCBar();
    buildingData_ = false;

    d->makeImage(cb);
    srcRect = QRectF(0, 0, d->width, d->height);
    applySrcRect();

    // Indents the row by 8 pixels per level, so level 2 gives 16; equal minimum and maximum fix
    // the width.
    const int pad = d->level * 8;
    ui->Padding->setMinimumWidth(pad);
    ui->Padding->setMaximumWidth(pad);

    for (const Overlay* o : std::as_const(d->overlays)) {
        if (o->kind == Overlay::Rects && o->rects) {
            for (int k = 0; k < o->rects->size(); ++k)
                imgDisp.addSavedRegion(k, o->rects->at(k));
        } else if (o->kind == Overlay::Rect && o->rect) {
            imgDisp.setCurrentRegion(*o->rect);
        }
    }
}

// The data set made here passes to the row, while img stays the caller's; Body::loadOne deletes it
// right afterwards.
void DataCtrl::setDataFromImage(ImgFile* img) {
    if (!img) return;
    setData(img->toData(false));
}

// The row keeps ownership of the returned pointer, which may be null; a caller that needs the data
// for longer takes a copy, as Body::execLcfA does. With withRegions the overlays are first brought
// in line with the display, so the call modifies the data set.
TDDataWL* DataCtrl::data(bool withRegions) {
    if (withRegions && data_) {
        // The display holds the row's regions (setData moved attached ones into it), so its state
        // replaces the region marks attached before: deleted or cleared regions must not linger
        // and reach derived data sets. Points (peaks) stay.
        for (qsizetype i = data_->overlays.size() - 1; i >= 0; --i) {
            // Going from the last overlay to the first keeps the indices still to be visited valid
            // after removeAt. The list holds plain pointers, so each removed overlay is deleted by
            // hand.
            Overlay* o = data_->overlays[i];
            if (o->kind == Overlay::Rect || o->kind == Overlay::Rects) {
                data_->overlays.removeAt(i);
                delete o;
            }
        }
        // Only state 2 is written to the data. State 1 is drawn on the display too, in another
        // colour, but is not carried over.
        if (imgDisp.regionState == 2) {
            auto* o = new Overlay(Overlay::Rect, QString());
            *o->rect = imgDisp.currentRegion();
            data_->addOverlay(o);
        }
        const int n = imgDisp.savedRegionCount();
        if (n > 0) {
            auto* o = new Overlay(Overlay::Rects, QString());
            for (int i = 0; i < n; ++i)
                o->rects->append(imgDisp.savedRegionAt(i));
            data_->addOverlay(o);
        }
    }
    return data_;
}

// The label's text is the only place the number is kept here; text that is no integer reads as 0.
int DataCtrl::number() const {
    return ui->No->text().toInt();
}

void DataCtrl::setNumber(int n) {
    ui->No->setText(QString::number(n));
}

QRadioButton* DataCtrl::singleSel1() const {
    return ui->SingleSel1;
}
QRadioButton* DataCtrl::singleSel2() const {
    return ui->SingleSel2;
}
QCheckBox* DataCtrl::multiSelA() const {
    return ui->MultiSelA;
}
QCheckBox* DataCtrl::multiSelB() const {
    return ui->MultiSelB;
}
bool DataCtrl::inA() const {
    return ui->MultiSelA->isChecked();
}
bool DataCtrl::inB() const {
    return ui->MultiSelB->isChecked();
}
bool DataCtrl::showsImg() const {
    return ui->Show->isChecked();
}

void DataCtrl::applySrcRect() {
    // The y ends go in reversed, the first corner taking the bottom edge of srcRect: a whole data
    // set of 100 x 50 gives (0, 50, 100, 0), the same order as in setData.
    imgDisp.chCoord->setDataRange(srcRect.x(), srcRect.y() + srcRect.height(),
                                  srcRect.x() + srcRect.width(), srcRect.y());
    imgDisp.dispA()->update();
}

// Later steps paint over earlier ones: image, current region, noticed lines, scale bar, saved
// regions, then points with their labels.
void DataCtrl::draw(QPainter* p) {
    if (!data_ || !data_->img) return;
    DispA* a = imgDisp.dispA();
    const ChCoord* cc = imgDisp.chCoord;
    ColorBar* cb = imgDisp.cBar();

    drawImageInView(p, *cc, QRectF(0, 0, a->width(), a->height()), *data_->img, srcRect);

    if (imgDisp.regionState != 0) {
        p->setPen(cb->markColor(imgDisp.regionState == 1 ? 0 : 1));
        p->drawRect(imgDisp.regionScreenRect());
    }

    // A negative value in either coordinate hides both lines.
    if (noticedX >= 0 && noticedY >= 0) {
        p->setPen(QColor(240, 255, 240));
        const int x = truncToInt(cc->toScreenX(noticedX));
        const int y = truncToInt(cc->toScreenY(noticedY));
        p->drawLine(QPointF(x, cc->screenY0), QPointF(x, cc->screenY1));
        p->drawLine(QPointF(cc->screenX0, y), QPointF(cc->screenX1, y));
    }

    if (data_->pixelSizeUm > 0) drawScaleBar(p, a->width(), a->height());

    // The pen has to be set after the scale bar, because drawScaleBar leaves it white.
    p->setPen(QColor(190, 190, 240));
    const int n = imgDisp.savedRegionCount();
    for (int i = 0; i < n; ++i) {
        const QRect r = imgDisp.savedRegionAt(i);
        const double l = cc->toScreenX(r.left()), t = cc->toScreenY(r.top());
        const double rr = cc->toScreenX(r.right()), b = cc->toScreenY(r.bottom());
        // The first corner is repeated as the fifth point, since a polyline does not close itself.
        const QPointF edge[5] = {{l, t}, {rr, t}, {rr, b}, {l, b}, {l, t}};
        p->drawPolyline(edge, 5);
    }

    const QFont font;
    for (const Overlay* o : std::as_const(data_->overlays)) {
        // Rect and Rects overlays are skipped: the display holds the regions, and they are drawn
        // from it above.
        if (o->kind != Overlay::Points || !o->points) continue;
        for (int i = 0; i < o->points->size(); ++i) {
            const QPointF pt = o->points->at(i);
            const int sx = truncToInt(cc->toScreenX(pt.x()));
            const int sy = truncToInt(cc->toScreenY(pt.y()));
            p->drawLine(sx - 2, sy - 2, sx + 2, sy + 2);
            p->drawLine(sx - 2, sy + 2, sx + 2, sy - 2);
            // The shortest form uses the fewest digits that read back as the same double, so 12.5
            // stays "12.5".
            const QString label =
                QStringLiteral("%1:(%2, %3)")
                    .arg(i)
                    .arg(QString::number(pt.x(), 'g', QLocale::FloatingPointShortest),
                         QString::number(pt.y(), 'g', QLocale::FloatingPointShortest));
            // The box ends at sy - 4 (20 up, 16 high), just above the cross, which reaches to sy -
            // 2.
            QRectF box(sx - 20, sy - 20, 400, 16);
            cb->drawText.drawFitted(p, box, font, Qt::AlignLeft | Qt::AlignVCenter, true, label,
                                    16);
        }
    }
}

void DataCtrl::cBarUpdated() {
    if (buildingData_ || !data_) return;
    data_->makeImage(imgDisp.cBar());
    imgDisp.dispA()->update();
}

void DataCtrl::closingImgDisp() {
    // Unchecking Show hides the display through showImg. If it was unchecked already, no toggled
    // signal comes and the hide below does the work.
    ui->Show->setChecked(false);
    imgDisp.hide();
    emit comeMeBackToTab();
}

void DataCtrl::drawScaleBar(QPainter* p, int w, int h) {
    const ChCoord* cc = imgDisp.chCoord;
    // Screen pixels per data pixel; the absolute value makes the axis direction irrelevant. The
    // negated test below also stops on NaN.
    const double screenPerPixel = std::abs(cc->toScreenX(1) - cc->toScreenX(0));
    if (!(screenPerPixel > 0)) return;
    // The bar may take up to a quarter of the width. With 0.5 µm pixels shown 2 screen pixels
    // wide, one screen pixel is 0.25 µm; a width of 600 allows 150 pixels or 37.5 µm, so the bar
    // is 20 µm, 80 pixels long.
    const ScaleBarLength bar = scaleBarFor(data_->pixelSizeUm / screenPerPixel, w / 4.0);
    // Also catches the zero length that scaleBarFor gives when it has no usable size.
    if (bar.pixels < 2) return;
    // bottom left, white on a dark edge so that it reads on any colours
    const QString label = scaleBarLabel(bar.um);
    const QFontMetrics fm(p->font());
    const int x = 10, y = h - 10, thick = 4;
    // The backing is as wide as the longer of bar and label, plus 4 pixels on each side.
    const QRectF box(x - 4, y - thick - fm.height() - 6,
                     std::max(bar.pixels, qreal(fm.horizontalAdvance(label))) + 8,
                     thick + fm.height() + 10);
    p->fillRect(box, QColor(0, 0, 0, 120));
    p->fillRect(QRectF(x, y - thick, bar.pixels, thick), Qt::white);
    p->setPen(Qt::white);
    p->drawText(QPointF(x, y - thick - 4), label);
}

void DataCtrl::mMovedWithin(double rx, double ry) {
    const int ix = truncToInt(rx);
    const int iy = truncToInt(ry);
    if (data_ && ix >= 0 && ix < data_->width && iy >= 0 && iy < data_->height) {
        // Values are stored row by row: at width 100, column 3 of row 2 is index 203. The test
        // below covers a value array shorter than width x height.
        const int idx = iy * data_->width + ix;
        if (idx < data_->vals.size())
            imgDisp.showPosVal(ix, iy, data_->vals[idx], data_->valids[idx], data_->pixelSizeUm);
    }
    // Sent for positions outside the data as well, so receivers have to check the range
    // themselves.
    emit pointAt(ix, iy);
    setFocused(true);
}

void DataCtrl::wMoved(int step) {
    const MouseC* m = imgDisp.mouseC;
    const ChCoord* cc = imgDisp.chCoord;
    // The data position under the pointer is taken before srcRect changes, because applySrcRect
    // alters the mapping used here.
    const double px = cc->toDataX(m->pos.x());
    const double py = cc->toDataY(m->pos.y());
    // Scaling both edges about the pointer keeps the same data point under it. With x from 0 to
    // 100 and the pointer at 25, a factor of 0.9 gives 2.5 to 92.5, and 25 is still a quarter of
    // the way across. One step each way leaves 0.99 of the range, not the exact start; scaleReset
    // restores the full view.
    const double f = step < 0 ? 1.1 : 0.9;
    const double x0 = (srcRect.x() - px) * f + px;
    const double y0 = (srcRect.y() - py) * f + py;
    const double x1 = (srcRect.x() + srcRect.width() - px) * f + px;
    const double y1 = (srcRect.y() + srcRect.height() - py) * f + py;
    srcRect = QRectF(x0, y0, x1 - x0, y1 - y0);
    applySrcRect();
}

void DataCtrl::newRegion(QRect rR) {
    if (data_) data_->setRegion(rR);
}

void DataCtrl::regionCleared() {
    if (data_) data_->regionCleared();
}

void DataCtrl::scaleReset() {
    if (data_)
        srcRect = QRectF(0, 0, data_->width, data_->height);
    else
        srcRect = QRectF(QPointF(0, 0), QSizeF(imgDisp.imageSize));
    applySrcRect();
}

void DataCtrl::showImg(bool f) {
    // The check box holds the state that showsImg reports, so a call from code changes it first
    // and lets the toggled signal do the work once.
    if (ui->Show->isChecked() != f) {
        ui->Show->setChecked(f); // re-enters through toggled
        return;
    }
    imgDisp.setVisible(f);
    // A page of the tab window is shown by bringing it to the front; showing it in place
    // would lay it over the page in front.
    if (f && imgDisp.parentWidget())
        if (auto* tab = qobject_cast<QTabWidget*>(imgDisp.parentWidget()->parentWidget()))
            if (tab->indexOf(&imgDisp) >= 0) tab->setCurrentWidget(&imgDisp);
}

void DataCtrl::noticedAt(int ix, int iy) {
    noticedX = ix;
    noticedY = iy;
    imgDisp.dispA()->update();
}

void DataCtrl::setFocused(bool f) {
    // mMovedWithin calls this on every pointer move; returning early keeps focused to one signal
    // per gain of focus.
    if (isFocused == f) return;
    isFocused = f;
    ui->Stat->setStyleSheet(QString::fromLatin1(f ? focusedStyle : unfocusedStyle));
    if (f) emit focused();
}
