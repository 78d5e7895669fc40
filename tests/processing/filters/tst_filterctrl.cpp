// The filter panel on a real data list: inputs, work region, settings and result names.
#include "filtertestutil.h"

#include "data/overlay.h"
#include "processing/filterctrl.h"
#include "workspace/datactrl.h"
#include "workspace/datactrls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

// Drives the filter panel as a user would: rows are added to a real data list, their S1 and A
// selectors are set, widgets are found by object name and buttons are clicked. Results and
// progress lines come back through the panel's signals and are gathered in results and lines. A
// fresh list and panel are made for every test and table row. Runs with PMExec2 can be checked
// right after the click, while PMExec5 delivers later and has to be waited for.
class TstFilterCtrl : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void defaults();
    void resultNames_data();
    void resultNames();
    void noS1DoesNothing();
    void firstSavedRegionIsTheWorkRegion();
    void wholeImageWithoutSavedRegion();
    void unreadableHalfWidthReadsZero();
    void matchingExec5ThroughThePanel();
    void matchingSettingsFromThePanel_data();
    void matchingSettingsFromThePanel();
    void comparePeaksTakesSetA();

private:
    DataCtrl* addRow(TDDataWL* d);
    // The lookup goes by object name and widget type, and findChild returns null when nothing
    // matches. Renaming a widget in the panel therefore crashes a test here instead of failing a
    // comparison.
    template <class T> T* w(const char* name) { return panel->findChild<T*>(name); }
    void click(const char* button) { w<QPushButton>(button)->click(); }

    DataCtrls* list = nullptr;
    FilterCtrl* panel = nullptr;
    QList<TDDataWL*> results;
    QList<int> lines;
};

// Qt Test calls this before every test function and every table row, so no setting or selection
// carries over.
void TstFilterCtrl::init() {
    list = new DataCtrls(nullptr);
    panel = new FilterCtrl(nullptr);
    panel->setDcs(list);
    connect(panel, &FilterCtrl::newFilteredData, this, [this](TDDataWL* d) { results.append(d); });
    connect(panel, &FilterCtrl::filteringLine, this, [this](int y) { lines.append(y); });
}

// The emitted results belong to the test and are deleted here. The panel goes before the list,
// since it was given that list in init.
void TstFilterCtrl::cleanup() {
    qDeleteAll(results);
    results.clear();
    lines.clear();
    delete panel;
    delete list;
}

// Returns the row so that the caller can set its selectors; a new row is not assumed to be
// selected as S1 or in set A.
DataCtrl* TstFilterCtrl::addRow(TDDataWL* d) {
    auto* dc = new DataCtrl(nullptr);
    dc->setData(d);
    list->addDc(dc);
    return dc;
}

void TstFilterCtrl::defaults() {
    QCOMPARE(panel->windowTitle(), QStringLiteral("Filter"));
    QVERIFY(w<QRadioButton>("MatchingCosTh")->isChecked());
    QVERIFY(w<QRadioButton>("PMExec5")->isChecked());
    QCOMPARE(w<QSpinBox>("PMThreads")->value(), 32);
    QCOMPARE(w<QSpinBox>("PMThreads")->minimum(), 1);
    QCOMPARE(w<QSpinBox>("PMThreads")->maximum(), 99);
    QCOMPARE(w<QLineEdit>("FindPeaksExclusionR")->text(), QStringLiteral("100"));
    QCOMPARE(w<QLineEdit>("FindPeaksNum")->text(), QStringLiteral("10"));
    QVERIFY(w<QRadioButton>("FindPeaksMax")->isChecked());
    QVERIFY(!w<QCheckBox>("FindPeaksShowOnImg")->isChecked());
    QVERIFY(w<QRadioButton>("ComparePeaksMax")->isChecked());
    // The four radios of the matching row form two independent pairs.
    w<QRadioButton>("PMExec2")->click();
    QVERIFY(w<QRadioButton>("MatchingCosTh")->isChecked());
    w<QRadioButton>("MatchingACosTh")->click();
    QVERIFY(w<QRadioButton>("PMExec2")->isChecked());
    QVERIFY(!w<QRadioButton>("MatchingCosTh")->isChecked());
}

// The source is at level 2. A filtered image is expected one level deeper, at 3, while peaks drawn
// on the image give level 0. Names start with the source id, except for compare peaks, which works
// on a set of images.
void TstFilterCtrl::resultNames_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("toggle"); // a radio to click first, or empty
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("level");
    QTest::newRow("adaptive threshold") << "AdaptiveThresholdExecB"
                                        << ""
                                        << "img: AT(12,12)" << 3;
    QTest::newRow("moving average") << "MovingAvrExecB"
                                    << ""
                                    << "img: MA(12,12)" << 3;
    // PMExec2 is clicked first because the test looks at the results directly after the click,
    // without waiting for events.
    QTest::newRow("matching") << "MatchingExecB"
                              << "PMExec2"
                              << "img: PM" << 3;
    QTest::newRow("find peaks max") << "FindPeaksExecB"
                                    << ""
                                    << "img: PKs(+)" << 3;
    QTest::newRow("find peaks min") << "FindPeaksExecB"
                                    << "FindPeaksMin"
                                    << "img: PKs(-)" << 3;
    QTest::newRow("find peaks on image") << "FindPeaksExecB"
                                         << "FindPeaksShowOnImg"
                                         << "img: PKs(+)" << 0;
    QTest::newRow("compare peaks") << "ComparePeaksExecB"
                                   << ""
                                   << "CPKs(+)" << 3;
    QTest::newRow("compare peaks min") << "ComparePeaksExecB"
                                       << "ComparePeaksMin"
                                       << "CPKs(-)" << 3;
}

void TstFilterCtrl::resultNames() {
    QFETCH(QString, button);
    QFETCH(QString, toggle);
    QFETCH(QString, name);
    QFETCH(int, level);
    TDDataWL* d = gridOf({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    d->level = 2;
    // This QRect form takes width and height, so the region covers pixels (0,0) to (1,1).
    d->setRegion(QRect(0, 0, 2, 2));
    DataCtrl* dc = addRow(d);
    // The row is both S1 and a member of set A, so one setup serves the single-image filters and
    // compare peaks alike.
    dc->singleSel1()->setChecked(true);
    dc->multiSelA()->setChecked(true);
    // Looking for the common base class lets the toggle be a radio button or a check box.
    if (!toggle.isEmpty()) panel->findChild<QAbstractButton*>(toggle)->click();
    // The temporary byte array lives until the end of this statement, so the pointer stays valid
    // throughout the click.
    click(button.toLatin1().constData());
    QCOMPARE(results.size(), 1);
    QCOMPARE(results[0]->dataId, name);
    QCOMPARE(results[0]->level, level);
}

void TstFilterCtrl::noS1DoesNothing() {
    TDDataWL* d = gridOf({{1, 2}, {3, 4}});
    d->setRegion(QRect(0, 0, 1, 1));
    addRow(d);
    // With the default PMExec5 a result could arrive after the check; this choice, and the
    // processEvents call after the loop, make sure that an unwanted result would be seen.
    w<QRadioButton>("PMExec2")->click();
    for (const char* b :
         {"AdaptiveThresholdExecB", "MovingAvrExecB", "MatchingExecB", "FindPeaksExecB"})
        click(b);
    QCoreApplication::processEvents();
    QVERIFY(results.isEmpty());
    // Compare peaks needs only set A.
    list->dcs[0]->multiSelA()->setChecked(true);
    click("ComparePeaksExecB");
    QCOMPARE(results.size(), 1);
    // On the S1 image without an S1: nothing to draw on, nothing happens.
    w<QCheckBox>("ComparePeaksShowOnImg")->setChecked(true);
    click("ComparePeaksExecB");
    QCOMPARE(results.size(), 1);
}

// Find peaks without "on Img" marks the work region: its valid pixels are 0, the rest invalid.
void TstFilterCtrl::firstSavedRegionIsTheWorkRegion() {
    DataCtrl* dc = addRow(gridOf({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}));
    dc->singleSel1()->setChecked(true);
    const QRect older(QPoint(0, 0), QPoint(1, 1)), newer(QPoint(2, 1), QPoint(3, 2));
    dc->imgDisp.addSavedRegion(0, older);
    dc->imgDisp.addSavedRegion(0, newer);      // "Set" inserts at the top
    // The position in the list decides, not the region shown: newer was inserted at index 0 after
    // older, so it is the one expected to be used.
    dc->imgDisp.regions()->setCurrentIndex(1); // the older one shown
    w<QLineEdit>("FindPeaksNum")->setText(QStringLiteral("1"));
    click("FindPeaksExecB");
    QCOMPARE(results.size(), 1);
    const TDDataWL* r = results[0];
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            QCOMPARE(r->valids[y * 4 + x], newer.contains(x, y));
    // The requested single peak is the largest value inside the region, 12 at (3,2), and it is
    // marked with its own value.
    QCOMPARE(r->vals[2 * 4 + 3], 12.0);
}

void TstFilterCtrl::wholeImageWithoutSavedRegion() {
    DataCtrl* dc = addRow(gridOf({{1, 2, 3}, {4, 5, 6}}));
    dc->singleSel1()->setChecked(true);
    click("AdaptiveThresholdExecB");
    QCOMPARE(results.size(), 1);
    // Visited up to but not including the last column and row of (0,0)-(2,1).
    QVERIFY(sameRow(rowOf(results[0], 0), {0, 0, NAN}));
    QVERIFY(sameRow(rowOf(results[0], 1), {NAN, NAN, NAN}));
}

void TstFilterCtrl::unreadableHalfWidthReadsZero() {
    DataCtrl* dc = addRow(gridOf({{1, 2, 3}}));
    dc->singleSel1()->setChecked(true);
    // The line edit is searched for below MAWinS, so that it is the field of the moving average
    // window that changes.
    panel->findChild<QWidget*>("MAWinS")->findChild<QLineEdit*>("AreaHW")->setText("1.5");
    click("MovingAvrExecB");
    QCOMPARE(results.size(), 1);
    // 1.5 is not a whole number, so the width reads as 0 while the height keeps its 12. On a
    // one-row image each average then covers a single pixel and the values come back unchanged.
    QCOMPARE(results[0]->dataId, QStringLiteral("img: MA(0,12)"));
    QVERIFY(sameRow(rowOf(results[0], 0), {1, 2, 3}));
}

void TstFilterCtrl::matchingExec5ThroughThePanel() {
    TDDataWL* d = gridOf({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    d->setRegion(QRect(1, 1, 2, 2));
    DataCtrl* dc = addRow(d);
    dc->singleSel1()->setChecked(true);
    w<QSpinBox>("PMThreads")->setValue(2);
    click("MatchingExecB");
    // The run finishes outside the click, so this keeps the event loop turning until the result
    // arrives or 30 seconds have passed.
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 30000);
    QCOMPARE(results[0]->dataId, QStringLiteral("img: PM"));
    // The pattern is the region with its top left at (1,1); compared with itself there it scores
    // 1.
    QCOMPARE(results[0]->vals[1 * 4 + 1], 1.0);
    // A pattern two rows high fits a three-row image at top rows 0 and 1; the final -1 follows
    // once the rows are done.
    QCOMPARE(lines, (QList<int>{0, 1, -1}));
    // Deleting the row while a run is out does not disturb it.
    lines.clear();
    click("MatchingExecB");
    // The row is removed before any event is processed, so the run has to finish without it. dc
    // must not be used from here on, which is why the comparison is with the first result.
    list->removeDc(dc, true);
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 30000);
    QCOMPARE(results[1]->vals, results[0]->vals);
}

void TstFilterCtrl::matchingSettingsFromThePanel_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("execution");
    QTest::addColumn<double>("negated"); // score of the window holding the negated pattern
    QTest::newRow("CosTh Exec2") << "MatchingCosTh"
                                 << "PMExec2" << -1.0;
    QTest::newRow("ArcCosTh Exec2") << "MatchingACosTh"
                                    << "PMExec2" << 0.0;
    QTest::newRow("ArcCosTh Exec5") << "MatchingACosTh"
                                    << "PMExec5" << 0.0;
}

void TstFilterCtrl::matchingSettingsFromThePanel() {
    QFETCH(QString, mode);
    QFETCH(QString, execution);
    QFETCH(double, negated);
    // The pattern is (1, 2) and the window at x = 2 holds (-1, -2). Their cosine is (-1 - 4) / 5 =
    // -1, which the ArcCosTh setting reports as 0.
    TDDataWL* d = gridOf({{1, 2, -1, -2}, {0, 0, 0, 0}});
    d->setRegion(QRect(QPoint(0, 0), QPoint(1, 0)));
    addRow(d)->singleSel1()->setChecked(true);
    w<QRadioButton>(qPrintable(mode))->click();
    w<QRadioButton>(qPrintable(execution))->click();
    w<QSpinBox>("PMThreads")->setValue(1);
    click("MatchingExecB");
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 30000);
    // The pattern's own window scores 1 in both modes, so this shows only that matching ran; the
    // negated window is what tells the modes apart.
    QCOMPARE(results[0]->vals[0], 1.0);
    QCOMPARE(results[0]->vals[2], negated);
}

void TstFilterCtrl::comparePeaksTakesSetA() {
    DataCtrl* a = addRow(gridOf({{1, 9}, {0, 0}}, QStringLiteral("a")));
    // S1 sits between the two set A rows and is flat, so it would be noticed if it added a peak or
    // changed the order.
    DataCtrl* s1 = addRow(gridOf({{5, 5}, {5, 5}}, QStringLiteral("s1")));
    DataCtrl* b = addRow(gridOf({{0, 0}, {7, 0}}, QStringLiteral("b")));
    a->multiSelA()->setChecked(true);
    b->multiSelA()->setChecked(true);
    s1->singleSel1()->setChecked(true);
    w<QCheckBox>("ComparePeaksShowOnImg")->setChecked(true);
    click("ComparePeaksExecB");
    QCOMPARE(results.size(), 1);
    QCOMPARE(results[0]->vals, (QList<double>{5, 5, 5, 5})); // drawn on S1
    const Overlay* peaks = results[0]->overlays.last();
    QCOMPARE(peaks->name, QStringLiteral("Peaks(+)"));
    // The points follow the list order of set A: the 9 of a at (1,0), then the 7 of b at (0,1).
    QCOMPARE(*peaks->points, (QList<QPointF>{{1, 0}, {0, 1}}));
}

// Widgets need an application object, which this macro creates before the tests run.
QTEST_MAIN(TstFilterCtrl)
#include "tst_filterctrl.moc"
