// A loaded stack in the main window: "Load Stack" beside "Load", the stack opening an LCF
// window numbered with the others, its rows named and filled, the main list left alone.
#include "data/tddata.h"
#include "stackpanel/stackdialog.h"
#include "workspace/body.h"
#include "workspace/datactrl.h"
#include "xafs/lcfa.h"
#include "xafs/lcfactrl.h"

#include "ui_lcfactrl.h"
#include "ui_stackdialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

class TstStackWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void stackOpensAnLcfWindow();
    void stackTooBigForTheWindowIsRefused();

private:
    QTemporaryDir settingsDir;
};

void TstStackWindow::initTestCase() {
    QVERIFY(settingsDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
}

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

    QCOMPARE(body.lcfAs.size(), 1);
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
    const TDDataWL* second = w->dcs.dcs[1]->data(false);
    QVERIFY(!second->valids[1]);
    QCOMPARE(second->vals[1], 0.0);
    QCOMPARE(second->vals[2], double(float(std::log(8 + 1.7))));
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
    // 3 images of 6 pixels take 234 bytes as rows: refused on a machine with 200 bytes free
    qputenv("TAVRIX_AVAILABLE_MEMORY", "200");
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
             QString("Cu stack: 3 images of 3 x 2 pixels do not fit in the window (needs 234 "
                     "bytes of memory, 200 bytes available); try binning"));
}

QTEST_MAIN(TstStackWindow)
#include "tst_stackwindow.moc"
