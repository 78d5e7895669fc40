/*
 * Builds an RGB picture from up to three data sets and keeps it, its display and the relation
 * panels in step. The Set button runs dCSelsChanged, which loads the rows of set A into the items
 * and ends in composite(); edits of a range, a colour or the background, and requests from the
 * relation panels, enter at composite() directly. That method renders compImg at data resolution
 * and asks for a repaint, and compDraw then paints the part of compImg that srcRect selects.
 * srcRect and dataSize have to agree with the display's own mapping, so a new picture size goes
 * through resetView.
 */
#include "composite/compositectrl.h"

#include "app/config.h"
#include "app/notices.h"
#include "composite/channelmap.h"
#include "composite/relationdispctrl.h"
#include "composite/scattermap.h"
#include "data/tddata.h"
#include "ui_compositectrl.h"
#include "widgets/chcoord.h"
#include "widgets/dispa.h"
#include "widgets/onscreen.h"
#include "workspace/datactrl.h"
#include "workspace/datactrls.h"
#include "workspace/filedialog.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <vector>

namespace {

// Each highlight is the mix of its pair's colours: yellow for red and green, magenta for red and
// blue, cyan for green and blue.
constexpr uint32_t kYellow = 0xffffff00u;
constexpr uint32_t kMagenta = 0xffff00ffu;
constexpr uint32_t kCyan = 0xff00ffffu;

// The display range of a channel, with a grid of zeros (no non-zero value ever stored) shown
// as 0 .. 0 rather than the unset pair 1e300 .. -1e300, which would paint it mid-level.
void channelRange(const TDDataWL* d, double& lo, double& hi) {
    d->displayRange(lo, hi);
    // With both limits equal, composite() yields 0 for this channel, so a grid of zeros adds no
    // colour.
    if (d->minWO0 > d->maxWO0) {
        lo = d->minW0;
        hi = d->maxW0;
    }
}

} // namespace

CompositeCtrl::CompositeCtrl(QWidget* parent) : QFrame(parent), ui(new Ui_CompositeCtrl) {
    ui->setupUi(this);
    bgGroup.addButton(ui->BGW);
    bgGroup.addButton(ui->BGG);
    bgGroup.addButton(ui->BGB);
    bgGroup.setExclusive(true);
    // Checked before the toggled signals are connected below, so no composite is attempted during
    // construction.
    ui->BGB->setChecked(true);

    imgDisp.setWindowTitle(tr("Composite"));

    // The items must exist before the relation panels are set up, which take them by index.
    for (int k = 0; k < nItems; ++k) {
        auto* it = new CompositeItem(k, this);
        ui->CILayout->addWidget(it, k, 0);
        items.append(it);
        connect(it, &CompositeItem::updated, this, &CompositeCtrl::composite);
        connect(it, &CompositeItem::rgbChanged, this, &CompositeCtrl::rgbChanged);
    }
    // A panel is tied to two rows by their index, not to the colours these rows have at the
    // moment.
    const struct {
        RelationDispCtrl* panel;
        int a, b;
        QString name;
    } pairs[] = {{ui->rgCtrl_, 0, 1, tr("RG")},
                 {ui->rbCtrl_, 0, 2, tr("RB")},
                 {ui->gbCtrl_, 1, 2, tr("GB")}};
    for (const auto& p : pairs) {
        p.panel->setItems(items[p.a], items[p.b]);
        p.panel->setPairName(p.name);
        p.panel->setCompDisp(&imgDisp);
        connect(p.panel, &RelationDispCtrl::composite, this, &CompositeCtrl::composite);
    }

    _FileDialog::defaultDir = dataRoot;
    saveDialog = new _FileDialog(tr("Save"), this);
    saveDialog->setAcceptMode(QFileDialog::AcceptSave);
    saveDialog->setFileMode(QFileDialog::AnyFile);
    saveDialog->setNameFilters(
        {QStringLiteral("Img File (*.png *.jpg)"), QStringLiteral("Any (* *.*)")});

    // a switch toggles two buttons: rebuild once, for the one turned on
    for (QRadioButton* b : {ui->BGW, ui->BGG, ui->BGB})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on) composite();
        });
    connect(ui->Set, &QPushButton::clicked, this, &CompositeCtrl::dCSelsChanged);
    connect(ui->ShowCompImg, &QPushButton::clicked, &imgDisp, &QWidget::show);
    connect(ui->SaveImg, &QPushButton::clicked, saveDialog, &QWidget::show);
    connect(saveDialog, &QFileDialog::fileSelected, this, &CompositeCtrl::saveCompositeImg);
    connect(&imgDisp, &ImgDisp::drawImage1, this, &CompositeCtrl::compDraw);
    connect(&imgDisp, &ImgDisp::mMovedWithin, this, &CompositeCtrl::mMovedWithinComp);
    connect(&imgDisp, &ImgDisp::newRegion, this, &CompositeCtrl::newRegionInComp);
    connect(&imgDisp, &ImgDisp::wMoved, this, &CompositeCtrl::compWMoved);
    connect(&imgDisp, &ImgDisp::scaleReset, this, &CompositeCtrl::compScaleReset);
}

CompositeCtrl::~CompositeCtrl() {
    for (CompositeItem* it : std::as_const(items))
        it->deleteLater();
    delete ui;
}

RelationDispCtrl* CompositeCtrl::rgCtrl() const {
    return ui->rgCtrl_;
}
RelationDispCtrl* CompositeCtrl::rbCtrl() const {
    return ui->rbCtrl_;
}
RelationDispCtrl* CompositeCtrl::gbCtrl() const {
    return ui->gbCtrl_;
}

// Only stores the list; nothing is loaded until Set is pressed. The QPointer turns null if the
// list is destroyed, and dCSelsChanged then does nothing.
void CompositeCtrl::setDcs(DataCtrls* d) {
    dcs = d;
}

void CompositeCtrl::show(bool f) {
    setVisible(f);
}

void CompositeCtrl::dCSelsChanged() {
    if (!dcs) return;
    const QList<int> sel = dcs->selectedA();
    if (sel.isEmpty())
        Notices::post(tr("Composite: set A is empty; its first three rows make the channels"),
                      Notices::Warning);
    // With five rows in set A the first three are used; with two, the third item is emptied by the
    // loop further down.
    const int n = std::min<int>(nItems, std::min<int>(items.size(), sel.size()));
    for (int k = 0; k < n; ++k) {
        CompositeItem* it = items[k];
        DataCtrl* row = dcs->dcs.value(sel[k]);
        TDDataWL* d = row ? row->data(true) : nullptr;
        if (!d) { // a row without a data set leaves the channel empty
            it->active = false;
            it->setId(QString());
            continue;
        }
        it->active = true;
        // Must come before the check of rangeResetPending, which setId raises when the label
        // changes. Pressing Set again with the same rows therefore keeps a range typed by the
        // user, while another row or title brings in the range of the data.
        it->setId(QStringLiteral("%1: %2").arg(row->number()).arg(row->imgDisp.windowTitle()));
        it->setData(d);
        emit it->newData();
        double lo = 0.0, hi = 0.0;
        channelRange(d, lo, hi);
        // The limits of the data are shown on every Set, even when the display range is kept.
        it->setValMax(hi);
        it->setValMin(lo);
        if (it->rangeResetPending) {
            it->setRangeMax(hi);
            it->setRangeMin(lo);
            it->rangeResetPending = false;
        }
        // The first channel sets the view, so Set also undoes a zoom. If that row has no data, the
        // size check in composite() takes over.
        if (k == 0) resetView(d->width, d->height);
    }
    // Items without a row in set A are switched off, or they would go on showing the channel of an
    // earlier selection.
    for (int k = n; k < items.size(); ++k) {
        items[k]->active = false;
        items[k]->setId(QString());
    }
    composite();
}

void CompositeCtrl::resetView(int w, int h) {
    // dataSize keeps the size as given, while the display gets at least 1 x 1 so that its view is
    // never empty: 0 x 0 data gives a 1 x 1 view.
    dataSize = QSize(w, h);
    srcRect = QRectF(0, 0, w, h);
    imgDisp.imageSize = QSize(std::max(1, w), std::max(1, h));
    imgDisp.viewRect = QRectF(0, 0, imgDisp.imageSize.width(), imgDisp.imageSize.height());
    applySrcRect();
}

void CompositeCtrl::applySrcRect() {
    // The lower edge goes in before the upper one, because picture rows count downwards: a 100 x
    // 50 picture passes 0, 50, 100, 0.
    imgDisp.chCoord->setDataRange(srcRect.x(), srcRect.y() + srcRect.height(),
                                  srcRect.x() + srcRect.width(), srcRect.y());
    imgDisp.dispA()->update();
}

void CompositeCtrl::compWMoved(int) {
    // the display has zoomed its mapping about the pointer: the picture follows it
    const QRectF& v = imgDisp.viewRect;
    srcRect = v;
    imgDisp.dispA()->update();
}

void CompositeCtrl::compScaleReset() {
    // Takes the whole picture again from dataSize. Like compWMoved it leaves chCoord alone, as the
    // signal comes from the display that owns the mapping.
    srcRect = QRectF(QPointF(0, 0), QSizeF(dataSize));
    imgDisp.dispA()->update();
}

void CompositeCtrl::makeMaps() {
    for (RelationDispCtrl* p : {ui->rgCtrl_, ui->rbCtrl_, ui->gbCtrl_})
        p->makeMap();
}

void CompositeCtrl::composite() {
    if (items.isEmpty()) return;
    std::vector<ChannelSource> src;
    const TDDataWL* first = nullptr;
    for (const CompositeItem* it : std::as_const(items)) {
        const TDDataWL* d = it->data;
        if (!it->active || !d) continue;
        // compositeRgb32 reads width * height values without a check, so a set that holds fewer is
        // left out. The cast keeps the product from overflowing int.
        if (d->vals.size() < qsizetype(d->width) * d->height) continue;
        // The first usable row fixes the picture size. If it is 100 x 80 and the next is 120 x 60,
        // columns 100 to 119 of the second are dropped and rows 60 to 79 get nothing from it.
        if (!first) first = d;
        src.push_back(
            {d->vals.constData(), d->width, d->height, it->rangeMin, it->rangeMax, it->rgbSelect});
    }
    if (!first || first->width < 1 || first->height < 1) return;

    // White stands for the remaining button of the exclusive group.
    uint32_t bg = 0xffffffffu;
    if (ui->BGG->isChecked()) bg = 0xffc0c0c0u;
    if (ui->BGB->isChecked()) bg = 0xff000000u;

    // The panels make their maps before they are asked for their masks.
    makeMaps();
    // The order sets the priority: a pixel selected in both the RG and the GB panel is painted
    // yellow.
    const SelectionMask masks[3] = {ui->rgCtrl_->selectionMask(kYellow),
                                    ui->rbCtrl_->selectionMask(kMagenta),
                                    ui->gbCtrl_->selectionMask(kCyan)};
    compImg = QImage(first->width, first->height, QImage::Format_RGB32);
    // The stride is passed in pixels, hence bytesPerLine / 4 for the 32-bit format.
    compositeRgb32(src.data(), int(src.size()), masks, 3, bg,
                   reinterpret_cast<uint32_t*>(compImg.bits()), compImg.width(), compImg.height(),
                   int(compImg.bytesPerLine() / 4));
    // Only a change of size resets the view; an edit of a range or colour keeps the zoom.
    if (compImg.size() != dataSize) resetView(compImg.width(), compImg.height());
    imgDisp.dispA()->update();
}

// Keeps the three colours distinct by a swap. With rows on 0, 1, 2, choosing 2 in the first row
// sends (2, 0), and the third row is set to 0. That setRgb emits rgbChanged again and re-enters
// this slot, where no other row holds 0 any more, so the recursion ends there.
void CompositeCtrl::rgbChanged(int rgbSelect, int oRgbSelect) {
    auto* from = qobject_cast<CompositeItem*>(sender());
    for (CompositeItem* it : std::as_const(items))
        if (it != from && it->rgbSelect == rgbSelect) it->setRgb(oRgbSelect);
    composite();
}

void CompositeCtrl::compDraw(QPainter* p) {
    const ChCoord* cc = imgDisp.chCoord;
    // Both end coordinates belong to the plot, hence the + 1: from 0 to 399 makes 400 pixels.
    const QRectF target(0, 0, int(std::abs(cc->screenX1 - cc->screenX0) + 1),
                        int(std::abs(cc->screenY1 - cc->screenY0) + 1));
    if (!compImg.isNull()) drawImageInView(p, *cc, target, compImg, srcRect);
    if (imgDisp.regionState != 0) {
        p->setPen(QColor(255, 200, 0));
        p->drawRect(imgDisp.regionScreenRect());
    }
}

// A region drawn in the composite only renews the relation maps; compImg stays as it is.
void CompositeCtrl::newRegionInComp() {
    makeMaps();
}

void CompositeCtrl::mMovedWithinComp(double rx, double ry) {
    imgDisp.showPosVal(truncToInt(rx), truncToInt(ry), 0.0, false);
}

// Writes compImg, so the file has the whole picture with its highlights at data resolution,
// without the zoom or the region outline, which exist only in compDraw.
void CompositeCtrl::saveCompositeImg(QString fname) {
    if (compImg.width() < 1 || compImg.height() < 1) {
        Notices::post(tr("Composite: nothing to save; press Set with rows in set A first"),
                      Notices::Warning);
        return;
    }
    const QString shown = QDir::toNativeSeparators(fname);
    if (compImg.save(fname)) { // format from the suffix
        Notices::post(tr("Saved %1").arg(shown));
        return;
    }
    // The image writer gives no reason; the file system may.
    QString reason = reasonWriteFails(fname);
    if (reason.isEmpty())
        reason = tr("no picture format for the suffix \"%1\"").arg(QFileInfo(fname).suffix());
    Notices::post(tr("Cannot save %1: %2").arg(shown, reason), Notices::Error);
}
