// The LCF window's analysis as one file: what the window shows goes into its model, which the
// analysis file saves; a reopened file becomes the window's rows, references, settings, shifts
// and maps again.
#include "alignpanel/alignpanel.h"
#include "analysis/analysisfile.h"
#include "app/notices.h"
#include "mappanel/mappanel.h"
#include "ui_lcfa.h"
#include "workspace/datactrl.h"
#include "workspace/filedialog.h"
#include "xafs/lcfa.h"
#include "xafs/lcfreference.h"

namespace {

bool sameShifts(const std::vector<align::Shift>& a, const std::vector<align::Shift>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].dx != b[k].dx || a[k].dy != b[k].dy || a[k].noStructure != b[k].noStructure ||
            a[k].outlier != b[k].outlier || a[k].edited != b[k].edited)
            return false;
    return true;
}

} // namespace

void LcfA::updateModel() {
    QString error;
    stack(error); // the rows and their energies
    std::vector<analysis::ReferenceEntry> refs;
    for (const MapReference& m : analysis->references()) {
        analysis::ReferenceEntry e;
        e.spectrum = m.ref;
        e.file = m.file;
        e.victoreen = m.victoreen;
        refs.push_back(std::move(e));
    }
    model.setReferences(refs);
    xanes::Settings s;
    if (analysis->readSettings(s, error)) model.setSettings(s);
    // shifts registered or typed since the model's were set are not applied
    if (!sameShifts(alignPanel->shifts(), model.alignment().shifts)) {
        analysis::Alignment a = model.alignment();
        a.shifts = alignPanel->shifts();
        a.applied = false;
        model.setAlignment(a);
    }
    // the last maps, when they are of this stack
    const std::shared_ptr<const EnergyStack> st = model.stack();
    const std::shared_ptr<const xanes::XanesModel> fitModel = analysis->lastModel();
    if (st && fitModel && fitModel->energies() == st->energies &&
        analysis->lastMaps().width == st->width && analysis->lastMaps().rows() == st->height) {
        auto fit = std::make_shared<analysis::FitResult>();
        fit->model = fitModel;
        // the references it was prepared with, as far as the window still has them (the file
        // leaves the maps out, with a notice, when they changed)
        for (int k = 0; k < fitModel->referenceCount(); ++k)
            for (const analysis::ReferenceEntry& e : refs)
                if (e.spectrum.name == fitModel->referenceName(k)) fit->references.push_back(e);
        fit->maps = analysis->lastMaps();
        fit->height = st->height;
        model.setFitResult(std::move(fit));
    }
}

bool LcfA::saveAnalysis(const QString& path, QString& error) {
    updateModel();
    if (!model.stack()) {
        QString why;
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
    const QList<DataCtrl*> rows = dcs.dcs;
    for (DataCtrl* dc : rows)
        dcs.removeDc(dc, true);
}

bool LcfA::openAnalysis(const QString& path, QString& error) {
    analysis::AnalysisModel opened;
    QStringList notices;
    if (!analysisOpener(path, opened, error, notices, nullptr)) return false;
    if (!opened.stack()) {
        error = tr("The file holds no stack");
        return false;
    }
    for (const QString& n : std::as_const(notices))
        Notices::post(QStringLiteral("%1: %2").arg(path, n));

    removeRows();
    while (references.size() > 1)
        removeReference(references.last());
    const std::vector<analysis::ReferenceEntry>& refs = opened.references();
    for (size_t i = 0; i < refs.size(); ++i) {
        const analysis::ReferenceEntry& e = refs[i];
        LCFReference* r = i == 0 ? reference : addReference();
        r->setSpectrum(e.spectrum.name, e.file, e.spectrum.energies, e.spectrum.mu, e.spectrum.dE,
                       e.victoreen);
    }
    addStack(opened.stack(), opened.source()); // the model's stack: shifts and maps go
    model.setAlignment(opened.alignment());
    model.setReferences(opened.references());
    model.setSettings(opened.settings());
    analysis->showSettings(opened.settings());
    analysis->inputsChanged();
    alignPanel->setShifts(opened.alignment().shifts, opened.stack()->energies);
    if (const std::shared_ptr<const analysis::FitResult> fit = opened.results().fit) {
        std::vector<std::pair<QString, QString>> names;
        for (int k = 0; k < fit->model->referenceCount(); ++k) {
            QString file;
            for (const analysis::ReferenceEntry& e : refs)
                if (e.spectrum.name == fit->model->referenceName(k)) file = e.file;
            names.emplace_back(fit->model->referenceName(k), file);
        }
        analysis->showMaps(stackName(), fit->model, fit->maps, names);
        model.setFitResult(fit);
    }
    emit rowsChanged();
    return true;
}

void LcfA::chooseSaveFile() {
    auto* dlg = new _FileDialog(tr("Save Analysis"), this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setFileMode(QFileDialog::AnyFile);
    dlg->setAcceptMode(QFileDialog::AcceptSave);
    dlg->setDefaultSuffix(QStringLiteral("h5"));
    dlg->setNameFilters({tr("Analysis (*.h5 *.nxs)"), tr("Any (* *.*)")});
    connect(dlg, &QFileDialog::fileSelected, this, [this](const QString& path) {
        QString error;
        if (saveAnalysis(path, error))
            Notices::post(tr("Analysis saved to %1").arg(path));
        else
            Notices::post(tr("Cannot save the analysis to %1: %2").arg(path, error),
                          Notices::Error);
    });
    dlg->show();
}

void LcfA::chooseOpenFile() {
    auto* dlg = new _FileDialog(tr("Open Analysis"), this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setFileMode(QFileDialog::ExistingFile);
    dlg->setNameFilters({tr("Analysis (*.h5 *.nxs)"), tr("Any (* *.*)")});
    connect(dlg, &QFileDialog::fileSelected, this, [this](const QString& path) {
        QString error;
        if (openAnalysis(path, error))
            Notices::post(tr("Analysis opened from %1").arg(path));
        else
            Notices::post(tr("Cannot open the analysis %1: %2").arg(path, error), Notices::Error);
    });
    dlg->show();
}
