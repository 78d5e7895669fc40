// The data list.
#include "workspace/datactrls.h"
#include "ui_datactrls.h"

#include "data/tddata.h"
#include "widgets/onscreen.h"
#include "workspace/datactrl.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>

#include <algorithm>
#include <utility>

namespace {

// Rows Del keeps for undo; older ones are released.
constexpr int kUndoDepth = 8;

} // namespace

// The image window has no parent widget, so it is a separate top-level window. Its currentChanged
// arrives at aTabRised, which ties the page in front to its row.
DataCtrls::DataCtrls(QWidget* parent) : QFrame(parent), ui(new Ui_DataCtrls), imgBase(nullptr) {
    ui->setupUi(this);
    imgBase.show();
    fitOnScreen(&imgBase);
    s1Group.setExclusive(true);
    s2Group.setExclusive(true);
    connect(&s1Group, &QButtonGroup::buttonToggled, this, &DataCtrls::singleSels1Changed);
    connect(&s2Group, &QButtonGroup::buttonToggled, this, &DataCtrls::singleSels2Changed);
    connect(&imgBase, &ImgBase::currentChanged, this, &DataCtrls::aTabRised);
}

// The order matters because each display is a member of its row: first out of the tab window, then
// the rows, then the parking is emptied.
DataCtrls::~DataCtrls() {
    // The pages leave the tab window before the rows go, the last one first: with the first
    // page in front no removal changes the current page, and with the window hidden none lays
    // out the remaining tabs, so each removal is O(1) instead of O(tabs).
    imgBase.hide();
    QTabWidget* tab = imgBase.tabWidget();
    // Without blocked signals each removal that changes the current page would run aTabRised on
    // rows about to be destroyed.
    tab->blockSignals(true);
    tab->setCurrentIndex(0);
    // Deleting a row also destroys its display; the QPointer then turns null and the later loop
    // skips it.
    QList<QPointer<QWidget>> pages;
    for (int i = tab->count() - 1; i >= 0; --i) {
        pages.append(tab->widget(i));
        tab->removeTab(i);
    }
    // Rows go, and with them their displays; rows already released but not yet destroyed are
    // among the children.
    const QList<DataCtrl*> rows = findChildren<DataCtrl*>(Qt::FindDirectChildrenOnly);
    // A listed row that is not a direct child of this frame is missed by findChildren, so it is
    // deleted here; the test keeps the others from being deleted twice.
    for (DataCtrl* dc : dcs)
        if (!rows.contains(dc)) delete dc;
    dcs.clear();
    qDeleteAll(rows);
    // Pages that belong to rows owned elsewhere must not be deleted with the tab window, nor
    // their displays with the parking.
    for (const QPointer<QWidget>& w : std::as_const(pages))
        if (w) w->setParent(nullptr);
    for (QWidget* w : parking_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->setParent(nullptr);
    delete ui;
}

QGridLayout* DataCtrls::imgListBase() const {
    return ui->ImgListBase;
}

// rowCount counts additions and does not drop when a row is removed, so numbers and grid rows are
// not handed out again. After three rows with the second deleted, the next one gets grid row 3 and
// number 4, at list index 2.
int DataCtrls::addDc(DataCtrl* dc, bool withPage) {
    const int old = rowCount;
    ui->ImgListBase->addWidget(dc, old, 0);
    dc->setNumber(rowCount + 1);
    // The row must be in dcs before its page is added, since bringing the page to the front makes
    // aTabRised look it up there.
    dcs.append(dc);

    connect(dc, &DataCtrl::focused, this, &DataCtrls::aCtrlFocused);
    connect(dc, &DataCtrl::pointAt, this, &DataCtrls::noticedAt);
    connect(dc, &DataCtrl::deleteMe, this, &DataCtrls::deleteAnDc);
    connect(dc, &DataCtrl::comeMeBackToTab, this, &DataCtrls::comeBackADcToTab);
    connect(dc, &DataCtrl::statBClicked, this, &DataCtrls::attentionADc);

    s1Group.addButton(dc->singleSel1());
    s2Group.addButton(dc->singleSel2());
    connect(dc->multiSelA(), &QCheckBox::toggled, this, &DataCtrls::multiSelsChanged);
    connect(dc->multiSelB(), &QCheckBox::toggled, this, &DataCtrls::multiSelsChanged);
    // toggled also fires for setChecked, clicked only for a click. Range selection hangs on
    // clicked, so the boxes that setRange switches do not start ranges of their own.
    connect(dc->multiSelA(), &QCheckBox::clicked, this,
            [this, dc](bool on) { multiSelClicked(dc, true, on); });
    connect(dc->multiSelB(), &QCheckBox::clicked, this,
            [this, dc](bool on) { multiSelClicked(dc, false, on); });
    for (QCheckBox* box : {dc->multiSelA(), dc->multiSelB()}) {
        box->installEventFilter(this);
        box->setContextMenuPolicy(Qt::CustomContextMenu);
        const bool isA = box == dc->multiSelA();
        connect(box, &QWidget::customContextMenuRequested, this,
                [this, dc, isA, box](const QPoint& at) {
                    multiSelMenu(dc, isA, box->mapToGlobal(at));
                });
    }

    if (inTab_ && withPage) {
        imgBase.holdUpdates();
        addPage(dc);
    } else if (inTab_) {
        // The parking becomes the parent only to mark the display as waiting; addPages recognises
        // it by this parent.
        dc->imgDisp.setParent(&parking_);
    } else if (dc->showsImg()) {
        dc->imgDisp.show(); // a window of its own
    }
    rowCount += 1;
    return old;
}

// The colon is tried first: "Fe: Cu stack 8979.5 eV" gives "Cu stack 8979.5 eV", while "Cu stack
// 8979.5 eV" gives "8979.5 eV". A name that ends in ": " has nothing after it and falls through to
// the energy test.
QString rowShortName(const QString& dataId) {
    const qsizetype colon = dataId.lastIndexOf(QLatin1String(": "));
    if (colon >= 0 && colon + 2 < dataId.size()) return dataId.mid(colon + 2);
    static const QRegularExpression energy(QStringLiteral(" ([-+0-9.eE]+ eV)$"));
    const QRegularExpressionMatch m = energy.match(dataId);
    return m.hasMatch() ? m.captured(1) : dataId;
}

// Treating the page in front as just raised applies the new title at once; it also focuses that
// page's row again.
void DataCtrls::setTitleBase(const QString& base) {
    titleBase_ = base;
    aTabRised(imgBase.tabWidget()->currentWidget());
}

void DataCtrls::addPage(DataCtrl* dc) {
    QTabWidget* tab = imgBase.tabWidget();
    insertPage(dc, tab->count());
    tab->setCurrentWidget(&dc->imgDisp);
}

int DataCtrls::insertPage(DataCtrl* dc, int at) {
    QTabWidget* tab = imgBase.tabWidget();
    const TDDataWL* d = dc->data(false);
    at = tab->insertTab(at, &dc->imgDisp,
                        d ? rowShortName(d->dataId) : QString::number(dc->number()));
    if (d) tab->setTabToolTip(at, QStringLiteral("%1: %2").arg(dc->number()).arg(d->dataId));
    return at;
}

// `at` is the place after the last page met. With rows 1 and 4 in tabs and 2 and 3 parked, row 1
// sets it to 1, rows 2 and 3 go in at 1 and 2, and row 4 is then found at 3. A display in a window
// of its own is neither paged nor parked, so it is passed over.
void DataCtrls::addPages() {
    QTabWidget* tab = imgBase.tabWidget();
    DataCtrl* last = nullptr;
    int at = 0;
    for (DataCtrl* dc : std::as_const(dcs)) {
        const int page = tab->indexOf(&dc->imgDisp);
        if (page >= 0) {
            at = page + 1;
        } else if (dc->imgDisp.parentWidget() == &parking_) {
            if (!last) imgBase.holdUpdates();
            at = insertPage(dc, at) + 1;
            last = dc;
        }
    }
    if (last) tab->setCurrentWidget(&last->imgDisp);
}

// The click's own modifiers: the box emits clicked while its release is being delivered.
bool DataCtrls::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease)
        clickWithShift = static_cast<QMouseEvent*>(e)->modifiers() & Qt::ShiftModifier;
    return QFrame::eventFilter(o, e);
}

// The last click is remembered by row number, not index, so it still finds its row after others
// are removed. If that row itself is gone, a shift click acts as a plain one. Otherwise the new
// state of the clicked box is given to the whole range, both ends included.
void DataCtrls::multiSelClicked(DataCtrl* dc, bool isA, bool on) {
    const bool shift = clickWithShift || (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
    // The flag is used up here, so that a later click from the keyboard does not inherit Shift
    // from an earlier mouse click.
    clickWithShift = false;
    int& last = isA ? lastClickedA : lastClickedB;
    const int here = int(dcs.indexOf(dc));
    const DataCtrl* lastDc = dcByNumber(last);
    const int there = lastDc ? int(dcs.indexOf(lastDc)) : -1;
    if (shift && there >= 0 && here >= 0) setRange(there, here, isA, on);
    last = dc->number();
}

void DataCtrls::multiSelMenu(DataCtrl* dc, bool isA, const QPoint& at) {
    Q_UNUSED(dc);
    QMenu menu;
    QAction* all = menu.addAction(tr("all"));
    QAction* none = menu.addAction(tr("none"));
    QAction* chosen = menu.exec(at);
    // Closing the menu without a choice returns null, which matches neither action and leaves the
    // boxes alone.
    if (chosen == all || chosen == none) setRange(0, int(dcs.size()) - 1, isA, chosen == all);
}

// An empty list is harmless: 0..-1 is swapped to -1..0, then clamped to 0..-1, and the loop does
// not run. Each box that really changes emits toggled, so a range can send selsChanged many times.
void DataCtrls::setRange(int from, int to, bool isA, bool on) {
    if (from > to) std::swap(from, to);
    from = std::max(from, 0);
    to = std::min(to, int(dcs.size()) - 1);
    for (int i = from; i <= to; ++i)
        (isA ? dcs[i]->multiSelA() : dcs[i]->multiSelB())->setChecked(on);
}

void DataCtrls::setRangeA(int from, int to, bool on) {
    setRange(from, to, true, on);
}

void DataCtrls::setRangeB(int from, int to, bool on) {
    setRange(from, to, false, on);
}

void DataCtrls::setAllA(bool on) {
    setRange(0, int(dcs.size()) - 1, true, on);
}

void DataCtrls::setAllB(bool on) {
    setRange(0, int(dcs.size()) - 1, false, on);
}

// With deleteIt false the row stays in the grid and its display in the tab window; taking them out
// is up to the caller, as deleteAnDc does.
void DataCtrls::removeDc(DataCtrl* dc, bool deleteIt) {
    const int idx = dcs.indexOf(dc);
    if (idx < 0) return;
    s1Group.removeButton(dc->singleSel1());
    s2Group.removeButton(dc->singleSel2());
    // With this frame as receiver, the lambda connections go too. addDc connects everything anew,
    // so any left over would fire twice after undoDelete.
    disconnect(dc, nullptr, this, nullptr);
    disconnect(dc->multiSelA(), nullptr, this, nullptr);
    disconnect(dc->multiSelB(), nullptr, this, nullptr);
    dcs.removeAt(idx);
    // kept by the caller: its display must not go with the parking
    if (!deleteIt && dc->imgDisp.parentWidget() == &parking_) dc->imgDisp.setParent(nullptr);
    emit dcRemoved(dc);
    selsChanged_();
    // The row may be the sender of the signal being handled, so it is hidden now and destroyed
    // only from the event loop.
    if (deleteIt) {
        ui->ImgListBase->removeWidget(dc);
        dc->hide();
        dc->deleteLater();
    }
}

int DataCtrls::selS1() const {
    int sel = -1;
    for (int i = 0; i < dcs.size(); ++i)
        if (dcs[i]->singleSel1()->isChecked()) sel = i;
    return sel;
}

int DataCtrls::selS2() const {
    int sel = -1;
    for (int i = 0; i < dcs.size(); ++i)
        if (dcs[i]->singleSel2()->isChecked()) sel = i;
    return sel;
}

QList<int> DataCtrls::selectedA() const {
    QList<int> sel;
    for (int i = 0; i < dcs.size(); ++i)
        if (dcs[i]->inA()) sel.append(i);
    return sel;
}

QList<int> DataCtrls::selectedB() const {
    QList<int> sel;
    for (int i = 0; i < dcs.size(); ++i)
        if (dcs[i]->inB()) sel.append(i);
    return sel;
}

// Numbers and list indices drift apart once a row is removed, so the row is searched for.
DataCtrl* DataCtrls::dcByNumber(int n) const {
    for (DataCtrl* dc : dcs)
        if (dc->number() == n) return dc;
    return nullptr;
}

// A hidden widget gets its resize event only when it is next shown; showing the window first lets
// the new size take effect at once.
void DataCtrls::resizeImgBase(int w, int h) {
    const bool visible = imgBase.isVisible();
    imgBase.show();
    imgBase.resize(w, h);
    imgBase.setVisible(visible);
}

// Switching off only changes what happens to rows added or brought back later; existing pages stay
// in the tab window.
void DataCtrls::inTab(bool f) {
    inTab_ = f;
    if (f) {
        addPages();
        imgBase.show();
    }
}

void DataCtrls::showImgBase(bool f) {
    if (f) addPages();
    imgBase.setVisible(f);
}

void DataCtrls::showImgBase() {
    addPages();
    imgBase.show();
    imgBase.raise();
}

void DataCtrls::showImgBase0() {
    showImgBase();
}

// Taking the focus from all other rows here keeps at most one row focused.
void DataCtrls::aCtrlFocused() {
    auto* src = qobject_cast<DataCtrl*>(sender());
    if (!src) return;
    // A display coming back from its own window keeps Show off although its page is in front.
    if (src != returning_) src->showImg(true);
    for (DataCtrl* dc : std::as_const(dcs))
        if (dc != src) dc->setFocused(false);
}

void DataCtrls::aTabRised(QWidget* imgDisp) {
    for (DataCtrl* dc : std::as_const(dcs))
        if (&dc->imgDisp == imgDisp) {
            dc->setFocused(true);
            // the task bar tells the image windows apart by the row they show
            const TDDataWL* d = dc->data(false);
            const QString row = d ? d->dataId : QString::number(dc->number());
            imgBase.setWindowTitle(
                titleBase_.isEmpty() ? row : QStringLiteral("%1 – %2").arg(titleBase_, row));
            return;
        }
    if (!titleBase_.isEmpty()) imgBase.setWindowTitle(titleBase_);
}

void DataCtrls::multiSelsChanged(bool) {
    selsChanged_();
}

void DataCtrls::singleSels1Changed(QAbstractButton*, bool) {
    selsChanged_();
}

void DataCtrls::singleSels2Changed(QAbstractButton*, bool) {
    selsChanged_();
}

// The indices and both lists follow dcs. With three rows, S1 on the second and A on the first and
// third, it sends s1 = 1 and selsA = {true, false, true}.
void DataCtrls::selsChanged_() {
    int s1 = -1, s2 = -1;
    QList<bool> selsA, selsB;
    selsA.reserve(dcs.size());
    selsB.reserve(dcs.size());
    for (int i = 0; i < dcs.size(); ++i) {
        if (dcs[i]->singleSel1()->isChecked()) s1 = i;
        if (dcs[i]->singleSel2()->isChecked()) s2 = i;
        selsA.append(dcs[i]->inA());
        selsB.append(dcs[i]->inB());
    }
    emit selsChanged(s1, s2, selsA, selsB);
}

void DataCtrls::noticedAt(int ix, int iy) {
    for (DataCtrl* dc : std::as_const(dcs))
        dc->noticedAt(ix, iy);
}

void DataCtrls::deleteAnDc() {
    auto* dc = qobject_cast<DataCtrl*>(sender());
    if (!dc) return;
    if (!undoDeletes) {
        removeDc(dc, true);
        return;
    }
    // Kept, hidden, for undoDelete: out of the list, the grid and the tab window.
    removeDc(dc, false);
    // removeDc has already dropped the row from dcs, so when removing its tab brings another page
    // forward, aTabRised can only focus a remaining row.
    ui->ImgListBase->removeWidget(dc);
    dc->hide();
    QTabWidget* tab = imgBase.tabWidget();
    const int page = tab->indexOf(&dc->imgDisp);
    if (page >= 0) tab->removeTab(page);
    dc->imgDisp.hide();
    deleted.append(dc);
    // With eight rows kept, a ninth deletion releases the oldest, at the front of the list.
    while (deleted.size() > kUndoDepth)
        deleted.takeFirst()->deleteLater();
}

void DataCtrls::undoDelete() {
    if (deleted.isEmpty()) return;
    DataCtrl* dc = deleted.takeLast();
    // Back at its place: before the first row with a higher number, in its old grid row.
    qsizetype at = 0;
    // This relies on dcs being in ascending order of number.
    while (at < dcs.size() && dcs[at]->number() < dc->number())
        ++at;
    const int rows = rowCount;
    // addDc derives both grid row and number from rowCount. For row 3 of 7 it is set to 2, giving
    // grid row 2 and number 3, and then put back to 7 so that the next new row becomes 8.
    rowCount = dc->number() - 1;
    const int n = dc->number();
    addDc(dc); // connects everything again and gives the page; it lands at the end of dcs
    rowCount = rows;
    dc->setNumber(n);
    dcs.move(dcs.size() - 1, at);
    if (!inTab_) { // addDc gave no page: the display returns as its own window
        // Changing the window flag hides a widget, so it has to come before showImg.
        dc->imgDisp.setWindowFlag(Qt::Window, true);
        dc->showImg(true);
    }
    dc->show();
    // The move shifted the indices of this row and those after it, so the selection is sent again
    // with the final ones.
    selsChanged_();
}

void DataCtrls::comeBackADcToTab() {
    auto* dc = qobject_cast<DataCtrl*>(sender());
    if (!dc) return;
    QTabWidget* tab = imgBase.tabWidget();
    // Set before the page comes to the front, because aCtrlFocused may run inside that call and
    // compares the sender with it.
    returning_ = dc;
    if (tab->indexOf(&dc->imgDisp) < 0) {
        // The display must stop being a window before it can be embedded as a page.
        dc->imgDisp.setWindowFlag(Qt::Window, false);
        addPage(dc);
    }
    tab->setCurrentWidget(&dc->imgDisp);
    returning_ = nullptr;
}

void DataCtrls::attentionADc() {
    auto* dc = qobject_cast<DataCtrl*>(sender());
    if (!dc) return;
    // A display without a page, parked or in its own window, is left as it is.
    if (imgBase.tabWidget()->indexOf(&dc->imgDisp) >= 0) imgBase.setCurrentWidget(&dc->imgDisp);
}
