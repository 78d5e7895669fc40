// The analysis panel of the LCF window on a synthetic stack whose pixels are known mixes of two
// reference spectra: settings, runs into named rows, cancel and close, the live plot, exports.
#include "alignpanel/alignpanel.h"
#include "data/tddata.h"
#include "mappanel/mappanel.h"
#include "mappanel/spectrumplot.h"
#include "workspace/datactrl.h"
#include "workspace/datactrls.h"
#include "xafs/lcfa.h"
#include "xafs/lcfactrl.h"
#include "xafs/lcfreference.h"

#include "windowfixture.h"

#include "ui_datactrl.h"
#include "ui_lcfa.h"
#include "ui_lcfactrl.h"
#include "ui_lcfreference.h"
#include "ui_mappanel.h"

#include <QFile>
#include <QLineSeries>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace windowfixture;

// The tests share one folder and one main list, and rows made by earlier runs stay in that list. A
// test therefore notes the list's size first and looks only at rows from that index on, or at the
// difference.
class TstMapPanel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void referenceRowsAddAndRemove();
    void defaultsFromTheFirstReference();
    void typedEnergies();
    void settingsRefused_data();
    void settingsRefused();
    void runMakesNamedRows();
    void cancelMakesNoRows();
    void closeAndDeleteDuringRun();
    void destroyedDuringRun();
    void plotShowsThePixel();
    void pointerOverResultRowDrivesThePlot();
    void regionShowsItsMean();
    void regionFractionsAreTheCoresRegion();
    void exportSpectrumWritesHeaderColumnsAndRegions();
    void exportMapsWritesTiffAndOwnFiles();
    void savedAnalysisReopensTheWindow();

private:
    // Writes a spectrum computed by mu into the shared folder and returns what
    // LCFReference::newFile takes. The same name always means the same file there.
    QString writeReference(const QString& name, double (*mu)(double));
    // A window over a stack with both references loaded, settings fixed for exact fractions.
    std::unique_ptr<LcfA> window(int w = 8, int h = 6, int badColumn = -1);

    QTemporaryDir dir;
    DataCtrls mainList; // stands for the main window's list
};

void TstMapPanel::initTestCase() {
    QVERIFY(dir.isValid());
}

QString TstMapPanel::writeReference(const QString& name, double (*mu)(double)) {
    // The qualification is needed: inside the class the plain name finds this member, which hides
    // the fixture's function.
    return windowfixture::writeReference(QDir(dir.path()), name, mu);
}

std::unique_ptr<LcfA> TstMapPanel::window(int w, int h, int badColumn) {
    // Passing mainList along is what makes the maps of a run appear as rows the tests can count.
    return makeWindow(QDir(dir.path()), mainList, w, h, badColumn);
}

void TstMapPanel::referenceRowsAddAndRemove() {
    LcfA w(nullptr);
    // A new window already has one reference row, and w.reference points at it.
    QCOMPARE(w.references.size(), 1);
    QCOMPARE(w.references.first(), w.reference);
    QVERIFY(w.reference->ui->Remove->isHidden()); // the first row stays
    LCFReference* second = w.addReference();
    LCFReference* third = w.addReference();
    QCOMPARE(w.references.size(), 3);
    QVERIFY(!second->ui->Remove->isHidden());
    // QPointer turns null when its object is destroyed, so it can tell a real deletion from a row
    // that was merely taken out of the list.
    QPointer<LCFReference> gone = second;
    second->ui->Remove->click();
    // The row is deleted later through a posted event. No event loop runs here, so the event is
    // delivered by hand; without this line gone would still point at the row.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(gone.isNull());
    QCOMPARE(w.references, QList<LCFReference*>({w.reference, third}));
    // The first row's button is hidden, so the function is called directly. The count of 2 shows
    // that it refuses to remove that row.
    w.removeReference(w.reference);
    QCOMPARE(w.references.size(), 2);

    second = w.addReference();
    // The row takes its name from the file, "Cu2O", although the curve in it is refA's.
    second->newFile(writeReference("Cu2O", refA));
    QCOMPARE(second->name(), QString("Cu2O"));
}

void TstMapPanel::defaultsFromTheFirstReference() {
    LcfA w(nullptr);
    w.addStack(makeStack(4, 3));
    Ui_MapPanel* ui = w.analysis->ui;
    // the stack's mean spectrum gives ranges at once; the first reference replaces them
    QVERIFY(!ui->PreFrom->text().isEmpty());
    w.reference->newFile(writeReference("refA", refA));
    // a fresh window takes its ranges from the first reference's edge
    xanes::Settings s;
    QString error;
    QVERIFY2(w.analysis->readSettings(s, error), qPrintable(error));
    // The defaults must lie around the edge in order: the pre-edge range ends below E0, the
    // post-edge range starts above it, and the fit range spans it.
    QVERIFY(s.pre.to < s.e0 && s.post.from > s.e0);
    QVERIFY(s.fit.from < s.e0 && s.fit.to > s.e0);
    QVERIFY(std::abs(s.e0 - w.reference->spectrum.midx) < 10);
    // edited ranges stay when another reference arrives
    ui->PreTo->setText("8930");
    // The typed 8930 has to survive this call, whereas the first reference was free to replace the
    // ranges taken from the stack.
    w.addReference()->newFile(writeReference("refB", refB));
    QCOMPARE(ui->PreTo->text(), QString("8930"));
    // s was read before the field was edited, so it still holds the default that the button has to
    // bring back, written with six significant digits as the field does.
    ui->Defaults->click();
    QCOMPARE(ui->PreTo->text(), QString::number(s.pre.to, 'g', 6));
}

void TstMapPanel::typedEnergies() {
    // "LCF A." over loaded images: rows first, the energies typed afterwards
    const EnergyStack s = makeStack(6, 4);
    LcfA w(nullptr);
    // rows in falling energy, so the window has to sort them
    for (int j = 0; j < s.count(); ++j) {
        // Row 0 gets the last image, at the highest energy, and the last row gets image 0. The
        // names follow the rows, so "img0" holds the highest energy.
        const int k = s.count() - 1 - j;
        auto* d = new TDDataWL(s.width, s.height);
        d->dataId = QString("img%1").arg(j);
        for (size_t i = 0; i < s.pixels(); ++i)
            d->setVal(int(i), s.image(k)[i], true);
        auto* row = new DataCtrl(nullptr);
        row->setData(d);
        w.addData(row);
    }
    w.reference->newFile(writeReference("refA", refA));
    w.addReference()->newFile(writeReference("refB", refB));
    // every field still reads 9000: no stack yet, so no defaults, and the reason is shown
    QVERIFY(w.analysis->ui->PreFrom->text().isEmpty());
    // Asking for a pixel without a usable stack must not fail: the view is marked invalid and the
    // label gives the reason.
    w.analysis->showPixel(1, 1);
    QVERIFY(!w.analysis->shown().valid);
    QVERIFY2(w.analysis->ui->Where->text().contains("same energy"),
             qPrintable(w.analysis->ui->Where->text()));
    for (int j = 0; j < s.count(); ++j) {
        QLineEdit* e = w.ctrls[j]->ui->lineEdit;
        // The index mirrors the one used for the images, so each row gets the energy its image was
        // made for.
        e->setText(QString::number(s.energies[size_t(s.count() - 1 - j)]));
        // setText does not emit editingFinished, which normally comes from Return or from losing
        // the focus, so the test emits it.
        emit e->editingFinished();
    }
    // Once the last energy is typed they all differ, a stack exists, and the default ranges are
    // filled in without another request.
    QVERIFY(!w.analysis->ui->PreFrom->text().isEmpty());
    w.analysis->showPixel(1, 1);
    QVERIFY2(w.analysis->shown().fitted, qPrintable(w.analysis->ui->Where->text()));
    // The energies come back in rising order, although the rows were entered in falling order.
    QCOMPARE(w.analysis->shown().energies, s.energies);
    // Pixel (1, 1) in an image 6 wide has index 1 * 6 + 1 = 7. The first point must come from
    // image 0, at the lowest energy, which proves that images and energies were sorted together.
    // The float is only widened, so exact equality holds.
    QVERIFY(w.analysis->shown().mut.front() == double(s.image(0)[6 + 1]));
    // The stack is named after the row that was added first, even though its image is the last one
    // in energy.
    QCOMPARE(w.analysis->stackName(), QString("img0"));
}

void TstMapPanel::settingsRefused_data() {
    // field is the object name of a line edit in the panel, text is typed into it, and message is
    // a part of the expected refusal. An empty message means that some text has to be shown but
    // its wording is not checked.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("not a number") << "PreTo"
                                  << "89x0"
                                  << "not a number";
    QTest::newRow("empty field") << "FitTo"
                                 << ""
                                 << "fit end";
    QTest::newRow("one energy in the pre-edge") << "PreTo"
                                                << "8855"
                                                << "";
    QTest::newRow("no energy in the post-edge") << "PostFrom"
                                                << "9200"
                                                << "";
    QTest::newRow("fixed E0 not a number") << "E0"
                                           << "edge"
                                           << "not a number";
}

void TstMapPanel::settingsRefused() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    // A new window for each data row, so one bad value cannot affect the next case.
    auto w = window(4, 3);
    // The field is looked up by its object name; a renamed widget gives null and fails on the next
    // line.
    auto* edit = w->analysis->findChild<QLineEdit*>(field);
    QVERIFY(edit);
    edit->setText(text);
    emit edit->editingFinished();
    const int rows = mainList.dcs.size();
    w->analysis->ui->Run->click();
    // The refusal happens within the click itself: no run has started and no row has been added by
    // the time it returns.
    QVERIFY(!w->analysis->running());
    QCOMPARE(mainList.dcs.size(), rows);
    // The window is never shown, so isVisible would be false in either case. isHidden tells
    // whether the label itself was hidden explicitly.
    QVERIFY(!w->analysis->ui->Message->isHidden());
    QVERIFY(!w->analysis->ui->Message->text().isEmpty());
    if (!message.isEmpty())
        QVERIFY2(w->analysis->ui->Message->text().contains(message),
                 qPrintable(w->analysis->ui->Message->text()));
}

void TstMapPanel::runMakesNamedRows() {
    // Column 3 is the bad one: its pixels have no valid value at one energy, and the loop below
    // treats them apart from the others.
    const int W = 8, H = 6, bad = 3;
    auto w = window(W, H, bad);
    const int before = mainList.dcs.size();
    QVERIFY(runToEnd(*w));
    // names[i] belongs to mainList row before + i, and the lambda below relies on that offset.
    QStringList names;
    for (int i = before; i < mainList.dcs.size(); ++i)
        names << mainList.dcs[i]->data(false)->dataId;
    // The names are looked up and not compared as a list, so the order of the maps is left open.
    // This check also ensures that indexOf in the lambda does not return -1 for the two names
    // used.
    for (const char* n :
         {"syn: LCF[refA]", "syn: LCF[refB]", "syn: jump", "syn: E0", "syn: R", "syn: sum",
          "syn: white line", "syn: white-line energy", "syn: noise", "syn: rms", "syn: mask"})
        QVERIFY2(names.contains(n), qPrintable(names.join(" | ")));
    auto row = [&](const QString& n) {
        return mainList.dcs[before + names.indexOf(n)]->data(false);
    };
    const TDDataWL* fa = row("syn: LCF[refA]");
    const TDDataWL* fb = row("syn: LCF[refB]");
    QCOMPARE(fa->width, W);
    QCOMPARE(fa->height, H);
    QCOMPARE(fa->level, 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int i = y * W + x;
            if (x == bad) {
                // invalid at one energy: invalid in every map, and the mask says why
                for (int r = before; r < mainList.dcs.size(); ++r) {
                    // Every map of the run is checked, not just the fractions. In the mask the
                    // value itself carries the information, so there it is the value that is
                    // compared.
                    const TDDataWL* d = mainList.dcs[r]->data(false);
                    if (d->dataId == "syn: mask")
                        QCOMPARE(d->vals[i], 1.0);
                    else
                        QVERIFY(!d->valids[i]);
                }
                continue;
            }
            QVERIFY(fa->valids[i]);
            // The expected fraction depends on the column alone, and refB takes the rest up to 1.
            QVERIFY2(std::abs(fa->vals[i] - fractionA(x, W)) < 1e-3,
                     qPrintable(QString("(%1, %2): %3").arg(x).arg(y).arg(fa->vals[i])));
            QVERIFY(std::abs(fb->vals[i] - (1 - fractionA(x, W))) < 1e-3);
        }
    // a second run's rows are told apart by its number
    const int second = mainList.dcs.size();
    // The rows of the first run stay in the list, so the same names would be ambiguous; the second
    // run's rows carry " #2".
    QVERIFY(runToEnd(*w));
    QCOMPARE(mainList.dcs[second]->data(false)->dataId, QString("syn: LCF[refA] #2"));
}

void TstMapPanel::cancelMakesNoRows() {
    auto w = window(64, 64);
    const int before = mainList.dcs.size();
    // The spy is connected before the click, so the signal cannot be missed.
    QSignalSpy done(w->analysis, &MapPanel::runFinished);
    w->analysis->ui->Run->click();
    QVERIFY(w->analysis->running());
    QVERIFY(w->analysis->ui->Cancel->isEnabled());
    // Run and Cancel are clicked without going back to the event loop, so no queued result can be
    // handled between them.
    w->analysis->ui->Cancel->click();
    // Cancel only asks the worker to stop. The wait runs the event loop until the run reports its
    // end.
    QVERIFY(done.wait(120000));
    // The signal's first argument is false for a cancelled run and true for one that delivered its
    // maps, as closeAndDeleteDuringRun checks.
    QCOMPARE(done.first().first().toBool(), false);
    // Maps already computed in part are dropped, and Run is enabled again for the next attempt.
    QCOMPARE(mainList.dcs.size(), before);
    QVERIFY(w->analysis->ui->Run->isEnabled());
    QVERIFY(w->analysis->ui->Message->text().contains("Cancelled"));
}

void TstMapPanel::closeAndDeleteDuringRun() {
    auto w = window(32, 32);
    // The other tests leave the window unshown; here it is opened first so that closing it is a
    // real close.
    w->show();
    const int before = mainList.dcs.size();
    QSignalSpy done(w->analysis, &MapPanel::runFinished);
    w->analysis->ui->Run->click();
    QVERIFY(w->analysis->running());
    // the run works on its own snapshot: rows, references and the window may go meanwhile
    w->close();
    // Takes away an image row and, on the next line, the second reference while the worker is
    // still using their data. The window object has to survive its close, as it is used here and
    // below.
    QTest::mouseClick(w->dcs.dcs[0]->ui->Del, Qt::LeftButton);
    w->references[1]->ui->Remove->click();
    // Carries out the pending deletions now, so the run really goes on without these widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(done.wait(120000));
    // Unlike a cancel, closing lets the run finish: it reports success and its rows still reach
    // the main list under the name the reference had at the start.
    QVERIFY(done.first().first().toBool());
    QVERIFY(mainList.dcs.size() > before);
    QCOMPARE(mainList.dcs[before]->data(false)->dataId, QString("syn: LCF[refA]"));
}

void TstMapPanel::destroyedDuringRun() {
    auto w = window(64, 64);
    const int before = mainList.dcs.size();
    w->analysis->ui->Run->click();
    QVERIFY(w->analysis->running());
    w.reset(); // waits for the worker, which stops at its next row
    // Handles whatever the worker may still have queued, so a late result would show up as extra
    // rows in the next check.
    QCoreApplication::processEvents();
    QCOMPARE(mainList.dcs.size(), before);
}

void TstMapPanel::plotShowsThePixel() {
    const int W = 8;
    auto w = window(W, 6);
    const std::vector<double> energies = stackEnergies();
    w->analysis->showPixel(2, 1);
    // A reference to the panel's current view and not a copy, so it would follow a later
    // showPixel.
    const SpectrumView& v = w->analysis->shown();
    QVERIFY2(v.valid && v.fitted, qPrintable(v.why));
    QCOMPARE(v.area, QRect(2, 1, 1, 1));
    const SpectrumPlot* plot = w->analysis->ui->Plot;
    // The measured and normalised curves and both background lines have one point for each energy
    // of the stack.
    QCOMPARE(plot->mut->count(), int(energies.size()));
    QCOMPARE(plot->norm->count(), int(energies.size()));
    QCOMPARE(plot->pre->count(), int(energies.size()));
    QCOMPARE(plot->post->count(), int(energies.size()));
    QCOMPARE(plot->mut->at(0).x(), energies.front());
    QCOMPARE(plot->components.size(), 2);
    // the fit and the components cover the fit range only
    int inFit = 0;
    // Both ends of the fit range count as inside.
    for (double e : energies)
        if (e >= v.fitFrom && e <= v.fitTo) ++inFit;
    QCOMPARE(plot->fit->count(), inFit);
    QCOMPARE(plot->components[0]->count(), inFit);
    // E0 and the limits of the fit range are drawn as separate series, whose first point must lie
    // at the fitted values.
    QCOMPARE(plot->e0->at(0).x(), v.e0);
    QCOMPARE(plot->fitFrom->at(0).x(), v.fitFrom);
    QCOMPARE(plot->fitTo->at(0).x(), v.fitTo);
    // the fit is the sum of the components, and matches the normalised spectrum
    for (int i = 0; i < plot->fit->count(); ++i) {
        const double sum = plot->components[0]->at(i).y() + plot->components[1]->at(i).y();
        QVERIFY(std::abs(plot->fit->at(i).y() - sum) < 1e-9);
    }
    const double fa = fractionA(2, W);
    QVERIFY(std::abs(v.fractions[0] - fa) < 1e-3);
    // the reference rows show the pixel's fractions in % and their share of the edge jump
    QVERIFY(std::abs(w->references[0]->ui->R->text().toDouble() - 100 * fa) < 0.1);
    // The fields show one decimal, so rounding alone can be off by 0.05; the tolerance of 0.1
    // leaves room for that.
    QVERIFY(std::abs(w->references[1]->ui->R->text().toDouble() - 100 * (1 - fa)) < 0.1);
    QVERIFY(std::abs(w->references[0]->ui->T->text().toDouble() - fa * v.jump) < 1e-3);
}

void TstMapPanel::pointerOverResultRowDrivesThePlot() {
    auto w = window(8, 6);
    const int before = mainList.dcs.size();
    QVERIFY(runToEnd(*w));
    QVERIFY(mainList.dcs.size() > before);
    // The first row the run added. It sits in the main list, outside the window, and still has to
    // drive the window's plot.
    DataCtrl* result = mainList.dcs[before];
    emit result->pointAt(5, 4); // as a pointer move over its display does
    emit result->pointAt(6, 2); // coalesced: only the last one is computed
    // The moves are only noted when they arrive, and the spectrum is computed from the event loop.
    // Before this call the view would still be the old one.
    QCoreApplication::processEvents();
    QCOMPARE(w->analysis->shown().area, QRect(6, 2, 1, 1));
    // the window's images mark the pixel too
    QCOMPARE(w->dcs.dcs[0]->noticedX, 6);
    QCOMPARE(w->dcs.dcs[0]->noticedY, 2);
    // a row of the window's own list drives it too
    emit w->dcs.dcs[3]->pointAt(1, 1);
    QCoreApplication::processEvents();
    QCOMPARE(w->analysis->shown().area, QRect(1, 1, 1, 1));
    // Marking works in the other direction as well: pointing at an image of the window marks the
    // pixel on the result row.
    QCOMPARE(result->noticedX, 1);
    // a row of another list does not
    auto* other = new DataCtrl(nullptr);
    // The same map values in a row that did not come from the run. What links a row to the window
    // is its origin, not its contents or its place in the main list.
    other->setData(result->data(false)->copy());
    mainList.addDc(other);
    emit other->pointAt(0, 0);
    QCoreApplication::processEvents();
    // The view still shows the pixel from the previous step.
    QCOMPARE(w->analysis->shown().area, QRect(1, 1, 1, 1));
}

void TstMapPanel::regionShowsItsMean() {
    auto w = window(8, 6);
    DataCtrl* row = w->dcs.dcs[0];
    // QRect built from two corners includes both: x 2..5 and y 1..3 are 4 by 3, the 12 pixels
    // expected below.
    row->imgDisp.setCurrentRegion(QRect(QPoint(2, 1), QPoint(5, 3)));
    QCoreApplication::processEvents();
    const SpectrumView& v = w->analysis->shown();
    QVERIFY(v.region);
    QCOMPARE(v.area, QRect(QPoint(2, 1), QPoint(5, 3)));
    QCOMPARE(v.pixels, 12);
    // while the region stands, pointer moves leave it shown
    emit row->pointAt(0, 0);
    QCoreApplication::processEvents();
    QVERIFY(w->analysis->shown().region);
    // With the region gone, the view goes back to the pointer's last position, (0, 0), which was
    // remembered while the region was shown.
    emit row->imgDisp.regionCleared();
    QCoreApplication::processEvents();
    QVERIFY(!w->analysis->shown().region);
    QCOMPARE(w->analysis->shown().area, QRect(0, 0, 1, 1));
}

void TstMapPanel::regionFractionsAreTheCoresRegion() {
    // pixel (3, 2) is invalid at the first energy only, which lies before the energies used: the
    // region keeps it, as the core's region function does
    EnergyStack st = makeStack(8, 6);
    // Row 2, column 3 of an image 8 wide is index 19. The pixel lies inside the region used below.
    st.image(0)[2 * 8 + 3] = NAN;
    LcfA w(nullptr);
    w.addStack(st);
    w.reference->newFile(writeReference("refA", refA));
    w.addReference()->newFile(writeReference("refB", refB));
    Ui_MapPanel* ui = w.analysis->ui;
    ui->E0Mode->setCurrentIndex(0);
    ui->E0->setText("8981");
    // Moves the start of the pre-edge range past the first energy, so the missing value is not
    // among those the analysis uses.
    ui->PreFrom->setText("8870");
    ui->MaskK->setText("0");
    // The fields were set by code, which emits no editingFinished, so the panel has to be told
    // about the new values.
    w.analysis->inputsChanged();
    const QRect r(QPoint(2, 1), QPoint(5, 3));
    w.analysis->showRegion(r);
    const SpectrumView& v = w.analysis->shown();
    QVERIFY2(v.fitted, qPrintable(v.why));
    // Leaving out the pixel with the missing value would give 11.
    QCOMPARE(v.pixels, 12);

    xanes::Settings set;
    QString error;
    // The settings and references are taken from the panel itself, so both sides work on the same
    // input and a difference can only come from how the region is handled.
    QVERIFY(w.analysis->readSettings(set, error));
    std::vector<xanes::Reference> refs;
    for (const MapReference& m : w.analysis->references())
        refs.push_back(m.ref);
    xanes::XanesModel core;
    // prepare has to succeed before region is called, because it gives the model the energies,
    // settings and references.
    QVERIFY2(core.prepare(st.energies, set, refs, error), qPrintable(error));
    const xanes::PixelAnalysis a = core.region(st, r);
    QCOMPARE(a.pixels, 12);
    // Compared without a tolerance of its own: the panel is expected to give the core's numbers,
    // not just close ones.
    QCOMPARE(v.fractions, a.fractions);
    QCOMPARE(v.jump, a.jump);
    // and the reference rows show the same numbers
    QCOMPARE(w.references[0]->ui->R->text(), QString::number(a.fractions[0] * 100, 'f', 1));
}

void TstMapPanel::exportSpectrumWritesHeaderColumnsAndRegions() {
    auto w = window(8, 6);
    QString error;
    // Nothing has been shown yet, so there is no spectrum to write. The export returns false and
    // fills in error.
    QVERIFY(!w->analysis->exportSpectrum(dir.filePath("none.csv"), error));
    QVERIFY(!error.isEmpty());
    DataCtrl* row = w->dcs.dcs[0];
    // Both regions are inserted at index 0, so the one added second comes first in the file: x
    // 6..7 becomes region 1 and x 0..1 region 2. Each is 2 by 6, that is 12 pixels.
    row->imgDisp.addSavedRegion(0, QRect(QPoint(0, 0), QPoint(1, 5)));
    row->imgDisp.addSavedRegion(0, QRect(QPoint(6, 0), QPoint(7, 5)));
    row->imgDisp.setCurrentRegion(QRect(QPoint(2, 1), QPoint(5, 3)));
    // The current region is taken up from the event loop too; without this call there would still
    // be nothing to export.
    QCoreApplication::processEvents();
    const QString path = dir.filePath("region.csv");
    QVERIFY2(w->analysis->exportSpectrum(path, error), qPrintable(error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    QCOMPARE(lines[0], QString("# stack: syn"));
    QVERIFY(lines[1].startsWith("# region: x 2..5, y 1..3"));
    // Matches the start of a line only, so the numbers after a label such as "# fit: " are left
    // open.
    auto has = [&](const QString& s) {
        for (const QString& l : lines)
            if (l.startsWith(s)) return true;
        return false;
    };
    QVERIFY(has("# pre-edge: "));
    QVERIFY(has("# E0: fixed 8981 eV"));
    QVERIFY(has("# fit: "));
    QVERIFY(has("# reference: refA, dE 0 eV"));
    const int head = int(lines.indexOf("energy,mut,normalised,fit,refA,refB"));
    // The column line cannot be the first line, as the comment lines with stack, area and settings
    // stand above it.
    QVERIFY(head > 0);
    const std::vector<double> energies = stackEnergies();
    for (size_t i = 0; i < energies.size(); ++i) {
        // One line for each energy follows directly, in the stack's order. Only the measured and
        // normalised cells have to be filled, since the fit covers just a part of the energies.
        const QStringList cells = lines[head + 1 + int(i)].split(',');
        QCOMPARE(cells.size(), 6);
        QCOMPARE(cells[0].toDouble(), energies[i]);
        QVERIFY(!cells[1].isEmpty() && !cells[2].isEmpty());
    }
    // the saved regions with their mean fractions (no run yet: fitted to their mean spectrum)
    const int table = int(lines.indexOf("region,x0,y0,x1,y1,pixels,refA,refB,sum,R"));
    QVERIFY(table > head);
    QStringList r1 = lines[table + 1].split(','), r2 = lines[table + 2].split(',');
    // The first six cells are the region's number, its two corners with both ends included, and
    // its pixel count.
    QCOMPARE(r1.mid(0, 6), QStringList({"1", "6", "0", "7", "5", "12"}));
    QCOMPARE(r2.mid(0, 6), QStringList({"2", "0", "0", "1", "5", "12"}));
    // Cell 6 is the refA fraction. It is high in the right-hand columns and low in the left-hand
    // ones, which also confirms that the two regions were not swapped.
    QVERIFY(r1[6].toDouble() > 0.8);
    QVERIFY(r2[6].toDouble() < 0.2);
}

void TstMapPanel::exportMapsWritesTiffAndOwnFiles() {
    auto w = window(8, 6);
    QString error;
    // Before the first run there are no maps, so the export is refused.
    QVERIFY(!w->analysis->exportMaps(dir.filePath("maps0"), error));
    QVERIFY(runToEnd(*w));
    const QString out = dir.filePath("maps");
    QVERIFY2(w->analysis->exportMaps(out, error), qPrintable(error));
    // the command line's files, and each map in the own format beside its TIFF
    for (const char* base : {"refA", "refB", "sum", "rfactor", "jump", "e0", "whiteline",
                             "whiteline-energy", "noise", "rms"}) {
        QVERIFY2(QFile::exists(out + "/" + base + ".tif"), base);
        QVERIFY2(QFile::exists(out + "/" + base + ".tvx"), base);
    }
    QFile summary(out + "/summary.csv");
    QVERIFY(summary.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(summary.readAll());
    QVERIFY(text.contains("stack,syn\n"));
    QVERIFY(text.contains("e0,8981\n"));
    QVERIFY(text.contains("reference,refA,"));
    // Starts empty; load has to bring the size, the name and the values from the file.
    TDDataWL back(0, 0);
    QVERIFY(back.load(out + "/refA.tvx"));
    QCOMPARE(back.dataId, QString("syn: LCF[refA]"));
    QCOMPARE(back.width, 8);
    // Index 7 is the last pixel of the first row, where the mix is pure refA.
    QVERIFY(std::abs(back.vals[7] - 1.0) < 1e-3);
}

void TstMapPanel::savedAnalysisReopensTheWindow() {
    auto w = window(8, 6);
    QString none;
    // One shift for each energy, all zero but two: one has an x shift, the other a y shift and the
    // edited mark. Entry 4 is read back below, so a lost sign, value or mark would be noticed.
    std::vector<align::Shift> shifts(size_t(w->stack(none)->count()));
    shifts[3].dx = 0.25;
    shifts[4].dy = -1.5;
    shifts[4].edited = true;
    w->alignPanel->setShifts(shifts, stackEnergies());
    w->analysis->ui->MaskK->setText("0.5");
    // The run comes after the shifts and the mask setting, so the saved maps belong to the saved
    // inputs.
    QVERIFY(runToEnd(*w));
    const QString path = dir.filePath("window.h5");
    QString error;
    QVERIFY2(w->saveAnalysis(path, error), qPrintable(error));

    // Taken after the first window's run, so the difference counts only the rows that the reopened
    // window adds.
    const int before = mainList.dcs.size();
    LcfA again(nullptr);
    // read here: the child reader has its own tests (tst_analysiscli)
    again.analysisOpener = &analysis::openAnalysis;
    // A window built directly is not connected to a list, so the test does here what is needed to
    // turn each map it emits into a row.
    connect(&again, &LcfA::newMapData, &mainList, [this](TDDataWL* d) {
        auto* row = new DataCtrl(nullptr);
        row->setData(d);
        mainList.addDc(row);
    });
    QVERIFY2(again.openAnalysis(path, error), qPrintable(error));
    // rows, energies and the stack's values
    QString why;
    // Both windows build their stack afresh from their rows, so the comparison covers the reopened
    // rows and energies and not just stored numbers.
    const auto a = w->stack(why), b = again.stack(why);
    QVERIFY2(b, qPrintable(why));
    QCOMPARE(again.dcs.dcs.size(), w->dcs.dcs.size());
    QCOMPARE(b->energies, a->energies);
    QVERIFY(b->values == a->values);
    QCOMPARE(again.stackName(), w->stackName());
    // references, settings, shifts
    QCOMPARE(again.references.size(), 2);
    QCOMPARE(again.references[1]->name(), QString("refB"));
    // Pointers to members let one loop compare the same field in both panels by its text, as the
    // user would see it.
    for (QLineEdit* Ui_MapPanel::*f :
         {&Ui_MapPanel::PreFrom, &Ui_MapPanel::PostTo, &Ui_MapPanel::FitFrom, &Ui_MapPanel::E0,
          &Ui_MapPanel::MaskK})
        QCOMPARE((again.analysis->ui->*f)->text(), (w->analysis->ui->*f)->text());
    QCOMPARE(again.analysis->ui->FitMode->currentIndex(), w->analysis->ui->FitMode->currentIndex());
    QCOMPARE(again.alignPanel->shifts().size(), shifts.size());
    QCOMPARE(again.alignPanel->shifts()[4].dy, -1.5);
    QVERIFY(again.alignPanel->shifts()[4].edited);
    // the maps, bit for bit, as rows of the main list again
    QCOMPARE(again.analysis->lastMapNames(), w->analysis->lastMapNames());
    QVERIFY(again.analysis->lastMaps().fractions == w->analysis->lastMaps().fractions);
    QVERIFY(again.analysis->lastMaps().rFactor == w->analysis->lastMaps().rFactor);
    // Opening the file emits one row for each saved map, without a new run.
    QCOMPARE(mainList.dcs.size() - before, int(w->analysis->lastMapNames().size()));
    // the plot works on the reopened window
    again.analysis->showPixel(2, 1);
    QVERIFY2(again.analysis->shown().fitted, qPrintable(again.analysis->shown().why));

    // a file that is not an analysis leaves the window as it was
    QFile junk(dir.filePath("junk.h5"));
    // The file exists and can be read but holds plain text, so the refusal must come from its
    // contents and not from a missing file.
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not an analysis");
    junk.close();
    QVERIFY(!again.openAnalysis(junk.fileName(), error));
    QVERIFY(!error.isEmpty());
    // The image rows loaded from the good file must still be there after the refusal.
    QCOMPARE(again.dcs.dcs.size(), w->dcs.dcs.size());
}

QTEST_MAIN(TstMapPanel)
#include "tst_mappanel.moc"
