/*
 * Lets the user map a spectrum stack with linear combination fits of reference spectra, and shows
 * the fit under the pointer or in a drawn region. Field edits go through readSettings into the
 * analysis model; ensureModel then builds a fit model from the stack, those settings and the
 * references, lazily, whenever rowsOk_ or modelStale_ says the old one is out of date. Pointer and
 * region events set a pending position and start a timer, which ends in show and fills view_, the
 * source of the plot and of the spectrum export. Whole-stack runs copy their inputs into a Job on
 * the GUI thread, work on it in the background and come back through workerDone, which publishes
 * the maps. The maps keep their own model and names, so later edits do not alter what exportMaps
 * writes.
 */
#include "mappanel/mappanel.h"

#include "analysis/backgroundjob.h"
#include "analysis/settingsrecord.h"
#include "app/notices.h"
#include "data/memoryguard.h"
#include "data/tddata.h"
#include "explore/explore.h"
#include "map/mapfit.h"
#include "mappanel/spectrumplot.h"
#include "ui_mappanel.h"
#include "widgets/dispa.h"
#include "workspace/datactrl.h"
#include "workspace/datactrls.h"
#include "workspace/filedialog.h"
#include "xanes/refshifts.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSaveFile>
#include <QTextStream>

#include <atomic>
#include <cmath>
#include <limits>

namespace {

const char errorStyle[] = "color: rgb(190, 0, 0);";

// Six significant digits, so a text can be coarser than its value: 8979.1234 reads "8979.12". That
// is why settingsToModel compares texts first and does not simply read the fields back.
QString num(double v) {
    return QString::number(v, 'g', 6);
}

// Quotes a field that holds a comma or a quote and doubles the quotes inside it: Cu "foil" becomes
// "Cu ""foil""". Other texts pass unchanged.
QString csvField(const QString& s) {
    if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"'))) return s;
    QString q = s;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

// Turns a row-by-row float map into a new data set that the caller owns. A pixel whose value is
// NaN or infinite, or that lies beyond the end of v, gets 0 and is marked invalid, so a short
// vector is never read past its end.
TDDataWL* mapData(const QString& name, int w, int h, const std::vector<float>& v) {
    auto* d = new TDDataWL(w, h);
    d->dataId = name;
    d->level = 1;
    double* dv = d->vals.data();
    bool* ok = d->valids.data();
    const size_t n = size_t(w) * size_t(h);
    for (size_t i = 0; i < n; ++i) {
        const bool good = i < v.size() && std::isfinite(v[i]);
        dv[i] = good ? double(v[i]) : 0.0;
        ok[i] = good;
    }
    // Comes after the loop because it is handed the filled values.
    d->takeStats(dv, qsizetype(n));
    return d;
}

// One whole-stack run: the worker reads only what the job holds, so the window's rows may go
// and the window may close while it runs.
constexpr double kShiftRange = 5.0; // eV either side, as the command line's default

// Serves two kinds of run. run() fills refs and entries and gets fit back; fitShifts() fills
// references, referenceRows and region and gets dE back. The worker's function holds a shared
// pointer to it, so it outlives a change of job_.
struct MapPanel::Job {
    std::shared_ptr<const EnergyStack> stack;
    QString name;
    std::vector<std::pair<QString, QString>> refs; // name, file
    std::vector<analysis::ReferenceEntry> entries; // the references as the model took them
    // fitting the references' shifts instead of mapping
    bool fitShifts = false;
    xanes::Settings settings;
    std::vector<xanes::Reference> references;
    // Runs parallel to references; -1 stands for a reference that no row shows.
    std::vector<int> referenceRows;
    QRect region; // empty: the whole stack
    // The fitted shifts in eV, matched to references and referenceRows by index.
    std::vector<double> dE;
    analysis::FitResult fit;
};

MapPanel::MapPanel(QWidget* parent) : QFrame(parent), ui(new Ui_MapPanel) {
    ui->setupUi(this);
    plot_ = ui->Plot;
    ui->Cancel->setEnabled(false);
    ui->Progress->setValue(0);
    ui->Message->hide();
    // A single shot of 0 ms fires once control returns to the event loop, so a burst of pointer
    // moves costs one analysis, that of the last position.
    coalesce_.setSingleShot(true);
    coalesce_.setInterval(0);
    connect(&coalesce_, &QTimer::timeout, this, &MapPanel::updateShown);
    runner_ = new BackgroundJob(this);
    connect(runner_, &BackgroundJob::progress, this,
            [this](qint64 done, qint64) { ui->Progress->setValue(int(done)); });
    connect(runner_, &BackgroundJob::finished, this, &MapPanel::workerDone);
    connect(ui->Run, &QPushButton::clicked, this, &MapPanel::run);
    connect(ui->FitShifts, &QPushButton::clicked, this, &MapPanel::fitShifts);
    connect(ui->Cancel, &QPushButton::clicked, this, &MapPanel::cancel);
    connect(ui->Defaults, &QPushButton::clicked, this, [this] {
        QString error;
        if (!applyDefaults(error)) showMessage(error, true);
    });
    // editingFinished comes on Enter or when the focus leaves, so half-typed numbers are not read.
    // Setting the text from code does not emit it.
    for (QLineEdit* e : {ui->PreFrom, ui->PreTo, ui->PostFrom, ui->PostTo, ui->E0, ui->FitFrom,
                         ui->FitTo, ui->MaskK, ui->MaxRFactor})
        connect(e, &QLineEdit::editingFinished, this, &MapPanel::settingsEdited);
    // Unlike the line edits, combo boxes also signal when code changes them, which is why
    // showSettings blocks them while it fills the form.
    for (QComboBox* c : {ui->E0Mode, ui->FitMode})
        connect(c, &QComboBox::currentIndexChanged, this, &MapPanel::settingsEdited);
    // the E0 field counts only while E0 is fixed
    auto e0Field = [this] { ui->E0->setEnabled(ui->E0Mode->currentIndex() == 0); };
    connect(ui->E0Mode, &QComboBox::currentIndexChanged, this, e0Field);
    // Called once by hand, as no index change has happened yet to set the field's state.
    e0Field();
    connect(ui->Victoreen, &QCheckBox::toggled, this, &MapPanel::settingsEdited);
    connect(ui->ExportSpectrum, &QPushButton::clicked, this, &MapPanel::chooseSpectrumFile);
    connect(ui->ExportMaps, &QPushButton::clicked, this, &MapPanel::chooseMapsFolder);
    ui->ExportMaps->setEnabled(false);
    connect(ui->UseRegion, &QPushButton::clicked, this, [this] {
        QString error;
        if (!regionMode_)
            showMessage(tr("Draw a region on an image first"), true);
        else if (!useAreaAsReference(region_, error))
            showMessage(error, true);
    });
    // typed settings are the user's: a reference loaded later leaves them
    for (QLineEdit* e :
         {ui->PreFrom, ui->PreTo, ui->PostFrom, ui->PostTo, ui->E0, ui->FitFrom, ui->FitTo})
        connect(e, &QLineEdit::textEdited, this, [this] { stackDefaults_ = false; });
}

MapPanel::~MapPanel() {
    // Deleted by hand although it is a child of the panel: Qt would delete it after this body,
    // when the form that its progress and finished handlers write to is already gone.
    delete runner_; // cancels a run and waits for it
    delete ui;
}

void MapPanel::followList(DataCtrls* list) {
    list_ = list;
    inputsChanged();
}

// Takes in a row that shows a result map. Its place in results_ is what lets pointerAt tell it
// from the window's own images.
void MapPanel::followRow(DataCtrl* row) {
    if (!row) return;
    results_.append(row);
    hook(row);
}

// May be called again for the same row, as inputsChanged does for the whole list. Without the
// check a row would be connected twice and each pointer move handled twice.
void MapPanel::hook(DataCtrl* row) {
    for (const QPointer<DataCtrl>& p : std::as_const(hooked_))
        if (p == row) return;
    hooked_.append(row);
    // The captured row stays valid for as long as this can be called, because Qt drops the
    // connection when the row, its sender, is destroyed.
    connect(row, &DataCtrl::pointAt, this, [this, row](int x, int y) { pointerAt(row, x, y); });
    connect(&row->imgDisp, &ImgDisp::newRegion, this, [this, row](QRect r) { regionOn(row, r); });
    connect(&row->imgDisp, &ImgDisp::regionCleared, this, &MapPanel::regionOff);
    row->imgDisp.dispA()->installEventFilter(this);
}

// Ctrl with the context menu opens the reference menu for the last pointer position; returning
// true keeps the image's own menu from opening as well. Without Ctrl, or before the pointer has
// been over an image, the event goes on as usual.
bool MapPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ContextMenu) {
        auto* e = static_cast<QContextMenuEvent*>(event);
        if ((e->modifiers() & Qt::ControlModifier) && pendingX_ >= 0 && pendingY_ >= 0) {
            // exec blocks until the menu closes, and the unique pointer then frees it; otherwise
            // menus would pile up as children of the panel.
            std::unique_ptr<QMenu> menu(pixelMenu(pendingX_, pendingY_, this));
            menu->exec(e->globalPos());
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

// Marks the stack and the model as out of date and leaves the rebuilding to the next ensureRows
// and ensureModel. New rows of the list are hooked here too.
void MapPanel::inputsChanged() {
    rowsOk_ = false;
    modelStale_ = true;
    if (list_)
        for (DataCtrl* dc : std::as_const(list_->dcs))
            hook(dc);
    // A QPointer turns null when its row is deleted, so removing the null ones clears out the rows
    // that are gone.
    hooked_.removeAll(QPointer<DataCtrl>());
    results_.removeAll(QPointer<DataCtrl>());
    defaultsWhenFresh();
    // Redraws when there is something to redraw: a pointer position seen so far or a drawn region.
    if (pendingX_ >= 0 || regionMode_) coalesce_.start();
}

// Leaves rowsOk_ alone, since references change the model but not the stack.
void MapPanel::referencesChanged() {
    modelStale_ = true;
    defaultsWhenFresh();
    if (pendingX_ >= 0 || regionMode_) coalesce_.start();
}

void MapPanel::defaultsWhenFresh() {
    // a fresh window takes its ranges from the stack's mean spectrum as soon as its rows form a
    // stack (typed energies may come later), and from the first reference once it has one,
    // unless the user has typed settings since
    const bool fresh = ui->PreFrom->text().isEmpty() && ui->PostFrom->text().isEmpty() &&
                       ui->FitFrom->text().isEmpty();
    // stackDefaults_ means that the fields hold ranges taken from the mean spectrum and not typed
    // over since. With no reference, applyDefaults sets it; the first reference then makes this
    // true, and the applyDefaults that follows clears it, so a second reference leaves the fields
    // as they are.
    const bool firstReference = stackDefaults_ && !modelReferences().empty();
    if (fresh || firstReference) {
        QString error;
        applyDefaults(error); // quietly: the stack or the reference may still be missing
    }
}

void MapPanel::setModel(analysis::AnalysisModel* model) {
    if (analysis_) disconnect(analysis_, nullptr, this, nullptr);
    analysis_ = model;
    // fieldTexts returns twelve strings, so an empty list matches no state of the form and the
    // next settingsToModel reads the fields in full.
    shownTexts_.clear();
    if (!model) return;
    // what changes in the model, by the window's edits or by anyone else, is what the panel
    // shows and runs
    auto stale = [this] {
        modelStale_ = true;
        if (pendingX_ >= 0 || regionMode_) coalesce_.start();
    };
    // rowsOk_ falls before the redraw is queued, so the update asks for the new stack. The mean
    // spectrum is started early because a panel with empty fields will need it for its defaults.
    connect(model, &analysis::AnalysisModel::stackChanged, this, [this, stale] {
        rowsOk_ = false;
        stale();
        startMean(analysis_->stack());
    });
    connect(model, &analysis::AnalysisModel::referencesChanged, this, &MapPanel::referencesChanged);
    connect(model, &analysis::AnalysisModel::settingsChanged, this,
            &MapPanel::modelSettingsChanged);
}

// A snapshot of the form, compared with shownTexts_ to tell whether a field has changed since the
// form and the model last agreed.
QStringList MapPanel::fieldTexts() const {
    QStringList t;
    for (const QLineEdit* e : {ui->PreFrom, ui->PreTo, ui->PostFrom, ui->PostTo, ui->E0,
                               ui->FitFrom, ui->FitTo, ui->MaskK, ui->MaxRFactor})
        t << e->text();
    t << QString::number(ui->E0Mode->currentIndex()) << QString::number(ui->FitMode->currentIndex())
      << QString::number(int(ui->Victoreen->isChecked()));
    return t;
}

// Brings the model up to date with the fields and returns false if a field does not read.
// Unchanged texts leave the model alone: a pre-edge start of 8979.1234 shows as "8979.12", and
// reading that back would replace the exact value with the rounded one.
bool MapPanel::settingsToModel(QString& error) {
    if (!analysis_ || fieldTexts() == shownTexts_) return true;
    xanes::Settings s;
    if (!readSettings(s, error)) return false;
    shownTexts_ = fieldTexts();
    if (!analysis::sameSettings(s, analysis_->settings())) {
        // The flag stays up during the call, so that modelSettingsChanged takes the signal for the
        // panel's own write and does not refill the fields the user is working in.
        writingSettings_ = true;
        analysis_->setSettings(s);
        writingSettings_ = false;
    }
    return true;
}

void MapPanel::modelSettingsChanged() {
    modelStale_ = true;
    if (writingSettings_) return;
    // set elsewhere (a reopened analysis, a script, the defaults): the fields show them
    xanes::Settings shown;
    QString error;
    // The fields are refilled if they hold an edit not yet taken over, do not read, or differ from
    // the model. showSettings is given the model's own values here, so it finds nothing to write
    // back and the exchange ends.
    if (fieldTexts() != shownTexts_ || !readSettings(shown, error) ||
        !analysis::sameSettings(shown, analysis_->settings()))
        showSettings(analysis_->settings());
    if (pendingX_ >= 0 || regionMode_) coalesce_.start();
}

// With a model attached, the values come from the model after the fields have been written to it,
// so they keep digits that the texts have lost.
bool MapPanel::currentSettings(xanes::Settings& s, QString& error) {
    if (!analysis_) return readSettings(s, error);
    if (!settingsToModel(error)) return false;
    s = analysis_->settings();
    return true;
}

// With an analysis model attached, its list decides which references take part and in what order;
// the window's rows add just the row number, found by name. A reference without a row keeps -1. If
// two rows share a name, the later one's number is taken.
std::vector<MapReference> MapPanel::modelReferences() const {
    if (!analysis_) return references ? references() : std::vector<MapReference>();
    const std::vector<MapReference> rows = references ? references() : std::vector<MapReference>();
    std::vector<MapReference> out;
    for (const analysis::ReferenceEntry& e : analysis_->references()) {
        MapReference m;
        m.row = -1;
        for (const MapReference& r : rows)
            if (r.ref.name == e.spectrum.name) m.row = r.row;
        m.ref = e.spectrum;
        m.file = e.file;
        m.victoreen = e.victoreen;
        out.push_back(std::move(m));
    }
    return out;
}

// Builds the model at once, not at the next pointer move, so that a range the model refuses is
// reported as soon as the field is left. Success clears an older message.
void MapPanel::settingsEdited() {
    modelStale_ = true;
    QString error;
    if (!settingsToModel(error))
        showMessage(error, true);
    else if (!ensureModel(error))
        showMessage(error, true);
    else
        showMessage(QString(), false);
    if (pendingX_ >= 0 || regionMode_) coalesce_.start();
    emit settingsChanged();
}

// Reads the form without touching the model and stops at the first field that fails. By then s may
// be partly filled, so callers must use it only after true.
bool MapPanel::readSettings(xanes::Settings& s, QString& error) const {
    struct Field {
        QLineEdit* edit;
        double* value;
        QString what;
    };
    const Field fields[] = {
        {ui->PreFrom, &s.pre.from, tr("pre-edge start")},
        {ui->PreTo, &s.pre.to, tr("pre-edge end")},
        {ui->PostFrom, &s.post.from, tr("post-edge start")},
        {ui->PostTo, &s.post.to, tr("post-edge end")},
        {ui->FitFrom, &s.fit.from, tr("fit start")},
        {ui->FitTo, &s.fit.to, tr("fit end")},
        {ui->MaskK, &s.maskK, tr("mask k")},
    };
    for (const Field& f : fields) {
        bool ok = false;
        *f.value = f.edit->text().trimmed().toDouble(&ok);
        // An empty field also fails the conversion, so it is tested first to get its own message.
        if (f.edit->text().trimmed().isEmpty()) {
            error = tr("Enter the %1 (or press Defaults)").arg(f.what);
            return false;
        }
        if (!ok || !std::isfinite(*f.value)) {
            error = tr("The %1 \"%2\" is not a number").arg(f.what, f.edit->text());
            return false;
        }
    }
    // Index 0 is a fixed E0, 1 finds it in each pixel at half height, 2 at the steepest slope.
    // showSettings maps back the same way, so the items of the box must keep this order.
    s.e0PerPixel = ui->E0Mode->currentIndex() >= 1;
    s.e0Rule = ui->E0Mode->currentIndex() == 2 ? xanes::E0Rule::Derivative : xanes::E0Rule::Half;
    // Infinity stands for no limit; showSettings turns it back into an empty field. The test
    // written as !(x > 0) refuses NaN along with zero and negative numbers.
    s.maxRFactor = std::numeric_limits<double>::infinity();
    if (!ui->MaxRFactor->text().trimmed().isEmpty()) {
        bool ok = false;
        s.maxRFactor = ui->MaxRFactor->text().trimmed().toDouble(&ok);
        if (!ok || !(s.maxRFactor > 0) || !std::isfinite(s.maxRFactor)) {
            error = tr("The R-factor limit \"%1\" is no number above 0 (leave it empty for none)")
                        .arg(ui->MaxRFactor->text());
            return false;
        }
    }
    // A fixed E0 must be given. With E0 found per pixel an empty field leaves 0, but a text that
    // is there must still be a number.
    s.e0 = 0;
    if (!s.e0PerPixel || !ui->E0->text().trimmed().isEmpty()) {
        bool ok = false;
        s.e0 = ui->E0->text().trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(s.e0)) {
            error = tr("The edge energy E0 \"%1\" is not a number").arg(ui->E0->text());
            return false;
        }
    }
    // The order must match the items of the FitMode box and also the enum itself, because
    // showSettings uses int(s.mode) as the index. The bound turns -1, no selection, into the first
    // mode.
    static const xanes::FitMode modes[] = {xanes::FitMode::NonNeg, xanes::FitMode::Sum1,
                                           xanes::FitMode::Both, xanes::FitMode::Free};
    s.mode = modes[qBound(0, ui->FitMode->currentIndex(), 3)];
    s.victoreen = ui->Victoreen->isChecked();
    return true;
}

void MapPanel::showSettings(const xanes::Settings& s) {
    // Without the blockers each change below would run settingsEdited on a half-filled form. The
    // line edits need none, because setText emits neither editingFinished nor textEdited;
    // stackDefaults_ is left alone for the same reason.
    const QSignalBlocker b1(ui->E0Mode), b2(ui->FitMode), b3(ui->Victoreen);
    ui->PreFrom->setText(num(s.pre.from));
    ui->PreTo->setText(num(s.pre.to));
    ui->PostFrom->setText(num(s.post.from));
    ui->PostTo->setText(num(s.post.to));
    ui->FitFrom->setText(num(s.fit.from));
    ui->FitTo->setText(num(s.fit.to));
    ui->E0->setText(num(s.e0));
    ui->E0Mode->setCurrentIndex(!s.e0PerPixel ? 0 : s.e0Rule == xanes::E0Rule::Derivative ? 2 : 1);
    ui->MaxRFactor->setText(std::isfinite(s.maxRFactor) ? num(s.maxRFactor) : QString());
    // Done by hand, as the blocked E0Mode box cannot trigger the handler that normally does it.
    ui->E0->setEnabled(!s.e0PerPixel);
    ui->MaskK->setText(num(s.maskK));
    ui->FitMode->setCurrentIndex(int(s.mode));
    ui->Victoreen->setChecked(s.victoreen);
    modelStale_ = true;
    // what the fields show is the model's, to the last bit
    shownTexts_ = fieldTexts();
    // Writes s itself, not what the rounded texts would give. Settings that came from the model
    // are equal to it and are not written again.
    if (analysis_ && !analysis::sameSettings(s, analysis_->settings())) {
        writingSettings_ = true;
        analysis_->setSettings(s);
        writingSettings_ = false;
    }
    emit settingsChanged();
}

// Fills the form with ranges suited to the first reference or, with none, to the stack's mean
// spectrum. Fails if there is no stack, or no reference and no usable mean.
bool MapPanel::applyDefaults(QString& error) {
    if (!ensureRows(error)) return false;
    const std::vector<MapReference> refs = modelReferences();
    xanes::Reference mean;
    if (refs.empty() && !meanReference(mean, error)) return false;
    xanes::Settings s =
        refs.empty() ? xanes::defaultSettings(energies_, mean, ui->Victoreen->isChecked())
                     : xanes::defaultSettings(energies_, refs.front().ref, refs.front().victoreen);
    // the mask threshold is the user's; keep it once set
    bool ok = false;
    const double k = ui->MaskK->text().toDouble(&ok);
    if (ok) s.maskK = k;
    const double r = ui->MaxRFactor->text().toDouble(&ok);
    if (ok && r > 0) s.maxRFactor = r;
    if (ui->E0Mode->currentIndex() == 2) s.e0Rule = xanes::E0Rule::Derivative;
    showSettings(s);
    stackDefaults_ = refs.empty();
    // The texts were recorded by showSettings just now, so this leaves the model's exact values
    // alone; it rebuilds the fit model, reports what it refuses and queues the redraw.
    settingsEdited();
    return true;
}

// Computes the mean spectrum on another thread before it is asked for; meanReference collects it.
void MapPanel::startMean(std::shared_ptr<const EnergyStack> s) {
    // only while the fields still wait for the stack's defaults, which read the mean
    const bool fresh = ui->PreFrom->text().isEmpty() && ui->PostFrom->text().isEmpty() &&
                       ui->FitFrom->text().isEmpty();
    // Also skips a stack whose mean is known (meanOf_) or already being computed (meanAhead_).
    if (!fresh || !s || s->count() < 1 || s == meanOf_ || s == meanAhead_) return;
    // Replacing an unfinished future from std::async blocks until its task ends, so the wait is
    // there either way; a result for the earlier stack is dropped.
    if (meanAheadMu_.valid()) meanAheadMu_.wait();
    meanAhead_ = s;
    // The lambda holds its own pointer to the stack, so the data stay alive even if the panel
    // moves on to another one.
    meanAheadMu_ = std::async(std::launch::async, [s] { return explore::meanSpectrum(*s); });
}

// Hands out the stack's mean spectrum as a reference, computed once and kept while meanOf_ is the
// current stack. meanOf_ shares ownership, so a new stack cannot turn up at the old one's address
// and be taken for it.
bool MapPanel::meanReference(xanes::Reference& out, QString& error) {
    if (!ensureRows(error)) return false;
    if (meanOf_ != stack_) {
        // one pass over the stack, once per stack
        mean_ = xanes::Reference();
        mean_.name = tr("mean");
        mean_.energies = stack_->energies;
        // The early result counts only if it belongs to this stack. get() waits if the task still
        // runs and empties the future, so it can be taken once; otherwise the mean is computed
        // here, on the calling thread.
        const bool ahead = meanAhead_ == stack_ && meanAheadMu_.valid();
        mean_.mu = ahead ? meanAheadMu_.get() : explore::meanSpectrum(*stack_);
        if (ahead) meanAhead_.reset();
        meanOf_ = stack_;
    }
    // The unusable mean stays cached, so later calls fail here without another pass over the
    // stack.
    if (mean_.mu.empty() || !std::isfinite(mean_.mu.front())) {
        error = tr("No pixel of the stack is valid at every energy");
        return false;
    }
    out = mean_;
    return true;
}

// Zero while the stack's mean stands in for a reference: the model then counts one reference, but
// no fraction of it may appear in an export.
int MapPanel::fittedCount() const {
    return model_ && !edgeOnly_ ? model_->referenceCount() : 0;
}

// Fetches the stack through the window's callback and keeps it until rowsOk_ is cleared. A failure
// leaves rowsOk_ false, so the next call asks again.
bool MapPanel::ensureRows(QString& error) {
    if (rowsOk_) return true;
    if (!stack) {
        error = tr("The window holds no stack");
        return false;
    }
    std::shared_ptr<const EnergyStack> s = stack(error);
    if (!s) {
        stack_.reset();
        return false;
    }
    stack_ = std::move(s);
    energies_ = stack_->energies;
    width_ = stack_->width;
    height_ = stack_->height;
    rowsOk_ = true;
    modelStale_ = true;
    return true;
}

// The rectangle must lie inside the image, so callers clip it or test it first. Without a stack or
// a model the result is an empty analysis, whose valid flag callers check.
xanes::PixelAnalysis MapPanel::analyse(const QRect& r) const {
    if (!stack_ || !model_) return xanes::PixelAnalysis();
    // the core's rules: one pixel as it is, a region as the mean of its pixels valid at every
    // energy used
    if (r.width() == 1 && r.height() == 1) return model_->pixel(*stack_, r.left(), r.top());
    return model_->region(*stack_, r);
}

// Returns true when model_ is ready for the current stack, settings and references. A refusal is
// remembered as well: while nothing changes, further calls repeat modelError_ without trying
// again, which matters when this runs for every pointer update.
bool MapPanel::ensureModel(QString& error) {
    if (!modelStale_) {
        error = modelError_;
        return model_ != nullptr;
    }
    // Dropped before the rebuild, so a failure cannot leave the old model in use. The maps of the
    // last run are not affected, as they hold their model in mapModel_.
    model_.reset();
    modelRows_.clear();
    modelStale_ = false;
    edgeOnly_ = false;
    modelError_.clear();
    xanes::Settings s;
    bool ok = ensureRows(modelError_) && currentSettings(s, modelError_);
    std::vector<xanes::Reference> refs;
    if (ok) {
        // modelRows_ and refs grow together, so fraction k of a fit belongs to row modelRows_[k].
        const std::vector<MapReference> rows = modelReferences();
        for (const MapReference& r : rows) {
            refs.push_back(r.ref);
            modelRows_.push_back(r.row);
        }
        // without a reference the stack's mean stands in for one: the edge lines, E0 and the
        // normalised spectrum are the pixel's own, and nothing is fitted
        if (refs.empty()) {
            xanes::Reference mean;
            ok = meanReference(mean, modelError_);
            refs.push_back(std::move(mean));
            edgeOnly_ = ok;
        }
    }
    if (ok) {
        // model_ is set only after prepare succeeds, so the other methods can take a non-null
        // model_ as one that is ready to use.
        auto m = std::make_shared<xanes::XanesModel>();
        if (m->prepare(energies_, s, refs, modelError_)) model_ = std::move(m);
    }
    // what the model says of its inputs (a reference coarser than the stack), once each time
    // it changes
    const QStringList warnings = model_ ? model_->warnings() : QStringList();
    if (warnings != warned_)
        for (const QString& w : warnings)
            if (!warned_.contains(w)) Notices::post(w, Notices::Warning);
    // A failed build keeps the old list, so a passing error does not cause the same warnings to be
    // posted again once the model is back.
    if (model_) warned_ = warnings;
    if (!model_) modelRows_.clear();
    // rows that do not form a stack now may do so after the next change
    if (!rowsOk_) modelStale_ = true;
    error = modelError_;
    return model_ != nullptr;
}

void MapPanel::showMessage(const QString& text, bool error) {
    ui->Message->setText(text);
    ui->Message->setStyleSheet(error ? QString::fromLatin1(errorStyle) : QString());
    ui->Message->setVisible(!text.isEmpty());
}

bool MapPanel::running() const {
    return runner_->running();
}

QString MapPanel::stackName() const {
    return name ? name() : QString::fromStdString(mapStack_.name);
}

void MapPanel::run() {
    if (runner_->running()) return;
    QString error;
    rowsOk_ = false; // the rows may have changed without notice
    modelStale_ = true;
    if (!ensureModel(error) || edgeOnly_) {
        showMessage(edgeOnly_ ? noReference() : error, true);
        return;
    }
    // the run takes the model's stack (shared), settings and references, as the command line's
    // fit does: the rows and the model may change while it runs
    auto job = std::make_shared<Job>();
    job->stack = stack_;
    job->name = stackName();
    if (!currentSettings(job->settings, error)) {
        showMessage(error, true);
        return;
    }
    for (const MapReference& r : modelReferences()) {
        job->entries.push_back({r.ref, r.file, r.victoreen});
        job->refs.emplace_back(r.ref.name, r.file);
    }
    // The memory needed for the maps of rows 0 to height, given to the runner with the job.
    // fitShifts passes 0, as its result is one number per reference.
    const qint64 mapBytes =
        analysis::fitMapBytes(*stack_, int(job->entries.size()), 0, stack_->height);
    // Set before the start because workerDone takes the job from here; cleared again if the runner
    // refuses.
    job_ = job;
    const bool started = runner_->start(
        tr("The fit of %1").arg(job->name), mapBytes,
        [job](par::Control& control, QString& why) {
            return analysis::computeFit(*job->stack, job->settings, job->entries, 0, -1, job->fit,
                                        why, &control);
        },
        &error);
    if (!started) {
        job_.reset();
        showMessage(error, true);
        return;
    }
    ui->Run->setEnabled(false);
    ui->FitShifts->setEnabled(false);
    ui->Cancel->setEnabled(true);
    // Progress is counted in image rows, so the bar is full at the stack's height.
    ui->Progress->setRange(0, height_);
    ui->Progress->setValue(0);
    showMessage(tr("Fitting %1 × %2 pixels…").arg(width_).arg(height_), false);
}

// Looks for an energy shift of each reference within 5 eV either side. The shifts are applied in
// workerDone, which then starts a map run with them.
void MapPanel::fitShifts() {
    if (runner_->running()) return;
    QString error;
    rowsOk_ = false;
    if (!ensureModel(error) || edgeOnly_) {
        showMessage(edgeOnly_ ? noReference() : error, true);
        return;
    }
    auto job = std::make_shared<Job>();
    job->stack = stack_;
    job->name = stackName();
    job->fitShifts = true;
    if (!currentSettings(job->settings, error)) {
        showMessage(error, true);
        return;
    }
    for (const MapReference& r : modelReferences()) {
        job->references.push_back(r.ref);
        job->referenceRows.push_back(r.row);
    }
    // regionMode_ decides, because region_ keeps its last rectangle after the region is cleared.
    // An unset region stands for the whole stack.
    if (regionMode_) job->region = region_;
    job_ = job;
    const bool started = runner_->start(
        tr("The fit of %1").arg(job->name), 0,
        [job](par::Control& control, QString& why) {
            return xanes::fitReferenceShifts(*job->stack, job->settings, job->references,
                                             kShiftRange, job->region, job->dE, why, &control);
        },
        &error);
    if (!started) {
        job_.reset();
        showMessage(error, true);
        return;
    }
    ui->Run->setEnabled(false);
    ui->FitShifts->setEnabled(false);
    ui->Cancel->setEnabled(true);
    showMessage(tr("Fitting the references' shifts within ±%1 eV…").arg(kShiftRange), false);
}

void MapPanel::cancel() {
    runner_->cancel();
}

void MapPanel::workerDone(bool ok, bool cancelled, const QString& error) {
    // Moving the job out leaves job_ free for the run() that may be started further down, while
    // the local pointer keeps the results readable.
    std::shared_ptr<Job> job = std::move(job_);
    ui->Run->setEnabled(true);
    ui->FitShifts->setEnabled(true);
    ui->Cancel->setEnabled(false);
    // A cancelled or failed run returns before anything is replaced, so the maps of the run before
    // it stay available for export.
    if (cancelled) {
        ui->Progress->setValue(0);
        showMessage(tr("Cancelled: no maps were made"), false);
        emit runFinished(false);
        return;
    }
    if (!ok) {
        ui->Progress->setValue(0);
        showMessage(tr("The fit failed: %1").arg(error), true);
        emit runFinished(false);
        return;
    }
    if (job->fitShifts) {
        // into the reference rows, which write the model (a reference no row shows straight
        // into the model), then the maps with them
        QStringList found;
        std::vector<std::pair<QString, double>> unshown;
        // Shifts go to the row that shows the reference, through the window's callback. Those with
        // row -1, or all of them if no callback is set, are collected and written to the analysis
        // model below.
        for (size_t k = 0; k < job->dE.size() && k < job->referenceRows.size(); ++k) {
            if (job->referenceRows[k] >= 0 && setReferenceShift)
                setReferenceShift(job->referenceRows[k], job->dE[k]);
            else
                unshown.emplace_back(job->references[k].name, job->dE[k]);
            found << QStringLiteral("%1 %2 eV")
                         .arg(job->references[k].name)
                         .arg(QString::number(job->dE[k], 'f', 2));
        }
        if (!unshown.empty() && analysis_) {
            // the rows' edits above are in the model by now
            std::vector<analysis::ReferenceEntry> now = analysis_->references();
            for (analysis::ReferenceEntry& e : now)
                for (const auto& [refName, dE] : unshown)
                    if (refName == e.spectrum.name) e.spectrum.dE = dE;
            // Replaces the whole list, so the copy must be read after the rows' edits; an earlier
            // copy would put their old shifts back.
            analysis_->setReferences(now);
        }
        referencesChanged();
        // Once the map run has started, runFinished is left to its own workerDone, so the two
        // steps count as one run. The message comes after the call because run() sets a message of
        // its own.
        run();
        if (!runner_->running()) return; // the run's refusal is shown
        showMessage(tr("Fitted shifts: %1. Fitting the maps with them…").arg(found.join(", ")),
                    false);
        return;
    }
    ui->Progress->setValue(ui->Progress->maximum());
    // Moves the maps out of the job to avoid copying them.
    auto fit = std::make_shared<analysis::FitResult>(std::move(job->fit));
    showMaps(job->name, std::move(fit), job->refs);
    emit runFinished(true);
}

// Gives empty maps before the first run, so callers can test sizes without a null check. The
// reference holds until showMaps puts another fit in place.
const xanes::XanesMaps& MapPanel::lastMaps() const {
    static const xanes::XanesMaps none;
    return fit_ ? fit_->maps : none;
}

// Makes a finished fit the panel's current result and adds its maps to the data list. A fit
// without its model is ignored, because the energies and the exported settings come from there.
void MapPanel::showMaps(const QString& stackName, std::shared_ptr<const analysis::FitResult> fit,
                        const std::vector<std::pair<QString, QString>>& refs) {
    if (!fit || !fit->model) return;
    fit_ = std::move(fit);
    // Kept apart from model_, which follows every edit: an export made after the settings have
    // changed must still describe the maps as they were fitted.
    mapModel_ = fit_->model;
    // what the files of the maps name: the stack without its images
    mapStack_ = EnergyStack();
    mapStack_.name = stackName.toStdString();
    mapStack_.width = fit_->maps.width;
    mapStack_.height = fit_->maps.rows();
    mapStack_.energies = mapModel_->energies();
    // Must be set before publish, since mapList matches references to fraction maps by index.
    mapRefs_ = refs;
    mapStack_.pixelSizeUm = stack_ ? stack_->pixelSizeUm : 0;
    // Counted before publish, which puts the number in the row names from the second run on.
    ++runs_;
    publish();
    showMessage(tr("Done: %1 maps added to the data list").arg(mapList().size()), false);
    ui->ExportMaps->setEnabled(true);
}

// Pairs each map's row title and file name with its values: reference Cu gives the row "LCF[Cu]"
// and the file name "Cu". The pointers lead into the maps held by fit_, so a list must not be kept
// beyond the next showMaps.
std::vector<MapPanel::NamedMap> MapPanel::mapList() const {
    // the command line's order and file names, so that both write the same files
    std::vector<NamedMap> out;
    for (size_t k = 0; k < lastMaps().fractions.size() && k < mapRefs_.size(); ++k)
        out.push_back({QStringLiteral("LCF[%1]").arg(mapRefs_[k].first), mapRefs_[k].first,
                       &lastMaps().fractions[k]});
    // The file names, rows and values are matched by position; a new map has to go to the same
    // place in all three.
    const QStringList files = fixedMapNames();
    const char* rows[] = {"sum",   "R",   "jump", "E0", "white line", "white-line energy",
                          "noise", "rms", "mask"};
    const std::vector<float>* values[] = {
        &lastMaps().fractionSum, &lastMaps().rFactor,         &lastMaps().jump,
        &lastMaps().e0,          &lastMaps().whiteLineHeight, &lastMaps().whiteLineEnergy,
        &lastMaps().noise,       &lastMaps().rmsResidual,     &lastMaps().mask};
    for (int i = 0; i < files.size() && i < int(std::size(rows)); ++i)
        out.push_back({QString::fromLatin1(rows[i]), files[i], values[i]});
    return out;
}

QStringList MapPanel::lastMapNames() const {
    QStringList out;
    for (const NamedMap& m : mapList())
        out << m.row;
    return out;
}

void MapPanel::publish() {
    for (const NamedMap& m : mapList()) {
        // "<stack>: LCF[Cu] #2" from the second run on, so that runs stay apart in the list
        const QString run = runs_ > 1 ? QStringLiteral(" #%1").arg(runs_) : QString();
        TDDataWL* d = mapData(mapStack_.name.c_str() + QStringLiteral(": ") + m.row + run,
                              lastMaps().width, lastMaps().rows(), *m.values);
        d->pixelSizeUm = mapStack_.pixelSizeUm;
        // Relies on the receiver handling the signal before emit returns: the loop below looks at
        // once for the row that holds d, and a row made later would not follow the pointer.
        emit newMapData(d);
        // the main list has made the data set a row by now: follow the pointer over it
        for (QWidget* top : QApplication::topLevelWidgets())
            for (DataCtrl* row : top->findChildren<DataCtrl*>())
                if (row->data(false) == d) followRow(row);
    }
}

// Passes the position to the hooked rows of the other kind, from an image to the result maps or
// back, and keeps it for the next update. Moves that arrive while the timer waits just overwrite
// the position.
void MapPanel::pointerAt(DataCtrl* row, int x, int y) {
    // the cross-hair crosses over between the window's images and its result rows
    const bool fromResult = results_.contains(row);
    for (const QPointer<DataCtrl>& p : std::as_const(hooked_))
        if (p && results_.contains(p) != fromResult) p->noticedAt(x, y);
    pendingX_ = x;
    pendingY_ = y;
    // a drawn region stays shown until it is cleared
    if (!regionMode_ && !coalesce_.isActive()) coalesce_.start();
}

void MapPanel::regionOn(DataCtrl* row, const QRect& r) {
    Q_UNUSED(row);
    // An empty rectangle counts as clearing the region.
    if (r.width() < 1 || r.height() < 1) {
        regionOff();
        return;
    }
    regionMode_ = true;
    region_ = r;
    coalesce_.start();
}

// Falls back to the last pixel pointed at; before any pointer position there is nothing to go back
// to and the view stays as it is.
void MapPanel::regionOff() {
    regionMode_ = false;
    if (pendingX_ >= 0) coalesce_.start();
}

void MapPanel::updateShown() {
    if (regionMode_)
        showRegion(region_);
    else if (pendingX_ >= 0 && pendingY_ >= 0)
        showPixel(pendingX_, pendingY_);
}

// Keeps the position even when called directly, so that a later change of settings redraws this
// pixel.
void MapPanel::showPixel(int x, int y) {
    pendingX_ = x;
    pendingY_ = y;
    QString error;
    if (!ensureModel(error)) {
        // An emptied view has no energies, which makes exportSpectrum refuse and not write the
        // spectrum shown before.
        view_ = SpectrumView();
        view_.why = error;
        plot_->clearSpectrum();
        ui->Where->setText(error);
        if (showReferenceValues) showReferenceValues({}, {}, 0);
        return;
    }
    // Tested after ensureModel, because width_ and height_ are set when the stack is fetched. A
    // position outside leaves the previous view in place.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    show(analyse(QRect(x, y, 1, 1)), false, QRect(x, y, 1, 1));
}

void MapPanel::showRegion(const QRect& r) {
    QString error;
    if (!ensureModel(error)) {
        view_ = SpectrumView();
        view_.why = error;
        plot_->clearSpectrum();
        ui->Where->setText(error);
        return;
    }
    // Cuts the region to the image: in a stack 100 pixels wide, x 90 to 110 becomes 90 to 99. A
    // region wholly outside leaves the view unchanged.
    const QRect clipped = r.intersected(QRect(0, 0, width_, height_));
    if (clipped.isEmpty()) return;
    show(analyse(clipped), true, clipped);
}

// Turns an analysis into the three things on display: the view for the plot and the export, the
// line of text, and the values beside the reference rows.
void MapPanel::show(const xanes::PixelAnalysis& a, bool region, const QRect& area) {
    SpectrumView v;
    v.region = region;
    v.area = area;
    v.pixels = a.pixels;
    v.valid = a.valid;
    v.masked = a.masked;
    v.energies = a.energies;
    v.mut = a.mut;
    v.pre = a.pre;
    v.post = a.post;
    v.norm = a.norm;
    v.e0 = a.e0;
    v.jump = a.jump;
    // nothing is fitted without a reference: no fit range to mark
    v.fitFrom = edgeOnly_ ? std::numeric_limits<double>::quiet_NaN() : a.fit.from;
    v.fitTo = edgeOnly_ ? std::numeric_limits<double>::quiet_NaN() : a.fit.to;
    v.rFactor = a.rFactor;
    v.fractions = a.fractions;
    const size_t n = a.energies.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    v.fitted = a.valid && !a.fitSum.empty() && !edgeOnly_;
    if (v.fitted) {
        // The fit covers only the energies from fitBegin up to fitEnd. It is spread over the full
        // length with NaN elsewhere, so that one index serves all curves: with fitBegin 20,
        // fit[20] is fitSum[0] and fit[0] to fit[19] stay NaN.
        v.fit.assign(n, nan);
        for (int i = a.fitBegin; i < a.fitEnd && size_t(i) < n; ++i)
            v.fit[size_t(i)] = a.fitSum[size_t(i - a.fitBegin)];
        for (size_t k = 0; k < a.components.size(); ++k) {
            std::vector<double> c(n, nan);
            for (int i = a.fitBegin; i < a.fitEnd && size_t(i) < n; ++i)
                c[size_t(i)] = a.components[k][size_t(i - a.fitBegin)];
            v.components.push_back(std::move(c));
            v.names << model_->referenceName(int(k));
        }
    }
    QString where = region ? tr("Region (%1, %2)-(%3, %4), %5 pixels")
                                 .arg(area.left())
                                 .arg(area.top())
                                 .arg(area.right())
                                 .arg(area.bottom())
                                 .arg(a.pixels)
                           : tr("Pixel (%1, %2)").arg(area.left()).arg(area.top());
    if (!a.valid) {
        v.why = tr("no valid spectrum: invalid at an energy in use");
        where += QStringLiteral(": ") + v.why;
        // Says merely whether there are energies to draw. The reason stays in why, and fitted is
        // already false for such a pixel.
        v.valid = !a.energies.empty();
    } else {
        QStringList parts;
        if (edgeOnly_) {
            v.fractions.clear();
            parts << tr("jump %1").arg(QString::number(a.jump, 'g', 4));
        }
        for (size_t k = 0; k < v.fractions.size(); ++k)
            parts << QStringLiteral("%1 %2 %")
                         .arg(model_->referenceName(int(k)))
                         .arg(QString::number(v.fractions[k] * 100, 'f', 1));
        if (!edgeOnly_) parts << tr("R %1").arg(QString::number(a.rFactor, 'g', 3));
        parts << tr("E0 %1 eV").arg(QString::number(a.e0, 'f', 1));
        where += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
        if (a.masked && !edgeOnly_) where += QStringLiteral(" ") + tr("(masked in the maps)");
    }
    ui->Where->setText(where);
    view_ = std::move(v);
    plot_->showSpectrum(view_);
    // modelRows_ and the fractions share their index, and a reference that no row shows comes with
    // row -1. Empty lists are sent when there are no values to show, so old ones do not remain.
    if (showReferenceValues) {
        if (a.valid && !edgeOnly_)
            showReferenceValues(modelRows_, a.fractions, a.jump);
        else
            showReferenceValues({}, {}, 0);
    }
}

QString MapPanel::noReference() {
    return tr("No reference spectrum takes part: load one into a reference row (or use a region "
              "as one)");
}

// Gives the unnormalised spectrum of an area, cut to the image. The outputs are written only on
// success; failure leaves them as they were and sets the error.
bool MapPanel::areaSpectrum(const QRect& r, std::vector<double>& energies, std::vector<double>& mut,
                            int& pixels, QString& error) {
    if (!ensureModel(error)) return false;
    const QRect clipped = r.intersected(QRect(0, 0, width_, height_));
    if (clipped.isEmpty()) {
        error = tr("The region lies outside the image");
        return false;
    }
    const xanes::PixelAnalysis a = analyse(clipped);
    if (!a.valid || a.pixels < 1) {
        error = tr("%1 has no pixel valid at every energy in use").arg(areaName(clipped));
        return false;
    }
    energies = a.energies;
    mut = a.mut;
    pixels = a.pixels;
    return true;
}

// Both ends are inclusive, as QRect counts them: a region at x 3, y 2, five wide and four high, is
// "region x3-7 y2-5".
QString MapPanel::areaName(const QRect& r) {
    if (r.width() == 1 && r.height() == 1)
        return QStringLiteral("pixel x%1 y%2").arg(r.left()).arg(r.top());
    return QStringLiteral("region x%1-%2 y%3-%4")
        .arg(r.left())
        .arg(r.right())
        .arg(r.top())
        .arg(r.bottom());
}

// Also works with no reference loaded, because ensureModel then uses the stack's mean; the first
// reference can therefore come from the stack itself. Listeners of the signal add it, and on
// failure the caller shows the error.
bool MapPanel::useAreaAsReference(const QRect& r, QString& error) {
    std::vector<double> e, mut;
    int pixels = 0;
    const QRect clipped = r.intersected(QRect(0, 0, width_, height_));
    if (!areaSpectrum(r, e, mut, pixels, error)) return false;
    emit useAsReference(areaName(clipped), e, mut);
    showMessage(
        tr("%1 (mean of %2 pixels) added as a reference").arg(areaName(clipped)).arg(pixels),
        false);
    return true;
}

QMenu* MapPanel::pixelMenu(int x, int y, QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* region = menu->addAction(tr("Use Region as Reference"));
    region->setEnabled(regionMode_);
    // The region is read when the entry is chosen, whereas the pixel entry below keeps the
    // position the menu was opened for.
    connect(region, &QAction::triggered, this, [this] {
        QString error;
        if (!useAreaAsReference(region_, error)) showMessage(error, true);
    });
    QAction* pixel = menu->addAction(tr("Use Pixel (%1, %2) as Reference").arg(x).arg(y));
    connect(pixel, &QAction::triggered, this, [this, x, y] {
        QString error;
        if (!useAreaAsReference(QRect(x, y, 1, 1), error)) showMessage(error, true);
    });
    return menu;
}

// Collects the saved regions of the hooked rows, images and result maps alike, and lists a
// rectangle saved on several of them once. The order found here gives the region numbers in the
// export.
QList<QRect> MapPanel::savedRegions() const {
    QList<QRect> out;
    auto take = [&out](DataCtrl* row) {
        if (!row) return;
        for (int i = 0; i < row->imgDisp.savedRegionCount(); ++i) {
            const QRect r = row->imgDisp.savedRegionAt(i);
            if (!r.isEmpty() && !out.contains(r)) out.append(r);
        }
    };
    for (const QPointer<DataCtrl>& p : hooked_)
        take(p);
    return out;
}

// Writes the spectrum last shown, taken from view_ and not analysed again, with the settings as
// comment lines, then a table of the saved regions if there are any.
bool MapPanel::exportSpectrum(const QString& fname, QString& error) {
    if (view_.energies.empty() || !model_) {
        error = tr("Nothing to export: move the pointer over an image or draw a region first");
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure before
    // that leaves an existing file untouched.
    QSaveFile f(fname);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) {
        error = tr("Cannot write %1: %2").arg(fname, f.errorString());
        return false;
    }
    const xanes::Settings& s = model_->settings();
    QTextStream out(&f);
    out << "# stack: " << stackName() << '\n';
    const QRect& a = view_.area;
    if (view_.region)
        out << "# region: x " << a.left() << ".." << a.right() << ", y " << a.top() << ".."
            << a.bottom() << " (mean of " << view_.pixels << " valid pixels)\n";
    else
        out << "# pixel: x " << a.left() << ", y " << a.top() << '\n';
    out << "# pre-edge: " << num(s.pre.from) << ".." << num(s.pre.to) << " eV\n";
    out << "# post-edge: " << num(s.post.from) << ".." << num(s.post.to) << " eV\n";
    if (s.e0PerPixel)
        out << "# E0: per pixel ("
            << (s.e0Rule == xanes::E0Rule::Derivative ? "steepest slope" : "half height")
            << " over " << num(xanes::kE0Width) << " eV)\n";
    else
        out << "# E0: fixed " << num(s.e0) << " eV\n";
    out << "# fit: " << num(s.fit.from) << ".." << num(s.fit.to) << " eV, mode "
        << xanes::fitModeName(s.mode) << '\n';
    out << "# edge lines: " << (s.victoreen ? "Victoreen" : "straight") << '\n';
    out << "# mask k: " << num(s.maskK) << '\n';
    if (std::isfinite(s.maxRFactor)) out << "# R-factor limit: " << num(s.maxRFactor) << '\n';
    for (int k = 0; k < fittedCount(); ++k) {
        out << "# reference: " << model_->referenceName(k) << ", dE "
            << num(model_->referenceShift(k)) << " eV, E0 " << num(model_->referenceE0(k))
            << " eV\n";
    }
    if (!view_.why.isEmpty()) out << "# " << view_.why << '\n';
    if (view_.fitted) {
        out << "# edge energy " << num(view_.e0) << " eV, edge jump " << num(view_.jump);
        for (size_t k = 0; k < view_.fractions.size(); ++k)
            out << ", " << view_.names.value(int(k)) << ' ' << num(view_.fractions[k]);
        out << ", R " << num(view_.rFactor) << (view_.masked ? " (masked in the maps)" : "")
            << '\n';
    }
    out << "energy,mut,normalised,fit";
    for (int k = 0; k < fittedCount(); ++k)
        out << ',' << csvField(model_->referenceName(k));
    out << '\n';
    // A missing or non-finite value becomes an empty cell, as for the fit at energies outside its
    // range.
    auto cell = [](const std::vector<double>& v, size_t i) {
        return i < v.size() && std::isfinite(v[i]) ? num(v[i]) : QString();
    };
    for (size_t i = 0; i < view_.energies.size(); ++i) {
        out << num(view_.energies[i]) << ',' << cell(view_.mut, i) << ',' << cell(view_.norm, i)
            << ',' << cell(view_.fit, i);
        // Goes by the header's count, not by the components at hand, so a spectrum without a fit
        // still gets its full number of columns.
        for (int k = 0; k < fittedCount(); ++k)
            out << ','
                << (size_t(k) < view_.components.size() ? cell(view_.components[size_t(k)], i)
                                                        : QString());
        out << '\n';
    }

    const QList<QRect> regions = savedRegions();
    if (!regions.isEmpty() && !edgeOnly_) {
        // the region's rule everywhere: the fit of the mean mu t of its pixels valid at every
        // energy used; the maps' pixel fractions averaged beside it, named as such
        const bool fromMaps = !lastMaps().fractions.empty() && lastMaps().width == width_ &&
                              lastMaps().rows() == height_ &&
                              int(lastMaps().fractions.size()) == fittedCount();
        out << "\n# per saved region: the fit of the mean mu t of its pixels valid at every "
               "energy used";
        // The pixel means need maps that match the present stack in size, or idx below could point
        // outside them, and the same number of references, so that each column has its name.
        if (fromMaps) out << "; then the mean of the pixel fractions of the last run's maps";
        out << '\n';
        out << "region,x0,y0,x1,y1,pixels";
        for (int k = 0; k < fittedCount(); ++k)
            out << ',' << csvField(model_->referenceName(k));
        out << ",sum,R";
        if (fromMaps) {
            out << ",mapped pixels";
            for (int k = 0; k < fittedCount(); ++k)
                out << ',' << csvField(QStringLiteral("pixel mean ") + model_->referenceName(k));
            out << ",pixel mean sum";
        }
        out << '\n';
        // With no pixels behind them the values are left blank, so that an area without data is
        // not read as a fraction of 0.
        auto cells = [&out](int n, const std::vector<double>& v) {
            for (double x : v)
                out << ',' << (n > 0 ? num(x) : QString());
        };
        for (int i = 0; i < regions.size(); ++i) {
            // A region outside the image comes back as an empty rectangle. It keeps its number and
            // its line, with 0 pixels and blank values, and the loops over its pixels do not run.
            const QRect r = regions[i].intersected(QRect(0, 0, width_, height_));
            out << i + 1 << ',' << r.left() << ',' << r.top() << ',' << r.right() << ','
                << r.bottom();
            const xanes::PixelAnalysis p = r.isEmpty() ? xanes::PixelAnalysis() : analyse(r);
            const int n = p.valid ? p.pixels : 0;
            out << ',' << n;
            std::vector<double> fit = p.fractions;
            // An analysis that failed may carry no fractions; the padding keeps sum and R in their
            // columns.
            fit.resize(size_t(fittedCount()), 0.0);
            fit.push_back(p.fractionSum);
            fit.push_back(p.rFactor);
            cells(n, fit);
            if (fromMaps) {
                // One place per reference and a last one for the sum of the fractions.
                std::vector<double> mean(size_t(fittedCount()) + 1, 0.0);
                int m = 0;
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x) {
                        // Maps are stored row by row: at width 100, x 5 and y 2 is entry 205.
                        const size_t idx = size_t(y) * size_t(lastMaps().width) + size_t(x);
                        // The first reference's map tells whether a pixel has a result. Pixels
                        // without one are left out of the count too: 0.2, NaN and 0.4 give 0.3
                        // from two pixels.
                        if (!std::isfinite(lastMaps().fractions[0][idx])) continue;
                        ++m;
                        for (size_t k = 0; k + 1 < mean.size(); ++k)
                            mean[k] += lastMaps().fractions[k][idx];
                        mean.back() += lastMaps().fractionSum[idx];
                    }
                for (double& v : mean)
                    v = m > 0 ? v / m : 0.0;
                out << ',' << m;
                cells(m, mean);
            }
            out << '\n';
        }
    }
    // The stream holds text back in its buffer; without the flush the commit could miss the end of
    // the file and the status test a late error.
    out.flush();
    if (out.status() != QTextStream::Ok || !f.commit()) {
        error = tr("Cannot write %1: %2").arg(fname, f.errorString());
        return false;
    }
    return true;
}

// Writes the last run's maps with the model, names and size stored at that time, whatever the
// fields say now. A failure halfway leaves the files written so far.
bool MapPanel::exportMaps(const QString& dir, QString& error) {
    if (!mapModel_) {
        error = tr("No maps yet: run the fit first");
        return false;
    }
    // Fraction maps are filed under the reference's name, so a reference named like one of the
    // fixed maps would share its file. Checked before the folder is made, so a refusal leaves
    // nothing behind.
    for (const auto& r : mapRefs_)
        if (fixedMapNames().contains(r.first)) {
            error =
                tr("The reference %1 has the name of another map; rename its file").arg(r.first);
            return false;
        }
    if (!QDir().mkpath(dir)) {
        error = tr("Cannot make the folder %1").arg(dir);
        return false;
    }
    QString why;
    if (!writeFitOutputs(dir, mapStack_, *mapModel_, mapRefs_, lastMaps(), why)) {
        error = tr("Cannot write the maps: %1").arg(why);
        return false;
    }
    const QDir d(dir);
    for (const NamedMap& m : mapList()) {
        const QString path = d.filePath(m.file + QStringLiteral(".tvx"));
        // The data set exists just for the save and is freed at the end of each pass. Its name has
        // no run number, unlike the rows in the list.
        std::unique_ptr<TDDataWL> own(mapData(mapStack_.name.c_str() + QStringLiteral(": ") + m.row,
                                              lastMaps().width, lastMaps().rows(), *m.values));
        QString reason;
        if (!own->save(path, &reason)) {
            error = tr("Cannot write %1: %2").arg(path, reason);
            return false;
        }
    }
    return true;
}

void MapPanel::chooseSpectrumFile() {
    auto* dlg = new _FileDialog(tr("Export Spectrum"), this);
    dlg->setFileMode(QFileDialog::AnyFile);
    dlg->setAcceptMode(QFileDialog::AcceptSave);
    dlg->setDefaultSuffix(QStringLiteral("csv"));
    dlg->setNameFilters({tr("CSV File (*.csv)"), tr("Any (* *.*)")});
    exportThrough(dlg, &MapPanel::exportSpectrum, tr("Spectrum written to %1"));
}

void MapPanel::chooseMapsFolder() {
    auto* dlg = new _FileDialog(tr("Export Maps"), this);
    dlg->setFileMode(QFileDialog::Directory);
    dlg->setOption(QFileDialog::ShowDirsOnly, true);
    exportThrough(dlg, &MapPanel::exportMaps, tr("Maps written to %1"));
}

// Shows the dialog without waiting for it and calls the given export once a path is accepted;
// closing it otherwise writes nothing. The export therefore uses the view or maps as they are at
// that moment. The text in done must hold a %1 for the path.
void MapPanel::exportThrough(QFileDialog* dlg, bool (MapPanel::*write)(const QString&, QString&),
                             const QString& done) {
    // The function returns while the dialog is still open, so the dialog has to delete itself on
    // closing.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(dlg, &QFileDialog::fileSelected, this, [this, write, done](const QString& path) {
        QString error;
        if ((this->*write)(path, error))
            showMessage(done.arg(path), false);
        else
            showMessage(error, true);
    });
    dlg->show();
}
