// Copy panel.
#include "processing/copyctrl.h"

#include "app/notices.h"
#include "data/overlay.h"
#include "data/tddata.h"
#include "processing/copygeometry.h"
#include "ui_copyctrl.h"
#include "workspace/datactrl.h"
#include "workspace/datactrls.h"

namespace {

// The range is checked before the list is indexed; an index outside it, such as -1, gives null,
// which both copy modes report as a missing selection.
DataCtrl* rowAt(const DataCtrls* dcs, int i) {
    return i >= 0 && i < dcs->dcs.size() ? dcs->dcs[i] : nullptr;
}

// copyRegionTo for a rectangle that may reach outside the source: pixels outside stay invalid
// in the destination, name and region are taken over as the plain copy does.
void copyClipped(const TDData0& src, TDData0& dst, const QRect& r, bool shift) {
    const CopyPlan plan = planCopy(r, shift, src.width, src.height, dst.width, dst.height);
    // An unchanged rectangle lies inside both grids, so the plain copy can take it whole.
    if (plan.src == r) {
        src.copyRegionTo(&dst, r, shift);
        return;
    }
    // When r misses the grids altogether, plan.src is empty and neither loop runs; dst still gets
    // its name and region below.
    for (int iy = plan.src.top(); iy <= plan.src.bottom(); ++iy) {
        for (int ix = plan.src.left(); ix <= plan.src.right(); ++ix) {
            const int s = iy * src.width + ix;
            // With shift the offset is r's top left corner. For r starting at x = -2, source
            // column 0 lands in column 0 - (-2) = 2, so columns 0 and 1 of dst are not written.
            dst.setVal((iy - plan.offset.y()) * dst.width + ix - plan.offset.x(), src.vals[s],
                       src.valids[s]);
        }
    }
    dst.dataId = src.dataId;
    dst.region = src.regionSet ? src.region : QRect(0, 0, src.width, src.height);
    dst.regionSet = true;
}

// H is the fallback, so OrderH needs no test of its own.
SaveOrder checkedOrder(const Ui_CopyCtrl& ui) {
    if (ui.OrderV->isChecked()) return SaveOrder::V;
    if (ui.OrderHV->isChecked()) return SaveOrder::HFirst;
    if (ui.OrderVH->isChecked()) return SaveOrder::VFirst;
    return SaveOrder::H;
}

} // namespace

// Each group is exclusive on its own, so the order, the left-right and the top-bottom choice can
// be made independently.
CopyCtrl::CopyCtrl(QWidget* parent) : QFrame(parent), ui(new Ui_CopyCtrl) {
    ui->setupUi(this);
    modeGroup.addButton(ui->SimpleCopy);
    modeGroup.addButton(ui->AroundPeaks);
    orderGroup.addButton(ui->OrderH);
    orderGroup.addButton(ui->OrderV);
    orderGroup.addButton(ui->OrderHV);
    orderGroup.addButton(ui->OrderVH);
    lrGroup.addButton(ui->OrderLR);
    lrGroup.addButton(ui->OrderRL);
    tbGroup.addButton(ui->OrderTB);
    tbGroup.addButton(ui->OrderBT);
    connect(ui->ExecCopy, &QPushButton::clicked, this, &CopyCtrl::execCopy);
}

CopyCtrl::~CopyCtrl() {
    // Only the form object is freed here; the widgets it set up are children of this frame and go
    // with it.
    delete ui;
}

void CopyCtrl::show(bool f) {
    setVisible(f);
}

void CopyCtrl::missing(const QString& what) {
    Notices::post(tr("Copy: nothing copied; %1").arg(what), Notices::Warning);
}

void CopyCtrl::execCopy() {
    if (ui->AroundPeaks->isChecked())
        aroundPeaks();
    else if (ui->SimpleCopy->isChecked())
        simpleCopy();
}

void CopyCtrl::simpleCopy() {
    if (!dcs) return;
    DataCtrl* row = rowAt(dcs, dcs->selS1());
    if (!row) return missing(tr("select a row as S1"));
    const QRect r = row->imgDisp.currentRegion();
    // The corners are inclusive: equal corners mean a region of one pixel, which is accepted.
    if (r.right() < r.left() || r.bottom() < r.top())
        return missing(tr("draw a region on the display of S1"));
    TDDataWL* s = row->data(true);
    if (!s) return missing(tr("the S1 row holds no data"));

    const bool resize = ui->SimpleCopyResize->isChecked();
    // For a region (2,3)-(5,7), resizing gives a 4 x 5 grid with source pixel (2,3) at (0,0);
    // otherwise the grid keeps S1's size and the pixel stays at (2,3). The same flag goes to
    // copyClipped as shift, which keeps grid size and offset in step.
    auto* result = resize ? new TDDataWL(r.width(), r.height()) : new TDDataWL(s->width, s->height);
    copyClipped(*s, *result, r, resize);
    result->level = s->level + 1;
    // Set after the copy, because copyClipped writes the source's name into dataId.
    result->dataId = tr("%1: Cp(%2,%3)-(%4,%5)")
                         .arg(s->dataId, QString::number(r.left()), QString::number(r.top()),
                              QString::number(r.right()), QString::number(r.bottom()));
    emit copiedData(result);
}

// Treats S2's region as a stencil placed relative to the reference peak, and cuts S2 once per S1
// peak with the stencil moved by that peak's distance from the reference. All checks come before
// the first cut, so a refused run emits nothing.
void CopyCtrl::aroundPeaks() {
    if (!dcs) return;
    DataCtrl* row1 = rowAt(dcs, dcs->selS1());
    DataCtrl* row2 = rowAt(dcs, dcs->selS2());
    TDDataWL* d1 = row1 ? row1->data(true) : nullptr;
    TDDataWL* d2 = row2 ? row2->data(true) : nullptr;
    if (!d1 || !d2) {
        QStringList what;
        if (!d1) what.append(tr("select a row as S1"));
        if (!d2) what.append(tr("select a row as S2"));
        return missing(what.join(QStringLiteral("; ")));
    }

    QList<QPointF> peaks;
    // The points of all Points overlays form one list in overlay order, and the reference number
    // counts through it: with overlays of 3 and 2 points, 4 is the last point of the second.
    for (const Overlay* o : std::as_const(d1->overlays))
        if (o->kind == Overlay::Points && o->points) peaks += *o->points;
    const int ref = ui->ReferencePeak->value();
    if (ref >= peaks.size()) // no S2 copy either
        return missing(peaks.isEmpty()
                           ? tr("S1 carries no peaks; run Find Peaks on it")
                           : tr("the reference peak must be below the number of peaks of S1, %1")
                                 .arg(peaks.size()));

    const QRect whole(0, 0, d2->width, d2->height);
    const QRect reg = d2->regionSet ? d2->region : whole;
    if (reg.isEmpty()) // a click without a drag: nothing to cut
        return missing(tr("the region of S2 is empty; drag one on its display"));

    const QList<int> order =
        peakSaveOrder(peaks, checkedOrder(*ui), ui->OrderRL->isChecked(), ui->OrderBT->isChecked());
    // ref indexes the unsorted list, so the chosen save order does not change which peak is the
    // reference.
    const QPointF q = peaks[ref];
    QList<QRect> regions;
    for (int k = 0; k < order.size(); ++k) {
        const QPointF p = peaks[order[k]];
        // With reg.left() = 10, a peak at x = 25.5 and the reference at x = 20, the moved region
        // starts at 15.5, truncated to 15.
        const QRect moved = movedRegion(reg, p, q);
        auto* cut = new TDDataWL(reg.width(), reg.height());
        copyClipped(*d2, *cut, moved, true);
        cut->level = d2->level + 1;
        // k is the position in save order, not the peak's index on S1.
        cut->dataId = tr("%1:CpAPk[%2(%3,%4)]")
                          .arg(d2->dataId, QString::number(k), QString::number(p.x(), 'g', 6),
                               QString::number(p.y(), 'g', 6));
        // d2 is read again in the next round, so a directly connected receiver must leave it
        // alive.
        emit copiedData(cut);
        regions.append(moved);
    }

    if (ui->genS2CopyWRs_->isChecked()) {
        auto* c = new TDDataWL(d2->width, d2->height);
        // The unshifted whole copy keeps S2's coordinates, so the collected rectangles mark where
        // each cut was taken.
        d2->copyRegionTo(c, whole, false);
        c->level = d2->level + 1;
        c->dataId = tr("%1: CpAPk Regions").arg(d2->dataId);
        auto* o = new Overlay(Overlay::Rects, QString());
        *o->rects = regions;
        c->addOverlay(o);
        emit copiedData(c);
    }
}
