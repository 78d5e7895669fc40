// The LCF window's jobs and its model: a job of every kind that throws (out of memory or any
// other exception) reaches the notices with its reason and the window goes on working; the
// window's edits reach its model as they are made and its runs take what the model holds (the
// same maps as the command line the model gives); Fit Shifts finds a shifted reference's dE,
// shows it and fits with it.
#include "alignpanel/alignpanel.h"
#include "analysis/backgroundjob.h"
#include "app/notices.h"
#include "stackfixture.h"
#include "stackpanel/stackdialog.h"
#include "tests/undersanitizer.h"
#include "xafs/lcfactrl.h"

#include "ui_alignpanel.h"
#include "ui_lcfa.h"
#include "ui_lcfactrl.h"
#include "ui_lcfreference.h"
#include "ui_mappanel.h"
#include "ui_stackdialog.h"

#include "windowfixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>

using namespace windowfixture;

namespace {

// The next job, or the next stack reader, throws this once: 1 std::bad_alloc, 2 any other
// exception.
std::atomic<int> armedJob{0}, armedReader{0};
std::atomic<bool> holdJob{false};

void throwIfArmed(std::atomic<int>& armed) {
    switch (armed.exchange(0)) {
    case 1:
        throw std::bad_alloc();
    case 2:
        throw std::runtime_error("the disk went away");
    default:
        break;
    }
}

double refBShifted(double E) {
    return refB(E - 1.5); // the same spectrum measured 1.5 eV too high
}

} // namespace

class TstWindowJobs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void failedJobsReachTheNotices_data();
    void failedJobsReachTheNotices();
    void cancelledSaveAndOpenLeaveNothing();
    void modelFollowsTheWindowsEdits();
    void runsTakeWhatTheModelHolds();
    void fitShiftsFindsAShiftedReference();
    void referenceNotesReachTheNotices();

private:
    QTemporaryDir dir;
    DataCtrls mainList;
};

void TstWindowJobs::initTestCase() {
    QVERIFY(dir.isValid());
    BackgroundJob::setFaultForTests([](const QString&, par::Control& control) {
        // a job held until it is cancelled stands for a long one
        if (holdJob.exchange(false))
            while (!control.cancelled())
                std::this_thread::yield();
        throwIfArmed(armedJob);
    });
}

void TstWindowJobs::cleanupTestCase() {
    BackgroundJob::setFaultForTests(nullptr);
}

void TstWindowJobs::failedJobsReachTheNotices_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("notice"); // %1: the analysis file
    const QString memory = "out of memory", other = "the disk went away";
    QTest::newRow("load, memory") << "load" << 1
                                  << "Loading syn failed: Not enough memory for the stack; try "
                                     "binning";
    QTest::newRow("load, other") << "load" << 2 << "Loading syn failed: " + other;
    QTest::newRow("align, memory") << "align" << 1 << "Alignment failed: " + memory;
    QTest::newRow("align, other") << "align" << 2 << "Alignment failed: " + other;
    QTest::newRow("apply, memory") << "apply" << 1 << "Applying the shifts failed: " + memory;
    QTest::newRow("fit, memory") << "fit" << 1 << "The fit of syn failed: " + memory;
    QTest::newRow("fit, other") << "fit" << 2 << "The fit of syn failed: " + other;
    QTest::newRow("fit shifts, memory") << "fit shifts" << 1 << "The fit of syn failed: " + memory;
    QTest::newRow("save, memory") << "save" << 1 << "Saving the analysis to %1 failed: " + memory;
    QTest::newRow("save, other") << "save" << 2 << "Saving the analysis to %1 failed: " + other;
    QTest::newRow("open, memory") << "open" << 1 << "Opening the analysis %1 failed: " + memory;
    QTest::newRow("open, other") << "open" << 2 << "Opening the analysis %1 failed: " + other;
}

void TstWindowJobs::failedJobsReachTheNotices() {
    QFETCH(QString, kind);
    QFETCH(int, fault);
    QFETCH(QString, notice);
    const QString path = dir.filePath(QStringLiteral("jobs-%1.h5").arg(QTest::currentDataTag()));
    if (notice.contains("%1")) notice = notice.arg(path);
    // images large enough to be aligned
    auto w = makeWindow(QDir(dir.path()), mainList, 32, 32);
    LcfA other(nullptr);
    collectMaps(other, mainList);
    other.analysisOpener = &analysis::openAnalysis; // read here: this test runs threads alone
    StackDialog dialog;
    dialog.setLoader(
        [](const StackRequest&, EnergyStack& out, QString&, QStringList&, par::Control*) {
            throwIfArmed(armedReader);
            out = makeStack(4, 3);
            return true;
        });
    dialog.ui->Files->setText("/d/syn.tif");
    w->alignPanel->confirm = [](const QString&) { return true; };
    if (kind == "open") {
        QString error;
        QVERIFY2(w->saveAnalysis(path, error), qPrintable(error));
    }

    // runs the job of this kind and waits for its end; true when it did its work
    const auto runJob = [&]() -> bool {
        if (kind == "load") {
            QSignalSpy loaded(&dialog, &StackDialog::stackLoaded),
                failed(&dialog, &StackDialog::loadFailed);
            dialog.startLoading();
            return QTest::qWaitFor([&] { return !loaded.isEmpty() || !failed.isEmpty(); }, 60000) &&
                   !loaded.isEmpty() && dialog.takeStack().count() == int(stackEnergies().size());
        }
        if (kind == "align" || kind == "apply") {
            QSignalSpy ended(w->alignPanel, &AlignPanel::jobEnded);
            if (kind == "align") {
                w->alignPanel->startAlign();
            } else {
                std::vector<align::Shift> shifts(stackEnergies().size());
                shifts[2].dx = 0.5;
                w->alignPanel->setShifts(shifts, stackEnergies());
                w->alignPanel->applyShifts();
            }
            if (!ended.wait(60000)) return false;
            return kind == "align" ? w->alignPanel->shifts().size() == stackEnergies().size()
                                   : w->model.alignment().applied;
        }
        if (kind == "fit" || kind == "fit shifts") {
            QSignalSpy done(w->analysis, &MapPanel::runFinished);
            if (kind == "fit")
                w->analysis->run();
            else
                w->analysis->fitShifts();
            return done.wait(120000) && done.first().first().toBool();
        }
        if (kind == "save") {
            QSignalSpy saved(w.get(), &LcfA::analysisSaved);
            w->startSaveAnalysis(path);
            return saved.wait(60000) && saved.first().at(1).toBool() && QFile::exists(path);
        }
        QSignalSpy opened(&other, &LcfA::analysisOpened);
        other.startOpenAnalysis(path);
        return opened.wait(60000) && opened.first().at(1).toBool() &&
               other.dcs.dcs.size() == int(stackEnergies().size());
    };

    Notices::instance().clear();
    std::atomic<int>& armed = kind == "load" ? armedReader : armedJob;
    armed = fault;
    QVERIFY(!runJob());
    QCOMPARE(armed.load(), 0); // the fault was met
    bool found = false;
    for (const Notice& n : Notices::instance().all())
        found = found || (n.text == notice && n.level == Notices::Error);
    QVERIFY2(found,
             qPrintable(Notices::instance().all().isEmpty() ? QString("no notice")
                                                            : Notices::instance().last().text));
    // nothing half done stays behind, and the same job works next time
    if (kind == "save") QVERIFY(!QFile::exists(path));
    if (kind == "open") QCOMPARE(other.dcs.dcs.size(), 0);
    QVERIFY(runJob());
}

// Cancel beside the buttons: a save writes no file, an open leaves the window as it was; both
// say so, and the buttons work again.
void TstWindowJobs::cancelledSaveAndOpenLeaveNothing() {
    auto w = makeWindow(QDir(dir.path()), mainList);
    const QString path = dir.filePath("cancelled.h5");
    QPushButton* cancel = nullptr;
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == "Cancel" && b->parent() == w->ui->frame) cancel = b;
    QVERIFY(cancel);
    Notices::instance().clear();
    QSignalSpy saved(w.get(), &LcfA::analysisSaved);
    holdJob = true;
    w->startSaveAnalysis(path);
    QVERIFY(w->fileJobRunning());
    QVERIFY(!w->ui->SaveAnalysis->isEnabled() && cancel->isVisibleTo(w.get()));
    cancel->click();
    QVERIFY(saved.wait(30000));
    QVERIFY(!saved.first().at(1).toBool());
    QVERIFY(!QFile::exists(path));
    QCOMPARE(QDir(dir.path()).entryList({"*.part"}, QDir::Hidden | QDir::Files), QStringList());
    QCOMPARE(Notices::instance().last().text, "Cancelled: Saving the analysis to " + path);
    QVERIFY(w->ui->SaveAnalysis->isEnabled() && !cancel->isVisibleTo(w.get()));

    QString error;
    QVERIFY2(w->saveAnalysis(path, error), qPrintable(error));
    LcfA other(nullptr);
    collectMaps(other, mainList);
    other.analysisOpener = &analysis::openAnalysis;
    QSignalSpy opened(&other, &LcfA::analysisOpened);
    holdJob = true;
    other.startOpenAnalysis(path);
    for (QPushButton* b : other.findChildren<QPushButton*>())
        if (b->text() == "Cancel" && b->parent() == other.ui->frame) b->click();
    QVERIFY(opened.wait(30000));
    QVERIFY(!opened.first().at(1).toBool());
    QCOMPARE(other.dcs.dcs.size(), 0);
    QCOMPARE(Notices::instance().last().text, "Cancelled: Opening the analysis " + path);
}

void TstWindowJobs::modelFollowsTheWindowsEdits() {
    auto w = makeWindow(QDir(dir.path()), mainList, 20, 18); // large enough to register
    const analysis::AnalysisModel& m = w->model;
    QVERIFY(m.stack());
    QCOMPARE(m.stack()->energies, stackEnergies());
    QCOMPARE(m.references().size(), size_t(2));
    QCOMPARE(m.references()[1].spectrum.name, QString("refB"));

    // a settings field, a reference's dE and line model, a shift typed in, an energy
    Ui_MapPanel* ui = w->analysis->ui;
    ui->MaskK->setText("2.5");
    emit ui->MaskK->editingFinished();
    QCOMPARE(m.settings().maskK, 2.5);
    QCOMPARE(m.settings().e0, 8981.0); // every field as it reads now
    LCFReference* b = w->references[1];
    b->ui->DeltaE->setText("0.75");
    emit b->ui->DeltaE->editingFinished();
    QCOMPARE(m.references()[1].spectrum.dE, 0.75);
    b->ui->IsVictreen->setChecked(true);
    QVERIFY(m.references()[1].victoreen);
    b->ui->IsVictreen->setChecked(false);
    std::vector<align::Shift> shifts(stackEnergies().size());
    shifts[3].dx = 0.25;
    w->alignPanel->setShifts(shifts, stackEnergies());
    QCOMPARE(m.alignment().shifts.size(), shifts.size());
    QCOMPARE(m.alignment().shifts[3].dx, 0.25);
    QVERIFY(!m.alignment().applied);
    // a registration's reference image and region, which the command line names
    QSignalSpy aligned(w->alignPanel, &AlignPanel::jobEnded);
    w->alignPanel->startAlign();
    QVERIFY(aligned.wait(60000));
    QVERIFY2(w->alignPanel->registration().reference >= 0, qPrintable(w->alignPanel->message()));
    QCOMPARE(m.alignment().settings.reference, w->alignPanel->registration().reference);
    QVERIFY(!m.alignment().settings.region.isEmpty());
    QVERIFY(analysis::equivalentCommandLine(m).contains(
        QString("--align-ref %1").arg(m.alignment().settings.reference)));
    w->alignPanel->setShifts(shifts, stackEnergies());
    w->ctrls.last()->ui->lineEdit->setText("9200");
    QCOMPARE(m.stack()->energies.back(), 9200.0);
    w->ctrls.last()->ui->lineEdit->setText(QString::number(stackEnergies().back()));
    // a field set by code, without an edit signal, still counts for the next run
    ui->MaxRFactor->setText("0.5");

    // a run's maps are the model's results, of its settings and references
    QVERIFY(runToEnd(*w));
    QCOMPARE(m.settings().maxRFactor, 0.5);
    QCOMPARE(w->analysis->lastModel()->settings().maxRFactor, 0.5);
    QVERIFY(m.results().fit);
    QCOMPARE(m.results().fit, w->analysis->lastFit()); // the panel's maps, not a copy
    QVERIFY(analysis::fitIsCurrent(*m.results().fit, m.settings(), m.references()));
    // a reference taken out
    w->removeReference(b);
    QCOMPARE(m.references().size(), size_t(1));
}

// References and settings given to the model alone: the fields show the settings, and the
// window's run fits with them to the same maps, bit for bit, as tavrix-map with the command line
// the model gives.
void TstWindowJobs::runsTakeWhatTheModelHolds() {
    const int W = 7, H = 5;
    const QDir d(dir.filePath("model-alone"));
    QVERIFY(QDir().mkpath(d.path()));
    const EnergyStack mut = makeStack(W, H, 2);
    std::vector<TiffPage> pages;
    QByteArray energies;
    for (int k = 0; k < mut.count(); ++k) {
        std::vector<double> v(mut.pixels());
        for (size_t i = 0; i < v.size(); ++i) {
            const float m = mut.image(k)[i];
            v[i] = std::isfinite(m) ? std::round(60000 * std::exp(-double(m))) : 0;
        }
        pages.push_back(u16Page(W, H, v));
        energies += QByteArray::number(mut.energies[size_t(k)], 'f', 1) + '\n';
    }
    StackRequest req;
    req.files = {d.filePath("stack.tif")};
    req.energyFile = d.filePath("energies.txt");
    req.i0 = 60000;
    QVERIFY(writeTiffPages(req.files[0], pages));
    writeText(req.energyFile, energies);
    std::shared_ptr<const EnergyStack> loaded;
    QString error;
    QStringList notices;
    QVERIFY2(analysis::computeLoad(req, loaded, error, notices), qPrintable(error));

    LcfA w(nullptr);
    collectMaps(w, mainList);
    w.addStack(loaded, req);
    analysis::AnalysisModel& m = w.model;
    QVERIFY(analysis::addReference(m, "refA", writeReference(d, "refA", refA), false, error));
    QVERIFY(analysis::addReference(m, "refB", writeReference(d, "refB", refB), false, error));
    std::vector<analysis::ReferenceEntry> refs = m.references();
    refs[1].spectrum.dE = 0.25;
    m.setReferences(refs);
    QVERIFY(analysis::runDefaultSettings(m, error));
    xanes::Settings s = m.settings();
    s.e0PerPixel = true;
    s.e0Rule = xanes::E0Rule::Derivative;
    s.mode = xanes::FitMode::NonNeg;
    s.maskK = 0; // the command line's default is another
    s.maxRFactor = 0.05;
    s.fit.to -= 1.0 / 3.0; // no short decimal: the fields round it, the model keeps it
    m.setSettings(s);
    // the rows show the references, and an edit of a row keeps what the model gave
    QCOMPARE(w.references.size(), 2);
    QCOMPARE(w.references[1]->name(), QString("refB"));
    QCOMPARE(w.references[1]->ui->DeltaE->text().toDouble(), 0.25);
    w.references[0]->ui->IsVictreen->setChecked(true);
    w.references[0]->ui->IsVictreen->setChecked(false);
    QCOMPARE(m.references().size(), size_t(2));
    QCOMPARE(m.references()[1].spectrum.dE, 0.25);
    Ui_MapPanel* ui = w.analysis->ui;
    QCOMPARE(ui->E0Mode->currentIndex(), 2);
    QCOMPARE(ui->FitMode->currentIndex(), 0);
    QCOMPARE(ui->MaskK->text(), QString("0"));
    QCOMPARE(ui->MaxRFactor->text(), QString("0.05"));

    QVERIFY(runToEnd(w));
    const std::shared_ptr<const analysis::FitResult> fit = w.analysis->lastFit();
    QCOMPARE(fit->model->settings().fit.to, s.fit.to);
    QCOMPARE(fit->model->settings().e0Rule, xanes::E0Rule::Derivative);
    QCOMPARE(fit->model->referenceShift(1), 0.25);
    QVERIFY(std::any_of(fit->maps.fractions[1].begin(), fit->maps.fractions[1].end(),
                        [](float v) { return std::isfinite(v); }));
    QCOMPARE(m.settings().fit.to, s.fit.to); // the run left the model's settings as they were
    const QString windowMaps = d.filePath("window");
    QVERIFY2(w.analysis->exportMaps(windowMaps, error), qPrintable(error));

    // the command line's maps: the other builds compare them
    if (kUnderThreadSanitizer) return;
    // (words without a shell's quotes: splitCommand knows double quotes only)
    const QString outDir = d.filePath("cli");
    QString line = analysis::equivalentCommandLine(m);
    line.replace("OUTDIR", outDir);
    QStringList args = QProcess::splitCommand(line);
    QCOMPARE(args.takeFirst(), QString("tavrix-map"));
    QProcess map;
    map.setProcessChannelMode(QProcess::MergedChannels);
    map.start(TAVRIX_MAP, args);
    QVERIFY(map.waitForFinished(120000));
    QVERIFY2(map.exitCode() == 0, qPrintable(line + '\n' + map.readAll()));
    const QStringList tiffs = QDir(outDir).entryList({"*.tif"}, QDir::Files, QDir::Name);
    QCOMPARE(QDir(windowMaps).entryList({"*.tif"}, QDir::Files, QDir::Name), tiffs);
    QVERIFY(tiffs.contains("refB.tif"));
    for (const QString& t : tiffs) {
        QFile a(QDir(outDir).filePath(t)), b(QDir(windowMaps).filePath(t));
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QVERIFY2(a.readAll() == b.readAll(), qPrintable(t + ": " + line));
    }
}

void TstWindowJobs::fitShiftsFindsAShiftedReference() {
    const int width = 8;
    auto w = makeWindow(QDir(dir.path()), mainList, width, 6, -1, refBShifted);
    QSignalSpy done(w->analysis, &MapPanel::runFinished);
    w->analysis->ui->FitShifts->click();
    QVERIFY(w->analysis->running());
    QVERIFY(done.wait(120000));
    QVERIFY(done.first().first().toBool());
    // the shift in the reference row, in the model and in the maps' model
    const double dA = w->references[0]->ui->DeltaE->text().toDouble();
    const double dB = w->references[1]->ui->DeltaE->text().toDouble();
    QVERIFY2(std::abs(dA) < 0.1 && std::abs(dB - 1.5) < 0.1,
             qPrintable(QString("%1 %2").arg(dA).arg(dB)));
    QCOMPARE(w->model.references()[1].spectrum.dE, dB);
    QCOMPARE(w->analysis->lastModel()->referenceShift(1), dB);
    // fitted with it: the fractions are the true ones again
    const xanes::XanesMaps& maps = w->analysis->lastMaps();
    double worst = 0;
    for (int y = 0; y < maps.rows(); ++y)
        for (int x = 0; x < width; ++x)
            worst = std::max(
                worst, std::abs(maps.fractions[0][size_t(y * width + x)] - fractionA(x, width)));
    QVERIFY2(worst < 0.02, qPrintable(QString::number(worst)));
}

// A reference in keV is converted with a note, one much coarser than the stack across the edge
// is used with a warning; both reach the notices from the window's reference rows.
void TstWindowJobs::referenceNotesReachTheNotices() {
    auto w = makeWindow(QDir(dir.path()), mainList);
    const auto write = [this](const QString& name, double step, double scale) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly)) return QString();
        for (double E = 8700; E <= 9300; E += step)
            f.write(
                QString("%1 %2\n").arg(E * scale, 0, 'g', 10).arg(refB(E), 0, 'g', 10).toLatin1());
        return f.fileName();
    };
    Notices::instance().clear();
    const QString kev = write("refB-keV.dat", 0.5, 1e-3);
    w->references[1]->newFile(kev);
    QCOMPARE(Notices::instance().last().text,
             QString("The energies of the reference %1 are in keV, converted to eV.").arg(kev));
    QCOMPARE(w->model.references()[1].spectrum.energies.front(), 8700.0);

    w->references[1]->newFile(write("refB-coarse.dat", 10, 1));
    w->analysis->showPixel(2, 1); // the model is prepared for the plot
    QVERIFY2(Notices::instance().last().text.startsWith(
                 "The reference refB-coarse has a point every 10 eV across the edge"),
             qPrintable(Notices::instance().last().text));
    QCOMPARE(Notices::instance().last().level, Notices::Warning);
}

QTEST_MAIN(TstWindowJobs)
#include "tst_windowjobs.moc"
