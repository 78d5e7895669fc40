// A loaded stack in the main window: "Load Stack" beside "Load", the stack opening an LCF
// window numbered with the others, its rows named and filled, the main list left alone.
#include "data/memoryguard.h"
#include "data/tddata.h"
#include "stackpanel/stackdialog.h"
#include "workspace/body.h"
#include "workspace/datactrl.h"
#include "xafs/lcfa.h"
#include "xafs/lcfactrl.h"

#include "ui_lcfactrl.h"
#include "ui_stackdialog.h"

#include "app/notices.h"
#include "stackfixture.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <limits>

class TstStackWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void stackOpensAnLcfWindow();
    void stackTooBigForTheWindowIsRefused();
    void stackLargerThanMemoryOffersBinningOrCommandLine();
    void windowAgreesWithTheCommandLine_data();
    void windowAgreesWithTheCommandLine();

private:
    QTemporaryDir settingsDir;
};

void TstStackWindow::initTestCase() {
    QVERIFY(settingsDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
}

extern char** environ;

namespace {
bool threeEnergies(const StackRequest& req, EnergyStack& out, QString&, QStringList&,
                   par::Control*) {
    out.name = stackBaseName(req).toStdString();
    out.width = 3;
    out.height = 2;
    out.energies = {8970, 8979.5, 9000.25};
    out.values.resize(18);
    for (size_t i = 0; i < 18; ++i)
        out.values[i] = float(std::log(double(i) + 1.7));
    out.values[7] = std::numeric_limits<float>::quiet_NaN();
    return true;
}
} // namespace

void TstStackWindow::stackOpensAnLcfWindow() {
    Body body;
    auto* load = body.findChild<QPushButton*>("Load");
    auto* loadStack = body.findChild<QPushButton*>("LoadStack");
    QVERIFY(load && loadStack);
    QCOMPARE(loadStack->text(), QString("Load Stack"));
    auto* row = qobject_cast<QBoxLayout*>(load->parentWidget()->layout());
    QVERIFY(row);
    QCOMPARE(row->indexOf(loadStack), row->indexOf(load) + 1);

    auto* dialog = body.findChild<StackDialog*>();
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible());
    loadStack->click();
    QVERIFY(dialog->isVisible());
    dialog->setLoader(&threeEnergies);
    dialog->ui->Files->setText("/d/Cu stack.tif");
    QSignalSpy loaded(dialog, &StackDialog::stackLoaded);
    dialog->ui->LoadButton->click();
    QVERIFY(loaded.wait(30000));
    // the rows are made over passes of the loop; the window counts once they are all there
    QTRY_COMPARE_WITH_TIMEOUT(body.lcfAs.size(), 1, 30000);
    QCOMPARE(body.dataCtrls.dcs.size(), 0); // held once: not copied into the main list
    LcfA* w = body.lcfAs[0];
    QVERIFY(w->isVisible());
    QCOMPARE(w->callButton.text(), QString("LCFA 1"));
    QVERIFY(body.isAncestorOf(&w->callButton));
    QCOMPARE(w->stackName(), QString("Cu stack"));
    const QStringList names{"Cu stack 8970 eV", "Cu stack 8979.5 eV", "Cu stack 9000.25 eV"};
    const QStringList fields{"8970", "8979.5", "9000.25"};
    QCOMPARE(w->dcs.dcs.size(), 3);
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(w->dcs.dcs[k]->data(false)->dataId, names[k]);
        QCOMPARE(w->ctrls[k]->ui->lineEdit->text(), fields[k]);
        QCOMPARE(w->rowForImage(k), w->dcs.dcs[k]);
    }
    QString why;
    const std::shared_ptr<const EnergyStack> held = w->stack(why);
    QVERIFY2(held, qPrintable(why));
    const float* second = held->image(1);
    QVERIFY(std::isnan(second[1]));
    QCOMPARE(second[2], float(std::log(8 + 1.7)));
    // the rows are views: at most the shown image holds values
    QVERIFY(w->rowsHoldingValues() <= 1);
    QVERIFY(dialog->takeStack().values.empty()); // the dialog keeps no copy

    // the LCF A. windows count on from the stack's
    auto* d = new TDDataWL(2, 2);
    d->dataId = "x";
    auto* dc = new DataCtrl(nullptr);
    dc->setData(d);
    body.dataCtrls.addDc(dc);
    dc->multiSelA()->click();
    body.findChild<QPushButton*>("LCFA")->click();
    QCOMPARE(body.lcfAs.size(), 2);
    QCOMPARE(body.lcfAs[1]->callButton.text(), QString("LCFA 2"));
    QCOMPARE(body.lcfAs[1]->stackName(), QString("x"));
}

void TstStackWindow::stackTooBigForTheWindowIsRefused() {
    // the rows are views of the loaded stack; the one image shown takes 6 x 13 = 78 bytes and
    // each of the 3 rows what a row of the list costs: refused on a machine with 60 bytes free
    qputenv("TAVRIX_AVAILABLE_MEMORY", "60");
    Body body;
    auto* dialog = body.findChild<StackDialog*>();
    dialog->setLoader(&threeEnergies);
    dialog->ui->Files->setText("/d/Cu stack.tif");
    QSignalSpy loaded(dialog, &StackDialog::stackLoaded);
    dialog->startLoading();
    QVERIFY(loaded.wait(30000));
    qunsetenv("TAVRIX_AVAILABLE_MEMORY");
    QCOMPARE(body.lcfAs.size(), 0);
    QCOMPARE(body.lcfCount, 0);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->ui->Message->text(),
             QString("Cu stack: 3 images of 3 x 2 pixels do not fit in the window (needs %1 of "
                     "memory, 60 bytes available); try binning")
                 .arg(formatBytes(78 + 3 * TDRowBytes)));
}

// A stack larger than the memory is not read: the dialog says so and offers the smallest binning
// that fits, which loads within the same memory, and the command line that reads it band by band.
void TstStackWindow::stackLargerThanMemoryOffersBinningOrCommandLine() {
    QTemporaryDir dir;
    std::vector<TiffPage> pages;
    std::vector<double> v(size_t(64) * 64);
    QByteArray energies;
    for (int k = 0; k < 10; ++k) {
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = 1000 + double((i + size_t(k)) % 50);
        pages.push_back(u16Page(64, 64, v));
        energies += QByteArray::number(8950 + 5 * k) + '\n';
    }
    const QString path = dir.filePath("big stack.tif");
    QVERIFY(writeTiffPages(path, pages));
    writeText(dir.filePath("big stack.txt"), energies);
    StackDialog dialog;
    dialog.ui->Files->setText(path);
    dialog.ui->I0->setText("2000");
    // 197 kB to load (mu t and the reader's rows); binned 2 x 2 under half of it
    qputenv("TAVRIX_AVAILABLE_MEMORY", "200000");
    QSignalSpy failed(&dialog, &StackDialog::loadFailed);
    QSignalSpy loaded(&dialog, &StackDialog::stackLoaded);
    dialog.startLoading();
    const bool refused = failed.wait(30000);
    const QString message = dialog.ui->Message->text();
    const bool offered = dialog.ui->Offer->isVisibleTo(&dialog);
    const QString binned = dialog.ui->LoadBinned->text();
    const QString command = dialog.ui->CommandLine->text();
    dialog.ui->LoadBinned->click();
    const bool binnedLoad = loaded.wait(30000);
    qunsetenv("TAVRIX_AVAILABLE_MEMORY");
    QVERIFY(refused);
    QVERIFY2(message.contains("binned 2 × 2") && message.contains("tavrix-map"),
             qPrintable(message));
    QVERIFY(offered);
    QCOMPARE(binned, QString("Load Binned 2 × 2"));
    QVERIFY2(command.startsWith("tavrix-map ") && command.contains("big stack.tif") &&
                 command.contains("--i0 2000") && command.endsWith(" -o OUTDIR"),
             qPrintable(command));
    QVERIFY2(binnedLoad, qPrintable(dialog.ui->Message->text()));
    const EnergyStack s = dialog.takeStack();
    QCOMPARE(s.width, 32);
    QCOMPARE(s.count(), 10);
    QVERIFY(!dialog.ui->Offer->isVisibleTo(&dialog));
}

namespace {
// Runs a program to its end; its exit code (-1 when it did not start or end normally), its
// error output in err. posix_spawn rather than QProcess: the thread checker's runtime breaks
// on the clone QProcess uses.
int runProgram(const char* program, const QStringList& args, const QString& errFile,
               QByteArray& err) {
    std::vector<QByteArray> keep{QByteArray(program)};
    for (const QString& a : args)
        keep.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : keep)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const QByteArray errName = QFile::encodeName(errFile);
    posix_spawn_file_actions_addopen(&fa, 2, errName.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, program, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (started != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    QFile f(errFile);
    if (f.open(QIODevice::ReadOnly)) err = f.readAll();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

void TstStackWindow::windowAgreesWithTheCommandLine_data() {
    QTest::addColumn<int>("bin");
    QTest::newRow("full size") << 1;
    QTest::newRow("binned 2 x 2") << 2;
}

void TstStackWindow::windowAgreesWithTheCommandLine() {
    QFETCH(int, bin);
    // a 6 x 4 stack of 4 energies in keV, out of order, with a flat; pixel 5 is 0 in one image
    // and pixel 7 has no beam, so both are invalid there
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int w = 6, h = 4;
    const std::vector<double> keV{8.99, 8.97, 8.98, 9.0};
    std::vector<double> flat(w * h);
    for (int i = 0; i < w * h; ++i)
        flat[i] = i == 7 ? 0 : 20000 + 300 * i;
    std::vector<TiffPage> pages;
    for (size_t k = 0; k < keV.size(); ++k) {
        std::vector<double> v(w * h);
        for (int i = 0; i < w * h; ++i)
            v[i] = std::round(flat[i] * std::exp(-(0.2 + 0.01 * i + 0.3 * k)));
        if (k == 2) v[5] = 0;
        pages.push_back(u16Page(w, h, v));
    }
    const QString stack = dir.filePath("Cu stack.tif");
    QVERIFY(writeTiffPages(stack, pages));
    QVERIFY(writeTiffPages(dir.filePath("flat.tif"), {u16Page(w, h, flat)}));
    writeText(dir.filePath("Cu stack.txt"), "# E [keV]\n8.99\n8.97\n8.98\n9.0\n");

    Notices::instance().clear();
    Body body;
    auto* dialog = body.findChild<StackDialog*>();
    dialog->ui->Files->setText(stack);
    dialog->ui->FlatFile->setText(dir.filePath("flat.tif"));
    dialog->ui->Bin->setCurrentIndex(bin == 2 ? 1 : 0);
    QSignalSpy loaded(dialog, &StackDialog::stackLoaded);
    dialog->ui->LoadButton->click();
    QVERIFY2(loaded.wait(30000), qPrintable(dialog->ui->Message->text()));
    QTRY_COMPARE_WITH_TIMEOUT(body.lcfAs.size(), 1, 30000);
    LcfA* win = body.lcfAs[0];
    // sorted, converted to eV, and the user told both
    QVERIFY(dialog->notices().size() >= 2);
    QStringList posted;
    for (const Notice& n : Notices::instance().all())
        posted << n.text;
    for (const QString& n : dialog->notices())
        QVERIFY2(posted.contains("Cu stack: " + n), qPrintable(n));
    const QStringList fields{"8970", "8980", "8990", "9000"};
    QCOMPARE(win->dcs.dcs.size(), 4);
    for (int k = 0; k < 4; ++k) {
        QCOMPARE(win->ctrls[k]->ui->lineEdit->text(), fields[k]);
        QCOMPARE(win->dcs.dcs[k]->data(false)->dataId, "Cu stack " + fields[k] + " eV");
    }
    EnergyStack seen;
    QString why;
    QVERIFY2(win->stackSnapshot(seen, why), qPrintable(why));
    if (bin == 1) {
        const float* d = seen.image(1); // 8.98 keV: the image with pixel 5 at 0
        QVERIFY(std::isnan(d[5]) && std::isnan(d[7]));
        QVERIFY(std::isfinite(d[6]));
    }

    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkpath(out));
    QByteArray err;
    const int rc = runProgram(TAVRIX_MAP,
                              {stack, "--flat", dir.filePath("flat.tif"), "--bin",
                               QString::number(bin), "--mut", "-o", out},
                              dir.filePath("stderr.txt"), err);
    QVERIFY2(rc == 0, err.constData());
    // read back as a stack that is mu t already (no flat, no I0)
    StackRequest back;
    back.files = {QDir(out).filePath("mut.tif")};
    back.energyFile = QDir(out).filePath("energies.txt");
    EnergyStack written;
    QStringList notices;
    QVERIFY2(loadEnergyStack(back, written, why, notices), qPrintable(why));
    QCOMPARE(written.width, seen.width);
    QCOMPARE(written.height, seen.height);
    QVERIFY(written.energies == seen.energies);
    const StackBuffer& mut = written.values;
    QCOMPARE(mut.size(), seen.values.size());
    int invalid = 0;
    for (size_t i = 0; i < mut.size(); ++i) {
        // the same floats, bit for bit, and NaN in the same places
        QVERIFY(std::isnan(mut[i]) == std::isnan(seen.values[i]));
        if (std::isnan(mut[i]))
            ++invalid;
        else
            QVERIFY(std::memcmp(&mut[i], &seen.values[i], sizeof(float)) == 0);
    }
    QVERIFY(bin > 1 || invalid == 5); // pixel 7 in every image, pixel 5 in one
}

QTEST_MAIN(TstStackWindow)
#include "tst_stackwindow.moc"
