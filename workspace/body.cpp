// The main window.
#include "workspace/body.h"
#include "ui_body.h"

#include "app/config.h"
#include "app/startup.h"
#include "data/imgfile.h"
#include "data/memoryguard.h"
#include "data/tddata.h"
#include "stackpanel/stackdialog.h"
#include "workspace/datactrl.h"
#include "workspace/filedialog.h"
#include "workspace/imgdisp.h"
#include "xafs/lcfa.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QScrollArea>
#include <QSet>

QString selectedSaveName(const QString& chosen, const QString& fileNameBase) {
    const QFileInfo fi(chosen);
    return QDir(fi.path()).filePath(fi.completeBaseName() + QLatin1Char('-') + fileNameBase +
                                    QStringLiteral(".tvx"));
}

Body::Body(QWidget* parent) : QFrame(parent), ui(new Ui_Body) {
    ui->setupUi(this);
    ui->CScrollA->setWidget(&dataCtrls);

    copyCtrl.setDcs(&dataCtrls);
    calcCtrl.setDcs(&dataCtrls);
    filterCtrl.setDcs(&dataCtrls);
    compositeCtrl.setDcs(&dataCtrls);
    connect(&dataCtrls, &DataCtrls::selsChanged, &calcCtrl, &CalcCtrl::selsChanged);

    saveMode = new QButtonGroup(this);
    saveMode->setExclusive(true);
    saveMode->addButton(ui->SaveSingle);
    saveMode->addButton(ui->SaveSelected);
    ui->SaveSelected->setChecked(true);

    ImgDisp::setDefaultGrayScale(ui->DefaultColorScaleIsGrey->isChecked());
    connect(ui->DefaultColorScaleIsGrey, &QCheckBox::toggled, this, &Body::setDefaultColorScale);

    _FileDialog::defaultDir = dataRoot;
    loadDialog = new _FileDialog(QString(), this);
    loadDialog->setFileMode(QFileDialog::ExistingFiles);
    loadDialog->setAcceptMode(QFileDialog::AcceptOpen);
    connect(ui->Load, &QPushButton::clicked, loadDialog, &QWidget::show);
    connect(loadDialog, &QFileDialog::filesSelected, this, &Body::loadFilesSelected);
    connect(this, &Body::loadNextFile, this, &Body::loadAFile, Qt::QueuedConnection);

    stackDialog = new StackDialog(this);
    connect(ui->LoadStack, &QPushButton::clicked, stackDialog, [this] {
        stackDialog->show();
        stackDialog->raise();
    });
    connect(stackDialog, &StackDialog::stackLoaded, this, &Body::stackLoaded);

    saveDialog = new _FileDialog(QString(), this);
    saveDialog->setFileMode(QFileDialog::AnyFile);
    saveDialog->setAcceptMode(QFileDialog::AcceptSave);
    saveDialog->setNameFilters({QStringLiteral("2D Data File (*.tvx)"),
                                QStringLiteral("Img File (*.png *.jpg)"),
                                QStringLiteral("Any (* *.*)")});
    connect(ui->Save, &QPushButton::clicked, saveDialog, &QWidget::show);
    connect(saveDialog, &QFileDialog::fileSelected, this, &Body::saveFile);

    // Into the layout first, so that a panel never shows as a window of its own.
    ui->CopyLayout->addWidget(&copyCtrl);
    copyCtrl.show(ui->Copy->isChecked());
    connect(ui->Copy, &QCheckBox::toggled, &copyCtrl, qOverload<bool>(&CopyCtrl::show));
    ui->CalcLayout->addWidget(&calcCtrl);
    calcCtrl.show(ui->Calc->isChecked());
    connect(ui->Calc, &QCheckBox::toggled, &calcCtrl, qOverload<bool>(&CalcCtrl::show));
    ui->FilterLayout->addWidget(&filterCtrl);
    filterCtrl.setVisible(ui->Filter->isChecked());
    connect(ui->Filter, &QCheckBox::toggled, &filterCtrl, &QWidget::setVisible);
    ui->CompositeLayout->addWidget(&compositeCtrl);
    compositeCtrl.show(ui->Composite->isChecked());
    connect(ui->Composite, &QCheckBox::toggled, &compositeCtrl,
            qOverload<bool>(&CompositeCtrl::show));
    // Switching it either way recomputes the composite.
    connect(ui->Composite, &QCheckBox::toggled, &compositeCtrl, &CompositeCtrl::composite);
    connect(&copyCtrl, &CopyCtrl::copiedData, this, &Body::calculatedData);
    connect(&calcCtrl, &CalcCtrl::newDataGenerated, this, &Body::calculatedData);
    connect(&filterCtrl, &FilterCtrl::newFilteredData, this, &Body::calculatedData);
    connect(&filterCtrl, &FilterCtrl::filteringLine, this, &Body::noticedFilteringLine);
    connect(&filterCtrl, &FilterCtrl::filterProcTime, this, &Body::noticedFilterProcTime);

    dataCtrls.inTab(ui->InTab->isChecked());
    connect(ui->InTab, &QCheckBox::toggled, &dataCtrls, &DataCtrls::inTab);
    connect(ui->ShowImgBase, &QPushButton::clicked, &dataCtrls,
            qOverload<>(&DataCtrls::showImgBase));

    lcfCount = 0;
    connect(ui->LCFA, &QPushButton::clicked, this, &Body::execLcfA);
}

Body::~Body() {
    // Each window's call button sits in this window's form: the windows go first, and their
    // buttons with them.
    qDeleteAll(lcfAs);
    lcfAs.clear();
    delete ui;
}

void Body::setSizes() {
    const QSize body = configuredSize(config, QStringLiteral("BodySize"), QStringLiteral("-bs"));
    if (!body.isEmpty()) resize(body);
    const QSize base =
        configuredSize(config, QStringLiteral("ImgBaseSize"), QStringLiteral("-ibs"));
    if (!base.isEmpty()) dataCtrls.resizeImgBase(base.width(), base.height());
}

void Body::closeEvent(QCloseEvent* e) {
    emit finishing();
    e->accept();
}

void Body::setDefaultColorScale(bool) {
    ImgDisp::setDefaultGrayScale(ui->DefaultColorScaleIsGrey->isChecked());
}

void Body::loadAFile(QString fname) {
    auto* d = new TDDataWL(0, 0);
    TDDataHeader header;
    if (TDData0::readHeader(header, fname) && d->load(fname)) {
        auto* row = new DataCtrl(nullptr);
        row->setData(d);
        dataCtrls.addDc(row);
        return;
    }
    d->deleteLater();

    auto* img = new ImgFile;
    if (!img->load(fname)) {
        qDebug() << "it's not img data of HPK or tiff";
        delete img;
        return;
    }
    auto* row = new DataCtrl(nullptr);
    row->setDataFromImage(img);
    dataCtrls.addDc(row);
    delete img;
}

void Body::loadFilesSelected(QStringList fnames) {
    for (const QString& f : std::as_const(fnames))
        emit loadNextFile(f);
}

void Body::calculatedData(TDDataWL* d) {
    if (!d) return;
    auto* row = new DataCtrl(nullptr);
    row->setData(d);
    dataCtrls.addDc(row);
}

void Body::noticedFilteringLine(int iy) {
    ui->FilteringLine->setText(iy < 0 ? QStringLiteral("--") : QString::number(iy));
}

void Body::noticedFilterProcTime(qlonglong time) {
    ui->FilterElapsedTime->setText(QString::number(double(time) / 1000.0, 'g', 6));
}

void Body::saveFile(QString fname) {
    if (ui->SaveSingle->isChecked()) {
        const int i = dataCtrls.selS1();
        if (i < 0) return;
        if (TDDataWL* d = dataCtrls.dcs[i]->data(true)) d->save(fname);
        return;
    }
    // One row after another; a row that fails to write does not stop the others. Two rows of
    // the same name would write one file, the later over the earlier: the later one gets its
    // row number added instead.
    QSet<QString> written;
    for (DataCtrl* dc : std::as_const(dataCtrls.dcs)) {
        if (!dc->inA()) continue;
        TDDataWL* d = dc->data(true);
        if (!d) continue;
        QString name = selectedSaveName(fname, d->fileNameBase());
        if (written.contains(name))
            name = selectedSaveName(fname, d->fileNameBase() + QLatin1Char('-') +
                                               QString::number(dc->number()));
        written.insert(name);
        d->save(name);
    }
}

LcfA* Body::newLcfA() {
    auto* w = new LcfA(nullptr);
    lcfCount += 1;
    w->setSizes();
    w->callButton.setText(tr("LCFA %1").arg(lcfCount));
    ui->LCFACalls->addWidget(&w->callButton);
    lcfAs.append(w);
    return w;
}

void Body::execLcfA() {
    const QList<int> sel = dataCtrls.selectedA();
    if (sel.isEmpty()) return;
    LcfA* w = newLcfA();
    // The window works on copies carrying the rows' regions, so it outlives the rows.
    for (int i : sel) {
        TDDataWL* d = dataCtrls.dcs[i]->data(true);
        if (!d) continue;
        auto* row = new DataCtrl(nullptr);
        row->setData(d->copy());
        w->addData(row);
    }
    w->show();
}

void Body::stackLoaded() {
    // the stack lives in the window's rows only; the dialog's copy goes at the end
    const EnergyStack s = stackDialog->takeStack();
    QString why;
    if (!memoryFits(stackRowsBytes(s), &why)) {
        stackDialog->showError(
            tr("%1: %2 images of %3 x %4 pixels do not fit in the window (%5); try binning")
                .arg(QString::fromStdString(s.name))
                .arg(s.count())
                .arg(s.width)
                .arg(s.height)
                .arg(why));
        return;
    }
    LcfA* w = newLcfA();
    w->addStack(s);
    w->show();
}
