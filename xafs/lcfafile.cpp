// The LCF window's analysis model and its file: every edit of the window goes into the model as
// it is made, the analysis file saves the model (in the background), and a reopened file becomes
// the window's rows, references, settings, shifts and maps again.
#include "alignpanel/alignpanel.h"
#include "analysis/analysisfile.h"
#include "app/notices.h"
#include "mappanel/explorepanel.h"
#include "mappanel/mappanel.h"
#include "ui_lcfa.h"
#include "workspace/datactrl.h"
#include "workspace/filedialog.h"
#include "xafs/lcfa.h"
#include "xafs/lcfreference.h"

#include <QProgressBar>

#include <algorithm>

namespace {

// Exact comparison, flags included: changing only a shift's outlier mark already counts as a
// difference. Lists of unequal length are told apart first, so b[k] stays in range.
bool sameShifts(const std::vector<align::Shift>& a, const std::vector<align::Shift>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].dx != b[k].dx || a[k].dy != b[k].dy || a[k].noStructure != b[k].noStructure ||
            a[k].outlier != b[k].outlier || a[k].edited != b[k].edited ||
            a[k].bridged != b[k].bridged)
            return false;
    return true;
}

// Compares in order and exactly, so the same two spectra swapped count as different, and so does a
// changed dE or file name with identical data.
bool sameReferences(const std::vector<analysis::ReferenceEntry>& a,
                    const std::vector<analysis::ReferenceEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        const xanes::Reference &x = a[k].spectrum, &y = b[k].spectrum;
        if (x.name != y.name || x.energies != y.energies || x.mu != y.mu || x.dE != y.dE ||
            a[k].file != b[k].file || a[k].victoreen != b[k].victoreen)
            return false;
    }
    return true;
}

} // namespace

// Needs the form, analysis and alignPanel to exist, since it connects to both panels and places
// widgets in the form's layout. Call it once: a second call would double the connections and
// create a second job.
void LcfA::connectModel() {
    // every edit reaches the model as it is made, so the model is what the window shows
    connect(this, &LcfA::rowsChanged, this, [this] {
        // While the window is being destroyed its rows go too, and stack() must not read them
        // then.
        if (tearingDown_) return;
        QString error;
        stack(error); // the rows and their energies (nothing when they form no stack)
    });
    connect(analysis, &MapPanel::runFinished, this, [this](bool ok) {
        // A run that fails leaves the model's last maps as they are.
        if (ok) syncResults();
    });
    connect(alignPanel, &AlignPanel::shiftsChanged, this, &LcfA::syncShifts);
    connect(&model, &analysis::AnalysisModel::referencesChanged, this, &LcfA::showModelReferences);

    // saving and opening run in the background with their own progress and Cancel
    fileJob_ = new BackgroundJob(this);
    fileProgress_ = new QProgressBar(ui->frame);
    fileProgress_->setMaximumWidth(160);
    fileProgress_->hide();
    fileCancel_ = new QPushButton(tr("Cancel"), ui->frame);
    fileCancel_->setToolTip(tr("Stop saving or opening the analysis"));
    fileCancel_->hide();
    // The bar and its Cancel go directly after the Open button: with that button at index 4, the
    // bar takes 5 and Cancel 6.
    const int at = ui->horizontalLayout->indexOf(ui->OpenAnalysis) + 1;
    ui->horizontalLayout->insertWidget(at, fileProgress_);
    ui->horizontalLayout->insertWidget(at + 1, fileCancel_);
    connect(fileCancel_, &QPushButton::clicked, fileJob_, &BackgroundJob::cancel);
    connect(fileJob_, &BackgroundJob::progress, this, [this](qint64 done, qint64 total) {
        // A total of 0 means the length is unknown; the range 0 to 0 makes Qt show a busy bar
        // instead of a percentage.
        fileProgress_->setRange(0, total > 0 ? int(std::min<qint64>(total, 1 << 30)) : 0);
        if (total > 0) fileProgress_->setValue(int(std::min(done, total)));
    });
}

// Entries keep the panel's order, which sameReferences depends on. The list is empty while there
// is no analysis panel.
std::vector<analysis::ReferenceEntry> LcfA::windowReferences() const {
    std::vector<analysis::ReferenceEntry> refs;
    if (!analysis) return refs;
    for (const MapReference& m : analysis->references()) {
        analysis::ReferenceEntry e;
        e.spectrum = m.ref;
        e.file = m.file;
        e.victoreen = m.victoreen;
        refs.push_back(std::move(e));
    }
    return refs;
}

// When the model answers with referencesChanged, the flag makes showModelReferences return, so the
// rows are not rebuilt from what they just supplied. showReferences sets the same flag, which
// keeps half-filled rows out of the model.
void LcfA::syncReferences() {
    if (writingReferences_ || tearingDown_) return;
    writingReferences_ = true;
    model.setReferences(windowReferences());
    writingReferences_ = false;
}

// References equal to the model's end the exchange here; without that check each update could
// rebuild the rows and lose what the user is working on.
void LcfA::showModelReferences() {
    if (writingReferences_ || tearingDown_ ||
        sameReferences(windowReferences(), model.references()))
        return;
    showReferences(model.references());
    // the panel took the references before their rows were there: their rows now
    if (analysis) analysis->referencesChanged();
}

void LcfA::showReferences(const std::vector<analysis::ReferenceEntry>& refs) {
    // the rows' own signals do not write the model meanwhile: it holds these already
    writingReferences_ = true;
    // The first row is permanent, so it is refilled or emptied and the others are rebuilt. Going
    // from 5 rows to 3 references removes 4 rows, fills the first and adds 2.
    while (references.size() > 1)
        removeReference(references.last());
    if (refs.empty()) reference->setSpectrum(QString(), QString(), {}, {}, 0.0, false);
    for (size_t i = 0; i < refs.size(); ++i) {
        const analysis::ReferenceEntry& e = refs[i];
        LCFReference* r = i == 0 ? reference : addReference();
        r->setSpectrum(e.spectrum.name, e.file, e.spectrum.energies, e.spectrum.mu, e.spectrum.dE,
                       e.victoreen);
    }
    writingReferences_ = false;
}

void LcfA::syncSettings() {
    // fields set by code without an edit signal
    QString error;
    if (analysis) analysis->settingsToModel(error);
}

// Equal shifts return early, which preserves the model's applied flag. If the model holds an
// applied dx of 1.5 and the panel now says 2.0, the new list is stored with applied false,
// together with the registration settings and file it came with.
void LcfA::syncShifts() {
    // shifts registered or typed since the model's were set are not applied
    if (sameShifts(alignPanel->shifts(), model.alignment().shifts)) return;
    analysis::Alignment a = model.alignment();
    a.shifts = alignPanel->shifts();
    a.applied = false;
    a.settings = alignPanel->registration();
    a.file = alignPanel->shiftsFile();
    model.setAlignment(a);
}

void LcfA::syncResults() {
    // the last maps, when they are of this stack: the panel's result itself, shared
    const std::shared_ptr<const EnergyStack> st = model.stack();
    const std::shared_ptr<const analysis::FitResult> fit = analysis ? analysis->lastFit() : nullptr;
    // Maps are taken only if they fit the current stack: identical energies, width and height. The
    // last test skips a result the model already holds, so it is not set again.
    if (!st || !fit || fit->model->energies() != st->energies || fit->maps.width != st->width ||
        fit->maps.rows() != st->height || model.results().fit == fit)
        return;
    model.setFitResult(fit);
}

// The stack comes first: a new one discards shifts and maps, and syncResults compares the maps
// with it. Syncing those earlier could store them against the previous stack.
void LcfA::updateModel() {
    QString error;
    stack(error);
    syncReferences();
    syncSettings();
    syncShifts();
    syncResults();
}

bool LcfA::saveAnalysis(const QString& path, QString& error) {
    updateModel();
    if (!model.stack()) {
        QString why;
        // updateModel drops the message it gets from stack(), so the call is repeated to obtain
        // the reason.
        stack(why);
        error = tr("The window holds no stack to save: %1").arg(why);
        return false;
    }
    QStringList notices;
    if (!analysis::saveAnalysis(model, path, analysis::StackStorage::Embed, error, notices))
        return false;
    for (const QString& n : std::as_const(notices))
        Notices::post(QStringLiteral("%1: %2").arg(path, n));
    return true;
}

void LcfA::removeRows() {
    // The loop walks its own copy of the list, because removing a row changes dcs.dcs.
    const QList<DataCtrl*> rows = dcs.dcs;
    for (DataCtrl* dc : rows)
        dcs.removeDc(dc, true);
}

// Reads into a separate model, so a failed read does not touch the window. With no control passed
// there is no progress or cancelling, and the caller waits for the read.
bool LcfA::openAnalysis(const QString& path, QString& error) {
    analysis::AnalysisModel opened;
    QStringList notices;
    if (!analysisOpener(path, opened, error, notices, nullptr)) return false;
    return showAnalysis(opened, path, notices, error);
}

// Puts an opened model into the window, in an order that matters. Rows and references are replaced
// first, then the stack is added, and alignment, settings and results follow because adding a
// stack clears what belonged to the previous one. The closing rowsChanged tells listeners once
// everything is in place.
bool LcfA::showAnalysis(const analysis::AnalysisModel& opened, const QString& path,
                        const QStringList& notices, QString& error) {
    // This test precedes removeRows, so a refused file leaves the window's contents alone.
    if (!opened.stack()) {
        error = tr("The file holds no stack");
        return false;
    }
    for (const QString& n : notices)
        Notices::post(QStringLiteral("%1: %2").arg(path, n));

    removeRows();
    const std::vector<analysis::ReferenceEntry>& refs = opened.references();
    showReferences(refs);
    addStack(opened.stack(), opened.source()); // the model's stack: shifts and maps go
    model.setAlignment(opened.alignment());
    model.setReferences(opened.references());
    analysis->showSettings(opened.settings());
    model.setSettings(opened.settings()); // the file's, to the last bit
    analysis->inputsChanged();
    alignPanel->setShifts(opened.alignment().shifts, opened.stack()->energies);
    if (const std::shared_ptr<const analysis::FitResult> fit = opened.results().fit) {
        // The maps are labelled in the order of the fit's own references, which need not be that
        // of the file's list, so each file is looked up by name. A name without a match gets an
        // empty file; if two entries share a name, the later one's file is used.
        std::vector<std::pair<QString, QString>> names;
        for (int k = 0; k < fit->model->referenceCount(); ++k) {
            QString file;
            for (const analysis::ReferenceEntry& e : refs)
                if (e.spectrum.name == fit->model->referenceName(k)) file = e.file;
            names.emplace_back(fit->model->referenceName(k), file);
        }
        analysis->showMaps(stackName(), fit, names); // the file's maps, shared with the model
        model.setFitResult(fit);
    }
    if (const std::shared_ptr<const analysis::ExploreResult> ex = opened.results().explore) {
        // showSaved takes no argument, so the result has to be in the model before the call.
        model.setExploreResult(ex);
        explorePanel->showSaved();
    }
    emit rowsChanged();
    return true;
}

// Valid only after connectModel, which creates the job.
bool LcfA::fileJobRunning() const {
    return fileJob_->running();
}

// Common part of saving and opening. The work runs in the background and must keep to what it
// captured; anything that touches the window or its model belongs in done, which is called through
// a connection to this window.
void LcfA::startFileJob(const QString& what, BackgroundJob::Work work,
                        std::function<void(bool ok)> done) {
    fileDone_ = std::move(done);
    // Each start connects a new handler, so the previous one is dropped first; otherwise the third
    // job, when cancelled, would post its notice three times.
    disconnect(fileJob_, &BackgroundJob::finished, this, nullptr);
    connect(fileJob_, &BackgroundJob::finished, this,
            [this](bool ok, bool cancelled, const QString&) {
                fileProgress_->hide();
                fileCancel_->hide();
                ui->SaveAnalysis->setEnabled(true);
                ui->OpenAnalysis->setEnabled(true);
                if (cancelled) Notices::post(tr("Cancelled: %1").arg(fileWhat_));
                // The callback is moved to a local and the member cleared before the call, so a
                // callback that starts another job does not have its new fileDone_ wiped
                // afterwards.
                const std::function<void(bool)> d = std::move(fileDone_);
                fileDone_ = nullptr;
                if (d) d(ok);
            });
    fileWhat_ = what;
    if (!fileJob_->start(what, 0, std::move(work))) {
        // refused (another job runs): the refusal is in the notices
        const std::function<void(bool)> d = std::move(fileDone_);
        fileDone_ = nullptr;
        if (d) d(false);
        return;
    }
    // Busy display until the job first reports a total.
    fileProgress_->setRange(0, 0);
    fileProgress_->show();
    fileCancel_->show();
    ui->SaveAnalysis->setEnabled(false);
    ui->OpenAnalysis->setEnabled(false);
}

// The model is brought up to date here, before the job starts, because that reads widgets. Without
// a stack no job is started, but analysisSaved still reports false, so a listener gets an answer
// either way.
void LcfA::startSaveAnalysis(const QString& path) {
    updateModel();
    if (!model.stack()) {
        QString why;
        stack(why);
        Notices::post(tr("Cannot save the analysis to %1: %2")
                          .arg(path, tr("The window holds no stack to save: %1").arg(why)),
                      Notices::Error);
        emit analysisSaved(path, false);
        return;
    }
    // the job writes a snapshot (the stack shared, not copied): the window may change meanwhile
    auto snapshot = std::make_shared<analysis::AnalysisModel>();
    snapshot->assign(model);
    // Shared by both lambdas: the job fills the list and the end handler reads it after the work
    // is over.
    auto notices = std::make_shared<QStringList>();
    fileModel_ = snapshot;
    startFileJob(
        tr("Saving the analysis to %1").arg(path),
        [snapshot, notices, path](par::Control& control, QString& error) {
            return analysis::saveAnalysis(*snapshot, path, analysis::StackStorage::Embed, error,
                                          *notices, QString(), &control);
        },
        [this, path, notices](bool ok) {
            fileModel_.reset();
            for (const QString& n : std::as_const(*notices))
                Notices::post(QStringLiteral("%1: %2").arg(path, n));
            if (ok) Notices::post(tr("Analysis saved to %1").arg(path));
            emit analysisSaved(path, ok);
        });
}

// The job fills a model of its own, so cancelling or failing midway leaves the window's analysis
// in place; showAnalysis takes it over only after a successful read.
void LcfA::startOpenAnalysis(const QString& path) {
    auto opened = std::make_shared<analysis::AnalysisModel>();
    auto notices = std::make_shared<QStringList>();
    fileModel_ = opened;
    startFileJob(
        tr("Opening the analysis %1").arg(path),
        [opener = analysisOpener, opened, notices, path](par::Control& control, QString& error) {
            return opener(path, *opened, error, *notices, &control);
        },
        [this, path, opened, notices](bool ok) {
            fileModel_.reset();
            QString error;
            // A file can be read successfully and still be refused for having no stack; ok then
            // turns false so that analysisOpened reports the failure.
            if (ok && !showAnalysis(*opened, path, *notices, error)) {
                Notices::post(tr("Cannot open the analysis %1: %2").arg(path, error),
                              Notices::Error);
                ok = false;
            }
            if (ok) Notices::post(tr("Analysis opened from %1").arg(path));
            emit analysisOpened(path, ok);
        });
}

// The dialog is shown without blocking and deletes itself on closing, so the path arrives through
// fileSelected and nothing happens if the user cancels. A name typed without a suffix gets one:
// run1 becomes run1.h5.
void LcfA::chooseSaveFile() {
    auto* dlg = new _FileDialog(tr("Save Analysis"), this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setFileMode(QFileDialog::AnyFile);
    dlg->setAcceptMode(QFileDialog::AcceptSave);
    dlg->setDefaultSuffix(QStringLiteral("h5"));
    dlg->setNameFilters({tr("Analysis (*.h5 *.nxs)"), tr("Any (* *.*)")});
    connect(dlg, &QFileDialog::fileSelected, this, &LcfA::startSaveAnalysis);
    dlg->show();
}

void LcfA::chooseOpenFile() {
    auto* dlg = new _FileDialog(tr("Open Analysis"), this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // Unlike saving, opening accepts only a file that exists.
    dlg->setFileMode(QFileDialog::ExistingFile);
    dlg->setNameFilters({tr("Analysis (*.h5 *.nxs)"), tr("Any (* *.*)")});
    connect(dlg, &QFileDialog::fileSelected, this, &LcfA::startOpenAnalysis);
    dlg->show();
}
