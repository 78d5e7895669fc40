/*
 * Turns a click on one of the panel's buttons into a filter run on the selected data. Each slot
 * reads its settings from the form, fetches the input through the data list and connects the
 * filter's signals to the panel's own before starting it, so results pass straight on to whoever
 * listens to the panel. The S1 filters share s1Input for the checks and the work region, while the
 * comparison gathers set A itself. Until setDcs supplies a list, the slots do nothing.
 */
#include "processing/filterctrl.h"

#include "app/notices.h"
#include "data/tddata.h"
#include "processing/adaptivethresholdf.h"
#include "processing/comparepeaksf.h"
#include "processing/findpeaksf.h"
#include "processing/matchingf.h"
#include "processing/movingavrf.h"
#include "ui_filterctrl.h"
#include "workspace/datactrl.h"
#include "workspace/datactrls.h"

QRect filterWorkRegion(int width, int height, int savedRegions, const QRect& firstSaved) {
    if (savedRegions > 0) return firstSaved;
    // Corners are inclusive, so a width of 640 ends at column 639. A saved region is returned as
    // it is, without clipping to the image.
    return QRect(QPoint(0, 0), QPoint(width - 1, height - 1));
}

FilterCtrl::FilterCtrl(QWidget* parent) : QFrame(parent), ui(new Ui_FilterCtrl) {
    ui->setupUi(this);
    matchingModeGroup.addButton(ui->MatchingCosTh);
    matchingModeGroup.addButton(ui->MatchingACosTh);
    pmExecGroup.addButton(ui->PMExec2);
    pmExecGroup.addButton(ui->PMExec5);
    findPeaksGroup.addButton(ui->FindPeaksMax);
    findPeaksGroup.addButton(ui->FindPeaksMin);
    connect(ui->AdaptiveThresholdExecB, &QPushButton::clicked, this,
            &FilterCtrl::execAdaptiveThresholdF);
    connect(ui->MovingAvrExecB, &QPushButton::clicked, this, &FilterCtrl::execMovingAvrF);
    connect(ui->MatchingExecB, &QPushButton::clicked, this, &FilterCtrl::execMatchingF);
    connect(ui->FindPeaksExecB, &QPushButton::clicked, this, &FilterCtrl::execFindPeaksF);
    connect(ui->ComparePeaksExecB, &QPushButton::clicked, this, &FilterCtrl::execComparePeaksF);
}

FilterCtrl::~FilterCtrl() {
    delete ui;
}

// s1 and region may be used only after a true return; on an early exit they can still be unset.
bool FilterCtrl::s1Input(TDDataWL*& s1, QRect& region, const QString& what) const {
    if (!dcs) return false;
    const int i = dcs->selS1();
    if (i < 0 || i >= dcs->dcs.size()) {
        Notices::post(tr("%1: nothing to work on; select a row as S1").arg(what), Notices::Warning);
        return false;
    }
    DataCtrl* dc = dcs->dcs.at(i);
    s1 = dc->data(true);
    if (!s1) {
        Notices::post(tr("%1: the S1 row holds no data").arg(what), Notices::Warning);
        return false;
    }
    // savedRegionAt(0) is evaluated even when no region is saved; filterWorkRegion then ignores
    // it.
    region = filterWorkRegion(s1->width, s1->height, dc->imgDisp.savedRegionCount(),
                              dc->imgDisp.savedRegionAt(0));
    return true;
}

// The filter emits its result inside exec; it is released when the slot returns.
template <class F> void FilterCtrl::runOnS1(F& f, const QString& what) {
    TDDataWL* d;
    QRect region;
    if (!s1Input(d, region, what)) return;
    // Must precede exec: the result is emitted during the call, and a later connection would miss
    // it.
    connect(&f, &Filter::newFilteredData, this, &FilterCtrl::newFilteredData);
    f.exec(d, region);
}

void FilterCtrl::execAdaptiveThresholdF() {
    AdaptiveThresholdF f(ui->ATWinS->hw(), ui->ATWinS->hh());
    runOnS1(f, ui->AdaptiveThresholdExecB->text());
}

void FilterCtrl::execMovingAvrF() {
    MovingAvrF f(ui->MAWinS->hw(), ui->MAWinS->hh());
    runOnS1(f, ui->MovingAvrExecB->text());
}

void FilterCtrl::execMatchingF() {
    TDDataWL* d;
    QRect region;
    if (!s1Input(d, region, ui->MatchingExecB->text())) return;
    // Two regions are in play: the data set's own region is the template, while the work region
    // from s1Input is where the search runs. Without the first there is nothing to match.
    if (!d->regionSet) {
        Notices::post(tr("%1: no template; draw a region on the display of S1")
                          .arg(ui->MatchingExecB->text()),
                      Notices::Warning);
        return;
    }
    const int mode = ui->MatchingCosTh->isChecked() ? 1 : ui->MatchingACosTh->isChecked() ? 2 : 0;
    // PMExec2 becomes 1 and leads to exec2, PMExec5 becomes 2 and leads to exec5. With neither
    // checked the slot returns before the filter is allocated.
    const int execution = ui->PMExec2->isChecked() ? 1 : ui->PMExec5->isChecked() ? 2 : 0;
    if (execution == 0) return;
    // A multi-thread run outlives this slot and releases itself when it is over.
    auto* f = new MatchingF(mode, execution, ui->PMThreads->value());
    connect(f, &Filter::newFilteredData, this, &FilterCtrl::newFilteredData);
    connect(f, &Filter::filteringLine, this, &FilterCtrl::filteringLine);
    connect(f, &Filter::filterProcTime, this, &FilterCtrl::filterProcTime);
    f->setAutoDelete(true);
    if (execution == 1)
        f->exec2(d, region);
    else
        f->exec5(d, region);
    if (!f->running()) f->deleteLater(); // nothing started (no region set)
}

// Text that is not a number counts as 0. A radius of 0 excludes no pixel, and a count of 0 still
// emits a result, with an empty peak overlay.
void FilterCtrl::execFindPeaksF() {
    bool ok = false;
    double r = ui->FindPeaksExclusionR->text().toDouble(&ok);
    if (!ok) r = 0;
    int n = ui->FindPeaksNum->text().toInt(&ok, 10);
    if (!ok) n = 0;
    FindPeaksF f(r, n, ui->FindPeaksMax->isChecked(), ui->FindPeaksShowOnImg->isChecked());
    runOnS1(f, ui->FindPeaksExecB->text());
}

void FilterCtrl::execComparePeaksF() {
    if (!dcs) return;
    QList<TDDataWL*> a;
    // Rows without data are dropped here, because ComparePeaksF::exec gives up on the whole list
    // if it contains a null. The first one kept sets the size of the result grid.
    for (int i : dcs->selectedA())
        if (i >= 0 && i < dcs->dcs.size())
            if (TDDataWL* d = dcs->dcs.at(i)->data(true)) a.append(d);
    // May stay null: S1 is needed only when the peaks are shown on the image, and exec checks for
    // that.
    TDDataWL* s1 = nullptr;
    const int i1 = dcs->selS1();
    if (i1 >= 0 && i1 < dcs->dcs.size()) s1 = dcs->dcs.at(i1)->data(true);
    if (a.isEmpty()) {
        Notices::post(
            tr("%1: nothing to compare; put rows into set A").arg(ui->ComparePeaksExecB->text()),
            Notices::Warning);
        return;
    }
    ComparePeaksF f(ui->ComparePeaksMax->isChecked(), ui->ComparePeaksShowOnImg->isChecked());
    connect(&f, &Filter::newFilteredData, this, &FilterCtrl::newFilteredData);
    f.exec(a, s1);
}
