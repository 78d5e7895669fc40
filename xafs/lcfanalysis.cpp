// The LCF window's reference rows and its analysis panel: what the panel reads of the window
// (the stack, the references taking part) and where it shows a pixel's values.
#include "mappanel/mappanel.h"
#include "ui_lcfa.h"
#include "ui_lcfreference.h"
#include "xafs/lcfa.h"
#include "xafs/lcfreference.h"

#include <QCheckBox>

#include <cmath>

void LcfA::setUpAnalysis() {
    analysis = new MapPanel(ui->AnalysisBase);
    ui->AnalysisLayout->addWidget(analysis);
    // the image list and the panel share the height, the panel with its plot taking more
    ui->AnalysisSplitter->setStretchFactor(0, 2);
    ui->AnalysisSplitter->setStretchFactor(1, 3);
    ui->AnalysisSplitter->setSizes({2000, 3000});
    analysis->setModel(&model);
    analysis->stack = [this](QString& error) { return stack(error); };
    analysis->name = [this] { return stackName(); };
    analysis->references = [this] {
        std::vector<MapReference> out;
        QStringList names;
        for (int i = 0; i < references.size(); ++i) {
            const LCFReference* r = references[i];
            if (!r->hasSpectrum() || !r->spectrum.use) continue;
            MapReference m;
            m.row = i;
            m.victoreen = r->ui->IsVictreen->isChecked();
            // two files of one name still give two maps of their own
            QString name = r->name().isEmpty() ? tr("reference %1").arg(i + 1) : r->name();
            if (names.contains(name)) name = QStringLiteral("%1 (%2)").arg(name).arg(i + 1);
            names << name;
            m.ref.name = name;
            m.file = r->fileName();
            m.ref.dE = r->spectrum.dE;
            for (const QPointF& p : r->spectrum.points) {
                m.ref.energies.push_back(p.x());
                m.ref.mu.push_back(p.y());
            }
            out.push_back(std::move(m));
        }
        return out;
    };
    analysis->showReferenceValues = [this](const std::vector<int>& rows,
                                           const std::vector<double>& fractions, double jump) {
        for (LCFReference* r : std::as_const(references)) {
            r->ui->R->clear();
            r->ui->T->clear();
        }
        // R: the fraction in %; T: the reference's share of the edge jump, in mu t
        for (size_t k = 0; k < rows.size() && k < fractions.size(); ++k) {
            if (rows[k] < 0 || rows[k] >= references.size()) continue;
            LCFReference* r = references[rows[k]];
            r->ui->R->setText(QString::number(fractions[k] * 100.0, 'f', 1));
            r->ui->T->setText(QString::number(fractions[k] * jump, 'g', 4));
        }
    };
    analysis->setReferenceShift = [this](int row, double dE) {
        if (row < 0 || row >= references.size()) return;
        LCFReference* r = references[row];
        r->ui->DeltaE->setText(QString::number(dE, 'f', 3));
        r->editedDeltaE();
    };
    connect(analysis, &MapPanel::newMapData, this, &LcfA::newMapData);
    connect(analysis, &MapPanel::useAsReference, this, &LcfA::addSpectrumReference);
    connect(this, &LcfA::rowsChanged, analysis, &MapPanel::inputsChanged);
    analysis->followList(&dcs);
}

LCFReference* LcfA::addReference() {
    auto* r = new LCFReference(ui->LCFReferenceBase);
    r->ui->Remove->setVisible(!references.isEmpty());
    ui->LCFReferenceLayout->addWidget(r);
    references.append(r);
    connect(r, &LCFReference::removeMe, this, [this, r] { removeReference(r); });
    // into the model, which the analysis panel follows
    connect(r, &LCFReference::newFileSelected, this, &LcfA::syncReferences);
    connect(r, &LCFReference::newDeltaE, this, &LcfA::syncReferences);
    connect(r->ui->IsVictreen, &QCheckBox::toggled, this, &LcfA::syncReferences);
    connect(r->ui->XFS, &XafsFileSelect::changedUse, this, &LcfA::syncReferences);
    return r;
}

LCFReference* LcfA::addSpectrumReference(const QString& name, const std::vector<double>& energies,
                                         const std::vector<double>& mu) {
    // the first row while it is empty, else a new one
    LCFReference* r =
        references.size() == 1 && !reference->hasSpectrum() ? reference : addReference();
    std::vector<double> e, m;
    for (size_t i = 0; i < energies.size() && i < mu.size(); ++i)
        if (std::isfinite(energies[i]) && std::isfinite(mu[i])) {
            e.push_back(energies[i]);
            m.push_back(mu[i]);
        }
    r->setSpectrum(name, QString(), e, m, 0.0, false);
    return r;
}

void LcfA::removeReference(LCFReference* r) {
    if (references.size() < 2 || r == references.first() || !references.contains(r)) return;
    references.removeAll(r);
    ui->LCFReferenceLayout->removeWidget(r);
    r->hide();
    r->deleteLater();
    syncReferences();
}
