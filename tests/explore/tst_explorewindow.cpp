// The LCF window on a stack of known spectra in known domains before any reference: the pixel's
// and the region's spectra, regions and pixels taken as references (and read back from the
// exported spectrum), the energy slider, and the exploration panel's runs.
#include "domains.h"

#include "analysis/analysisfile.h"
#include "analysis/backgroundjob.h"
#include "app/notices.h"
#include "app/startup.h"
#include "data/floattiff.h"
#include "data/tddata.h"
#include "mappanel/explorepanel.h"
#include "mappanel/mappanel.h"
#include "stack/stackload.h"
#include "widgets/dispa.h"
#include "workspace/datactrl.h"
#include "workspace/datactrls.h"
#include "xafs/energyview.h"
#include "xafs/lcfa.h"
#include "xafs/lcfactrl.h"
#include "xafs/lcfreference.h"

#include "ui_energyview.h"
#include "ui_explorepanel.h"
#include "ui_lcfreference.h"
#include "ui_mappanel.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <cmath>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <set>

namespace {

// The mean mu t over the pixels of r that are valid at every energy.
std::vector<double> regionMean(const EnergyStack& s, const QRect& r, int* count = nullptr) {
    std::vector<double> sum(size_t(s.count()), 0.0);
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            bool ok = true;
            for (int k = 0; k < s.count() && ok; ++k)
                ok = std::isfinite(s.image(k)[size_t(y * s.width + x)]);
            if (!ok) continue;
            ++n;
            for (int k = 0; k < s.count(); ++k)
                sum[size_t(k)] += s.image(k)[size_t(y * s.width + x)];
        }
    for (double& v : sum)
        v /= n;
    if (count) *count = n;
    return sum;
}

double maxRelDiff(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return INFINITY;
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(a[i] - b[i]) / std::max(1e-12, std::abs(b[i])));
    return d;
}

// The main list's last row of that name (earlier windows of the test case left theirs).
const TDDataWL* rowNamed(const DataCtrls& list, const QString& name) {
    for (auto it = list.dcs.crbegin(); it != list.dcs.crend(); ++it)
        if (const TDDataWL* d = (*it)->data(false); d && d->dataId == name) return d;
    return nullptr;
}

// A map as the row shows it: NaN where invalid.
std::vector<float> rowValues(const TDDataWL& d) {
    std::vector<float> v(size_t(d.vals.size()));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = d.valids[qsizetype(i)] ? float(d.vals[qsizetype(i)]) : NAN;
    return v;
}

bool sameMap(const std::vector<float>& a, const std::vector<float>& b, double tol) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::isnan(a[i]) != std::isnan(b[i]) ||
            (!std::isnan(a[i]) && std::abs(a[i] - b[i]) > tol * (1 + std::abs(b[i]))))
            return false;
    return true;
}

bool runPanel(ExplorePanel& p, QPushButton* button) {
    QSignalSpy done(&p, &ExplorePanel::runFinished);
    button->click();
    if (!p.running() || !done.wait(120000)) return false;
    return done.first().first().toBool();
}

} // namespace

class TstExploreWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void spectraBeforeAnyReference();
    void regionAndPixelBecomeReferences();
    void energySliderShowsTheChosenImage();
    void pcaAndClustersFindTheDomains();
    void failureAndCancelKeepNothing();
    void refusedSettings_data();
    void refusedSettings();
    void clustersAsReferencesFitAsTheCommandLine();
    void savedExplorationReopensAndRunsAgain();
    // With TAVRIX_EXPLORE_SHOTS=DIR (under Xvfb with a window manager): the whole path from a
    // stack without references to a fit with two clusters, as screenshots.
    void screenshots();

private:
    std::unique_ptr<LcfA> window(const EnergyStack& s);
    QTemporaryDir dir;
    DataCtrls mainList; // stands for the main window's list
};

std::unique_ptr<LcfA> TstExploreWindow::window(const EnergyStack& s) {
    auto w = std::make_unique<LcfA>(nullptr);
    connect(w.get(), &LcfA::newMapData, &mainList, [this](TDDataWL* d) {
        auto* row = new DataCtrl(nullptr);
        row->setData(d);
        mainList.addDc(row);
    });
    EnergyStack named = s;
    named.name = "dom";
    w->addStack(named);
    return w;
}

void TstExploreWindow::spectraBeforeAnyReference() {
    const Fixture f = makeFixture(12, 6, false);
    auto w = window(f.stack);
    Ui_MapPanel* ui = w->analysis->ui;
    // the ranges come from the stack's mean spectrum at once, around its edge
    xanes::Settings s;
    QString error;
    QVERIFY2(w->analysis->readSettings(s, error), qPrintable(error));
    QVERIFY2(s.e0 > 8970 && s.e0 < 8995, qPrintable(QString::number(s.e0)));
    QVERIFY(s.pre.to < s.e0 && s.post.from > s.e0);

    // a pixel: its own mu t, edge lines and normalised spectrum, nothing fitted
    w->analysis->showPixel(4, 3);
    const SpectrumView& v = w->analysis->shown();
    QVERIFY2(v.valid && v.why.isEmpty(), qPrintable(v.why));
    QVERIFY(w->analysis->edgeOnly());
    QVERIFY(!v.fitted && v.fractions.empty() && v.components.empty());
    QVERIFY(std::isnan(v.fitFrom) && std::isnan(v.fitTo)); // no fit range marked
    QCOMPARE(int(v.mut.size()), f.stack.count());
    for (int k = 0; k < f.stack.count(); ++k)
        QCOMPARE(v.mut[size_t(k)], double(f.stack.image(k)[3 * 12 + 4]));
    double post = 0;
    int n = 0;
    for (size_t k = 0; k < v.energies.size(); ++k)
        if (v.energies[k] >= s.post.from && v.energies[k] <= s.post.to) {
            post += v.norm[k];
            ++n;
        }
    QVERIFY(std::abs(post / n - 1) < 0.05);
    QVERIFY(ui->Where->text().contains("E0"));

    // a region: the mean of its valid pixels (row 0 is invalid at one energy)
    const QRect r(0, 0, 4, 3);
    emit w->dcs.dcs[10]->imgDisp.newRegion(r);
    w->analysis->showRegion(r);
    int count = 0;
    const std::vector<double> mean = regionMean(f.stack, r, &count);
    QCOMPARE(count, 8);
    QCOMPARE(w->analysis->shown().pixels, 8);
    QVERIFY(maxRelDiff(w->analysis->shown().mut, mean) < 1e-9);

    // the exported spectrum has no reference columns and no fractions of regions
    const QString csv = dir.filePath("edge-only.csv");
    QVERIFY2(w->analysis->exportSpectrum(csv, error), qPrintable(error));
    QFile in(csv);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(in.readAll()).split('\n');
    QVERIFY(lines.contains("energy,mut,normalised,fit"));
    QVERIFY(!lines.join('\n').contains("reference"));

    // no fit without a reference: Run says why
    ui->Run->click();
    QVERIFY(!w->analysis->running());
    QVERIFY(ui->Message->text().contains("reference"));
}

void TstExploreWindow::regionAndPixelBecomeReferences() {
    const Fixture f = makeFixture(12, 6, false);
    auto w = window(f.stack);
    Ui_MapPanel* ui = w->analysis->ui;
    // without a region the button says what to do
    ui->UseRegion->click();
    QCOMPARE(w->references.size(), 1);
    QVERIFY(!w->reference->hasSpectrum());

    const QRect r(8, 1, 4, 4); // domain 2
    emit w->dcs.dcs[0]->imgDisp.newRegion(r);
    ui->UseRegion->click();
    QCOMPARE(w->references.size(), 1); // the empty first row takes it
    QCOMPARE(w->reference->name(), QString("region x8-11 y1-4"));
    const std::vector<double> mean = regionMean(f.stack, r);
    std::vector<double> got;
    for (const QPointF& p : w->reference->spectrum.points)
        got.push_back(p.y());
    QVERIFY(maxRelDiff(got, mean) < 1e-12);
    // the reference now drives the plot: a fit of the region with its own mean is exact
    w->analysis->showRegion(r);
    QVERIFY(!w->analysis->edgeOnly());
    QVERIFY(w->analysis->shown().fitted);
    QVERIFY(std::abs(w->analysis->shown().fractions.at(0) - 1) < 1e-6);

    // the exported region spectrum reads back as a reference file equal to the region mean
    const QString csv = dir.filePath("region.csv");
    QString error;
    QVERIFY2(w->analysis->exportSpectrum(csv, error), qPrintable(error));
    xanes::Reference back;
    QVERIFY2(xanes::loadReference("back", csv, back, error), qPrintable(error));
    QCOMPARE(back.energies, f.stack.energies);
    QVERIFY(maxRelDiff(back.mu, mean) < 1e-5); // six digits written

    // a pixel's context menu (Ctrl + right click over an image): the drawn region, or the pixel
    DataCtrl* row = w->dcs.dcs[0];
    emit row->pointAt(2, 4);
    int offered = 0;
    bool regionOffered = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        offered = int(menu->actions().size());
        regionOffered = menu->actions()[0]->isEnabled();
        menu->actions()[1]->trigger();
        menu->close();
    });
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5),
                            Qt::ControlModifier);
    QApplication::sendEvent(row->imgDisp.dispA(), &click);
    QCOMPARE(offered, 2);
    QVERIFY(regionOffered);
    QCOMPARE(w->references.size(), 2);
    QCOMPARE(w->references[1]->name(), QString("pixel x2 y4"));
    QCOMPARE(w->references[1]->spectrum.points.size(), qsizetype(f.stack.count()));
    QCOMPARE(w->references[1]->spectrum.points[7].y(), double(f.stack.image(7)[4 * 12 + 2]));

    // kept with the analysis: saved as references and back in a reopened window
    const QString saved = dir.filePath("a.h5");
    QVERIFY2(w->saveAnalysis(saved, error), qPrintable(error));
    LcfA again(nullptr);
    qputenv("TAVRIX_STACK_SERVER", TAVRIX_MAP); // opened as the window opens it, in the child
    QVERIFY2(again.openAnalysis(saved, error), qPrintable(error));
    QCOMPARE(again.references.size(), 2);
    QCOMPARE(again.references[0]->name(), QString("region x8-11 y1-4"));
    QCOMPARE(again.references[1]->name(), QString("pixel x2 y4"));
    QCOMPARE(again.references[0]->spectrum.points, w->reference->spectrum.points);
}

void TstExploreWindow::energySliderShowsTheChosenImage() {
    const Fixture f = makeFixture(12, 6, false);
    auto w = window(f.stack);
    // one display by default, with the slider over every energy
    QVERIFY(w->energyView->isVisible());
    EnergyView& v = *w->energyView;
    QCOMPARE(v.ui->Slider->maximum(), f.stack.count() - 1);
    for (int k : {5, f.stack.count() - 1}) {
        v.setIndex(k);
        const TDDataWL* d = v.row()->data(false);
        QVERIFY(d);
        for (size_t i = 0; i < f.stack.pixels(); ++i) {
            const float want = f.stack.image(k)[i];
            QCOMPARE(d->valids[qsizetype(i)], std::isfinite(want));
            if (std::isfinite(want)) QCOMPARE(d->vals[qsizetype(i)], double(want));
        }
        QVERIFY(v.ui->Energy->text().contains(
            QString::number(f.stack.energies[size_t(k)], 'f', 1).section('.', 0, 0)));
    }
    // hidden it holds no values, shown again the same image
    v.hide();
    QVERIFY(v.row()->data(false)->vals.isEmpty());
    v.show();
    QCOMPARE(v.row()->data(false)->vals.size(), qsizetype(f.stack.pixels()));
    QCOMPARE(v.row()->data(false)->vals[7], double(f.stack.image(v.index())[7]));
    // named as the window's tabs are
    w->setWindowTitle("LCFA 2: dom");
    QCOMPARE(
        v.windowTitle(),
        QString("LCFA 2: dom – dom %1 eV").arg(energyText(f.stack.energies[size_t(v.index())])));
    // play steps on by one and starts again after the last
    QSignalSpy stepped(&v, &EnergyView::indexChanged);
    v.ui->Speed->setValue(30);
    v.ui->Play->click();
    QVERIFY(v.playing());
    QTRY_VERIFY_WITH_TIMEOUT(stepped.size() >= 2, 20000);
    v.play(false);
    QCOMPARE(stepped[0][0].toInt(), 0);
    QCOMPARE(stepped[1][0].toInt(), 1);
    QCOMPARE(v.ui->Play->text(), QString("Play"));
    // the pointer over it drives the spectrum
    emit v.row()->pointAt(2, 3);
    QTRY_COMPARE(w->analysis->shown().area, QRect(2, 3, 1, 1));
}

void TstExploreWindow::pcaAndClustersFindTheDomains() {
    const Fixture f = makeFixture(30, 12, false);
    auto w = window(f.stack);
    ExplorePanel& p = *w->explorePanel;
    p.ui->PcaK->setValue(3);
    QVERIFY(runPanel(p, p.ui->RunPca));
    // the rows hold the core's scores of the same spectra
    explore::Input in;
    QString error;
    QVERIFY2(p.readInput(f.stack, in, error), qPrintable(error));
    explore::Pca core;
    QVERIFY(explore::pca(f.stack, in, 3, true, core, nullptr, error));
    const auto r = w->model.results().explore;
    QVERIFY(r && r->pca);
    QCOMPARE(r->pca->eigenvalues, core.eigenvalues);
    QCOMPARE(r->pca->significant, 2); // three species, centred
    QCOMPARE(p.ui->Eigen->rowCount(), int(core.eigenvalues.size()));
    QVERIFY(p.ui->Significant->text().startsWith("2 of"));
    for (int k = 0; k < 3; ++k) {
        const TDDataWL* d = rowNamed(mainList, QString("dom: PC%1").arg(k + 1));
        QVERIFY2(d, qPrintable(QString::number(k)));
        QVERIFY(sameMap(rowValues(*d), core.scores[size_t(k)], 1e-6));
    }

    // three clusters: one label per domain, each domain one label; the row shows labels
    p.ui->ClusterN->setValue(3);
    QVERIFY(runPanel(p, p.ui->RunClusters));
    const TDDataWL* labels = rowNamed(mainList, "dom: clusters");
    QVERIFY(labels && labels->labels);
    std::map<int, std::set<int>> of;
    for (int y = 1; y < 12; ++y) // row 0 is invalid at one energy
        for (int x = 0; x < 30; ++x) {
            const qsizetype i = y * 30 + x;
            if (labels->valids[i]) of[domain(x, 30)].insert(int(labels->vals[i]));
        }
    std::set<int> all;
    for (const auto& [dom, set] : of) {
        QCOMPARE(int(set.size()), 1);
        all.insert(*set.begin());
    }
    QCOMPARE(int(all.size()), 3);
    QCOMPARE(p.ui->ClusterTable->rowCount(), 3);
    // each cluster's mean spectrum is in the plot, named with its pixel count
    const auto cl = w->model.results().explore->clusters;
    QCOMPARE(p.ui->SpectraPlot->chart()->series().size(), qsizetype(3));
    QVERIFY(
        p.ui->SpectraPlot->chart()->series()[0]->name().contains(QString::number(cl->counts[0])));
}

void TstExploreWindow::failureAndCancelKeepNothing() {
    const Fixture f = makeFixture(8, 4, false);
    auto w = window(f.stack);
    ExplorePanel& p = *w->explorePanel;
    const int rows = int(mainList.dcs.size());
    // a failure of the work reaches the panel and the notices with its reason
    Notices::instance().clear();
    BackgroundJob::setFaultForTests(
        [](const QString&, par::Control&) { throw std::runtime_error("disk gone"); });
    QVERIFY(!runPanel(p, p.ui->RunPca));
    QVERIFY(p.ui->Message->text().contains("disk gone"));
    QVERIFY(Notices::instance().last().text.contains("disk gone"));
    // Cancel before the work gets going: nothing is kept
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    BackgroundJob::setFaultForTests([open](const QString&, par::Control&) { open.wait(); });
    QSignalSpy done(&p, &ExplorePanel::runFinished);
    p.ui->RunClusters->click();
    QVERIFY(p.running() && p.ui->Cancel->isEnabled());
    p.ui->Cancel->click();
    gate.set_value();
    QVERIFY(done.wait(60000));
    BackgroundJob::setFaultForTests({});
    QCOMPARE(done.first().first().toBool(), false);
    QVERIFY(p.ui->Message->text().startsWith("Cancelled"));
    QVERIFY(!w->model.results().explore);
    QCOMPARE(int(mainList.dcs.size()), rows);
    QVERIFY(p.ui->RunPca->isEnabled() && !p.ui->Cancel->isEnabled());
}

void TstExploreWindow::refusedSettings_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("tol");
    QTest::addColumn<int>("run"); // 0 PCA, 1 unmixing, 2 target test
    QTest::addColumn<QString>("says");
    QTest::newRow("range reversed") << "9100"
                                    << "8000"
                                    << "1e-6" << 0 << "9100";
    QTest::newRow("range not a number") << "8,9k"
                                        << ""
                                        << "1e-6" << 0 << "8,9k";
    QTest::newRow("range of one energy") << "8790"
                                         << "8791"
                                         << "1e-6" << 0 << "8790";
    QTest::newRow("tolerance not a number") << ""
                                            << ""
                                            << "small" << 1 << "small";
    QTest::newRow("tolerance below 0") << ""
                                       << ""
                                       << "-1" << 1 << "-1";
    QTest::newRow("target test without references") << ""
                                                    << ""
                                                    << "1e-6" << 2 << "reference";
}

void TstExploreWindow::refusedSettings() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, tol);
    QFETCH(int, run);
    QFETCH(QString, says);
    const Fixture f = makeFixture(8, 4, false);
    auto w = window(f.stack);
    ExplorePanel& p = *w->explorePanel;
    p.ui->RangeFrom->setText(from);
    p.ui->RangeTo->setText(to);
    p.ui->Tol->setText(tol);
    QSignalSpy done(&p, &ExplorePanel::runFinished);
    (run == 0 ? p.ui->RunPca : run == 1 ? p.ui->RunUnmix : p.ui->RunTarget)->click();
    // refused before a job starts, or by the core: the reason shown, nothing kept
    if (p.running()) QVERIFY(done.wait(60000));
    QVERIFY2(p.ui->Message->text().contains(says), qPrintable(p.ui->Message->text()));
    QVERIFY(!w->model.results().explore);
}

void TstExploreWindow::clustersAsReferencesFitAsTheCommandLine() {
    // two species in halves
    const Fixture f = makeFixture(24, 10, false, 0.002, 2);
    auto w = window(f.stack);
    ExplorePanel& p = *w->explorePanel;
    p.ui->ClusterN->setValue(2);
    QVERIFY(runPanel(p, p.ui->RunClusters)); // on the significant components
    const auto cl = w->model.results().explore->clusters;
    QVERIFY(cl);
    const auto& pca = *w->model.results().explore->pca;
    QCOMPARE(w->model.results().explore->clusterDims, std::max(1, pca.significant));
    QString error;
    xanes::Settings atClusters; // from the stack's mean spectrum: no reference yet
    QVERIFY(w->analysis->readSettings(atClusters, error));
    QVERIFY2(p.useClusterAsReference(0, error), qPrintable(error));
    p.ui->ClusterTable->selectRow(1);
    p.ui->UseCluster->click();
    QCOMPARE(w->references.size(), 2);
    QCOMPARE(w->references[0]->name(), QString("cluster 1"));
    QCOMPARE(w->references[1]->name(), QString("cluster 2"));
    QCOMPARE(w->references[1]->spectrum.points.size(), qsizetype(f.stack.count()));
    QCOMPARE(w->references[1]->spectrum.points[9].y(), cl->mut[1][9]);

    // both references are present in the components; the fit with them
    p.ui->PcaK->setValue(2);
    QVERIFY(runPanel(p, p.ui->RunPca));
    QVERIFY(runPanel(p, p.ui->RunTarget));
    QCOMPARE(p.ui->TargetTable->rowCount(), 2);
    for (const auto& t : w->model.results().explore->targets)
        QVERIFY2(t.test.present, qPrintable(t.reference));
    QSignalSpy fitted(w->analysis, &MapPanel::runFinished);
    w->analysis->ui->Run->click();
    QVERIFY(fitted.wait(120000) && fitted.first().first().toBool());
    const xanes::XanesMaps& maps = w->analysis->lastMaps();

    // tavrix-map with the same stack, references and settings writes the same maps
    std::vector<const float*> pages;
    for (int k = 0; k < f.stack.count(); ++k)
        pages.push_back(f.stack.image(k));
    const QString stackFile = dir.filePath("two.tif");
    QVERIFY(writeFloatTiff(stackFile, f.stack.width, f.stack.height, pages, error));
    QFile ef(dir.filePath("two.txt"));
    QVERIFY(ef.open(QIODevice::WriteOnly));
    for (double e : f.stack.energies)
        ef.write(QByteArray::number(e, 'g', 17) + '\n');
    ef.close();
    QStringList args{stackFile};
    for (int c = 0; c < 2; ++c) {
        const QString file = dir.filePath(QString("c%1.txt").arg(c + 1));
        QFile rf(file);
        QVERIFY(rf.open(QIODevice::WriteOnly));
        for (const QPointF& pt : w->references[c]->spectrum.points)
            rf.write(QByteArray::number(pt.x(), 'g', 17) + ' ' +
                     QByteArray::number(pt.y(), 'g', 17) + '\n');
        rf.close();
        args << "--ref" << QString("cluster %1=%2").arg(c + 1).arg(file);
    }
    xanes::Settings s;
    QVERIFY(w->analysis->readSettings(s, error));
    auto range = [](const xanes::Range& r) {
        return QString("%1:%2").arg(r.from, 0, 'g', 17).arg(r.to, 0, 'g', 17);
    };
    args << "--pre" << range(s.pre) << "--post" << range(s.post) << "--fit" << range(s.fit)
         << "--mode" << xanes::fitModeName(s.mode) << "--mask-k"
         << QString::number(s.maskK, 'g', 17) << "-o" << dir.filePath("cli");
    if (s.e0PerPixel)
        args << "--e0-rule" << xanes::e0RuleName(s.e0Rule);
    else
        args << "--e0" << QString::number(s.e0, 'g', 17);
    auto runCli = [](const QStringList& a) {
        QProcess cli;
        cli.start(QStringLiteral(TAVRIX_MAP), a);
        return cli.waitForFinished(120000) && cli.exitCode() == 0;
    };
    // the maps of a TIFF file, read as a stack of made-up energies
    auto pagesOf = [this](const QString& path, int n) {
        QFile e(dir.filePath("made-up-energies.txt"));
        e.open(QIODevice::WriteOnly);
        for (int k = 0; k < n; ++k)
            e.write(QByteArray::number(1000 + k) + '\n');
        e.close();
        StackRequest req;
        req.files = {path};
        req.energyFile = e.fileName();
        EnergyStack m;
        QString why;
        QStringList notices;
        if (!loadEnergyStack(req, m, why, notices)) qWarning("%s", qPrintable(why));
        std::vector<std::vector<float>> out;
        for (int k = 0; k < m.count(); ++k)
            out.emplace_back(m.image(k), m.image(k) + m.pixels());
        return out;
    };
    QVERIFY(runCli(args));
    for (int c = 0; c < 2; ++c)
        QVERIFY(sameMap(pagesOf(dir.filePath(QString("cli/cluster %1.tif").arg(c + 1)), 1).at(0),
                        maps.fractions[size_t(c)], 0));
    // and the same principal components of the same spectra (the edge of the mean spectrum)
    QVERIFY(runCli({stackFile, "--pca", "2", "--pre", range(s.pre), "--post", range(s.post),
                    "--mask-k", QString::number(s.maskK, 'g', 17), "-o", dir.filePath("cli-pca")}));
    const auto scores = pagesOf(dir.filePath("cli-pca/pca-scores.tif"), 2);
    QCOMPARE(int(scores.size()), 2);
    for (int k = 0; k < 2; ++k) {
        const TDDataWL* row = rowNamed(mainList, QString("dom: PC%1").arg(k + 1));
        QVERIFY(row && sameMap(rowValues(*row), scores[size_t(k)], 0));
    }
    // the clusters too, on the significant components as the window took them
    QVERIFY(runCli({stackFile, "--clusters", "2", "--pre", range(atClusters.pre), "--post",
                    range(atClusters.post), "--mask-k", QString::number(atClusters.maskK, 'g', 17),
                    "-o", dir.filePath("cli-clusters")}));
    QVERIFY(sameMap(pagesOf(dir.filePath("cli-clusters/clusters.tif"), 1).at(0),
                    rowValues(*rowNamed(mainList, "dom: clusters")), 0));
    // each pixel is its own cluster's reference
    for (int i : {5 * 24 + 2, 5 * 24 + 21}) {
        const int own = int(cl->labels[size_t(i)]) - 1;
        QVERIFY(std::abs(maps.fractions[size_t(own)][size_t(i)] - 1) < 0.01);
        QVERIFY(std::abs(maps.fractions[size_t(1 - own)][size_t(i)]) < 0.01);
    }

    // unmixing from two clusters: non-negative abundances and the residual as rows
    p.ui->UnmixK->setValue(2);
    p.ui->Sum1->setChecked(true);
    QVERIFY(runPanel(p, p.ui->RunUnmix));
    for (const char* name : {"dom: unmix C1", "dom: unmix C2", "dom: unmix residual"}) {
        const TDDataWL* d = rowNamed(mainList, name);
        QVERIFY2(d, qPrintable(name));
        for (qsizetype i = 0; i < d->vals.size(); ++i)
            if (d->valids[i]) QVERIFY(d->vals[i] >= 0);
    }
}

void TstExploreWindow::savedExplorationReopensAndRunsAgain() {
    const Fixture f = makeFixture(24, 10, false, 0.002, 2);
    auto w = window(f.stack);
    ExplorePanel& p = *w->explorePanel;
    QString error;
    p.ui->ClusterN->setValue(2);
    QVERIFY(runPanel(p, p.ui->RunClusters));
    QVERIFY2(p.useClusterAsReference(0, error), qPrintable(error));
    // every kind on the same spectra, with settings away from the defaults
    p.ui->PcaK->setValue(2);
    p.ui->Centred->setChecked(false);
    p.ui->Seed->setValue(5);
    p.ui->Starts->setValue(3);
    p.ui->UnmixK->setValue(2);
    p.ui->Iterations->setValue(30);
    for (QPushButton* b : {p.ui->RunPca, p.ui->RunClusters, p.ui->RunUnmix, p.ui->RunTarget})
        QVERIFY2(runPanel(p, b), qPrintable(b->objectName()));
    const auto ran = w->model.results().explore;
    QVERIFY(ran && ran->clusters && ran->unmix && ran->targets.size() == 1);
    QCOMPARE(ran->settings.kmeans.seed, uint64_t(5));

    const QString saved = dir.filePath("explored.h5");
    QVERIFY2(w->saveAnalysis(saved, error), qPrintable(error));
    LcfA again(nullptr);
    DataCtrls rows;
    connect(&again, &LcfA::newMapData, &rows, [&rows](TDDataWL* d) {
        auto* row = new DataCtrl(nullptr);
        row->setData(d);
        rows.addDc(row);
    });
    qputenv("TAVRIX_STACK_SERVER", TAVRIX_MAP); // opened as the window opens it, in the child
    QVERIFY2(again.openAnalysis(saved, error), qPrintable(error));
    const auto back = again.model.results().explore;
    QVERIFY(back && back->pca && back->clusters && back->unmix);
    QCOMPARE(back->pca->eigenvalues, ran->pca->eigenvalues);
    QCOMPARE(back->pca->scores.size(), ran->pca->scores.size());
    for (size_t k = 0; k < ran->pca->scores.size(); ++k)
        QVERIFY(sameMap(back->pca->scores[k], ran->pca->scores[k], 0));
    QCOMPARE(back->clusters->mut, ran->clusters->mut);
    QCOMPARE(back->unmix->spectra, ran->unmix->spectra);
    QCOMPARE(back->targets.size(), size_t(1));
    QCOMPARE(back->targets[0].test.residual, ran->targets[0].test.residual);
    // the panel and the rows as the runs left them
    ExplorePanel& q = *again.explorePanel;
    QCOMPARE(q.ui->Seed->value(), 5);
    QCOMPARE(q.ui->Centred->isChecked(), false);
    QCOMPARE(q.ui->ClusterTable->rowCount(), 2);
    QCOMPARE(q.ui->TargetTable->rowCount(), 1);
    for (const char* name :
         {"dom: PC1", "dom: PC2", "dom: clusters", "dom: unmix C2", "dom: unmix residual"})
        QVERIFY2(rowNamed(rows, name), name);
    QVERIFY(sameMap(rowValues(*rowNamed(rows, "dom: clusters")), ran->clusters->labels, 0));

    // tavrix-map runs the saved exploration again to the window's maps
    QProcess cli;
    cli.start(QStringLiteral(TAVRIX_MAP), {"--analysis", saved, "-o", dir.filePath("rerun")});
    QVERIFY(cli.waitForFinished(120000));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    StackRequest req;
    req.files = {dir.filePath("rerun/clusters.tif")};
    QFile one(dir.filePath("one-energy.txt"));
    QVERIFY(one.open(QIODevice::WriteOnly));
    one.write("1000\n");
    one.close();
    req.energyFile = one.fileName();
    EnergyStack labels;
    QStringList notices;
    QVERIFY2(loadEnergyStack(req, labels, error, notices), qPrintable(error));
    QVERIFY(sameMap(std::vector<float>(labels.image(0), labels.image(0) + labels.pixels()),
                    ran->clusters->labels, 0));
    req.files = {dir.filePath("rerun/unmix-residual.tif")};
    EnergyStack residual;
    QVERIFY2(loadEnergyStack(req, residual, error, notices), qPrintable(error));
    QVERIFY(sameMap(std::vector<float>(residual.image(0), residual.image(0) + residual.pixels()),
                    ran->unmix->residual, 0));
}

void TstExploreWindow::screenshots() {
    const QString shots = qEnvironmentVariable("TAVRIX_EXPLORE_SHOTS");
    if (shots.isEmpty()) QSKIP("TAVRIX_EXPLORE_SHOTS names no folder");
    auto shoot = [&shots](const QString& name, QWidget* w) {
        QTest::qWait(400); // the window manager places and paints
        QVERIFY(w->grab().save(QDir(shots).filePath(name)));
    };
    // a sample disc on a bare background: metal on the left, the higher oxide on the right, a
    // grain of the lower oxide; the thickness falls towards the rim
    const Fixture refs = makeFixture(2, 2, false);
    const int W = 120, H = 90;
    EnergyStack st;
    st.width = W;
    st.height = H;
    st.energies = refs.stack.energies;
    st.values.resize(st.pixels() * st.energies.size());
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 0.002);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double r = std::hypot(x - 60.0, y - 45.0) / 40.0;
            std::vector<double> a(3, 0.0);
            if (r < 1) {
                const double t = 1.2 * (1 - 0.3 * r * r);
                const bool grain = std::hypot(x - 74.0, y - 30.0) < 13;
                a[grain ? 1 : x < 55 + 8 * std::sin(y / 9.0) ? 0 : 2] = t;
            }
            const auto mu = mixture(refs.model, a, 0.6 + 0.002 * x, 0.05);
            for (int k = 0; k < st.count(); ++k)
                st.image(k)[size_t(y * W + x)] = float(mu[size_t(k)] + noise(rng));
        }
    auto w = window(st);
    w->resize(1000, 1150);
    w->show();
    w->energyView->resize(620, 560);
    w->energyView->move(1010, 0);
    int whiteLine = 0;
    while (st.energies[size_t(whiteLine)] < 8990)
        ++whiteLine;
    w->energyView->setIndex(whiteLine);
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->analysis->showPixel(40, 50);
    shoot("explore-1-stack-without-reference-pixel.png", w.get());
    const QRect region(68, 24, 12, 12);
    emit w->energyView->row()->imgDisp.newRegion(region);
    w->energyView->row()->imgDisp.setCurrentRegion(region);
    w->analysis->showRegion(region);
    shoot("explore-2-region-spectrum.png", w.get());
    shoot("explore-3-energy-slider.png", w->energyView);

    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == "Explore") b->setChecked(true);
    // the bare background's few noisy pixels with a chance jump stay out
    w->analysis->ui->MaskK->setText("10");
    emit w->analysis->ui->MaskK->editingFinished();
    ExplorePanel& p = *w->explorePanel;
    p.ui->PcaK->setValue(3);
    QVERIFY(runPanel(p, p.ui->RunPca));
    shoot("explore-4-pca-scree.png", w.get());
    p.ui->Tabs->setCurrentIndex(1);
    p.ui->ClusterN->setValue(3);
    QVERIFY(runPanel(p, p.ui->RunClusters));
    shoot("explore-5-clusters.png", w.get());
    DataCtrl* clusterRow = nullptr;
    for (DataCtrl* dc : mainList.dcs)
        if (dc->data(false)->dataId == "dom: clusters") clusterRow = dc;
    QVERIFY(clusterRow);
    mainList.imgBase.resize(560, 480);
    mainList.imgBase.move(1010, 580);
    mainList.showImgBase();
    mainList.imgBase.setCurrentWidget(&clusterRow->imgDisp);
    clusterRow->showImg(true);
    shoot("explore-6-cluster-map.png", &mainList.imgBase);

    // the two largest clusters become references, and the fit runs with them
    QString error;
    QVERIFY(p.useClusterAsReference(0, error));
    QVERIFY(p.useClusterAsReference(1, error));
    QSignalSpy fitted(w->analysis, &MapPanel::runFinished);
    w->analysis->ui->Run->click();
    QVERIFY(fitted.wait(120000));
    w->analysis->showPixel(40, 50);
    shoot("explore-7-two-clusters-fitted.png", w.get());
    DataCtrl* fraction = nullptr;
    for (DataCtrl* dc : mainList.dcs)
        if (dc->data(false)->dataId == "dom: LCF[cluster 1]") fraction = dc;
    QVERIFY(fraction);
    mainList.imgBase.setCurrentWidget(&fraction->imgDisp);
    fraction->showImg(true);
    shoot("explore-8-fraction-of-cluster-1.png", &mainList.imgBase);

    // the same window in Japanese, PCA and clusters done
    QTranslator japanese;
    QVERIFY(loadJapanese(japanese, QCoreApplication::applicationDirPath()));
    QCoreApplication::installTranslator(&japanese);
    {
        auto ja = window(st);
        ja->resize(1000, 1150);
        ja->show();
        ja->energyView->hide();
        QVERIFY(QTest::qWaitForWindowExposed(ja.get()));
        ja->analysis->ui->MaskK->setText("10");
        emit ja->analysis->ui->MaskK->editingFinished();
        ja->explorePanel->show();
        ExplorePanel& q = *ja->explorePanel;
        QVERIFY(runPanel(q, q.ui->RunPca));
        q.ui->Tabs->setCurrentIndex(1);
        QVERIFY(runPanel(q, q.ui->RunClusters));
        ja->analysis->showPixel(40, 50);
        shoot("explore-9-japanese.png", ja.get());
    }
    QCoreApplication::removeTranslator(&japanese);
}

QTEST_MAIN(TstExploreWindow)
#include "tst_explorewindow.moc"
