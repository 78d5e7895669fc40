// The main window.
#include "workspace/body.h"
#include "ui_body.h"

#include "app/config.h"
#include "app/notices.h"
#include "app/startup.h"
#include "data/floattiff.h"
#include "data/imgfile.h"
#include "data/memoryguard.h"
#include "data/tddata.h"
#include "stack/isolatedload.h"
#include "stack/pagesource.h"
#include "stackpanel/stackdialog.h"
#include "widgets/dispa.h"
#include "widgets/onscreen.h"
#include "workspace/datactrl.h"
#include "workspace/filedialog.h"
#include "workspace/imgdisp.h"
#include "workspace/noticelog.h"
#include "xafs/lcfa.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QProgressDialog>
#include <QScrollArea>
#include <QSet>
#include <QShortcut>

#include <cmath>
#include <limits>
#include <vector>

QString selectedSaveName(const QString& chosen, const QString& fileNameBase) {
    const QFileInfo fi(chosen);
    return QDir(fi.path()).filePath(fi.completeBaseName() + QLatin1Char('-') + fileNameBase +
                                    QStringLiteral(".tvx"));
}

QString withTvxSuffix(const QString& fname) {
    return QFileInfo(fname).suffix().isEmpty() ? fname + QStringLiteral(".tvx") : fname;
}

namespace {

// Save-dialog filters beyond the own format: exports of S1.
QString tiffFilter() {
    return Body::tr("Float32 TIFF of S1 (*.tif *.tiff)");
}
QString viewFilter() {
    return Body::tr("View of S1 as PNG (*.png)");
}

QString withSuffix(const QString& fname, const char* suffix) {
    return QFileInfo(fname).suffix().isEmpty() ? fname + QLatin1Char('.') + QLatin1String(suffix)
                                               : fname;
}

} // namespace

Body::Body(QWidget* parent) : QFrame(parent), ui(new Ui_Body) {
    ui->setupUi(this);
    followNotices(ui->LastNotice);
    connect(ui->NoticeLogB, &QPushButton::clicked, this, &Body::showNoticeLog);
    setAcceptDrops(true);
    dataCtrls.undoDeletes = true;
    connect(&dataCtrls.imgBase, &ImgBase::filesDropped, this, &Body::loadFilesSelected);
    // Del can be undone from the main window and from the image window.
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(&dataCtrls.imgBase)}) {
        auto* undo = new QShortcut(QKeySequence::Undo, w);
        connect(undo, &QShortcut::activated, &dataCtrls, &DataCtrls::undoDelete);
    }
    askToClose = [this](int n) {
        // Without a screen nobody can answer: headless runs close as before.
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) return true;
        return QMessageBox::question(
                   this, tr("Close Tavrix"),
                   tr("Rows made since start-up and not saved: %1. Close anyway?").arg(n),
                   QMessageBox::Close | QMessageBox::Cancel,
                   QMessageBox::Cancel) == QMessageBox::Close;
    };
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
    // the next stack of a command line or a drop once this one is read, or has failed
    connect(stackDialog, &StackDialog::stackLoaded, this, &Body::openNextStack,
            Qt::QueuedConnection);
    connect(stackDialog, &StackDialog::loadFailed, this, &Body::openNextStack,
            Qt::QueuedConnection);
    connect(ui->OpenAnalysis, &QPushButton::clicked, this, [this] {
        auto* dlg = new _FileDialog(tr("Open Analysis"), this);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setFileMode(QFileDialog::ExistingFile);
        dlg->setNameFilters({tr("Analysis (*.h5 *.nxs)"), tr("Any (* *.*)")});
        connect(dlg, &QFileDialog::fileSelected, this, &Body::openAnalysis);
        dlg->show();
    });

    saveDialog = new _FileDialog(QString(), this);
    saveDialog->setFileMode(QFileDialog::AnyFile);
    saveDialog->setAcceptMode(QFileDialog::AcceptSave);
    saveDialog->setNameFilters({QStringLiteral("2D Data File (*.tvx)"),
                                QStringLiteral("Img File (*.png *.jpg)"),
                                QStringLiteral("Any (* *.*)"), tiffFilter(), viewFilter()});
    connect(ui->Save, &QPushButton::clicked, this, [this] {
        // nothing to save is told before a name is asked for
        if (ui->SaveSelected->isChecked() && dataCtrls.selectedA().isEmpty()) {
            Notices::post(tr("Nothing to save: no row is in set A"), Notices::Warning);
            return;
        }
        saveDialog->show();
    });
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
    for (const QPointer<LcfA>& w : std::as_const(openingStacks))
        delete w.data();
    delete ui;
}

void Body::setSizes() {
    const QSize body = configuredSize(config, QStringLiteral("BodySize"), QStringLiteral("-bs"));
    if (!body.isEmpty()) resize(body);
    const QSize base =
        configuredSize(config, QStringLiteral("ImgBaseSize"), QStringLiteral("-ibs"));
    if (!base.isEmpty()) dataCtrls.resizeImgBase(base.width(), base.height());
}

int Body::unsavedCount() const {
    int n = 0;
    for (const QPointer<DataCtrl>& dc : unsaved)
        if (dc && dataCtrls.dcs.contains(dc.data())) ++n;
    return n;
}

void Body::closeEvent(QCloseEvent* e) {
    const int n = unsavedCount();
    if (n > 0 && askToClose && !askToClose(n)) {
        e->ignore();
        return;
    }
    emit finishing();
    e->accept();
}

void Body::dragEnterEvent(QDragEnterEvent* e) {
    acceptFileDrag(e);
}

void Body::dropEvent(QDropEvent* e) {
    const QStringList files = takeFileDrop(e);
    if (!files.isEmpty()) loadFilesSelected(files);
}

NoticeLog* Body::noticeLog() {
    if (!noticeLog_) {
        noticeLog_ = new NoticeLog(this);
        noticeLog_->setWindowFlag(Qt::Window);
    }
    return noticeLog_;
}

void Body::showNoticeLog() {
    NoticeLog* w = noticeLog();
    w->show();
    fitOnScreen(w);
    w->raise();
}

void Body::setDefaultColorScale(bool) {
    ImgDisp::setDefaultGrayScale(ui->DefaultColorScaleIsGrey->isChecked());
}

bool Body::loadOne(const QString& fname, QString& reason) {
    auto* d = new TDDataWL(0, 0);
    TDDataHeader header;
    QString ownReason; // an own file refused for its size: the importer would refuse it too
    if (TDData0::readHeader(header, fname) && d->load(fname, &ownReason)) {
        auto* row = new DataCtrl(nullptr);
        row->setData(d);
        dataCtrls.addDc(row);
        return true;
    }
    d->deleteLater();

    auto* img = new ImgFile;
    if (!img->load(fname)) {
        qDebug() << "it's not img data of HPK or tiff";
        reason = ownReason.isEmpty() ? img->errorString : ownReason;
        delete img;
        return false;
    }
    auto* row = new DataCtrl(nullptr);
    row->setDataFromImage(img);
    dataCtrls.addDc(row);
    delete img;
    return true;
}

void Body::loadAFile(QString fname) {
    QString reason;
    const bool ok = loadOne(fname, reason);
    const QString name = QFileInfo(fname).fileName();
    if (!ok) Notices::post(tr("Cannot load %1: %2").arg(name, reason), Notices::Error);
    if (batchLeft <= 0) { // a single file, or one loaded outside a selection
        if (ok) Notices::post(tr("Loaded %1").arg(name));
        return;
    }
    if (ok)
        ++batchLoaded;
    else
        batchFailures.append(name);
    if (--batchLeft > 0) return;
    QString summary = tr("%1 of %2 files loaded").arg(batchLoaded).arg(batchTotal);
    if (!batchFailures.isEmpty())
        summary += tr("; not loaded: %1").arg(batchFailures.join(QStringLiteral(", ")));
    Notices::post(summary, batchFailures.isEmpty() ? Notices::Info : Notices::Warning);
    batchTotal = batchLoaded = 0;
    batchFailures.clear();
}

void Body::openStacks(const QList<StackRequest>& reqs) {
    stackQueue += reqs;
    openNextStack();
}

void Body::showStackError(const QString& why) {
    stackDialog->showError(why);
}

void Body::openNextStack() {
    if (stackQueue.isEmpty() || stackDialog->isLoading()) return;
    stackDialog->setRequest(stackQueue.takeFirst());
    stackDialog->show();
    stackDialog->startLoading();
}

void Body::loadFilesSelected(QStringList fnames) {
    // an HDF5 file holds a stack, not one image
    QList<StackRequest> stacks;
    fnames.removeIf([this, &stacks](const QString& f) {
        if (!isHdf5File(f)) return false;
        // asked in a child process, as every HDF5 file the window reads
        if (isAnalysisFileIsolated(f)) { // a saved analysis: an LCF window of its own
            openAnalysis(f);
            return true;
        }
        StackRequest r;
        r.files = {f};
        stacks.append(r);
        return true;
    });
    openStacks(stacks);
    // Several files get one summary at the end; a selection made while one is loading joins it.
    if (fnames.size() > 1 || batchLeft > 0) {
        batchLeft += int(fnames.size());
        batchTotal += int(fnames.size());
    }
    for (const QString& f : std::as_const(fnames))
        emit loadNextFile(f);
}

void Body::calculatedData(TDDataWL* d) {
    if (!d) return;
    auto* row = new DataCtrl(nullptr);
    row->setData(d);
    dataCtrls.addDc(row);
    unsaved.append(row);
}

void Body::noticedFilteringLine(int iy) {
    ui->FilteringLine->setText(iy < 0 ? QStringLiteral("--") : QString::number(iy));
}

void Body::noticedFilterProcTime(qlonglong time) {
    ui->FilterElapsedTime->setText(QString::number(double(time) / 1000.0, 'g', 6));
}

bool Body::saveOne(TDDataWL* d, const QString& fname) {
    QString reason;
    if (!d->save(fname, &reason)) {
        Notices::post(tr("Cannot save %1: %2").arg(QDir::toNativeSeparators(fname), reason),
                      Notices::Error);
        return false;
    }
    unsaved.removeIf([d](const QPointer<DataCtrl>& dc) { return !dc || dc->data(false) == d; });
    return true;
}

void Body::exportS1(const QString& chosen, bool asTiff) {
    const int i = dataCtrls.selS1();
    TDDataWL* d = i >= 0 ? dataCtrls.dcs[i]->data(false) : nullptr;
    if (!d) {
        Notices::post(tr("Nothing exported: no row is selected as S1"), Notices::Warning);
        return;
    }
    const QString fname = withSuffix(chosen, asTiff ? "tif" : "png");
    const QString shown = QDir::toNativeSeparators(fname);
    QString reason;
    bool ok;
    if (asTiff) {
        std::vector<float> page(size_t(d->width) * size_t(d->height));
        for (size_t k = 0; k < page.size(); ++k)
            page[k] = d->valids[qsizetype(k)] ? float(d->vals[qsizetype(k)])
                                              : std::numeric_limits<float>::quiet_NaN();
        ok = writeFloatTiff(fname, d->width, d->height, {page.data()}, reason, d->pixelSizeUm);
    } else {
        const QPixmap view = dataCtrls.dcs[i]->imgDisp.dispA()->grab();
        ok = view.save(fname, "PNG");
        if (!ok) { // the image writer gives no reason; the file system may
            reason = reasonWriteFails(fname);
            if (reason.isEmpty()) reason = tr("the picture could not be written");
        }
    }
    if (ok)
        Notices::post(tr("Exported %1").arg(shown));
    else
        Notices::post(tr("Cannot save %1: %2").arg(shown, reason), Notices::Error);
}

void Body::saveFile(QString fname) {
    const QString filter = saveDialog ? saveDialog->selectedNameFilter() : QString();
    if (filter == tiffFilter() || filter == viewFilter()) {
        exportS1(fname, filter == tiffFilter());
        return;
    }
    if (ui->SaveSingle->isChecked()) {
        const int i = dataCtrls.selS1();
        if (i < 0) {
            Notices::post(tr("Nothing saved: no row is selected as S1"), Notices::Warning);
            return;
        }
        const QString name = withTvxSuffix(fname);
        if (TDDataWL* d = dataCtrls.dcs[i]->data(true))
            if (saveOne(d, name)) Notices::post(tr("Saved %1").arg(QDir::toNativeSeparators(name)));
        return;
    }
    // One row after another; a row that fails to write does not stop the others. Two rows of
    // the same name would write one file, the later over the earlier: the later one gets its
    // row number added instead.
    QSet<QString> written;
    int tried = 0, failed = 0;
    for (DataCtrl* dc : std::as_const(dataCtrls.dcs)) {
        if (!dc->inA()) continue;
        TDDataWL* d = dc->data(true);
        if (!d) continue;
        QString name = selectedSaveName(fname, d->fileNameBase());
        if (written.contains(name))
            name = selectedSaveName(fname, d->fileNameBase() + QLatin1Char('-') +
                                               QString::number(dc->number()));
        written.insert(name);
        ++tried;
        if (!saveOne(d, name)) ++failed;
    }
    if (tried == 0)
        Notices::post(tr("Nothing saved: no row is in set A"), Notices::Warning);
    else if (failed == 0)
        Notices::post(tr("Rows saved: %1, in %2")
                          .arg(tried)
                          .arg(QDir::toNativeSeparators(QFileInfo(fname).absolutePath())));
    else
        Notices::post(tr("%1 of %2 rows saved").arg(tried - failed).arg(tried), Notices::Warning);
}

void Body::adoptLcfA(LcfA* w) {
    connect(w, &LcfA::newMapData, this, &Body::calculatedData);
    lcfCount += 1;
    w->setSizes();
    w->callButton.setText(tr("LCFA %1").arg(lcfCount));
    ui->LCFACalls->addWidget(&w->callButton);
    lcfAs.append(w);
}

void Body::showBeside(LcfA* w) {
    // "LCFA 2: Cu stack": its call button and its stack, for the task bar and the window list
    const QString title = tr("%1: %2").arg(w->callButton.text(), w->stackName());
    w->setWindowTitle(title);
    w->dcs.setTitleBase(title);
    // beside this window, its images beside it, so that neither covers where it came from
    placeBeside(w, this);
    w->show();
    fitOnScreen(w);
    placeBeside(w->imageWindow(), w);
}

void Body::execLcfA() {
    const QList<int> sel = dataCtrls.selectedA();
    if (sel.isEmpty()) {
        Notices::post(tr("%1: nothing to analyse; put rows into set A").arg(ui->LCFA->text()),
                      Notices::Warning);
        return;
    }
    auto* w = new LcfA(nullptr);
    adoptLcfA(w);
    // The window works on copies carrying the rows' regions, so it outlives the rows.
    for (int i : sel) {
        TDDataWL* d = dataCtrls.dcs[i]->data(true);
        if (!d) continue;
        auto* row = new DataCtrl(nullptr);
        row->setData(d->copy());
        w->addData(row);
    }
    showBeside(w);
}

void Body::openAnalysis(const QString& path) {
    auto* w = new LcfA(nullptr);
    adoptLcfA(w); // before the maps come, which go to the main list
    // read in the background; the window shows once it holds the analysis, and goes when the
    // file is refused (the notices have the reason)
    connect(w, &LcfA::analysisOpened, this, [this, w](const QString&, bool ok) {
        if (!ok) {
            lcfAs.removeAll(w);
            lcfCount -= 1;
            w->deleteLater();
            return;
        }
        w->show();
        fitOnScreen(w);
    });
    w->startOpenAnalysis(path);
}

void Body::stackLoaded() {
    // the window holds the stack once; its rows are views, one shown image at a time holds
    // values and a display image
    EnergyStack s = stackDialog->takeStack();
    QString why;
    if (!memoryFits(qint64(s.pixels()) * TDLoadedBytesPerPixel + qint64(s.count()) * TDRowBytes,
                    &why)) {
        stackDialog->showError(
            tr("%1: %2 images of %3 x %4 pixels do not fit in the window (%5); try binning")
                .arg(QString::fromStdString(s.name))
                .arg(s.count())
                .arg(s.width)
                .arg(s.height)
                .arg(why));
        return;
    }
    // rows are built over passes of the loop, with progress and Cancel; the window joins the
    // others when it is complete
    auto* w = new LcfA(nullptr);
    openingStacks.append(w);
    auto* progress = new QProgressDialog(this);
    progress->setWindowTitle(tr("Load Stack"));
    progress->setLabelText(tr("Opening %1 in an LCF window").arg(QString::fromStdString(s.name)));
    progress->setRange(0, s.count());
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(500);
    connect(w, &LcfA::stackProgress, progress, &QProgressDialog::setValue);
    connect(progress, &QProgressDialog::canceled, this, [this, w, progress] {
        if (!w->isAddingStack()) return; // complete already: the window is the user's now
        openingStacks.removeAll(w);
        w->cancelStack();
        w->deleteLater();
        progress->deleteLater();
    });
    connect(w, &LcfA::stackAdded, this, [this, w, progress] {
        openingStacks.removeAll(w);
        progress->hide();
        progress->deleteLater();
        adoptLcfA(w);
        showBeside(w);
    });
    StackRequest source; // what the dialog loaded, kept with the analysis
    QString unread;
    stackDialog->request(source, unread);
    w->addStackInSteps(std::move(s), source);
}
