// A whole analysis kept over a restart: a drifting stack of two species is loaded through "Load
// Stack", aligned, shifted, fitted with two references and saved; then a second process of this
// program, started as the desktop starts Tavrix with the file, opens it and exports the same maps,
// settings and shifts bit for bit. Under Xvfb with a window manager (scripts/replay-everyday.sh)
// both sessions save their screenshots.
#include "alignpanel/alignpanel.h"
#include "app/notices.h"
#include "mappanel/mappanel.h"
#include "stackfixture.h"
#include "stackpanel/stackdialog.h"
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

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <random>

namespace {

// A metal edge and an oxide edge 10 eV higher with a white line.
double metal(double e) {
    return 0.1 + std::atan((e - 8980) / 3) / M_PI + 0.5;
}
double oxide(double e) {
    return 0.1 + std::atan((e - 8990) / 3) / M_PI + 0.5 +
           0.4 * std::exp(-std::pow((e - 8995) / 6, 2));
}

double smoothDisc(double x, double y, double cx, double cy, double r) {
    const double d = std::hypot(x - cx, y - cy);
    return std::clamp((r - d) / 2.0 + 0.5, 0.0, 1.0);
}

constexpr int kW = 96, kH = 80, kN = 60;

// Counts (I0 10000, with shot noise) of a textured matrix with a metal disc, an oxide disc and a
// disc mixing both; image k drifts by a known sub-pixel amount.
void writeSample(const QDir& dir) {
    std::mt19937 random(7);
    std::normal_distribution<double> normal;
    std::vector<TiffPage> pages;
    QByteArray energies;
    for (int k = 0; k < kN; ++k) {
        const double e = 8900 + 200.0 * k / (kN - 1);
        energies += QByteArray::number(e, 'f', 2) + '\n';
        const double dx = 1.5 * std::sin(k / 9.0), dy = std::cos(k / 13.0) - 1;
        std::vector<double> v(size_t(kW * kH));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const double u = x - dx, w = y - dy;
                const double texture =
                    0.04 * (std::sin(0.37 * u + 0.21 * w) + std::sin(0.13 * u - 0.41 * w + 1) +
                            std::cos(0.23 * u * 0.7 + 0.31 * w));
                const double a = smoothDisc(u, w, 26, 40, 16), b = smoothDisc(u, w, 70, 26, 14),
                             c = smoothDisc(u, w, 66, 60, 12);
                const double mut = 0.4 + texture + 0.8 * a * metal(e) + 0.7 * b * oxide(e) +
                                   0.6 * c * (0.5 * metal(e) + 0.5 * oxide(e));
                const double counts = 10000 * std::exp(-mut); // with its shot noise
                v[size_t(y * kW + x)] = std::round(counts + std::sqrt(counts) * normal(random));
            }
        pages.push_back(u16Page(kW, kH, v));
    }
    writeTiffPages(dir.filePath("Cu sample.tif"), pages);
    writeText(dir.filePath("energies.txt"), energies);
    using Mu = double (*)(double);
    for (const auto& [name, mu] : {std::pair<const char*, Mu>{"metal.dat", metal},
                                   std::pair<const char*, Mu>{"oxide.dat", oxide}}) {
        QByteArray text = "# energy mu\n";
        for (double e = 8800; e <= 9300; e += 1)
            text += QByteArray::number(e) + ' ' + QByteArray::number(mu(e), 'g', 10) + '\n';
        writeText(dir.filePath(name), text);
    }
}

void shoot(const QString& name, QWidget* w = nullptr) {
    const QString shots = qEnvironmentVariable("TAVRIX_REPLAY_SHOTS");
    if (shots.isEmpty()) return;
    QTest::qWait(400); // the window manager places and paints
    const QPixmap p = w ? w->grab() : QGuiApplication::primaryScreen()->grabWindow(0);
    p.save(QDir(shots).filePath(name));
}

QPushButton* buttonNamed(QWidget* in, const QString& text) {
    for (QPushButton* b : in->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

DataCtrl* rowNamed(Body& body, const QString& name) {
    for (DataCtrl* dc : std::as_const(body.dataCtrls.dcs))
        if (dc->data(false) && dc->data(false)->dataId == name) return dc;
    return nullptr;
}

// The pointer over the oxide disc of a map: the window plots that pixel.
void pointAt(LcfA* w, DataCtrl* map) {
    QWidget* a = map->imgDisp.dispA();
    QTest::mouseMove(a, QPoint(a->width() * 70 / kW, a->height() * 26 / kH));
    w->analysis->showPixel(70, 26); // whichever window the pointer is over on the screen
    QTest::qWait(200);
}

// The maps, their summary (settings, references with dE) and the shifts of a window.
bool exportAll(LcfA* w, const QString& dir, QString& error) {
    return w->analysis->exportMaps(dir, error) &&
           w->alignPanel->saveCsv(QDir(dir).filePath("shifts.csv"), error);
}

// The second session: Tavrix started again with the analysis file, as the desktop starts it.
int reopen(const QString& file, const QString& out) {
    Body body;
    body.show();
    body.move(0, 0);
    body.loadFilesSelected({file});
    if (!QTest::qWaitFor([&] { return !body.lcfAs.isEmpty() && body.lcfAs.last()->isVisible(); },
                         60000)) {
        std::fprintf(stderr, "the analysis did not open: %s\n",
                     qPrintable(Notices::instance().last().text));
        return 1;
    }
    LcfA* w = body.lcfAs.last();
    QString error;
    if (!exportAll(w, out, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    if (QPushButton* b = buttonNamed(w, QStringLiteral("Alignment"))) b->click();
    DataCtrl* map = rowNamed(body, QStringLiteral("Cu sample: LCF[oxide]"));
    DataCtrl* r = rowNamed(body, QStringLiteral("Cu sample: R"));
    if (!map || !r) {
        std::fprintf(stderr, "no rows of the maps\n");
        return 1;
    }
    body.dataCtrls.showImgBase();
    body.dataCtrls.imgBase.setCurrentWidget(&map->imgDisp);
    pointAt(w, map);
    shoot(QStringLiteral("analysis-4-reopened-window.png"), w);
    shoot(QStringLiteral("analysis-5-reopened-desktop.png"));
    // the R-factor in the robust range: the colour bar spans and labels the range shown
    body.dataCtrls.imgBase.setCurrentWidget(&r->imgDisp);
    QTest::qWait(200);
    r->imgDisp.ui->RobustRange->click();
    shoot(QStringLiteral("analysis-6-reopened-rfactor-robust.png"), &body.dataCtrls.imgBase);
    return 0;
}

} // namespace

class TstAnalysisRoundTrip : public QObject {
    Q_OBJECT
private slots:
    void analysisSurvivesARestart();
};

void TstAnalysisRoundTrip::analysisSurvivesARestart() {
    QTemporaryDir work;
    const QDir data(work.path());
    writeSample(data);
    const QString file = data.filePath("Cu sample analysis.h5");
    const QString first = data.filePath("first"), second = data.filePath("second");
    {
        Body body;
        body.show();
        body.move(0, 0);
        QVERIFY(QTest::qWaitForWindowExposed(&body));
        body.ui->LoadStack->click();
        StackDialog* dlg = body.findChild<StackDialog*>();
        QVERIFY(dlg && dlg->isVisible());
        dlg->ui->Files->setText(data.filePath("Cu sample.tif"));
        dlg->examineStack(); // as choosing the file does: energies found, I0 for the counts
        QCOMPARE(dlg->ui->EnergyFile->text(), data.filePath("energies.txt"));
        dlg->ui->LoadButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(!body.lcfAs.isEmpty() && body.lcfAs.last()->isVisible(), 30000);
        LcfA* w = body.lcfAs.last();

        // aligned, the shifts applied
        QPushButton* toggle = buttonNamed(w, QStringLiteral("Alignment"));
        QVERIFY(toggle);
        toggle->click();
        QSignalSpy ended(w->alignPanel, &AlignPanel::jobEnded);
        w->alignPanel->startAlign();
        QVERIFY(ended.wait(60000));
        QCOMPARE(w->alignPanel->shifts().size(), size_t(kN));
        double largest = 0;
        for (const align::Shift& s : w->alignPanel->shifts())
            largest = std::max({largest, std::abs(s.dx), std::abs(s.dy)});
        QVERIFY2(largest > 0.5, qPrintable(QString::number(largest))); // it drifted
        shoot(QStringLiteral("analysis-1-aligned.png"), w);
        w->alignPanel->confirm = [](const QString&) { return true; };
        w->alignPanel->applyShifts();
        QVERIFY(ended.wait(60000));
        QVERIFY(w->model.alignment().applied);

        // two references, the run, the maps
        w->reference->ui->XFS->load(data.filePath("metal.dat")); // as its file dialog does
        w->addReference()->ui->XFS->load(data.filePath("oxide.dat"));
        w->analysis->ui->Run->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            !w->analysis->running() && w->analysis->ui->ExportMaps->isEnabled(), 60000);
        DataCtrl* map = rowNamed(body, QStringLiteral("Cu sample: LCF[oxide]"));
        QVERIFY(map);
        body.dataCtrls.showImgBase();
        body.dataCtrls.imgBase.setCurrentWidget(&map->imgDisp);
        pointAt(w, map);
        shoot(QStringLiteral("analysis-2-fitted-window.png"), w);
        shoot(QStringLiteral("analysis-3-fitted-maps.png"), &body.dataCtrls.imgBase);
        QString error;
        QVERIFY2(exportAll(w, first, error), qPrintable(error));

        QSignalSpy saved(w, &LcfA::analysisSaved);
        w->startSaveAnalysis(file);
        QVERIFY(saved.wait(60000));
        QVERIFY(saved.first().at(1).toBool());
    } // quit

    QProcess again;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TAVRIX_REOPEN", file);
    env.insert("TAVRIX_REOPEN_OUT", second);
    again.setProcessEnvironment(env);
    again.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    again.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(again.waitForFinished(120000));
    QCOMPARE(again.exitCode(), 0);

    // the same maps, settings, references and shifts
    const QStringList names = QDir(first).entryList({"*.tif", "*.csv"}, QDir::Files);
    QVERIFY(names.contains("oxide.tif") && names.contains("summary.csv") &&
            names.contains("shifts.csv"));
    QCOMPARE(QDir(second).entryList({"*.tif", "*.csv"}, QDir::Files), names);
    for (const QString& n : names) {
        QFile a(QDir(first).filePath(n)), b(QDir(second).filePath(n));
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        const QByteArray x = a.readAll(), y = b.readAll();
        QVERIFY2(x == y, qPrintable(n + ":\n" + x.left(300) + "\n---\n" + y.left(300)));
    }
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // both sessions keep what they remember away from the user's own settings
    QTemporaryDir own;
    const QString settings = qEnvironmentVariableIsSet("TAVRIX_REOPEN_SETTINGS")
                                 ? qEnvironmentVariable("TAVRIX_REOPEN_SETTINGS")
                                 : own.path();
    qputenv("TAVRIX_REOPEN_SETTINGS", settings.toLocal8Bit());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
    // the window reads HDF5 files through tavrix-map, which lies elsewhere in the build
    if (!qEnvironmentVariableIsSet("TAVRIX_STACK_SERVER"))
        qputenv("TAVRIX_STACK_SERVER", TAVRIX_MAP);
    if (qEnvironmentVariableIsSet("TAVRIX_REOPEN"))
        return reopen(qEnvironmentVariable("TAVRIX_REOPEN"),
                      qEnvironmentVariable("TAVRIX_REOPEN_OUT"));
    TstAnalysisRoundTrip t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_analysisroundtrip.moc"
