// The file-select row, the reference row and the LCF window on copied data sets.
#include "app/config.h"
#include "data/tddata.h"
#include "mappanel/mappanel.h"
#include "mappanel/spectrumplot.h"
#include "widgets/colorbar.h"
#include "workspace/datactrl.h"
#include "xafs/energyview.h"
#include "xafs/lcfa.h"
#include "xafs/lcfactrl.h"
#include "xafs/lcfreference.h"
#include "xafs/xafsfileselect.h"

#include "ui_datactrl.h"
#include "ui_lcfa.h"
#include "ui_lcfactrl.h"
#include "ui_lcfreference.h"
#include "ui_xafsfileselect.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

// Checks the LCF window from its smallest parts up: the file row, the reference row built on it,
// the energy fields, then the window that pairs each data row with an energy field and turns them
// into an energy stack. Spectra come from synthetic edge files and images from small data sets
// with known pixel values, so expected results can be computed in the tests. Data goes from rows
// through stackSnapshot or stack into a stack sorted by energy, and back through applyStack or
// addStack. A row holds values only while its display is shown, so pixel checks must first bring
// it to the front. The temporary folder and the global config and lastFolder are shared by the
// tests.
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
    void energyFieldShowsWrongText_data();
    void energyFieldShowsWrongText();
    void stackSnapshotChecks_data();
    void stackSnapshotChecks();
    void snapshotAndApplyRoundTrip();
    void addStackFillsRowsExactly();
    void rowsChangedOnAddEditRemove();
    void stackAddedInSteps();
    void windowKeepsItsWidth();

private:
    // Returns the full path of the file written, or an empty string if it cannot be opened. An
    // existing file of that name is overwritten, so tests that need separate files use separate
    // names.
    QString edgeFile(const QString& name, double E0, double J);
    // Holds the spectra written by edgeFile and is deleted, files included, with the test object.
    QTemporaryDir dir;
};

// Qt Test runs this before the other slots and skips them if it fails, so the rest can rely on the
// folder.
void TstLcfWindow::initTestCase() {
    QVERIFY(dir.isValid());
}

// A plain two-column edge: arctan step of height J at E0 on a sloping background.
QString TstLcfWindow::edgeFile(const QString& name, double E0, double J) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write("# energy mut\n");
    // 701 points in steps of 0.5, from 150 below E0 to 200 above it, which leaves room on both
    // sides of the edge for background fits.
    for (int i = -300; i <= 400; ++i) {
        const double E = E0 + 0.5 * i;
        // The arctan term goes from nearly 0 to nearly J and is J / 2 at E0, so the midpoint of
        // the step is E0 and its height is J. The background falls by 0.07 over the whole range.
        const double mu = 0.4 - 2e-4 * (E - E0) + J * (0.5 + std::atan((E - E0) / 0.2) / M_PI);
        f.write(QString("%1 %2\n").arg(E, 0, 'f', 2).arg(mu, 0, 'E', 12).toLatin1());
    }
    // f closes and flushes when it leaves scope, so the file is complete before the caller loads
    // it.
    return path;
}

// Covers the row on its own: what the dialog offers, where it opens, and which signals a choice,
// Clear and the Use box send. The Use box stays hidden until showUse asks for it.
void TstLcfWindow::fileSelectRow() {
    XafsFileSelect fs;
    QCOMPARE(fs.windowTitle(), QString("XAFS File Select"));
    QVERIFY(fs.ui->Use->isHidden());
    fs.showUse(true);
    QVERIFY(!fs.ui->Use->isHidden());
    QCOMPARE(fs.dialog.fileMode(), QFileDialog::ExistingFile);
    QCOMPARE(fs.dialog.nameFilters(),
             QStringList({"XAFS spectra (*.xdi *.xmu *.dat *.txt *.csv)", "Any Files (* *.*)"}));
    QVERIFY(!fs.dialog.isModal());
    // it opens where the user last was (beside the stack once one is loaded)
    QTemporaryDir last;
    // lastFolder is global, so it is emptied again after the check; otherwise later dialogs would
    // start in a folder that is deleted when this test ends.
    lastFolder = last.path();
    QTest::mouseClick(fs.ui->Select, Qt::LeftButton);
    QVERIFY(fs.dialog.isVisible());
    QCOMPARE(fs.dialog.directory().absolutePath(), QDir(last.path()).absolutePath());
    lastFolder.clear();
    fs.dialog.hide();

    QSignalSpy newFile(&fs, &XafsFileSelect::newFile);
    QSignalSpy cleared(&fs, &XafsFileSelect::cleared);
    QSignalSpy use(&fs, &XafsFileSelect::changedUse);
    const QString path = edgeFile("fs.dat", 9000, 1);
    // Emitting the dialog's own signal stands for the user's choice and avoids driving the
    // platform's file dialog.
    emit fs.dialog.fileSelected(path);
    QCOMPARE(newFile.size(), 1);
    QCOMPARE(newFile.at(0).at(0).toString(), path);
    QCOMPARE(fs.ui->Selected->text(), path);
    // Both paths are made canonical because a temporary folder may be reached through a symbolic
    // link, and the two spellings would then differ.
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
    // The box starts unticked, so unticking alone would be no change. It is ticked first so that
    // the second call really switches and reaches spectrum.use.
    r.ui->XFS->setUse(true);
    r.ui->XFS->setUse(false);
    QVERIFY(!r.spectrum.use);
}

// Computes the expected results separately, from the same file, with both kinds of background. A
// ticked IsVictreen corresponds to make(false), an unticked one to make(true), and changing the
// box makes the row compute and show its results again.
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
    // The row's spectrum has its shift on from the start, so the two compared with it need the
    // same setting.
    vict.shiftOn = straight.shiftOn = true;
    vict.make(false);
    straight.make(true);
    // If both backgrounds gave the same step, the comparisons below could not tell which one the
    // row had used.
    QVERIFY(vict.dMut != straight.dMut);
    QCOMPARE(r.ui->DMut->text(), QString::number(vict.dMut, 'g', 6));
    QCOMPARE(r.ui->MidE->text(), QString::number(vict.midx, 'g', 6));
    QVERIFY(std::fabs(r.ui->MidE->text().toDouble() - 8980) < 0.1);

    r.ui->IsVictreen->setChecked(false);
    QCOMPARE(r.ui->DMut->text(), QString::number(straight.dMut, 'g', 6));
    QCOMPARE(r.ui->MidE->text(), QString::number(straight.midx, 'g', 6));
    QVERIFY(std::fabs(r.ui->DMut->text().toDouble() - 1.2) < 0.03);
}

// A new shift is stored in the spectrum and announced at once, but the displayed results stay
// those of the last make until something remakes them.
void TstLcfWindow::referenceRowDeltaE() {
    LCFReference r;
    r.ui->XFS->load(edgeFile("de.dat", 8980, 1.2));
    const QString dMut = r.ui->DMut->text(), midE = r.ui->MidE->text();
    QSignalSpy newDeltaE(&r, &LCFReference::newDeltaE);
    r.ui->DeltaE->setText("2.5");
    // setText does not emit editingFinished, so the test sends what Enter or leaving the field
    // would.
    emit r.ui->DeltaE->editingFinished();
    QCOMPARE(newDeltaE.size(), 1);
    QCOMPARE(r.spectrum.dE, 2.5);
    QCOMPARE(r.ui->DMut->text(), dMut);
    QCOMPARE(r.ui->MidE->text(), midE);
    // the shift takes effect at the next remake
    r.ui->IsVictreen->setChecked(true);
    // The shift is subtracted from the energies: the edge at 8980 with dE 2.5 is found at 8977.5.
    QVERIFY(std::fabs(r.ui->MidE->text().toDouble() - 8977.5) < 0.1);
    r.ui->DeltaE->setText("abc");
    emit r.ui->DeltaE->editingFinished();
    // Text that is not a number sets the shift to 0 and does not keep the earlier 2.5.
    QCOMPARE(r.spectrum.dE, 0.0);
}

// A failed load must clear the numbers of the file before it, colour the file name and emit no
// newFileSelected, so no result stands beside a file it does not belong to.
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
    // The toggle asks for a remake; with the failed load in place it must not bring back the good
    // file's spectrum.
    r.ui->IsVictreen->toggle();
    QVERIFY(r.ui->DMut->text().isEmpty());
    r.ui->XFS->load(dir.filePath("good.dat"));
    QCOMPARE(r.ui->XFS->ui->Selected->styleSheet(),
             QString("background-color: rgb(255, 255, 224);"));
    QVERIFY(!r.ui->DMut->text().isEmpty());
}

namespace {
// A 4 x 3 data set, all pixels valid, where pixel i holds v + i; with v = 1 the last pixel, 11,
// holds 12.
TDDataWL* makeData(const QString& id, double v) {
    auto* d = new TDDataWL(4, 3);
    d->dataId = id;
    for (int i = 0; i < 12; ++i)
        d->setVal(i, v + i, true);
    return d;
}

// The row has no parent, so the caller must delete it or hand it to a window.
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
    // Row i must be the same in all three places: the data list, the energy fields and the grid,
    // where the row sits in column 0 and its field in column 1. The numbers shown count from 1.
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
    // No event loop runs here, so objects waiting for deleteLater are deleted by hand; anything
    // the window still borrowed from the originals would then be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int i = 0; i < 3; ++i) {
        TDDataWL* d = w.dcs.dcs[i]->data(false);
        QVERIFY(d);
        QCOMPARE(d->dataId, QString(QChar('a' + i)));
        // Row i was made with v = i + 1, so its pixel 11 holds i + 12.
        QCOMPARE(d->vals[11], 12.0 + i);
    }
}

// 321 x 234 is the size set before the call, so those rows expect the window to be left alone. One
// bad number rejects the pair: 0x600 does not set the height either.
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
    // If the option cannot be used, the size does not fall back to this key: the bad rows expect
    // 321 x 234 and not 700 x 700.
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

// Data rows and energy fields are matched by index, so deleting a row must remove its field from
// the same place. What was row 1 is then index 0 in both lists.
void TstLcfWindow::removedRowTakesItsEnergyField() {
    LcfA w(nullptr);
    w.addData(rowWith(makeData("a", 1)));
    w.addData(rowWith(makeData("b", 2)));
    // A QPointer turns null when its object is destroyed, which shows that the field was deleted
    // and not merely taken out of the list.
    QPointer<LcfACtrl> first = w.ctrls[0];
    QTest::mouseClick(w.dcs.dcs[0]->ui->Del, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.isNull());
    QCOMPARE(w.ctrls.size(), 1);
    QCOMPARE(w.ctrls[0]->dc.data(), w.dcs.dcs[0]);
}

// The button is a member of the window, while a Qt parent deletes its children. It must therefore
// leave a dying parent before the parent's destructor reaches it, or it would be destroyed twice.
void TstLcfWindow::callButtonSurvivesItsNewParent() {
    // the main window puts the button into its panel and may be destroyed first
    LcfA w(nullptr);
    auto panel = std::make_unique<QFrame>();
    auto* row = new QFrame(panel.get());
    auto* layout = new QHBoxLayout(row);
    // The layout makes row, a child of panel, the button's parent, so destroying panel reaches the
    // button through two levels.
    layout->addWidget(&w.callButton);
    QCOMPARE(w.callButton.parentWidget(), row);
    panel.reset();
    QVERIFY(w.callButton.parent() == nullptr);
    QSignalSpy clicked(&w.callButton, &QPushButton::clicked);
    w.callButton.click();
    QCOMPARE(clicked.size(), 1);
    QVERIFY(w.isVisible());
}

void TstLcfWindow::energyFieldShowsWrongText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("energy");
    QTest::newRow("plain") << "8979.5" << true << 8979.5;
    QTest::newRow("spaces") << " 9000 " << true << 9000.0;
    QTest::newRow("exponent") << "8.98e3" << true << 8980.0;
    QTest::newRow("letters") << "abc" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("comma") << "8979,5" << false << 0.0;
    QTest::newRow("infinity") << "inf" << false << 0.0;
    QTest::newRow("trailing unit") << "9000 eV" << false << 0.0;
}

void TstLcfWindow::energyFieldShowsWrongText() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, energy);
    LcfACtrl c;
    QVERIFY(c.ui->lineEdit->styleSheet().isEmpty());
    c.ui->lineEdit->setText(text);
    // Starts with the opposite of the expected answer, so the test fails if energy() leaves the
    // flag unwritten.
    bool read = !ok;
    QCOMPARE(c.energy(&read), energy);
    QCOMPARE(read, ok);
    QCOMPARE(c.ui->lineEdit->styleSheet().isEmpty(), ok);
    c.ui->lineEdit->setText("9000");
    // energy() is not called again here: the change of text alone must remove the mark.
    QVERIFY(c.ui->lineEdit->styleSheet().isEmpty());
}

namespace {
// A window of rows of the given sizes ("WxH") and energy texts; pixel i of row r holds
// 100 r + i, and pixel 1 of every row is invalid.
void fillWindow(LcfA& w, const QStringList& sizes, const QStringList& energies) {
    // The energies decide how many rows there are; a row without an entry in sizes is 4 x 3. The
    // energy is set after addData because that call creates the field, so the default text is
    // replaced on the last one.
    for (int r = 0; r < energies.size(); ++r) {
        const QStringList wh = sizes.value(r, "4x3").split('x');
        auto* d = new TDDataWL(wh[0].toInt(), wh[1].toInt());
        d->dataId = QString("row%1").arg(r);
        for (int i = 0; i < d->width * d->height; ++i)
            d->setVal(i, i == 1 ? 0 : 100 * r + i + 0.1, i != 1);
        w.addData(rowWith(d));
        w.ctrls.last()->ui->lineEdit->setText(energies[r]);
    }
}

// NaN is unequal to itself, so invalid pixels need a case of their own.
bool sameFloat(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// The row's data set with its display shown (in front in the window's tab window).
const TDDataWL* shownData(LcfA& w, DataCtrl* dc) {
    // A hidden row has no values, so the tab window and the row are shown and the events processed
    // before the data is read. Use the pointer before another row comes to the front, since values
    // are held for one display at a time.
    w.dcs.showImgBase(true);
    dc->showImg(true);
    QCoreApplication::processEvents();
    return dc->data(false);
}
} // namespace

// Rows are numbered from 1 in the messages and from 0 in order. Energies are compared as numbers,
// so 8.98e3 in row 3 clashes with 8980 in row 1. For 8990, 8970.5 and 8980 the images come from
// rows 1, 2 and 0.
void TstLcfWindow::stackSnapshotChecks_data() {
    QTest::addColumn<QStringList>("energies");
    QTest::addColumn<QStringList>("sizes");
    QTest::addColumn<QString>("error");    // empty: the snapshot succeeds
    QTest::addColumn<QList<int>>("order"); // rows in energy order
    QTest::newRow("in order") << QStringList{"8970", "8980", "8990"} << QStringList{} << ""
                              << QList<int>{0, 1, 2};
    QTest::newRow("sorted by energy")
        << QStringList{"8990", "8970.5", "8980"} << QStringList{} << "" << QList<int>{1, 2, 0};
    QTest::newRow("not a number") << QStringList{"8970", "x8980"} << QStringList{}
                                  << "Row 2: the energy \"x8980\" is not a number" << QList<int>{};
    QTest::newRow("equal energies") << QStringList{"8980", "8970", "8.98e3"} << QStringList{}
                                    << "Rows 1 and 3 have the same energy, 8980 eV" << QList<int>{};
    QTest::newRow("sizes differ") << QStringList{"8970", "8980"} << QStringList{"4x3", "3x4"}
                                  << "Row 2 is 3 x 4 pixels, row 1 is 4 x 3" << QList<int>{};
    QTest::newRow("one row") << QStringList{"8970"} << QStringList{}
                             << "A stack needs at least two rows; the window has 1" << QList<int>{};
    QTest::newRow("no rows") << QStringList{} << QStringList{}
                             << "A stack needs at least two rows; the window has 0" << QList<int>{};
}

void TstLcfWindow::stackSnapshotChecks() {
    QFETCH(QStringList, energies);
    QFETCH(QStringList, sizes);
    QFETCH(QString, error);
    QFETCH(QList<int>, order);
    LcfA w(nullptr);
    fillWindow(w, sizes, energies);
    EnergyStack s;
    QString why;
    QCOMPARE(w.stackSnapshot(s, why), error.isEmpty());
    QCOMPARE(why, error);
    if (!error.isEmpty()) {
        // A snapshot that fails leaves no link between images and rows.
        QVERIFY(w.rowForImage(0) == nullptr);
        return;
    }
    QCOMPARE(s.count(), order.size());
    // The name comes from the window's first row, even where sorting puts that row's image last.
    QCOMPARE(QString::fromStdString(s.name), QString("row0"));
    QCOMPARE(s.width, 4);
    QCOMPARE(s.height, 3);
    QCOMPARE(s.values.size(), size_t(12 * order.size()));
    for (int k = 0; k < order.size(); ++k) {
        // rowForImage undoes the sorting: image k belongs to the row with the k-th lowest energy,
        // not to the k-th row of the window.
        DataCtrl* dc = w.rowForImage(k);
        QCOMPARE(dc, w.dcs.dcs[order[k]]);
        QCOMPARE(s.energies[size_t(k)], energies[order[k]].toDouble());
        for (int i = 0; i < 12; ++i) {
            // The invalid pixel was stored as 0 in the row but must be NaN in the stack, because 0
            // could be a real value there.
            if (i == 1)
                QVERIFY(std::isnan(s.image(k)[i]));
            else
                QCOMPARE(s.image(k)[i], float(100 * order[k] + i + 0.1));
        }
    }
    // the copied rows view the stack now: no values of their own while hidden, and the stack
    // is shared, not made again
    QVERIFY(w.rowsHoldingValues() <= 1); // the one in front of the image window
    w.dcs.showImgBase(false);
    QCOMPARE(w.rowsHoldingValues(), 0);
    QString again;
    // The second call returns the same object, so an unchanged window does not build its stack
    // again.
    QCOMPARE(w.stack(again).get(), w.stack(again).get());
    QVERIFY(w.rowForImage(order.size()) == nullptr);
    QVERIFY(w.rowForImage(-1) == nullptr);
}

// Takes the stack out, changes a copy and applies it, then checks that rows, ranges and images
// follow. The rows were added as 8990, 8970, 8980, so image 0 is the window's second row.
void TstLcfWindow::snapshotAndApplyRoundTrip() {
    LcfA w(nullptr);
    fillWindow(w, {}, {"8990", "8970", "8980"});
    QString why;
    const std::shared_ptr<const EnergyStack> before = w.stack(why);
    QVERIFY2(before, qPrintable(why));
    // shift every image, make pixel 0 of the lowest energy invalid and pixel 1 valid again
    auto s = std::make_shared<EnergyStack>(*before);
    for (float& v : s->values)
        v = std::isnan(v) ? 7.5f : -v;
    s->image(0)[0] = std::numeric_limits<float>::quiet_NaN();
    DataCtrl* lowest = w.rowForImage(0);
    // A deep copy, because the row's image is replaced or redrawn when the new stack is applied.
    const QImage shownBefore = shownData(w, lowest)->img->copy();
    w.applyStack(s);
    QCOMPARE(w.stack(why).get(), s.get()); // taken over, not copied
    QVERIFY(before->values[0] != s->values[0]);
    for (int k = 0; k < 3; ++k) {
        const TDDataWL* d = shownData(w, w.rowForImage(k));
        for (int i = 0; i < 12; ++i) {
            const float v = s->image(k)[i];
            QCOMPARE(d->valids[i], !std::isnan(v));
            QCOMPARE(d->vals[i], std::isnan(v) ? 0.0 : double(v));
        }
        // statistics of the new values only (none of them 0), and the colour bar follows
        double lo = 0, hi = 0, vlo = 1e300, vhi = -1e300;
        // For image 0 the range is -111.1, from pixel 11, to 7.5, from the pixel that was invalid
        // before.
        d->displayRange(lo, hi);
        for (int i = 0; i < 12; ++i)
            if (d->valids[i]) vlo = std::min(vlo, d->vals[i]), vhi = std::max(vhi, d->vals[i]);
        QCOMPARE(lo, vlo);
        QCOMPARE(hi, vhi);
        QCOMPARE(w.rowForImage(k)->imgDisp.cBar()->vMin, lo);
        QCOMPARE(w.rowForImage(k)->imgDisp.cBar()->vMax, hi);
        // one display at a time holds values and an image
        QCOMPARE(w.rowsHoldingValues(), 1);
    }
    QVERIFY(shownData(w, lowest)->img->copy() != shownBefore);

    // a stack of another shape changes nothing
    auto other = std::make_shared<EnergyStack>(*s);
    // 3 x 4 has as many pixels as 4 x 3, so comparing the number of values would not notice the
    // difference; width and height have to be compared.
    other->width = 3;
    other->height = 4;
    w.applyStack(other);
    QCOMPARE(w.stack(why).get(), s.get());
    w.dcs.showImgBase(false);
    QCOMPARE(w.rowsHoldingValues(), 0);
}

void TstLcfWindow::addStackFillsRowsExactly() {
    EnergyStack s;
    s.name = "Cu stack";
    s.width = 3;
    s.height = 2;
    // 8.9795 keV times 1000 is not 8979.5 exactly: the field must still read back the same
    s.energies = {8.9795 * 1000, 8980.25, 30000};
    // 3 x 2 pixels for 3 energies. Index 4 is pixel 4 of the first image and index 17 the last
    // pixel of the third, so there is one bad value in each of two images.
    s.values.resize(18);
    for (size_t i = 0; i < s.values.size(); ++i)
        s.values[i] = float(std::sqrt(double(i) + 0.3));
    s.values[4] = std::numeric_limits<float>::quiet_NaN();
    s.values[17] = std::numeric_limits<float>::infinity();

    LcfA w(nullptr);
    QSignalSpy changed(&w, &LcfA::rowsChanged);
    w.addStack(s);
    // One signal for the whole stack and not one per row, so a listener does its work once.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(w.stackName(), QString("Cu stack"));
    QCOMPARE(w.dcs.dcs.size(), 3);
    for (int k = 0; k < 3; ++k) {
        const LcfACtrl* c = w.ctrls[k];
        bool ok = false;
        QCOMPARE(c->energy(&ok), s.energies[size_t(k)]);
        QVERIFY(ok);
        QVERIFY(c->ui->lineEdit->styleSheet().isEmpty());
        const TDDataWL* d = shownData(w, w.dcs.dcs[k]);
        QCOMPARE(d->dataId, "Cu stack " + c->ui->lineEdit->text() + " eV");
        QCOMPARE(d->level, 0);
        for (int i = 0; i < 6; ++i) {
            const float v = s.image(k)[i];
            // Infinity counts as invalid just as NaN does, and both are stored as 0 with the valid
            // flag off.
            const bool good = std::isfinite(v);
            QCOMPARE(d->valids[i], good);
            QCOMPARE(d->vals[i], good ? double(v) : 0.0);
        }
    }
    QCOMPARE(w.dcs.dcs[1]->data(false)->dataId, QString("Cu stack 8980.25 eV"));
    QCOMPARE(w.dcs.dcs[2]->data(false)->dataId, QString("Cu stack 30000 eV"));

    EnergyStack back;
    QString why;
    QVERIFY2(w.stackSnapshot(back, why), qPrintable(why));
    QCOMPARE(back.name, s.name);
    // Compared with ==, since QCOMPARE lets doubles differ slightly; the energies must survive the
    // way through the field's text exactly.
    QVERIFY(back.energies == s.energies);
    for (size_t i = 0; i < s.values.size(); ++i)
        QVERIFY(std::isfinite(s.values[i]) ? back.values[i] == s.values[i]
                                           : !std::isfinite(back.values[i]));

    // the window holds the stack given, not a copy
    auto shared = std::make_shared<const EnergyStack>(s);
    LcfA v(nullptr);
    v.addStack(shared);
    QCOMPARE(v.stack(why).get(), shared.get());
    v.dcs.showImgBase(false);
    QCOMPARE(v.rowsHoldingValues(), 0);
}

// Adding, editing and deleting a row each send one signal. The one for deletion is counted without
// running the event loop, so it must come during the click. The stack's name follows whichever row
// is first.
void TstLcfWindow::rowsChangedOnAddEditRemove() {
    LcfA w(nullptr);
    QSignalSpy changed(&w, &LcfA::rowsChanged);
    w.addData(rowWith(makeData("a", 1)));
    w.addData(rowWith(makeData("b", 2)));
    QCOMPARE(changed.size(), 2);
    QCOMPARE(w.stackName(), QString("a"));
    w.ctrls[1]->ui->lineEdit->setText("9010");
    QCOMPARE(changed.size(), 3);
    QTest::mouseClick(w.dcs.dcs[0]->ui->Del, Qt::LeftButton);
    QCOMPARE(changed.size(), 4);
    QCOMPARE(w.stackName(), QString("b"));
}

void TstLcfWindow::stackAddedInSteps() {
    EnergyStack s;
    s.name = "Fe";
    s.width = 2;
    s.height = 2;
    s.energies = {7100, 7110, 7120};
    s.values = {1, 2, 3, 4, 5, std::numeric_limits<float>::quiet_NaN(), 7, 8, 9, 10, 11, 12};
    // Filled in one go, this window is the reference for the one filled in steps.
    LcfA direct(nullptr);
    direct.addStack(s);

    LcfA w(nullptr);
    QSignalSpy added(&w, &LcfA::stackAdded);
    QSignalSpy progress(&w, &LcfA::stackProgress);
    QSignalSpy changed(&w, &LcfA::rowsChanged);
    // Only starts the work; the rows are added later from the event loop, which is why none exist
    // right after the call.
    w.addStackInSteps(s);
    QVERIFY(w.isAddingStack());
    QCOMPARE(w.dcs.dcs.size(), 0); // nothing before the loop runs
    QVERIFY(!w.dcs.imgBase.isVisible());
    // Runs the event loop until the end is announced, for 30 s at most.
    QTRY_COMPARE_WITH_TIMEOUT(added.size(), 1, 30000);
    // a loaded stack shows in one display with the energy slider; "Energy Tabs" for the tabs
    QVERIFY(w.energyView->isVisible() && !w.dcs.imgBase.isVisible());
    QCOMPARE(w.imageWindow(), w.energyView);
    w.ui->EnergyTabs->setChecked(true);
    QVERIFY(!w.energyView->isVisible() && w.dcs.imgBase.isVisible());
    w.ui->EnergyTabs->setChecked(false);
    QVERIFY(!w.isAddingStack());
    QCOMPARE(changed.size(), 1);
    // The two arguments are the rows done and the total, equal at the end.
    QCOMPARE(progress.last().at(0).toInt(), 3);
    QCOMPARE(progress.last().at(1).toInt(), 3);
    QCOMPARE(w.stackName(), QString("Fe"));
    QCOMPARE(w.dcs.dcs.size(), 3);
    QString why;
    EnergyStack a, b;
    QVERIFY(direct.stackSnapshot(a, why) && w.stackSnapshot(b, why));
    QCOMPARE(b.energies, a.energies);
    for (size_t i = 0; i < a.values.size(); ++i)
        QVERIFY(sameFloat(a.values[i], b.values[i]));
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(w.dcs.dcs[k]->data(false)->dataId, direct.dcs.dcs[k]->data(false)->dataId);
        QCOMPARE(w.ctrls[k]->ui->lineEdit->text(), direct.ctrls[k]->ui->lineEdit->text());
    }

    // cancelled before the first pass: no rows, no end announced
    LcfA c(nullptr);
    QSignalSpy cAdded(&c, &LcfA::stackAdded);
    c.addStackInSteps(s);
    c.cancelStack();
    QVERIFY(!c.isAddingStack());
    // Gives a step that is still queued the chance to run, so the checks below would notice rows
    // added after the cancel.
    QCoreApplication::processEvents();
    QCOMPARE(c.dcs.dcs.size(), 0);
    QCOMPARE(cAdded.size(), 0);
}

void TstLcfWindow::windowKeepsItsWidth() {
    // references added and a plot legend of long names: the window stays as wide as it was
    LcfA w;
    w.resize(640, 700);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Read after the window is on screen, because the window system may change the size asked for.
    const int width = w.width();
    for (int i = 0; i < 5; ++i)
        w.addReference();
    SpectrumPlot* plot = w.analysis->findChild<SpectrumPlot*>();
    QVERIFY(plot);
    SpectrumView v;
    v.valid = v.fitted = true;
    for (int k = 0; k < 12; ++k)
        v.energies.push_back(8950 + 10 * k);
    // All curves get one value per energy, 12 points from 8950 to 9060, and the fit range 8960 to
    // 9040 lies within them.
    v.mut = v.pre = v.post = v.norm = v.fit = std::vector<double>(v.energies.size(), 0.5);
    for (int r = 0; r < 6; ++r) {
        v.components.push_back(std::vector<double>(v.energies.size(), 0.1));
        v.names << QString("reference_spectrum_of_a_long_name_%1").arg(r);
        v.fractions.push_back(0.1 + 0.05 * r);
    }
    v.e0 = 8980;
    v.fitFrom = 8960;
    v.fitTo = 9040;
    plot->showSpectrum(v);
    // The longer legend reaches the layout through posted events; without this the width would be
    // compared before it had any effect.
    QCoreApplication::processEvents();
    QCOMPARE(w.width(), width);
    // the axes' ticks at round values: a step of 1, 2 or 5 × 10^n from a multiple of it
    auto* energy = qobject_cast<QValueAxis*>(plot->chart()->axes(Qt::Horizontal).value(0));
    QVERIFY(energy);
    QCOMPARE(energy->tickType(), QValueAxis::TicksDynamic);
    const double step = energy->tickInterval();
    // Divides out the power of ten: for a step of 20, log10 is about 1.3, its floor is 1, and 20 /
    // 10 gives 2.
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
    QVERIFY2(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                 std::abs(mantissa - 5) < 1e-9,
             qPrintable(QString::number(step)));
    // std::remainder measures the distance to the nearest multiple, so an anchor a rounding error
    // below a multiple passes too; fmod would return nearly a whole step.
    QVERIFY(std::abs(std::remainder(energy->tickAnchor(), step)) < 1e-9 * step);
    // The anchor must be the first multiple of the step inside the axis, less than one step above
    // its lower end.
    QVERIFY(energy->tickAnchor() >= energy->min() && energy->tickAnchor() < energy->min() + step);
}

QTEST_MAIN(TstLcfWindow)
#include "tst_lcfwindow.moc"
