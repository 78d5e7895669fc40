// The LCF window's looking before fitting: the stack in one display with an energy slider, and
// the exploration panel (principal components, clusters, unmixing, target test) whose clusters
// become reference rows.
#include "mappanel/explorepanel.h"
#include "mappanel/mappanel.h"
#include "ui_lcfa.h"
#include "workspace/datactrl.h"
#include "xafs/energyview.h"
#include "xafs/lcfa.h"

#include <QPushButton>

void LcfA::setUpExplore() {
    energyView = new EnergyView(this);
    energyView->setWindowFlag(Qt::Window);
    energyView->hide();
    connect(&model, &analysis::AnalysisModel::stackChanged, energyView,
            [this] { energyView->setStack(model.stack()); });
    // its display drives the spectrum as the rows' displays do
    analysis->followDisplay(energyView->row());
    connect(this, &QWidget::windowTitleChanged, energyView, &EnergyView::setTitleBase);
    connect(ui->EnergyTabs, &QCheckBox::toggled, this,
            [this] { showImgBase(ui->ShowImgBase->isChecked()); });

    explorePanel = new ExplorePanel(this);
    explorePanel->hide();
    ui->AnalysisSplitter->insertWidget(2, explorePanel);
    auto* toggle = new QPushButton(tr("Explore"), ui->frame);
    toggle->setToolTip(tr("Principal components, clusters and unmixing of the stack, before any "
                          "reference"));
    toggle->setCheckable(true);
    ui->horizontalLayout->insertWidget(1, toggle);
    connect(toggle, &QPushButton::toggled, explorePanel, &QWidget::setVisible);
    explorePanel->stack = [this](QString& error) { return stack(error); };
    explorePanel->name = [this] { return stackName(); };
    explorePanel->settings = [this](xanes::Settings& s, QString& error) {
        return analysis->currentSettings(s, error);
    };
    explorePanel->references = [this] { return analysis->modelReferences(); };
    explorePanel->model = &model;
    connect(explorePanel, &ExplorePanel::newMapData, this, &LcfA::newMapData);
    connect(explorePanel, &ExplorePanel::useAsReference, this, &LcfA::addSpectrumReference);
    connect(this, &LcfA::rowsChanged, explorePanel, &ExplorePanel::inputsChanged);
}

bool LcfA::oneDisplay() const {
    return !ui->EnergyTabs->isChecked() && !stackName_.isEmpty() && model.stack();
}

QWidget* LcfA::imageWindow() {
    // the one that shows, or will show once the stack's rows are all there
    return oneDisplay() ? static_cast<QWidget*>(energyView) : static_cast<QWidget*>(&dcs.imgBase);
}
