// The everyday path from stack files to exported maps, replayed on the real windows with the
// clicks and keys a user gives them, counted: at most 14 clicks and 5 keystrokes. Under Xvfb with
// a window manager (scripts/replay-everyday.sh) it also saves the screenshots of what it passed.
#include "data/floattiff.h"
#include "mappanel/mappanel.h"
#include "stackfixture.h"
#include "stackpanel/stackdialog.h"
#include "widgets/colorbar.h"
#include "workspace/body.h"
#include "workspace/datactrl.h"
#include "xafs/lcfa.h"
#include "xafs/lcfreference.h"
#include "xafs/xafsfileselect.h"

#include "ui_body.h"
#include "ui_imgdisp.h"
#include "ui_lcfa.h"
#include "ui_lcfreference.h"
#include "ui_mappanel.h"
#include "ui_stackdialog.h"
#include "ui_xafsfileselect.h"

#include "app/config.h"
#include "app/notices.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <hdf5.h>
#include <tiffio.h>

#include <cmath>
#include <functional>

namespace {

// Cu-edge-like absorptions of two references, their edges 10 eV apart.
double refA(double e) {
    return 0.1 + std::atan((e - 8980) / 3) / M_PI + 0.5;
}
double refB(double e) {
    return 0.1 + std::atan((e - 8990) / 3) / M_PI + 0.5 +
           0.4 * std::exp(-std::pow((e - 8995) / 6, 2));
}

void writeSpectrum(const QString& path, double (*mu)(double)) {
    QByteArray text = "# energy mu\n";
    for (double e = 8800; e <= 9300; e += 1)
        text += QByteArray::number(e) + ' ' + QByteArray::number(mu(e), 'g', 10) + '\n';
    writeText(path, text);
}

} // namespace

class TstEverydayPath : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void stackFilesToExportedMaps();
    void savedAnalysisOpensAsAnAnalysis();

private:
    void click(QWidget* w) {
        QTest::mouseClick(w, Qt::LeftButton);
        ++clicks;
    }
    // the file dialog that is up, its list ready: the file double-clicked
    void doubleClickFile(QFileDialog* d, const QString& name) {
        auto* view = d->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        QVERIFY(view);
        QModelIndex at;
        QTRY_VERIFY([&] {
            const QAbstractItemModel* m = view->model();
            for (int r = 0; r < m->rowCount(view->rootIndex()); ++r) {
                const QModelIndex i = m->index(r, 0, view->rootIndex());
                if (i.data().toString() == name) at = i;
            }
            return at.isValid();
        }());
        view->scrollTo(at);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(at).center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(at).center());
        clicks += 2;
    }
    QFileDialog* dialogUp() {
        QFileDialog* d = nullptr;
        for (int i = 0; i < 200 && !d; ++i) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* f = qobject_cast<QFileDialog*>(w); f && f->isVisible()) d = f;
            if (!d) QTest::qWait(20);
        }
        return d;
    }
    void shoot(const QString& name, QWidget* w = nullptr) {
        if (shots.isEmpty()) return;
        QTest::qWait(300); // the window manager places and paints
        const QPixmap p = w ? w->grab() : QGuiApplication::primaryScreen()->grabWindow(0);
        QVERIFY(p.save(QDir(shots).filePath(name)));
    }

    QTemporaryDir work;
    QString data, shots;
    int clicks = 0, keys = 0;
};

void TstEverydayPath::initTestCase() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, work.filePath("settings"));
    shots = qEnvironmentVariable("TAVRIX_REPLAY_SHOTS");
    data = work.filePath("beamtime");
    QDir().mkpath(data);
    // 40 energies of counts (I0 10000), the pixels mixing A (left) into B (right), dead pixels in
    // one column; the energy list under a name of its own, the references beside
    const int W = 48, H = 32;
    std::vector<TiffPage> pages;
    QByteArray energies;
    for (int k = 0; k < 40; ++k) {
        const double e = 8900 + 5 * k;
        energies += QByteArray::number(e) + '\n';
        std::vector<double> v(size_t(W * H));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double a = double(x) / (W - 1);
                const double mut = 0.3 + a * refA(e) + (1 - a) * refB(e);
                v[size_t(y * W + x)] =
                    x == 7 && y > 8 && y < 20 ? 0 : std::round(10000 * std::exp(-mut));
            }
        pages.push_back(u16Page(W, H, v));
    }
    QVERIFY(writeTiffPages(QDir(data).filePath("Cu stack.tif"), pages));
    writeText(QDir(data).filePath("energies.txt"), energies);
    writeSpectrum(QDir(data).filePath("cu_foil.dat"), refA);
    writeSpectrum(QDir(data).filePath("cu2o.dat"), refB);
    // what an earlier session left: the detector's pixel, and the stack dialog's start
    QSettings s(QStringLiteral("Tavrix"), QStringLiteral("Tavrix"));
    s.setValue(QStringLiteral("StackDialog/pixelSize"), QStringLiteral("0.65"));
    dataRoot = data;
}

void TstEverydayPath::stackFilesToExportedMaps() {
    Body body;
    body.show();
    body.move(0, 0);
    QVERIFY(QTest::qWaitForWindowExposed(&body));

    // Load Stack, its files dialog, the stack double-clicked: energies found, counts told, I0 in
    click(body.ui->LoadStack);
    StackDialog* dlg = body.findChild<StackDialog*>();
    QVERIFY(dlg && dlg->isVisible());
    QTimer::singleShot(0, this, [this] {
        QFileDialog* d = dialogUp();
        QVERIFY(d);
        doubleClickFile(d, QStringLiteral("Cu stack.tif"));
    });
    click(dlg->ui->SelectFiles);
    QCOMPARE(dlg->ui->EnergyFile->text(), QDir(data).filePath("energies.txt"));
    QVERIFY(!dlg->ui->I0->text().isEmpty());
    shoot(QStringLiteral("everyday-1-counts-and-energies-found.png"), dlg);
    click(dlg->ui->LoadButton);
    QTRY_VERIFY_WITH_TIMEOUT(!body.lcfAs.isEmpty() && body.lcfAs.last()->isVisible(), 20000);
    LcfA* w = body.lcfAs.last();
    QCOMPARE(w->windowTitle(), QStringLiteral("LCFA 1: Cu stack"));
    shoot(QStringLiteral("everyday-2-windows-placed.png"));

    // two references, each from the stack's folder
    LCFReference* first = w->references.first();
    click(first->ui->XFS->ui->Select);
    doubleClickFile(&first->ui->XFS->dialog, QStringLiteral("cu_foil.dat"));
    click(w->ui->AddReference);
    LCFReference* second = w->references.last();
    QVERIFY(second != first);
    click(second->ui->XFS->ui->Select);
    doubleClickFile(&second->ui->XFS->dialog, QStringLiteral("cu2o.dat"));
    QTRY_VERIFY(second->hasSpectrum());

    // run, then the maps into a folder typed that is not there yet
    click(w->analysis->ui->Run);
    QTRY_VERIFY_WITH_TIMEOUT(!w->analysis->running() && w->analysis->ui->ExportMaps->isEnabled(),
                             60000);
    click(w->analysis->ui->ExportMaps);
    QFileDialog* folder = dialogUp();
    QVERIFY(folder);
    auto* name = folder->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    QTest::keyClicks(name, QStringLiteral("maps"));
    QTest::keyClick(name, Qt::Key_Return);
    keys += 5;
    const QString maps = QDir(data).filePath("maps");
    QTRY_VERIFY(QFile::exists(QDir(maps).filePath("cu_foil.tif")));
    QVERIFY(QFile::exists(QDir(maps).filePath("cu2o.tif")));
    // the pixel size typed in the stack dialog is the exported maps' scale
    TIFF* tif = TIFFOpen(QFile::encodeName(QDir(maps).filePath("cu2o.tif")).constData(), "r");
    QVERIFY(tif);
    const double um = tiffPixelSizeUm(tif);
    TIFFClose(tif);
    QVERIFY2(std::abs(um - 0.65) < 1e-6, qPrintable(QString::number(um)));

    qInfo("clicks %d, keystrokes %d", clicks, keys);
    QVERIFY2(clicks <= 14, qPrintable(QString::number(clicks)));
    QVERIFY2(keys <= 5, qPrintable(QString::number(keys)));

    // what the maps look like: a fraction map with its scale bar, dead pixels, robust limits
    DataCtrl* map = nullptr;
    for (DataCtrl* dc : std::as_const(body.dataCtrls.dcs))
        if (dc->data(false) && dc->data(false)->dataId == QStringLiteral("Cu stack: LCF[cu_foil]"))
            map = dc;
    QVERIFY(map);
    QVERIFY(map->data(false)->pixelSizeUm > 0);
    body.dataCtrls.showImgBase();
    body.dataCtrls.imgBase.setCurrentWidget(&map->imgDisp);
    shoot(QStringLiteral("everyday-3-map-scale-bar-invalid.png"), &body.dataCtrls.imgBase);
    // the pointer over the map: the pixel's spectrum, its fit and the reference rows' shares
    QTest::mouseMove(map->imgDisp.dispA(),
                     QPoint(map->imgDisp.dispA()->width() / 3, map->imgDisp.dispA()->height() / 2));
    QTest::qWait(200);
    shoot(QStringLiteral("everyday-4-lcf-window-after-run.png"), w);
    shoot(QStringLiteral("everyday-5-desktop.png"));
}

void TstEverydayPath::savedAnalysisOpensAsAnAnalysis() {
    const QString f = work.filePath("analysis.h5");
    QVERIFY(writeH5(f, {{"/entry/stack/energy", {2}, {8970, 8980}, H5T_NATIVE_DOUBLE, {}}}));
    const hid_t file = H5Fopen(QFile::encodeName(f).constData(), H5F_ACC_RDWR, H5P_DEFAULT);
    const hid_t entry = H5Gopen2(file, "/entry", H5P_DEFAULT);
    const hid_t scalar = H5Screate(H5S_SCALAR);
    const hid_t attr =
        H5Acreate2(entry, "tavrix_format", H5T_NATIVE_INT32, scalar, H5P_DEFAULT, H5P_DEFAULT);
    const int32_t one = 1;
    H5Awrite(attr, H5T_NATIVE_INT32, &one);
    H5Aclose(attr);
    H5Sclose(scalar);
    H5Gclose(entry);
    H5Fclose(file);
    Body body;
    Notices::instance().clear();
    body.loadFilesSelected({f});
    QTRY_VERIFY(!Notices::instance().all().isEmpty());
    // it goes to the analysis reader (which refuses this bare entry with its reason), never
    // to the stack dialog
    QVERIFY2(Notices::instance().last().text.startsWith("Opening the analysis " + f + " failed: "),
             qPrintable(Notices::instance().last().text));
    QVERIFY(!body.findChild<StackDialog*>()->isLoading());
}

QTEST_MAIN(TstEverydayPath)
#include "tst_everydaypath.moc"
