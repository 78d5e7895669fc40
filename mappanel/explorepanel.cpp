/*
 * Runs PCA, clustering, unmixing and reference tests of a stack's spectra in the background and
 * shows their tables, plots and maps. A button calls start(), which copies stack, settings and
 * references into a Job and hands it to the runner; finished() turns the done Job into an
 * ExploreResult, stores it in the model and calls showResult(). The later kinds build on PCA
 * components and take those of the stored result when it was made of the same input. showSaved()
 * goes the same way from a result already in the model. Maps leave through newMapData, a cluster's
 * spectrum through useAsReference.
 */
#include "mappanel/explorepanel.h"

#include "analysis/backgroundjob.h"
#include "data/tddata.h"
#include "map/mapexplore.h"
#include "ui_explorepanel.h"
#include "widgets/colortables.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QScatterSeries>
#include <QTableWidgetItem>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const char errorStyle[] = "color: rgb(190, 0, 0);";

// `digits` counts significant digits, not decimals: 7112.534 gives "7112.53" with the default 6
// and stays whole with 10.
QString num(double v, int digits = 6) {
    return QString::number(v, 'g', digits);
}

// Decides whether components and maps of an earlier run may stand beside new ones. The numbers are
// compared exactly, so the smallest change of a setting counts as another input and leads to a new
// PCA.
bool sameInput(const explore::Input& a, const explore::Input& b) {
    // Two absent ranges are equal, one absent and one given are not; the ends are read only once
    // both are known to be there.
    const bool sameRange =
        a.range.has_value() == b.range.has_value() &&
        (!a.range || (a.range->from == b.range->from && a.range->to == b.range->to));
    return a.mut == b.mut && sameRange && a.pre.from == b.pre.from && a.pre.to == b.pre.to &&
           a.post.from == b.post.from && a.post.to == b.post.to && a.e0 == b.e0 &&
           a.victoreen == b.victoreen && a.maskK == b.maskK && a.mask == b.mask;
}

// The axis has no parent yet: the chart it is added to takes it over, and the plots delete it
// themselves when they are drawn anew.
QValueAxis* valueAxis(const QString& title) {
    auto* a = new QValueAxis;
    a->setTitleText(title);
    a->setLabelFormat(QStringLiteral("%.4g"));
    return a;
}

} // namespace

// One run: the worker reads only what the job holds, so rows may change while it runs.
struct ExplorePanel::Job {
    Kind kind = Kind::Pca;
    std::shared_ptr<const EnergyStack> stack;
    QString name;
    explore::Input in;
    int pcaK = 0; // 0: the significant count
    // How many components the step asked for at least: the K of an unmixing, 0 for the other
    // kinds. Set only when the run makes its own PCA, and kept in the result's settings.
    int atLeast = 0;
    bool centred = true;
    std::shared_ptr<const explore::Pca> reuse; // the model's, when it was made of the same input
    explore::KMeansSettings ks;
    explore::UnmixSettings us;
    // Serves three times in one unmixing: as the scores needed, as the number of starting clusters
    // and so as the number of starting spectra.
    int unmixK = 0;
    std::vector<xanes::Reference> refs;
    // what the run made
    std::shared_ptr<explore::Pca> pca;
    std::shared_ptr<explore::Clusters> clusters;
    // The number of scores the clustering used, told in the message and kept with the result.
    int clusterDims = 0;
    std::shared_ptr<explore::Unmix> unmix;
    std::vector<analysis::ExploreResult::Target> targets;

    // The components to build on: the reusable ones when they have enough scores.
    bool components(int need, par::Control& control, QString& error) {
        // Even with `need` 0 one score must be there, as the steps that follow have nothing to
        // work on otherwise. An unmixing with K 4 over a stored PCA of 3 scores falls through and
        // computes a new one.
        if (reuse && int(reuse->scores.size()) >= std::max(need, 1)) return true;
        auto p = std::make_shared<explore::Pca>();
        if (!explore::pca(*stack, in, pcaK, centred, *p, &control, error, need)) return false;
        atLeast = need;
        pca = p;
        // From here on `reuse` is the set to build on, wherever it came from, while `pca` stays
        // null unless this run computed one; finished() tells the two cases apart by that.
        reuse = p;
        return true;
    }

    // Runs on the worker's side, so it touches no widget and no model; what it makes stays in the
    // job until finished() reads it.
    bool work(par::Control& control, QString& error) {
        switch (kind) {
        case Kind::Pca: {
            // Without this a repeated PCA would be answered with the stored components, and a
            // changed component count in the panel would have no effect.
            reuse.reset();
            return components(0, control, error);
        }
        case Kind::Clusters: {
            if (!components(0, control, error)) return false;
            // Clustering uses every score there is, so the count asked for in the PCA also shapes
            // the clusters.
            clusterDims = int(reuse->scores.size());
            clusters = std::make_shared<explore::Clusters>();
            return explore::clusters(*stack, in, *reuse, clusterDims, ks, *clusters, &control,
                                     error);
        }
        case Kind::Unmix: {
            // as the command line does: K clusters of the first K scores start the components
            if (!components(unmixK, control, error)) return false;
            // These clusters only give the starting spectra and are dropped afterwards; the
            // panel's own cluster result is left as it was.
            explore::Clusters start;
            explore::KMeansSettings k = ks;
            // Seed and starts come from the cluster settings, only the count is replaced, and in a
            // copy, so that `ks` still says what the panel held.
            k.clusters = unmixK;
            unmix = std::make_shared<explore::Unmix>();
            return explore::clusters(*stack, in, *reuse, unmixK, k, start, &control, error) &&
                   explore::unmix(*stack, in, start.spectra, us, *unmix, &control, error);
        }
        case Kind::Target: {
            if (!components(0, control, error)) return false;
            const int K = int(reuse->scores.size());
            // The first reference that fails ends the whole run, and with it the results of those
            // before it, since finished() stores nothing of a failed job.
            for (const xanes::Reference& r : refs) {
                analysis::ExploreResult::Target t;
                t.reference = r.name;
                if (!explore::targetTest(stack->energies, in, *reuse, K,
                                         explore::referenceOnEnergies(r, stack->energies), t.test,
                                         error)) {
                    // The name goes in front because the message would not tell which of several
                    // references failed. Both texts are filled in by one arg() call, so a % sign
                    // in the name is not taken for a placeholder.
                    error = QStringLiteral("%1: %2").arg(r.name, error);
                    return false;
                }
                targets.push_back(t);
            }
            return true;
        }
        }
        return false;
    }
};

ExplorePanel::ExplorePanel(QWidget* parent) : QFrame(parent), ui(new Ui_ExplorePanel) {
    ui->setupUi(this);
    runner_ = new BackgroundJob(this);
    connect(runner_, &BackgroundJob::progress, this, [this](qint64 done, qint64 total) {
        // The bar counts in int while the runner reports qint64, so progress is scaled to
        // thousandths: 250 of 2000 shows as 125. A total of 0 is raised to 1 to avoid dividing by
        // zero.
        ui->Progress->setRange(0, 1000);
        ui->Progress->setValue(int(1000 * done / std::max<qint64>(total, 1)));
    });
    connect(runner_, &BackgroundJob::finished, this, &ExplorePanel::finished);
    connect(ui->RunPca, &QPushButton::clicked, this, &ExplorePanel::runPca);
    connect(ui->RunClusters, &QPushButton::clicked, this, &ExplorePanel::runClusters);
    connect(ui->RunUnmix, &QPushButton::clicked, this, &ExplorePanel::runUnmix);
    connect(ui->RunTarget, &QPushButton::clicked, this, &ExplorePanel::runTargetTest);
    connect(ui->Cancel, &QPushButton::clicked, this, &ExplorePanel::cancel);
    connect(ui->UseCluster, &QPushButton::clicked, this, [this] {
        // The selection lists cells, so a fully selected row turns up once per column; each row is
        // taken once.
        QList<int> rows;
        for (const QTableWidgetItem* it : ui->ClusterTable->selectedItems())
            if (!rows.contains(it->row())) rows << it->row();
        if (rows.isEmpty()) {
            showMessage(tr("Select a cluster in the table first"), true);
            return;
        }
        // Selection order depends on how the user clicked; sorting adds the references in cluster
        // order. If one fails, the loop stops, and those already added stay.
        std::sort(rows.begin(), rows.end());
        for (int r : std::as_const(rows)) {
            QString error;
            if (!useClusterAsReference(r, error)) {
                showMessage(error, true);
                return;
            }
        }
    });
    ui->Cancel->setEnabled(false);
    ui->UseCluster->setEnabled(false);
    ui->Message->hide();

    scree_ = new QChart;
    scree_->setTitle(tr("Scree plot: significant in green, the noise level dashed"));
    scree_->legend()->hide();
    scree_->setMargins(QMargins(2, 2, 2, 2));
    QChart* screeDefault = ui->Scree->chart(); // the view's own, which setChart lets go of
    // The view owns the new chart from here on. Its default chart can be deleted only after this
    // call, while the view no longer shows it.
    ui->Scree->setChart(scree_);
    delete screeDefault;
    ui->Scree->setRenderHint(QPainter::Antialiasing);
    spectra_ = new QChart;
    spectra_->legend()->setAlignment(Qt::AlignBottom);
    QFont small = spectra_->legend()->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    spectra_->legend()->setFont(small);
    QFont title = scree_->titleFont();
    title.setPointSizeF(title.pointSizeF() * 0.85);
    scree_->setTitleFont(title);
    spectra_->setTitleFont(title);
    spectra_->setMargins(QMargins(2, 2, 2, 2));
    QChart* spectraDefault = ui->SpectraPlot->chart();
    ui->SpectraPlot->setChart(spectra_);
    delete spectraDefault;
    ui->SpectraPlot->setRenderHint(QPainter::Antialiasing);
}

ExplorePanel::~ExplorePanel() {
    // The runner must go before the ui, because its progress and finished handlers write to the
    // widgets. As a child of the panel it would otherwise be destroyed only after them.
    delete runner_; // cancels a run and waits for it
    delete ui;
}

bool ExplorePanel::running() const {
    return runner_->running();
}

// The panel keeps no result of its own: the model's is the only one, and null means no model or
// nothing explored yet.
std::shared_ptr<const analysis::ExploreResult> ExplorePanel::result() const {
    return model ? model->results().explore : nullptr;
}

QString ExplorePanel::significanceRule() {
    return tr("significant: eigenvalues above 2 × the mean pre-edge noise variance × (1 + the "
              "summed variance factor of the pre-edge line), the noise the normalisation "
              "carries into every energy");
}

bool ExplorePanel::readInput(const EnergyStack& s, explore::Input& in, QString& error) const {
    // the command line's choices over the stack's own defaults: the same spectra for the same
    // settings
    ExploreChoices c;
    // When the window gives no settings, or they cannot be read, the defaults of ExploreChoices
    // stay and `why` is dropped: exploring does not depend on a complete fit setup.
    xanes::Settings set;
    QString why;
    if (settings && settings(set, why)) {
        c.pre = set.pre;
        c.post = set.post;
        // The exploration takes one E0 for all pixels, so with an E0 per pixel there is no single
        // value to hand over and the default choice is kept.
        if (!set.e0PerPixel) c.e0 = set.e0;
        c.maskK = set.maskK;
        c.victoreen = set.victoreen;
    }
    c.mut = ui->Spectra->currentIndex() == 1;
    const QString from = ui->RangeFrom->text().trimmed(), to = ui->RangeTo->text().trimmed();
    if (!from.isEmpty() || !to.isEmpty()) {
        bool ok1 = true, ok2 = true;
        // A field left empty means that end of the stack: with energies 7000 to 7300, "7100" and
        // an empty field give 7100 to 7300. With both fields empty no range is set at all.
        xanes::Range r{s.energies.empty() ? 0.0 : s.energies.front(),
                       s.energies.empty() ? 0.0 : s.energies.back()};
        if (!from.isEmpty()) r.from = from.toDouble(&ok1);
        if (!to.isEmpty()) r.to = to.toDouble(&ok2);
        if (!ok1 || !ok2 || !std::isfinite(r.from) || !std::isfinite(r.to) || r.to <= r.from) {
            error =
                tr("The energy range \"%1\" … \"%2\" is not two increasing numbers").arg(from, to);
            return false;
        }
        c.range = r;
    }
    return exploreInput(s, c, in, error);
}

void ExplorePanel::runPca() {
    start(Kind::Pca);
}
void ExplorePanel::runClusters() {
    start(Kind::Clusters);
}
void ExplorePanel::runUnmix() {
    start(Kind::Unmix);
}
void ExplorePanel::runTargetTest() {
    start(Kind::Target);
}

void ExplorePanel::cancel() {
    // Only asks the runner to stop; buttons, bar and message change when finished() is called.
    runner_->cancel();
}

void ExplorePanel::inputsChanged() {
    // While a run is on, the message says what is running and has to stay.
    if (!running()) ui->Message->hide();
}

// Gathers everything the run needs from the widgets and callbacks, checks it, and starts the
// worker. Each check returns before any member changes, so a refused start leaves the stored
// result and the panel's buttons as they were.
void ExplorePanel::start(Kind kind) {
    if (runner_->running()) return;
    QString error;
    auto job = std::make_shared<Job>();
    job->kind = kind;
    // The callback may be unset or return null with or without a reason; in both cases the message
    // has a text. The shared pointer keeps the stack alive for the run even if the window moves on
    // to another.
    job->stack = stack ? stack(error) : nullptr;
    if (!job->stack) {
        showMessage(error.isEmpty() ? tr("The window holds no stack") : error, true);
        return;
    }
    if (!readInput(*job->stack, job->in, error)) {
        showMessage(error, true);
        return;
    }
    job->name = name ? name() : QString::fromStdString(job->stack->name);
    job->pcaK = ui->PcaK->value();
    job->centred = ui->Centred->isChecked();
    const std::shared_ptr<const analysis::ExploreResult> last = result();
    // The component count is not compared: clusters and target tests accept whatever number of
    // scores the stored PCA has, and components() checks whether it is enough for an unmixing.
    // Centring must match, since it changes the components themselves.
    if (last && last->pca && sameInput(last->input, job->in) && last->pca->centred == job->centred)
        job->reuse = last->pca;
    // clusters and unmixing without components of these spectra take the significant count, as
    // the command line does without --pca
    if (!job->reuse && (kind == Kind::Clusters || kind == Kind::Unmix)) job->pcaK = 0;
    job->ks.clusters = ui->ClusterN->value();
    job->ks.seed = uint64_t(ui->Seed->value());
    job->ks.starts = ui->Starts->value();
    job->unmixK = ui->UnmixK->value();
    job->us.sum1 = ui->Sum1->isChecked();
    job->us.maxIterations = ui->Iterations->value();
    bool ok = false;
    job->us.tol = ui->Tol->text().trimmed().toDouble(&ok);
    // Only an unmixing uses the tolerance, so a bad text here does not stop the other kinds. The
    // negated comparison refuses NaN as well as negative numbers.
    if (kind == Kind::Unmix && (!ok || !(job->us.tol >= 0) || !std::isfinite(job->us.tol))) {
        showMessage(tr("The tolerance \"%1\" is no number of 0 or more").arg(ui->Tol->text()),
                    true);
        return;
    }
    // The spectra are copied into the job here, and an empty list is refused, as the test would
    // end well with nothing to show.
    if (kind == Kind::Target) {
        for (const MapReference& r : references ? references() : std::vector<MapReference>())
            job->refs.push_back(r.ref);
        if (job->refs.empty()) {
            showMessage(tr("No reference row holds a spectrum to test"), true);
            return;
        }
    }
    // the maps it makes, float32 each: scores, labels, abundances and the residual
    const int maps = kind == Kind::Pca     ? job->pcaK + 1
                     : kind == Kind::Unmix ? std::max(job->pcaK, job->unmixK) + 2 * job->unmixK + 3
                                           : std::max(job->pcaK, 1) + 2;
    // An unmixing with K 3 and no PCA count takes max(0, 3) + 2 × 3 + 3 = 12 maps; at 1000 × 1000
    // pixels of 4 bytes that is 48,000,000 bytes. The product is formed in 64 bits, as large
    // stacks pass the range of int.
    const qint64 bytes = qint64(maps) * qint64(job->stack->pixels()) * qint64(sizeof(float));
    // Indexed by the value of Kind, so the order of the texts has to follow that of its
    // enumerators. They are only marked for translation here and translated by tr() where they are
    // used.
    static const char* const what[] = {QT_TR_NOOP("PCA of %1"), QT_TR_NOOP("Clusters of %1"),
                                       QT_TR_NOOP("Unmixing of %1"),
                                       QT_TR_NOOP("Target test of %1")};
    // Set before the runner starts, because finished() takes the job from here. If the start is
    // refused it is cleared again, so that no job is left waiting.
    job_ = job;
    const bool started = runner_->start(
        tr(what[int(kind)]).arg(job->name), bytes,
        [job](par::Control& control, QString& why) { return job->work(control, why); }, &error);
    if (!started) {
        job_.reset();
        showMessage(error, true);
        return;
    }
    // publish() shapes the maps with these. They come from the job's stack and only once the run
    // has started, so they fit the maps it will deliver even if the window's stack changes
    // meanwhile.
    width_ = job->stack->width;
    height_ = job->stack->height;
    pixelSizeUm_ = job->stack->pixelSizeUm;
    setBusy(true);
    const explore::Input& in = job->in;
    ui->InputLabel->setText(
        in.mut
            ? tr("Spectra: mu t%1, pixels kept by mask k %2 (pre-edge %3 … %4 eV)")
                  .arg(in.range ? tr(" over %1 … %2 eV").arg(num(in.range->from), num(in.range->to))
                                : QString())
                  .arg(num(in.maskK))
                  .arg(num(in.pre.from), num(in.pre.to))
            : tr("Spectra: normalised%1 with pre-edge %2 … %3 eV, post-edge %4 … %5 eV, E0 "
                 "%6 eV; pixels kept by mask k %7")
                  .arg(in.range ? tr(" over %1 … %2 eV").arg(num(in.range->from), num(in.range->to))
                                : QString())
                  .arg(num(in.pre.from), num(in.pre.to), num(in.post.from), num(in.post.to),
                       num(in.e0))
                  .arg(num(in.maskK)));
    showMessage(tr(what[int(kind)]).arg(job->name) + QStringLiteral("…"), false);
}

void ExplorePanel::setBusy(bool busy) {
    // One runner serves all four kinds, so all four are locked together, and Cancel is open
    // exactly while they are locked.
    for (QPushButton* b : {ui->RunPca, ui->RunClusters, ui->RunUnmix, ui->RunTarget})
        b->setEnabled(!busy);
    ui->Cancel->setEnabled(busy);
    if (busy) ui->Progress->setValue(0);
}

void ExplorePanel::finished(bool ok, bool cancelled, const QString& error) {
    // Moving the pointer out empties job_, so the job and its hold on the stack end with this
    // function, whichever way it returns.
    const std::shared_ptr<Job> job = std::move(job_);
    setBusy(false);
    // A cancelled or failed run returns before the model is touched, so the earlier result stays
    // whole. Cancelling is what the user asked for and is not shown in the error style.
    if (cancelled || !ok || !job) {
        ui->Progress->setValue(0);
        showMessage(cancelled ? tr("Cancelled: nothing was changed") : tr("Failed: %1").arg(error),
                    !cancelled);
        emit runFinished(false);
        return;
    }
    ui->Progress->setValue(ui->Progress->maximum());
    // a new PCA starts a new exploration; the others add to the one of the same spectra
    const std::shared_ptr<const analysis::ExploreResult> last = result();
    auto r = std::make_shared<analysis::ExploreResult>();
    // Earlier results are carried over only if this run used their components, that is, made no
    // PCA itself. Example: after clustering on 3 scores, an unmixing with K 4 computes new
    // components, and the old clusters are dropped rather than shown beside a PCA they were not
    // made from. The stored result is copied, not changed, as others may hold it.
    if (job->kind != Kind::Pca && last && sameInput(last->input, job->in) && !job->pca) *r = *last;
    r->input = job->in;
    r->energies = job->stack->energies;
    // Every successful run has components here, new or taken over; the target branch below and
    // showResult() read r->pca without testing it.
    if (job->reuse) r->pca = job->reuse;
    // how each kind ran, for the analysis file to run it again
    analysis::ExploreSettings& set = r->settings;
    // With components taken over, the settings copied from the last result still describe how they
    // were made, so they must not be overwritten with the panel's present values.
    if (job->pca) {
        set.components = job->pcaK;
        set.atLeast = job->atLeast;
        set.centred = job->centred;
    }
    if (job->clusters) {
        r->clusters = job->clusters;
        r->clusterDims = job->clusterDims;
        set.clusters = job->ks.clusters;
        set.kmeans = job->ks;
    }
    if (job->unmix) {
        r->unmix = job->unmix;
        set.unmix = job->unmixK;
        set.unmixStart = job->ks;
        // Repeats what work() did with its local copy: the start had K clusters, not the number in
        // the cluster box.
        set.unmixStart.clusters = job->unmixK;
        set.unmixing = job->us;
    }
    if (job->kind == Kind::Target) {
        r->targets = job->targets;
        r->targetK = int(r->pca->scores.size());
    }
    // The model has to hold the result before showResult(): showClusters() reads its energies
    // through result() and would otherwise plot against those of the previous result or none.
    if (model) model->setExploreResult(r);
    showResult(*r, job->kind);
    emit runFinished(true);
}

// Puts the settings of a stored result back into the widgets and shows its parts as if they had
// just been run. Does nothing during a run, whose sizes in width_ and height_ it would overwrite.
void ExplorePanel::showSaved() {
    const std::shared_ptr<const analysis::ExploreResult> r = result();
    if (!r || !r->pca || running()) return;
    const analysis::ExploreSettings& s = r->settings;
    width_ = r->pca->width;
    height_ = r->pca->height;
    pixelSizeUm_ = model && model->stack() ? model->stack()->pixelSizeUm : 0;
    ui->Spectra->setCurrentIndex(r->input.mut ? 1 : 0);
    // Ten digits instead of six, because readInput() reads this text back: 7112.534 shown as
    // 7112.53 would be another range, sameInput() would fail and the saved components could not be
    // used again.
    ui->RangeFrom->setText(r->input.range ? num(r->input.range->from, 10) : QString());
    ui->RangeTo->setText(r->input.range ? num(r->input.range->to, 10) : QString());
    ui->Centred->setChecked(s.centred);
    // A stored 0 says that no count was asked for; the box then shows how many scores there are.
    ui->PcaK->setValue(s.components > 0 ? s.components : int(r->pca->scores.size()));
    if (s.clusters > 0) {
        ui->ClusterN->setValue(s.clusters);
        ui->Seed->setValue(int(s.kmeans.seed));
        ui->Starts->setValue(s.kmeans.starts);
    }
    if (s.unmix > 0) {
        ui->UnmixK->setValue(s.unmix);
        ui->Sum1->setChecked(s.unmixing.sum1);
        ui->Iterations->setValue(s.unmixing.maxIterations);
        ui->Tol->setText(num(s.unmixing.tol, 10));
    }
    // The row names of the restored maps start again without a number.
    std::fill(std::begin(runs_), std::end(runs_), 0);
    // Without a count asked for, only the eigenvalue table and scree plot are filled, and no score
    // maps are added to the data list.
    if (s.components > 0)
        showResult(*r, Kind::Pca);
    else
        showEigen(*r->pca);
    if (r->clusters) showResult(*r, Kind::Clusters);
    if (r->unmix) showResult(*r, Kind::Unmix);
    if (!r->targets.empty()) showResult(*r, Kind::Target);
}

// Needs width_, height_ and pixelSizeUm_ of the same run as `values`; start() and showSaved() set
// them beforehand. The new map goes out with the signal, and the panel keeps no pointer to it.
void ExplorePanel::publish(const QString& row, const std::vector<float>& values, bool labels) {
    TDDataWL* d = mapData(row, width_, height_, values);
    d->labels = labels;
    d->pixelSizeUm = pixelSizeUm_;
    emit newMapData(d);
}

void ExplorePanel::showResult(const analysis::ExploreResult& r, Kind kind) {
    const QString stackName = name ? name() : QString();
    // Counted per kind, so that a second clustering does not renumber the PCA rows.
    int& runs = runs_[int(kind)];
    // The first run has no suffix, the second gives names such as "PC1 #2", so rows of repeated
    // runs can be told apart.
    const QString suffix = ++runs > 1 ? QStringLiteral(" #%1").arg(runs) : QString();
    auto rowName = [&](const QString& what) {
        return QStringLiteral("%1: %2%3").arg(stackName, what, suffix);
    };
    if (r.pca) showEigen(*r.pca);
    switch (kind) {
    case Kind::Pca: {
        const explore::Pca& p = *r.pca;
        for (size_t k = 0; k < p.scores.size(); ++k)
            publish(rowName(QStringLiteral("PC%1").arg(k + 1)), p.scores[k]);
        QStringList names;
        for (size_t k = 0; k < p.components.size(); ++k)
            names << QStringLiteral("PC%1").arg(k + 1);
        showSpectra(p.energies, p.components, names, tr("Eigen-spectra"), false);
        showMessage(tr("PCA of %1 pixels: %2 significant components; %3 score maps added to the "
                       "data list")
                        .arg(p.pixels)
                        .arg(p.significant)
                        .arg(p.scores.size()),
                    false);
        break;
    }
    case Kind::Clusters: {
        const explore::Clusters& c = *r.clusters;
        publish(rowName(QStringLiteral("clusters")), c.labels, true);
        showClusters(c);
        showMessage(tr("%1 clusters on the first %2 scores (inertia %3, %4 iterations); the "
                       "cluster map added to the data list")
                        .arg(c.counts.size())
                        .arg(r.clusterDims)
                        .arg(num(c.inertia))
                        .arg(c.iterations),
                    false);
        break;
    }
    case Kind::Unmix: {
        const explore::Unmix& u = *r.unmix;
        for (size_t k = 0; k < u.abundances.size(); ++k)
            publish(rowName(QStringLiteral("unmix C%1").arg(k + 1)), u.abundances[k]);
        publish(rowName(QStringLiteral("unmix residual")), u.residual);
        QStringList names;
        for (size_t k = 0; k < u.spectra.size(); ++k)
            names << QStringLiteral("C%1").arg(k + 1);
        // The unmixed spectra lie on the energies of the PCA they were started from, which a range
        // may have cut, not on those of the whole stack.
        showSpectra(r.pca->energies, u.spectra, names, tr("Unmixed components"), false);
        showMessage((u.converged ? tr("Unmixing converged after %1 iterations")
                                 : tr("Unmixing stopped after %1 iterations (tolerance not met)"))
                            .arg(u.iterations) +
                        QStringLiteral("; ") +
                        tr("%1 abundance maps and the residual added to the data list")
                            .arg(u.abundances.size()),
                    false);
        break;
    }
    case Kind::Target:
        // Takes back the increase above, as this kind publishes no maps to number.
        --runs; // no rows
        showTargets(r);
        showMessage(tr("Target test with the first %1 components: present when the residual is "
                       "at most %2 of the edge jump")
                        .arg(r.targetK)
                        .arg(explore::kPresentResidual),
                    false);
        break;
    }
}

void ExplorePanel::showEigen(const explore::Pca& p) {
    QTableWidget* t = ui->Eigen;
    // Cells are replaced through setItem(), which deletes the item that was there, so repeated
    // runs do not pile up items.
    t->setRowCount(int(p.eigenvalues.size()));
    for (size_t i = 0; i < p.eigenvalues.size(); ++i) {
        const bool sig = int(i) < p.significant;
        // `explained` is a fraction: 0.1234 is shown as "12.340 %".
        const QString cells[] = {QString::number(i + 1), num(p.eigenvalues[i]),
                                 QString::number(p.explained[i] * 100, 'f', 3) +
                                     QStringLiteral(" %")};
        for (int c = 0; c < 3; ++c) {
            auto* it = new QTableWidgetItem(cells[c]);
            if (sig) {
                QFont f = it->font();
                f.setBold(true);
                it->setFont(f);
            }
            t->setItem(int(i), c, it);
        }
    }
    t->resizeColumnsToContents();
    ui->Significant->setText(tr("%1 of %2 components are significant (%3 = %4)")
                                 .arg(p.significant)
                                 .arg(p.eigenvalues.size())
                                 .arg(significanceRule(), num(p.noiseThreshold, 4)));

    // the scree plot: the first eigenvalues on a log scale and the noise level
    scree_->removeAllSeries();
    for (QAbstractAxis* a : scree_->axes()) {
        scree_->removeAxis(a); // lets go of it
        delete a;
    }
    const int n = std::min<int>(int(p.eigenvalues.size()), 20);
    // The old curves and axes are gone by now, so an empty result leaves an empty plot instead of
    // the last one.
    if (n < 1) return;
    // Relies on the largest eigenvalue coming first. The lower bound keeps `top` above zero, which
    // the log axis and the floor below depend on.
    const double top = std::max(p.eigenvalues.front(), 1e-300);
    // A log axis cannot show zero or negative values, so smaller ones are lifted to this level:
    // with eigenvalues 5, 0.02 and 0 the last is drawn at 5e-12.
    const double floor = top * 1e-12;
    auto* line = new QLineSeries;
    line->setName(tr("eigenvalue"));
    auto* dots = new QScatterSeries;
    dots->setMarkerSize(8);
    dots->setColor(QColor(0, 160, 60));
    dots->setName(tr("significant"));
    double lo = top;
    for (int i = 0; i < n; ++i) {
        const double v = std::max(p.eigenvalues[size_t(i)], floor);
        lo = std::min(lo, v);
        line->append(i + 1, v);
        if (i < p.significant) dots->append(i + 1, v);
    }
    auto* noise = new QLineSeries;
    noise->setName(tr("noise level"));
    const double level = std::max(p.noiseThreshold, floor);
    noise->append(1, level);
    noise->append(n, level);
    QPen dashed(Qt::darkGray);
    dashed.setStyle(Qt::DashLine);
    noise->setPen(dashed);
    lo = std::min(lo, level);
    auto* x = valueAxis(tr("Component"));
    // whole numbers at the ticks: every one up to 10, else every fifth
    const int span = n <= 10 ? n : 5 * ((n + 4) / 5);
    // The axis starts at 0 so that the first point stands clear of the edge. With 8 components it
    // runs to 8 with 9 ticks; with 13, `span` is 5 × (17 / 5) = 15 and the 4 ticks fall on 0, 5,
    // 10 and 15.
    x->setRange(0, span);
    x->setLabelFormat(QStringLiteral("%d"));
    x->setTickCount(n <= 10 ? n + 1 : span / 5 + 1);
    auto* y = new QLogValueAxis;
    y->setTitleText(tr("Eigenvalue"));
    y->setLabelFormat(QStringLiteral("%.0e"));
    // The factor of two is a margin on the log scale and also keeps the range from being empty
    // when there is a single value.
    y->setRange(lo / 2, top * 2);
    scree_->addAxis(x, Qt::AlignBottom);
    scree_->addAxis(y, Qt::AlignLeft);
    // Both axes are in the chart already and each series is added before it is attached, since
    // attachAxis() works only between members of the same chart.
    for (QAbstractSeries* s : std::initializer_list<QAbstractSeries*>{line, dots, noise}) {
        scree_->addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
    }
}

void ExplorePanel::showClusters(const explore::Clusters& c) {
    QTableWidget* t = ui->ClusterTable;
    t->setRowCount(int(c.counts.size()));
    for (size_t i = 0; i < c.counts.size(); ++i) {
        auto* label = new QTableWidgetItem(QStringLiteral("C%1").arg(i + 1));
        // The same colour index as in showSpectra(), counted from 1, so a table row and its curve
        // match.
        label->setBackground(QColor(qualitativeColor(int(i) + 1)));
        t->setItem(int(i), 0, label);
        t->setItem(int(i), 1, new QTableWidgetItem(QString::number(c.counts[i])));
    }
    ui->UseCluster->setEnabled(!c.counts.empty());
    QStringList names;
    for (size_t i = 0; i < c.counts.size(); ++i)
        names << tr("C%1 (%2 pixels)").arg(i + 1).arg(c.counts[i]);
    const std::shared_ptr<const analysis::ExploreResult> r = result();
    showSpectra(r && r->pca ? r->pca->energies : std::vector<double>(), c.spectra, names,
                tr("Cluster mean spectra"), true);
}

void ExplorePanel::showSpectra(const std::vector<double>& energies,
                               const std::vector<std::vector<double>>& spectra,
                               const QStringList& names, const QString& title,
                               bool clusterColours) {
    // Cleared before the test for empty input, so that spectra of an earlier run do not stay under
    // a new title.
    spectra_->removeAllSeries();
    for (QAbstractAxis* a : spectra_->axes()) {
        spectra_->removeAxis(a); // lets go of it
        delete a;
    }
    spectra_->setTitle(title);
    if (energies.empty() || spectra.empty()) return;
    auto* x = valueAxis(tr("Energy [eV]"));
    x->setLabelFormat(QStringLiteral("%.0f"));
    auto* y = valueAxis(QString());
    double lo = INFINITY, hi = -INFINITY;
    spectra_->addAxis(x, Qt::AlignBottom);
    spectra_->addAxis(y, Qt::AlignLeft);
    for (size_t k = 0; k < spectra.size(); ++k) {
        auto* s = new QLineSeries;
        // value() gives an empty name when there are fewer names than spectra, where indexing
        // would fail.
        s->setName(names.value(int(k)));
        for (size_t i = 0; i < energies.size() && i < spectra[k].size(); ++i)
            if (std::isfinite(spectra[k][i])) {
                // Non-finite points are left out of the curve, which then joins their neighbours,
                // and out of the limits, which one infinity would ruin.
                s->append(energies[i], spectra[k][i]);
                lo = std::min(lo, spectra[k][i]);
                hi = std::max(hi, spectra[k][i]);
            }
        if (clusterColours) s->setPen(QPen(QColor(qualitativeColor(int(k) + 1)), 2));
        spectra_->addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
    }
    x->setRange(energies.front(), energies.back());
    // Five percent of room on both sides: 0 to 2 becomes -0.1 to 2.1. With no finite point, or all
    // of one value, there is no span to scale and the axis keeps its own range.
    if (std::isfinite(lo) && hi > lo) y->setRange(lo - 0.05 * (hi - lo), hi + 0.05 * (hi - lo));
}

void ExplorePanel::showTargets(const analysis::ExploreResult& r) {
    QTableWidget* t = ui->TargetTable;
    t->setRowCount(int(r.targets.size()));
    for (size_t i = 0; i < r.targets.size(); ++i) {
        const auto& tt = r.targets[i];
        t->setItem(int(i), 0, new QTableWidgetItem(tt.reference));
        t->setItem(int(i), 1, new QTableWidgetItem(num(tt.test.residual, 4)));
        auto* present = new QTableWidgetItem(tt.test.present ? tr("yes") : tr("no"));
        present->setForeground(tt.test.present ? QColor(0, 120, 0) : QColor(190, 0, 0));
        t->setItem(int(i), 2, present);
    }
    t->resizeColumnsToContents();
}

// `c` counts from 0 while names and messages count from 1. The bounds are checked here because a
// row may come from a table filled by an earlier result than the model's present one.
bool ExplorePanel::useClusterAsReference(int c, QString& error) {
    const std::shared_ptr<const analysis::ExploreResult> r = result();
    if (!r || !r->clusters || c < 0 || c >= int(r->clusters->mut.size())) {
        error = tr("No cluster %1: run the clustering first").arg(c + 1);
        return false;
    }
    // Hands over the cluster's mean mu t on the energies of the stack, not the plotted mean
    // spectrum, which may be normalised and cut to a range.
    emit useAsReference(QStringLiteral("cluster %1").arg(c + 1), r->energies,
                        r->clusters->mut[size_t(c)]);
    showMessage(tr("The mean mu t of cluster %1 (%2 pixels) added as a reference")
                    .arg(c + 1)
                    .arg(r->clusters->counts[size_t(c)]),
                false);
    return true;
}

void ExplorePanel::showMessage(const QString& text, bool error) {
    ui->Message->setText(text);
    // The empty style sheet matters too: it takes the red of an earlier error off the next plain
    // message.
    ui->Message->setStyleSheet(error ? QString::fromLatin1(errorStyle) : QString());
    ui->Message->setVisible(!text.isEmpty());
}
