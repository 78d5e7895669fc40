// The stack dialog: fields into a request, the last choices remembered, loading on a worker
// with progress and Cancel, failures and notices shown.
#include "app/notices.h"
#include "parallel/parallelfor.h"
#include "stackpanel/stackdialog.h"

#include "stackfixture.h"
#include "ui_stackdialog.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

class TstStackDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fieldsIntoRequest_data();
    void fieldsIntoRequest();
    void remembersLastChoices();
    void loadsAndHandsOverTheStack();
    void failureShownWithItsReason();
    void cancelStopsTheReader();
    void chosenStackFillsEnergiesAndI0();

private:
    // Lives as long as the test object, so the settings outlast each dialog and the directory is
    // removed at the end.
    QTemporaryDir settingsDir;
};

// Has to run before the first dialog: setPath affects only QSettings objects created after it.
void TstStackDialog::initTestCase() {
    QVERIFY(settingsDir.isValid());
    // never the user's own settings
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
}

// binIndex is the position in the combo box, wantBin the factor it gives: 0, 1 and 2 stand for 1,
// 2 and 4. In rows with an error the want columns are only placeholders, as the test returns
// before comparing them.
void TstStackDialog::fieldsIntoRequest_data() {
    QTest::addColumn<QString>("files");
    QTest::addColumn<QString>("i0");
    QTest::addColumn<int>("binIndex");
    QTest::addColumn<QStringList>("wantFiles");
    QTest::addColumn<double>("wantI0");
    QTest::addColumn<int>("wantBin");
    QTest::addColumn<QString>("error");
    QTest::newRow("one tiff") << "/d/Cu stack.tif"
                              << "" << 0 << QStringList{"/d/Cu stack.tif"} << 0.0 << 1 << "";
    // Splitting at the semicolons gives four parts; the blank third one is dropped and the others
    // lose their outer spaces, leaving three files.
    QTest::newRow("several files, i0, bin 4")
        << " /d/a.tif; /d/b.tif ;;/d/c.tif "
        << "12000" << 2 << QStringList{"/d/a.tif", "/d/b.tif", "/d/c.tif"} << 12000.0 << 4 << "";
    QTest::newRow("bin 2") << "/d/s.h5"
                           << " 1.5e4 " << 1 << QStringList{"/d/s.h5"} << 15000.0 << 2 << "";
    // Only a separator and blanks: the field is not empty, yet it names no file and must be
    // refused.
    QTest::newRow("no stack") << " ; "
                              << "" << 0 << QStringList{} << 0.0 << 1
                              << "Choose the stack: a multi-page TIFF, an HDF5 file, a folder, a "
                                 "list of image files or several image files";
    QTest::newRow("i0 not a number")
        << "/d/s.tif"
        << "abc" << 0 << QStringList{} << 0.0 << 1 << "I0 \"abc\" is not a positive number";
    QTest::newRow("i0 negative") << "/d/s.tif"
                                 << "-3" << 0 << QStringList{} << 0.0 << 1
                                 << "I0 \"-3\" is not a positive number";
}

void TstStackDialog::fieldsIntoRequest() {
    QFETCH(QString, files);
    QFETCH(QString, i0);
    QFETCH(int, binIndex);
    QFETCH(QStringList, wantFiles);
    QFETCH(double, wantI0);
    QFETCH(int, wantBin);
    QFETCH(QString, error);
    StackDialog d;
    d.ui->Files->setText(files);
    d.ui->I0->setText(i0);
    d.ui->Bin->setCurrentIndex(binIndex);
    d.ui->H5Flat->setText(" /exchange/data_flat ");
    StackRequest req;
    QString why;
    // The result and the text must agree: true goes with an empty reason, false with the exact
    // message.
    QCOMPARE(d.request(req, why), error.isEmpty());
    QCOMPARE(why, error);
    if (!error.isEmpty()) return;
    QCOMPARE(req.files, wantFiles);
    // A blank I0 field is valid and reads as 0, as the first row expects.
    QCOMPARE(req.i0, wantI0);
    QCOMPARE(req.bin, wantBin);
    QCOMPARE(req.h5Flat, QString("/exchange/data_flat"));
}

namespace {
// Each field gets a value of its own, so two fields swapped or one lost on the way through the
// settings shows up in sameRequest.
StackRequest fullRequest() {
    StackRequest r;
    r.files = {"/d/a.tif", "/d/b.tif"};
    r.energyFile = "/d/e.txt";
    r.flatFile = "/d/flat.tif";
    r.darkFile = "/d/dark.tif";
    r.flatIndexFile = "/d/fi.txt";
    r.h5Data = "/x/data";
    r.h5Energy = "/x/e";
    r.h5Flat = "/x/f";
    r.h5Dark = "/x/d";
    r.h5FlatIndex = "/x/fi";
    r.i0 = 1234.5;
    r.bin = 2;
    return r;
}

// Compares field by field; a field added to StackRequest must be added here and in fullRequest, or
// losing it would go unnoticed.
bool sameRequest(const StackRequest& a, const StackRequest& b) {
    return a.files == b.files && a.energyFile == b.energyFile && a.flatFile == b.flatFile &&
           a.darkFile == b.darkFile && a.flatIndexFile == b.flatIndexFile && a.h5Data == b.h5Data &&
           a.h5Energy == b.h5Energy && a.h5Flat == b.h5Flat && a.h5Dark == b.h5Dark &&
           a.h5FlatIndex == b.h5FlatIndex && a.i0 == b.i0 && a.bin == b.bin;
}

// A stand-in reader: a 2 x 1 stack of two energies named after the request.
bool fakeLoad(const StackRequest& req, EnergyStack& out, QString&, QStringList& notices,
              par::Control*) {
    out.name = stackBaseName(req).toStdString();
    out.width = 2;
    out.height = 1;
    out.energies = {8970, 8990};
    // Width 2 x height 1 x 2 energies makes 4 values, image after image: 1, 2 at 8970 and 3, 4 at
    // 8990.
    out.values = {1, 2, 3, 4};
    notices << "energies in keV, converted to eV";
    return true;
}
} // namespace

void TstStackDialog::remembersLastChoices() {
    const StackRequest want = fullRequest();
    {
        // The inner scope destroys this dialog before the next is built, so the second can know
        // the request only from the settings.
        StackDialog d;
        d.setLoader(&fakeLoad);
        d.setRequest(want);
        QSignalSpy loaded(&d, &StackDialog::stackLoaded);
        d.startLoading();
        QVERIFY(loaded.wait(30000));
    }
    StackDialog again;
    StackRequest got;
    QString why;
    QVERIFY(again.request(got, why));
    QVERIFY(sameRequest(got, want));
}

void TstStackDialog::loadsAndHandsOverTheStack() {
    // The list is one instance for the whole program; clearing it keeps last() from returning a
    // notice of an earlier test.
    Notices::instance().clear();
    StackDialog d;
    d.setLoader(&fakeLoad);
    d.ui->Files->setText("/d/Cu stack.tif");
    d.show();
    QSignalSpy loaded(&d, &StackDialog::stackLoaded);
    d.startLoading();
    // Holds even if the reader returns at once, because the end of a load is handled only when the
    // event loop runs, in wait below.
    QVERIFY(d.isLoading());
    QVERIFY(!d.ui->LoadButton->isEnabled());
    d.startLoading(); // a second press while reading starts nothing
    QVERIFY(loaded.wait(30000));
    // One signal for two calls of startLoading: the second was ignored, not queued.
    QCOMPARE(loaded.size(), 1);
    QVERIFY(!d.isVisible());
    QVERIFY(d.ui->LoadButton->isEnabled());
    QCOMPARE(d.notices(), QStringList{"energies in keV, converted to eV"});
    QCOMPARE(Notices::instance().last().text,
             QString("Cu stack: energies in keV, converted to eV"));
    const EnergyStack s = d.takeStack();
    QCOMPARE(s.name, std::string("Cu stack"));
    QCOMPARE(s.values.size(), size_t(4));
    // The first takeStack emptied the dialog, so a second one gets no values.
    QCOMPARE(d.takeStack().values.size(), size_t(0));
}

void TstStackDialog::failureShownWithItsReason() {
    Notices::instance().clear();
    StackDialog d;
    d.setLoader(
        [](const StackRequest&, EnergyStack& out, QString& error, QStringList&, par::Control*) {
            out.values.assign(10, 1.f); // a reader may leave something behind: never handed on
            error = "page 3 of s.tif is truncated";
            return false;
        });
    d.ui->Files->setText("/d/s.tif");
    QSignalSpy loaded(&d, &StackDialog::stackLoaded);
    d.startLoading();
    // A failure emits no stackLoaded, so the message is polled while events are processed.
    QTRY_COMPARE_WITH_TIMEOUT(d.ui->Message->text(),
                              QString("Cannot load s: page 3 of s.tif is truncated"), 30000);
    QCOMPARE(loaded.size(), 0);
    QVERIFY(d.isVisible());
    QVERIFY(!d.ui->Message->styleSheet().isEmpty());
    QCOMPARE(Notices::instance().last().level, Notices::Error);
    QCOMPARE(d.takeStack().values.size(), size_t(0));

    // a field that does not read is shown before anything is started
    d.ui->I0->setText("x");
    d.startLoading();
    // No waiting here: a bad field is reported before startLoading returns.
    QVERIFY(!d.isLoading());
    QCOMPARE(d.ui->Message->text(), QString("I0 \"x\" is not a positive number"));
}

void TstStackDialog::cancelStopsTheReader() {
    // Written by the reader's thread and read by the test's. Declared before the dialog, so it
    // outlives the reader that refers to it.
    std::atomic<bool> started{false};
    StackDialog d;
    d.setLoader([&started](const StackRequest&, EnergyStack&, QString& error, QStringList&,
                           par::Control* ctl) {
        ctl->keepCounts = true;
        ctl->totalItems = 10;
        ctl->doneItems = 4;
        // Set after the counts, so a test that sees started knows that 10 and 4 are already in
        // place.
        started = true;
        // Ends only when Cancel reaches the control; the reader would otherwise never return.
        while (!ctl->cancelled())
            std::this_thread::yield();
        error = "cancelled";
        return false;
    });
    d.ui->Files->setText("/d/big.h5");
    QSignalSpy loaded(&d, &StackDialog::stackLoaded);
    d.startLoading();
    QTRY_VERIFY_WITH_TIMEOUT(started.load(), 30000);
    QProgressDialog* p = d.progressDialog();
    QVERIFY(p && p->isVisible());
    QCOMPARE(p->labelText(), QString("Loading big"));
    // The counts reach the progress dialog some time after the reader sets them, hence the
    // polling; the value is then expected together with the maximum.
    QTRY_COMPARE_WITH_TIMEOUT(p->maximum(), 10, 30000);
    QCOMPARE(p->value(), 4);
    QPushButton* cancel = p->findChild<QPushButton*>();
    QVERIFY(cancel);
    cancel->click();
    // The reader's own "cancelled" is not shown as a failure: the text is not "Cannot load big:
    // cancelled".
    QTRY_COMPARE_WITH_TIMEOUT(d.ui->Message->text(), QString("Loading big was cancelled"), 30000);
    QVERIFY(!d.isLoading());
    // The progress dialog must still exist after the cancel, hidden rather than deleted, since p
    // is used again here.
    QVERIFY(!p->isVisible());
    QVERIFY(d.ui->LoadButton->isEnabled());
    QCOMPARE(loaded.size(), 0);
}

void TstStackDialog::chosenStackFillsEnergiesAndI0() {
    QTemporaryDir dir;
    // counts 100..111 and 200..211, the only text file beside them
    std::vector<double> a(12), b(12);
    for (int i = 0; i < 12; ++i) {
        a[size_t(i)] = 100 + i;
        b[size_t(i)] = 200 + i;
    }
    // Two pages of 4 x 3 = 12 pixels, matching the two energies in the text file.
    QVERIFY(writeTiffPages(dir.filePath("Cu.tif"), {u16Page(4, 3, a), u16Page(4, 3, b)}));
    writeText(dir.filePath("scan 7 energies.txt"), "8970\n8980\n");
    StackDialog d;
    d.setRequest(StackRequest());                // not the fields remembered from the tests before
    d.ui->EnergyFile->setText("/old/stack.txt"); // the last stack's list goes
    d.ui->I0->setText("5");
    d.ui->Files->setText(dir.filePath("Cu.tif"));
    d.examineStack();
    QCOMPARE(d.ui->EnergyFile->text(), dir.filePath("scan 7 energies.txt"));
    // The largest count of the first page, 100 + 11, replaces the 5 typed before; the second page
    // would give 211.
    QCOMPARE(d.ui->I0->text(), QString("111"));
    QVERIFY2(d.ui->Message->text().contains("counts"), qPrintable(d.ui->Message->text()));

    // with a flat nothing is guessed for I0; without any list, the names looked for are told
    QFile::remove(dir.filePath("scan 7 energies.txt"));
    QVERIFY(writeTiffPages(dir.filePath("Zn.tif"), {u16Page(4, 3, a), u16Page(4, 3, b)}));
    QVERIFY(writeTiffPages(dir.filePath("flat.tif"), {u16Page(4, 3, b)}));
    // Set before examineStack, since the flat is what keeps I0 from being guessed; the 111 and the
    // old list must both be cleared.
    d.ui->FlatFile->setText(dir.filePath("flat.tif"));
    d.ui->Files->setText(dir.filePath("Zn.tif"));
    d.examineStack();
    QVERIFY(d.ui->I0->text().isEmpty());
    QVERIFY(d.ui->EnergyFile->text().isEmpty());
    QVERIFY2(d.ui->Message->text().contains("energies.txt"), qPrintable(d.ui->Message->text()));
}

// Creates the QApplication that the widgets need before any slot runs.
QTEST_MAIN(TstStackDialog)
#include "tst_stackdialog.moc"
