// The file-select row, the reference row and the LCF window on copied data sets.
#include "app/config.h"
#include "data/tddata.h"
#include "workspace/datactrl.h"
#include "xafs/lcfa.h"
#include "xafs/lcfactrl.h"
#include "xafs/lcfreference.h"
#include "xafs/xafsfileselect.h"

#include "ui_datactrl.h"
#include "ui_lcfa.h"
#include "ui_lcfactrl.h"
#include "ui_lcfreference.h"
#include "ui_xafsfileselect.h"

#include <QFile>
#include <QGridLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

class TstLcfWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fileSelectRow();
    void referenceRowStartsEmpty();
    void referenceRowLoadsAndRemakes();
    void referenceRowDeltaE();
    void unreadableFileShowsNoStaleResults();
    void windowListsCopies();
    void windowSizes_data();
    void windowSizes();
    void showImgBaseToggles();
    void removedRowTakesItsEnergyField();
    void callButtonSurvivesItsNewParent();

private:
    QString edgeFile(const QString& name, double E0, double J);
    QTemporaryDir dir;
};

void TstLcfWindow::initTestCase() {
    QVERIFY(dir.isValid());
}

// A plain two-column edge: arctan step of height J at E0 on a sloping background.
QString TstLcfWindow::edgeFile(const QString& name, double E0, double J) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write("# energy mut\n");
    for (int i = -300; i <= 400; ++i) {
        const double E = E0 + 0.5 * i;
        const double mu = 0.4 - 2e-4 * (E - E0) + J * (0.5 + std::atan((E - E0) / 0.2) / M_PI);
        f.write(QString("%1 %2\n").arg(E, 0, 'f', 2).arg(mu, 0, 'E', 12).toLatin1());
    }
    return path;
}

void TstLcfWindow::fileSelectRow() {
    XafsFileSelect fs;
    QCOMPARE(fs.windowTitle(), QString("XAFS File Select"));
    QVERIFY(fs.ui->Use->isHidden());
    fs.showUse(true);
    QVERIFY(!fs.ui->Use->isHidden());
    QCOMPARE(fs.dialog.fileMode(), QFileDialog::ExistingFile);
    QCOMPARE(fs.dialog.nameFilters(), QStringList({"XAFS Data File (*.dat)", "Any Files (* *.*)"}));
    QVERIFY(!fs.dialog.isModal());
    QTest::mouseClick(fs.ui->Select, Qt::LeftButton);
    QVERIFY(fs.dialog.isVisible());
    fs.dialog.hide();

    QSignalSpy newFile(&fs, &XafsFileSelect::newFile);
    QSignalSpy cleared(&fs, &XafsFileSelect::cleared);
    QSignalSpy use(&fs, &XafsFileSelect::changedUse);
    const QString path = edgeFile("fs.dat", 9000, 1);
    emit fs.dialog.fileSelected(path);
    QCOMPARE(newFile.size(), 1);
    QCOMPARE(newFile.at(0).at(0).toString(), path);
    QCOMPARE(fs.ui->Selected->text(), path);
    QCOMPARE(QFileInfo(fs.dialog.directory().path()).canonicalFilePath(),
             QFileInfo(dir.path()).canonicalFilePath());

    QTest::mouseClick(fs.ui->Clear, Qt::LeftButton);
    QCOMPARE(cleared.size(), 1);
    QVERIFY(fs.ui->Selected->text().isEmpty());

    fs.setUse(true);
    QCOMPARE(use.size(), 1);
    QCOMPARE(use.at(0).at(0).toBool(), true);
    fs.fileNameValid(false);
    QCOMPARE(fs.ui->Selected->styleSheet(), QString("background-color: rgb(255, 240, 240);"));
    fs.fileNameValid(true);
    QCOMPARE(fs.ui->Selected->styleSheet(), QString("background-color: rgb(255, 255, 224);"));
    fs.setMaxSelectBW(40);
    QCOMPARE(fs.ui->Select->maximumWidth(), 40);
}

void TstLcfWindow::referenceRowStartsEmpty() {
    LCFReference r;
    QCOMPARE(r.windowTitle(), QString("LCFReference"));
    QVERIFY(r.ui->DMut->text().isEmpty());
    QVERIFY(r.ui->MidE->text().isEmpty());
    QVERIFY(r.ui->R->text().isEmpty() && r.ui->T->text().isEmpty());
    QCOMPARE(r.ui->DeltaE->text(), QString("0"));
    QVERIFY(!r.ui->IsVictreen->isChecked());
    QVERIFY(!r.ui->XFS->ui->Use->isHidden());
    QVERIFY(!r.ui->XFS->ui->Use->isChecked());
    QVERIFY(r.spectrum.use);
    QVERIFY(r.spectrum.shiftOn);
    QCOMPARE(r.spectrum.dE, 0.0);
    r.ui->XFS->setUse(true);
    r.ui->XFS->setUse(false);
    QVERIFY(!r.spectrum.use);
}

void TstLcfWindow::referenceRowLoadsAndRemakes() {
    const QString path = edgeFile("ref.dat", 8980, 1.2);
    LCFReference r;
    r.ui->IsVictreen->setChecked(true); // no file yet: nothing to show
    QVERIFY(r.ui->DMut->text().isEmpty());
    QSignalSpy selected(&r, &LCFReference::newFileSelected);
    r.ui->XFS->load(path);
    QCOMPARE(selected.size(), 1);

    XafsSpectrum vict, straight;
    QVERIFY(vict.load(path) && straight.load(path));
    vict.shiftOn = straight.shiftOn = true;
    vict.make(false);
    straight.make(true);
    QVERIFY(vict.dMut != straight.dMut);
    QCOMPARE(r.ui->DMut->text(), QString::number(vict.dMut, 'g', 6));
    QCOMPARE(r.ui->MidE->text(), QString::number(vict.midx, 'g', 6));
    QVERIFY(std::fabs(r.ui->MidE->text().toDouble() - 8980) < 0.1);

    r.ui->IsVictreen->setChecked(false);
    QCOMPARE(r.ui->DMut->text(), QString::number(straight.dMut, 'g', 6));
    QCOMPARE(r.ui->MidE->text(), QString::number(straight.midx, 'g', 6));
    QVERIFY(std::fabs(r.ui->DMut->text().toDouble() - 1.2) < 0.03);
}

void TstLcfWindow::referenceRowDeltaE() {
    LCFReference r;
    r.ui->XFS->load(edgeFile("de.dat", 8980, 1.2));
    const QString dMut = r.ui->DMut->text(), midE = r.ui->MidE->text();
    QSignalSpy newDeltaE(&r, &LCFReference::newDeltaE);
    r.ui->DeltaE->setText("2.5");
    emit r.ui->DeltaE->editingFinished();
    QCOMPARE(newDeltaE.size(), 1);
    QCOMPARE(r.spectrum.dE, 2.5);
    QCOMPARE(r.ui->DMut->text(), dMut);
    QCOMPARE(r.ui->MidE->text(), midE);
    // the shift takes effect at the next remake
    r.ui->IsVictreen->setChecked(true);
    QVERIFY(std::fabs(r.ui->MidE->text().toDouble() - 8977.5) < 0.1);
    r.ui->DeltaE->setText("abc");
    emit r.ui->DeltaE->editingFinished();
    QCOMPARE(r.spectrum.dE, 0.0);
}

void TstLcfWindow::unreadableFileShowsNoStaleResults() {
    LCFReference r;
    r.ui->XFS->load(edgeFile("good.dat", 8980, 1.2));
    QVERIFY(!r.ui->DMut->text().isEmpty());
    QSignalSpy selected(&r, &LCFReference::newFileSelected);
    r.ui->XFS->load(dir.filePath("missing.dat"));
    QCOMPARE(selected.size(), 0);
    QVERIFY(r.ui->DMut->text().isEmpty());
    QVERIFY(r.ui->MidE->text().isEmpty());
    QCOMPARE(r.ui->XFS->ui->Selected->styleSheet(),
             QString("background-color: rgb(255, 240, 240);"));
    r.ui->IsVictreen->toggle();
    QVERIFY(r.ui->DMut->text().isEmpty());
    r.ui->XFS->load(dir.filePath("good.dat"));
    QCOMPARE(r.ui->XFS->ui->Selected->styleSheet(),
             QString("background-color: rgb(255, 255, 224);"));
    QVERIFY(!r.ui->DMut->text().isEmpty());
}

namespace {
TDDataWL* makeData(const QString& id, double v) {
    auto* d = new TDDataWL(4, 3);
    d->dataId = id;
    for (int i = 0; i < 12; ++i)
        d->setVal(i, v + i, true);
    return d;
}

DataCtrl* rowWith(TDDataWL* d) {
    auto* dc = new DataCtrl(nullptr);
    dc->setData(d);
    return dc;
}
} // namespace

void TstLcfWindow::windowListsCopies() {
    // the main list's rows, copied as the main window does
    QList<DataCtrl*> originals{rowWith(makeData("a", 1)), rowWith(makeData("b", 2)),
                               rowWith(makeData("c", 3))};
    LcfA w(nullptr);
    QCOMPARE(w.windowTitle(), QString("LCF Analysis"));
    QVERIFY(w.callButton.parent() == nullptr);
    for (DataCtrl* o : originals)
        w.addData(rowWith(o->data(true)->copy()));
    QCOMPARE(w.dcs.dcs.size(), 3);
    QCOMPARE(w.ctrls.size(), 3);
    for (int i = 0; i < 3; ++i) {
        DataCtrl* dc = w.dcs.dcs[i];
        QCOMPARE(dc->number(), i + 1);
        QCOMPARE(w.ctrls[i]->dc.data(), dc);
        QCOMPARE(w.ctrls[i]->ui->lineEdit->text(), QString("9000"));
        QCOMPARE(w.ctrls[i]->ui->label->text(), QString("Eng. [eV]"));
        QCOMPARE(w.dcs.imgListBase()->itemAtPosition(i, 1)->widget(), w.ctrls[i]);
        QCOMPARE(w.dcs.imgListBase()->itemAtPosition(i, 0)->widget(), dc);
    }
    // the window depends on nothing of the main list once it is filled
    qDeleteAll(originals);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int i = 0; i < 3; ++i) {
        TDDataWL* d = w.dcs.dcs[i]->data(false);
        QVERIFY(d);
        QCOMPARE(d->dataId, QString(QChar('a' + i)));
        QCOMPARE(d->vals[11], 12.0 + i);
    }
}

void TstLcfWindow::windowSizes_data() {
    QTest::addColumn<QString>("lcfs");
    QTest::addColumn<QSize>("size");
    QTest::newRow("WxH") << "1000x600" << QSize(1000, 600);
    QTest::newRow("one number") << "1000" << QSize(1000, 1000);
    QTest::newRow("zero width") << "0x600" << QSize(321, 234);
    QTest::newRow("not a number") << "wide" << QSize(321, 234);
    QTest::newRow("negative both") << "-500x-400" << QSize(321, 234);
}

void TstLcfWindow::windowSizes() {
    QFETCH(QString, lcfs);
    QFETCH(QSize, size);
    config.add("LCFASize", "700x700");
    config.add("-lcfs", lcfs); // the option wins over the file key
    config.add("ImgBaseSize", "640x480");
    LcfA w(nullptr);
    w.resize(321, 234);
    w.setSizes();
    QCOMPARE(w.size(), size);
    QCOMPARE(w.dcs.imgBase.size(), QSize(640, 480));
}

void TstLcfWindow::showImgBaseToggles() {
    LcfA w(nullptr);
    QVERIFY(w.ui->ShowImgBase->isChecked());
    QVERIFY(w.dcs.imgBase.isVisible());
    w.ui->ShowImgBase->setChecked(false);
    QVERIFY(!w.dcs.imgBase.isVisible());
    w.ui->ShowImgBase->setChecked(true);
    QVERIFY(w.dcs.imgBase.isVisible());
}

void TstLcfWindow::removedRowTakesItsEnergyField() {
    LcfA w(nullptr);
    w.addData(rowWith(makeData("a", 1)));
    w.addData(rowWith(makeData("b", 2)));
    QPointer<LcfACtrl> first = w.ctrls[0];
    QTest::mouseClick(w.dcs.dcs[0]->ui->Del, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.isNull());
    QCOMPARE(w.ctrls.size(), 1);
    QCOMPARE(w.ctrls[0]->dc.data(), w.dcs.dcs[0]);
}

void TstLcfWindow::callButtonSurvivesItsNewParent() {
    // the main window puts the button into its panel and may be destroyed first
    LcfA w(nullptr);
    auto panel = std::make_unique<QFrame>();
    auto* row = new QFrame(panel.get());
    auto* layout = new QHBoxLayout(row);
    layout->addWidget(&w.callButton);
    QCOMPARE(w.callButton.parentWidget(), row);
    panel.reset();
    QVERIFY(w.callButton.parent() == nullptr);
    QSignalSpy clicked(&w.callButton, &QPushButton::clicked);
    w.callButton.click();
    QCOMPARE(clicked.size(), 1);
    QVERIFY(w.isVisible());
}

QTEST_MAIN(TstLcfWindow)
#include "tst_lcfwindow.moc"
