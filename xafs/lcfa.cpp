#include "xafs/lcfa.h"

#include "xafs/energyview.h"

#include "alignpanel/alignpanel.h"
#include "app/config.h"
#include "app/startup.h"
#include "data/memoryguard.h"
#include "data/tddata.h"
#include "mappanel/mappanel.h"
#include "ui_lcfa.h"
#include "ui_lcfactrl.h"
#include "widgets/colorbar.h"
#include "workspace/datactrl.h"
#include "xafs/lcfactrl.h"
#include "xafs/lcfreference.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGridLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// One image of floats into a data set of its size: what is not finite becomes invalid with
// value 0; the statistics start afresh, since the values replace every earlier one.
void fillFromFloats(TDDataWL* d, const float* v) {
    const qsizetype n = d->vals.size();
    double* dv = d->vals.data();
    fillFloats(dv, d->valids.data(), v, n);
    d->minW0 = d->minWO0 = 1e300;
    d->maxW0 = d->maxWO0 = -1e300;
    d->takeStats(dv, n);
}

// A view's data set: the image's size without its values (they come when it is shown), the
// statistics those of the all-zero grid a sized data set starts with.
TDDataWL* newView(int width, int height) {
    auto* d = new TDDataWL(0, 0);
    d->width = width;
    d->height = height;
    d->takeStat(0.0);
    return d;
}

} // namespace

LcfA::LcfA(QWidget* parent) : QFrame(parent), ui(new Ui_LcfA) {
    ui->setupUi(this);
    ui->CScrollA->setWidget(&dcs);
    setUpAnalysis();
    reference = addReference();
    connect(ui->AddReference, &QPushButton::clicked, this, &LcfA::addReference);
    connect(ui->SaveAnalysis, &QPushButton::clicked, this, &LcfA::chooseSaveFile);
    connect(ui->OpenAnalysis, &QPushButton::clicked, this, &LcfA::chooseOpenFile);
    connect(&callButton, &QPushButton::clicked, this, [this] {
        show();
        raise();
        activateWindow();
    });
    dcs.showImgBase(ui->ShowImgBase->isChecked());
    connect(ui->ShowImgBase, &QCheckBox::toggled, this, &LcfA::showImgBase);
    connect(&dcs, &DataCtrls::dcRemoved, this, &LcfA::rowRemoved);
    // the main window adopts callButton into its panel; see eventFilter
    callButton.installEventFilter(this);
    addAlignPanel();
    connectModel();
    setUpExplore();
}

void LcfA::addAlignPanel() {
    // the alignment panel between the rows and the analysis, shown by a toggle beside "Show Img
    // Base"
    alignPanel = new AlignPanel(this);
    alignPanel->hide();
    ui->AnalysisSplitter->insertWidget(1, alignPanel);
    auto* toggle = new QPushButton(tr("Alignment"), ui->frame);
    toggle->setCheckable(true);
    ui->horizontalLayout->insertWidget(0, toggle);
    connect(toggle, &QPushButton::toggled, alignPanel, &QWidget::setVisible);
    alignPanel->stack = [this](QString& error) { return stack(error); };
    alignPanel->apply = [this](std::shared_ptr<const EnergyStack> s) {
        analysis::Alignment a = model.alignment();
        a.shifts = alignPanel->shifts();
        a.applied = true;
        model.setAlignment(a);
        applyStack(std::move(s));
    };
    alignPanel->imageCount = [this] { return int(ctrls.size()); };
    alignPanel->regionOf = [this](int k) -> std::optional<QRect> {
        // asked for image after image: the rows' energy order only when a row has a region
        const bool any = std::any_of(ctrls.cbegin(), ctrls.cend(), [](const LcfACtrl* c) {
            const TDDataWL* d = c->dc ? c->dc->data(false) : nullptr;
            return d && d->regionSet;
        });
        if (!any) return std::nullopt;
        DataCtrl* dc = rowForImage(k);
        const TDDataWL* d = dc ? dc->data(false) : nullptr;
        if (!d || !d->regionSet) return std::nullopt;
        return d->region;
    };
    connect(this, &LcfA::rowsChanged, alignPanel, &AlignPanel::stackChanged);
}

LcfA::~LcfA() {
    // the rows' displays hide as the list goes (after ctrls is gone): no view may be filled or
    // released then
    tearingDown_ = true;
    for (LcfACtrl* c : std::as_const(ctrls))
        if (c->dc) c->dc->imgDisp.removeEventFilter(this);
    delete analysis; // ends its run and lets go of the rows before they go
    analysis = nullptr;
    delete ui;
}

void LcfA::addData(DataCtrl* dc) {
    addRow(dc, true);
}

void LcfA::addRow(DataCtrl* dc, bool withPage) {
    auto* ctrl = new LcfACtrl;
    ctrl->dc = dc;
    const int i = dcs.addDc(dc, withPage);
    dcs.imgListBase()->addWidget(ctrl, i, 1);
    ctrls.append(ctrl);
    connect(ctrl, &LcfACtrl::energyEdited, this, &LcfA::announceRows);
    connect(&dc->imgDisp, &ImgDisp::newRegion, alignPanel, &AlignPanel::stackChanged);
    connect(&dc->imgDisp, &ImgDisp::regionCleared, alignPanel, &AlignPanel::stackChanged);
    announceRows();
}

void LcfA::addStack(std::shared_ptr<const EnergyStack> s, const StackRequest& source) {
    if (!s) return;
    stackName_ = QString::fromStdString(s->name);
    model.setStack(std::move(s), source);
    filling_ = true;
    // hidden while the rows come, as in addStackInSteps: a shown tab would fill every row's
    // values and display image as it comes to the front, and release them for the next one
    dcs.showImgBase(false);
    for (int k = 0; k < model.stack()->count(); ++k)
        addStackImage(k);
    filling_ = false;
    showImgBase(ui->ShowImgBase->isChecked());
    announceRows();
}

void LcfA::addStackImage(int k) {
    // a view: the data set has the image's size and name, its values come when it is shown
    const std::shared_ptr<const EnergyStack> st = model.stack();
    auto* d = newView(st->width, st->height);
    d->dataId = QStringLiteral("%1 %2 eV").arg(stackName_, energyText(st->energies[size_t(k)]));
    d->pixelSizeUm = st->pixelSizeUm;
    auto* dc = new DataCtrl(nullptr);
    dc->setData(d);
    // its page in the tab window comes when the tabs are shown ("Energy Tabs")
    addRow(dc, false);
    LcfACtrl* c = ctrls.last();
    c->setEnergy(st->energies[size_t(k)]);
    c->image = k;
    dc->imgDisp.installEventFilter(this);
    if (dc->imgDisp.isVisible()) fillView(c);
}

void LcfA::addStackInSteps(std::shared_ptr<const EnergyStack> s, const StackRequest& source) {
    if (!s) return;
    stackName_ = QString::fromStdString(s->name);
    model.setStack(std::move(s), source);
    filling_ = true;
    adding_ = true;
    pendingNext_ = 0;
    // the images show with the window, once they are all there
    dcs.showImgBase(false);
    QTimer::singleShot(0, this, &LcfA::addStackStep);
}

void LcfA::addStackStep() {
    if (!adding_ || !model.stack()) return;
    // about a tenth of a second of work per pass, at least one row
    QElapsedTimer t;
    t.start();
    const int n = model.stack()->count();
    while (pendingNext_ < n) {
        addStackImage(pendingNext_++);
        if (t.elapsed() > 100) break;
    }
    emit stackProgress(pendingNext_, n);
    if (pendingNext_ < n) {
        QTimer::singleShot(0, this, &LcfA::addStackStep);
        return;
    }
    adding_ = false;
    filling_ = false;
    showImgBase(ui->ShowImgBase->isChecked());
    announceRows();
    emit stackAdded();
}

void LcfA::cancelStack() {
    if (!adding_) return;
    adding_ = false;
    filling_ = false;
    announceRows();
}

LcfACtrl* LcfA::ctrlOfDisplay(QObject* display) const {
    for (LcfACtrl* c : ctrls)
        if (c->dc && &c->dc->imgDisp == display) return c;
    return nullptr;
}

void LcfA::fillView(LcfACtrl* c) {
    const std::shared_ptr<const EnergyStack> st = model.stack();
    DataCtrl* dc = c->dc;
    TDDataWL* d = dc ? dc->data(false) : nullptr;
    if (!d || !st || c->image < 0 || c->image >= st->count() || d->width != st->width ||
        d->height != st->height)
        return;
    const qsizetype n = qsizetype(st->pixels());
    if (d->vals.size() != n) {
        d->vals.resize(n);
        d->valids.resize(n);
    }
    fillFromFloats(d, st->image(c->image));
    ColorBar* cb = dc->imgDisp.cBar();
    // the first time from the values; afterwards the contrast the user set stays
    if (!c->rangeSet) d->displayRange(cb->vMin, cb->vMax);
    c->rangeSet = true;
    cb->paintCBar(); // its update rebuilds the display image
}

void LcfA::releaseView(LcfACtrl* c) {
    TDDataWL* d = c->dc ? c->dc->data(false) : nullptr;
    if (!d || c->image < 0) return;
    d->vals = QList<double>();
    d->valids = QList<bool>();
    delete d->img;
    d->img = nullptr;
    delete[] d->imgBuf;
    d->imgBuf = nullptr;
}

int LcfA::rowsHoldingValues() const {
    int n = 0;
    for (LcfACtrl* c : ctrls)
        if (const TDDataWL* d = c->dc ? c->dc->data(false) : nullptr)
            n += d->vals.isEmpty() ? 0 : 1;
    return n;
}

bool LcfA::energyOrder(QList<DataCtrl*>& rows, std::vector<double>& energies,
                       QString& error) const {
    struct Entry {
        double e;
        DataCtrl* dc;
    };
    std::vector<Entry> list;
    const TDDataWL* first = nullptr;
    int firstNo = 0;
    for (LcfACtrl* c : ctrls) {
        DataCtrl* dc = c->dc;
        if (!dc) continue;
        const TDDataWL* d = dc->data(false);
        if (!d) {
            error = tr("Row %1 holds no data set").arg(dc->number());
            return false;
        }
        bool ok = false;
        const double e = c->energy(&ok);
        if (!ok) {
            error = tr("Row %1: the energy \"%2\" is not a number")
                        .arg(dc->number())
                        .arg(c->ui->lineEdit->text());
            return false;
        }
        if (!first) {
            first = d;
            firstNo = dc->number();
        } else if (d->width != first->width || d->height != first->height) {
            error = tr("Row %1 is %2 x %3 pixels, row %4 is %5 x %6")
                        .arg(dc->number())
                        .arg(d->width)
                        .arg(d->height)
                        .arg(firstNo)
                        .arg(first->width)
                        .arg(first->height);
            return false;
        }
        list.push_back({e, dc});
    }
    if (list.size() < 2) {
        error = tr("A stack needs at least two rows; the window has %1").arg(list.size());
        return false;
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Entry& a, const Entry& b) { return a.e < b.e; });
    for (size_t i = 1; i < list.size(); ++i) {
        if (list[i].e == list[i - 1].e) {
            error = tr("Rows %1 and %2 have the same energy, %3 eV")
                        .arg(list[i - 1].dc->number())
                        .arg(list[i].dc->number())
                        .arg(energyText(list[i].e));
            return false;
        }
    }
    rows.clear();
    energies.clear();
    for (const Entry& en : list) {
        rows.append(en.dc);
        energies.push_back(en.e);
    }
    return true;
}

std::shared_ptr<const EnergyStack> LcfA::stack(QString& error) const {
    QList<DataCtrl*> rows;
    std::vector<double> energies;
    if (!energyOrder(rows, energies, error)) return nullptr;
    const std::shared_ptr<const EnergyStack> st = model.stack();
    std::vector<LcfACtrl*> order;
    for (DataCtrl* dc : std::as_const(rows))
        for (LcfACtrl* c : ctrls)
            if (c->dc == dc) order.push_back(c);
    bool same = st && st->count() == int(order.size()) && st->energies == energies;
    for (size_t k = 0; same && k < order.size(); ++k)
        same = order[k]->image == int(k);
    if (same) return st;
    bool sameImages = st && st->count() == int(order.size());
    for (size_t k = 0; sameImages && k < order.size(); ++k)
        sameImages = order[k]->image == int(k);
    if (sameImages) {
        // the energy fields only: the model's energies (a new stack of the same images)
        if (!model.setEnergies(energies, error)) return nullptr;
        return model.stack();
    }

    // the rows changed (energies, order, rows gone, copied rows): a new stack of what they
    // show, which they view from then on
    const TDDataWL* first = rows[0]->data(false);
    const size_t pixels = size_t(first->width) * size_t(first->height);
    QString why;
    if (!memoryFits(qint64(pixels * energies.size() * sizeof(float)), &why)) {
        error = tr("The stack does not fit in memory: %1").arg(why);
        return nullptr;
    }
    auto out = std::make_shared<EnergyStack>();
    out->name = stackName().toStdString();
    out->width = first->width;
    out->height = first->height;
    out->energies = std::move(energies);
    out->values.resize(pixels * out->energies.size());
    for (size_t k = 0; k < order.size(); ++k) {
        LcfACtrl* c = order[k];
        float* o = out->image(int(k));
        if (c->image >= 0 && st) {
            std::copy_n(st->image(c->image), pixels, o);
            continue;
        }
        const TDDataWL* d = c->dc->data(false);
        const double* v = d->vals.constData();
        const bool* ok = d->valids.constData();
        for (size_t i = 0; i < pixels; ++i)
            o[i] = ok[i] ? float(v[i]) : std::numeric_limits<float>::quiet_NaN();
    }
    model.setStack(std::move(out));
    for (size_t k = 0; k < order.size(); ++k) {
        LcfACtrl* c = order[k];
        const bool copied = c->image < 0;
        c->image = int(k);
        if (copied) {
            // a copied row becomes a view too: its values are the stack's now
            c->rangeSet = true;
            c->dc->imgDisp.installEventFilter(const_cast<LcfA*>(this));
            if (!c->dc->imgDisp.isVisible()) releaseView(c);
        }
    }
    return model.stack();
}

bool LcfA::stackSnapshot(EnergyStack& out, QString& error) const {
    const std::shared_ptr<const EnergyStack> s = stack(error);
    if (!s) return false;
    out = *s;
    return true;
}

void LcfA::applyStack(std::shared_ptr<const EnergyStack> s) {
    QString error;
    const std::shared_ptr<const EnergyStack> now = stack(error);
    if (!s || !now || now->count() != s->count() || now->width != s->width ||
        now->height != s->height || s->values.size() != s->pixels() * size_t(s->count()))
        return;
    model.setAlignedStack(std::move(s), model.alignment());
    for (LcfACtrl* c : std::as_const(ctrls)) {
        if (!c->dc || c->image < 0) continue;
        c->rangeSet = false; // new values, a new range
        if (c->dc->imgDisp.isVisible()) fillView(c);
    }
    announceRows();
}

QString LcfA::stackName() const {
    if (!stackName_.isEmpty()) return stackName_;
    for (DataCtrl* dc : dcs.dcs)
        if (const TDDataWL* d = dc->data(false)) return d->dataId;
    return QString();
}

DataCtrl* LcfA::rowForImage(int k) const {
    QList<DataCtrl*> rows;
    std::vector<double> energies;
    QString error;
    if (!energyOrder(rows, energies, error) || k < 0 || k >= rows.size()) return nullptr;
    return rows[k];
}

void LcfA::announceRows() {
    if (!filling_) emit rowsChanged();
}

void LcfA::setSizes() {
    const QSize win = configuredSize(config, QStringLiteral("LCFASize"), QStringLiteral("-lcfs"));
    if (!win.isEmpty()) resize(win);
    const QSize base =
        configuredSize(config, QStringLiteral("ImgBaseSize"), QStringLiteral("-ibs"));
    if (!base.isEmpty()) dcs.resizeImgBase(base.width(), base.height());
    if (!base.isEmpty()) energyView->resize(base);
}

void LcfA::showImgBase(bool f) {
    // a loaded stack shows in one display with the energy slider unless "Energy Tabs" is on
    const bool one = oneDisplay();
    dcs.showImgBase(f && !one);
    energyView->setVisible(f && one);
}

bool LcfA::eventFilter(QObject* watched, QEvent* event) {
    // callButton is a member, yet its new parent would delete it as a child: when that parent
    // goes first (the main window at exit), take the button back before it does.
    if (watched == &callButton && event->type() == QEvent::ParentChange) {
        QObject* p = callButton.parent();
        if (p && p != buttonParent) {
            buttonParent = p;
            connect(p, &QObject::destroyed, this, [this](QObject* gone) {
                if (callButton.parent() == gone) callButton.setParent(nullptr);
            });
        }
    }
    // a view row holds its values and display image while its display is shown
    if (!tearingDown_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        if (LcfACtrl* c = ctrlOfDisplay(watched)) {
            if (event->type() == QEvent::Show)
                fillView(c);
            else
                releaseView(c);
        }
    return QFrame::eventFilter(watched, event);
}

void LcfA::rowRemoved(DataCtrl* dc) {
    // the energy field goes with its row
    for (int i = ctrls.size() - 1; i >= 0; --i) {
        LcfACtrl* ctrl = ctrls[i];
        if (ctrl->dc == dc || ctrl->dc.isNull()) {
            dcs.imgListBase()->removeWidget(ctrl);
            ctrl->hide();
            ctrl->deleteLater();
            ctrls.removeAt(i);
        }
    }
    announceRows();
}
