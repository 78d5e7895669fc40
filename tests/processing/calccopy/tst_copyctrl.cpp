// Copy panel over a real data list: simple copy, copy around peaks, names, orders, borders.
#include "processing/copyctrl.h"

#include "data/overlay.h"
#include "panelfixture.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

namespace {

// The value tells where a pixel came from: 2515 can only be x = 15, y = 25 while x stays below
// 100. A copy shifted by one pixel therefore shows up in a single comparison.
double ramp(int x, int y) {
    return 100.0 * y + x;
}

} // namespace

// Each test, and each data row, gets a fresh list and panel from init. It adds grids to the list,
// marks rows as S1 or S2, sets a region on a row's image and presses the panel's button through
// clickCopy. What the panel emits is then compared with ramp, whose values give away the source
// pixel. The emitted images stay in results until cleanup deletes them.
class TestCopyCtrl : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<TDDataWL*>(); }
    void init();
    void cleanup();
    void simpleCopy_data();
    void simpleCopy();
    void simpleCopyPastTheEdge();
    void simpleCopyDoesNothing();
    void aroundPeaks_data();
    void aroundPeaks();
    void aroundPeaksPastTheEdge();
    void aroundPeaksDoesNothing();

private:
    // Finds a control by its object name in the panel; a name that matches nothing gives null,
    // which the callers do not test for.
    template <class T> T* w(const char* name) { return copy->findChild<T*>(name); }
    QList<TDDataWL*> clickCopy();
    // S1 with peaks at (30, 5), (10, 5), (20, 5); S2 a ramp with its region around (10, 5).
    void peakFixture();

    DataList* list = nullptr;
    CopyCtrl* copy = nullptr;
    // The emitted images are never put into the list, so the test object has to delete them.
    QList<TDDataWL*> results;
};

void TestCopyCtrl::init() {
    list = new DataList;
    copy = new CopyCtrl;
    copy->setDcs(&list->dcs);
}

void TestCopyCtrl::cleanup() {
    qDeleteAll(results);
    results.clear();
    // The panel was given a pointer to the list's rows, so it goes before the list.
    delete copy;
    delete list;
}

// The spy is read straight after the click, without an event loop, so the panel has to emit during
// the click. Callers must not delete the images they get, since cleanup does.
QList<TDDataWL*> TestCopyCtrl::clickCopy() {
    QSignalSpy spy(copy, &CopyCtrl::copiedData);
    w<QPushButton>("ExecCopy")->click();
    QList<TDDataWL*> got;
    for (const QList<QVariant>& args : spy)
        got.append(args.at(0).value<TDDataWL*>());
    results += got;
    return got;
}

void TestCopyCtrl::simpleCopy_data() {
    QTest::addColumn<bool>("resize");
    QTest::newRow("resize") << true;
    QTest::newRow("full size") << false;
}

void TestCopyCtrl::simpleCopy() {
    QFETCH(bool, resize);
    DataCtrl* row = list->add(grid(40, 40, ramp, "src", 2));
    row->singleSel1()->setChecked(true);
    // A QRect made from two points includes both, so this is columns 10 to 19 and rows 20 to 29,
    // 100 pixels.
    row->imgDisp.setCurrentRegion(QRect(QPoint(10, 20), QPoint(19, 29)));
    w<QRadioButton>("SimpleCopy")->setChecked(true);
    w<QCheckBox>("SimpleCopyResize")->setChecked(resize);

    const QList<TDDataWL*> got = clickCopy();
    QCOMPARE(got.size(), 1);
    TDDataWL* r = got[0];
    QCOMPARE(r->dataId, QStringLiteral("src: Cp(10,20)-(19,29)"));
    // One more than the source's level 2.
    QCOMPARE(r->level, 3);
    QVERIFY(r->overlays.isEmpty());
    if (resize) {
        QCOMPARE(QSize(r->width, r->height), QSize(10, 10));
        QVERIFY(!r->valids.contains(false));
        QCOMPARE(r->vals[0], ramp(10, 20));
        QCOMPARE(r->vals[99], ramp(19, 29));
    } else {
        QCOMPARE(QSize(r->width, r->height), QSize(40, 40));
        QCOMPARE(r->valids.count(true), 100);
        QVERIFY(r->valids[20 * 40 + 10] && r->valids[29 * 40 + 19]);
        // The neighbours just outside: (9, 20) left of the region and (19, 30) below it.
        QVERIFY(!r->valids[20 * 40 + 9] && !r->valids[30 * 40 + 19]);
        QCOMPARE(r->vals[25 * 40 + 15], ramp(15, 25));
    }
}

// A region dragged beyond the image reads only the pixels inside; the rest stays invalid.
void TestCopyCtrl::simpleCopyPastTheEdge() {
    DataCtrl* row = list->add(grid(6, 5, ramp, "src"));
    row->singleSel1()->setChecked(true);
    row->imgDisp.cornerA = QPointF(-3.0, -2.0);
    row->imgDisp.cornerB = QPointF(9.0, 7.0); // columns -3..8, rows -2..6
    row->imgDisp.regionState = 2;
    w<QRadioButton>("SimpleCopy")->setChecked(true);

    QList<TDDataWL*> got = clickCopy();
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0]->dataId, QStringLiteral("src: Cp(-3,-2)-(8,6)"));
    // Resizing is left at the panel's default here, and the size shows that it is on: 12 columns
    // and 9 rows, of which the 6 x 5 image fills 30 pixels.
    QCOMPARE(QSize(got[0]->width, got[0]->height), QSize(12, 9));
    QCOMPARE(got[0]->valids.count(true), 30);
    QVERIFY(!got[0]->valids[0]);
    QVERIFY(got[0]->valids[2 * 12 + 3]);
    // The copy starts at (-3, -2), so image pixel (0, 0) lands in column 3, row 2, and the last
    // one, (5, 4), in column 8, row 6.
    QCOMPARE(got[0]->vals[2 * 12 + 3], ramp(0, 0));
    QCOMPARE(got[0]->vals[6 * 12 + 8], ramp(5, 4));

    w<QCheckBox>("SimpleCopyResize")->setChecked(false);
    got = clickCopy();
    QCOMPARE(got.size(), 1);
    QCOMPARE(QSize(got[0]->width, got[0]->height), QSize(6, 5));
    // The region covers the image completely, so at full size no pixel is left invalid.
    QVERIFY(!got[0]->valids.contains(false));
}

void TestCopyCtrl::simpleCopyDoesNothing() {
    DataCtrl* row = list->add(grid(6, 5, ramp, "src"));
    w<QRadioButton>("SimpleCopy")->setChecked(true);
    row->imgDisp.setCurrentRegion(QRect(QPoint(1, 1), QPoint(2, 2)));
    QVERIFY(clickCopy().isEmpty()); // no S1
    row->singleSel1()->setChecked(true);
    row->imgDisp.regionState = 0;
    row->imgDisp.cornerA = row->imgDisp.cornerB = QPointF(3, 3); // a click: empty region
    QVERIFY(clickCopy().isEmpty());
}

void TestCopyCtrl::peakFixture() {
    TDDataWL* d1 = grid(50, 50, ramp, "s1");
    auto* peaks = new Overlay(Overlay::Points, "Peaks(3)");
    *peaks->points = {{30, 5}, {10, 5}, {20, 5}};
    d1->addOverlay(peaks);
    list->add(d1)->singleSel1()->setChecked(true);
    DataCtrl* r2 = list->add(grid(50, 50, ramp, "s2", 1));
    r2->singleSel2()->setChecked(true);
    r2->imgDisp.setCurrentRegion(QRect(QPoint(8, 3), QPoint(12, 7)));
    // The index counts from 0 in the stored order of the peaks, so 1 is (10, 5). If the peaks were
    // sorted by x first it would be (20, 5), and the regions expected in aroundPeaks would not
    // fit.
    w<QSpinBox>("ReferencePeak")->setValue(1);
}

void TestCopyCtrl::aroundPeaks_data() {
    QTest::addColumn<bool>("rightToLeft");
    QTest::addColumn<QList<int>>("xs"); // peak x of the copies in emission order
    QTest::newRow("L->R") << false << QList<int>{10, 20, 30};
    QTest::newRow("R->L") << true << QList<int>{30, 20, 10};
}

void TestCopyCtrl::aroundPeaks() {
    QFETCH(bool, rightToLeft);
    QFETCH(QList<int>, xs);
    peakFixture();
    w<QRadioButton>(rightToLeft ? "OrderRL" : "OrderLR")->setChecked(true);

    const QList<TDDataWL*> got = clickCopy();
    // One copy for each of the three peaks, then S2 as a whole with the regions drawn on it.
    QCOMPARE(got.size(), 4);
    QList<QRect> regions;
    for (int k = 0; k < 3; ++k) {
        TDDataWL* c = got[k];
        // The number in the name is the place in the chosen order, not the peak's index in the
        // overlay.
        QCOMPARE(c->dataId, QStringLiteral("s2:CpAPk[%1(%2,5)]").arg(k).arg(xs[k]));
        QCOMPARE(c->level, 2);
        QCOMPARE(QSize(c->width, c->height), QSize(5, 5));
        // The region moves by the peak's distance from the reference peak: for x = 20 it starts at
        // 8 + 20 - 10 = 18, so the first value is 318.
        const int left = 8 + xs[k] - 10; // the reference peak (10, 5) keeps the region itself
        QCOMPARE(c->vals[0], ramp(left, 3));
        QCOMPARE(c->vals[24], ramp(left + 4, 7));
        QVERIFY(!c->valids.contains(false));
        regions.append(QRect(QPoint(left, 3), QPoint(left + 4, 7)));
    }

    TDDataWL* all = got[3];
    QCOMPARE(all->dataId, QStringLiteral("s2: CpAPk Regions"));
    QCOMPARE(all->level, 2);
    QCOMPARE(all->vals, list->dcs.dcs[1]->data(false)->vals);
    QVERIFY(!all->valids.contains(false));
    QCOMPARE(all->overlays.size(), 1);
    QCOMPARE(all->overlays[0]->kind, int(Overlay::Rects));
    // The rectangles are expected in the same order as the copies.
    QCOMPARE(*all->overlays[0]->rects, regions);
}

// A peak near the border moves the region past S2's edges: those pixels copy as invalid.
void TestCopyCtrl::aroundPeaksPastTheEdge() {
    peakFixture();
    list->dcs.dcs[0]->data(false)->overlays[0]->points->append({1, 1}); // region (-1,-1)-(3,3)
    w<QRadioButton>("OrderV")->setChecked(true);
    w<QRadioButton>("OrderBT")->setChecked(true);
    // Leaves out the image with the regions, so the four results are the copies for four peaks.
    w<QCheckBox>("genS2CopyWRs_")->setChecked(false);

    const QList<TDDataWL*> got = clickCopy();
    QCOMPARE(got.size(), 4);
    TDDataWL* c = got[3]; // bottom to top: the peak at y = 1 comes last
    QCOMPARE(c->dataId, QStringLiteral("s2:CpAPk[3(1,1)]"));
    // Row 0 and column 0 of the 5 x 5 copy lie outside S2, which leaves 4 x 4 pixels. Index 6 is
    // column 1, row 1, and so image pixel (0, 0).
    QCOMPARE(c->valids.count(true), 16);
    QVERIFY(!c->valids[0] && !c->valids[4] && !c->valids[5]);
    QCOMPARE(c->vals[6], ramp(0, 0));
    QCOMPARE(c->vals[24], ramp(3, 3));
}

void TestCopyCtrl::aroundPeaksDoesNothing() {
    peakFixture();
    // Valid indices run from 0 to 2, so 3 is the first one past the end.
    w<QSpinBox>("ReferencePeak")->setValue(3); // only three peaks
    QVERIFY(clickCopy().isEmpty());
    // Back to a valid index, so that the next click tests the missing S2 and not the range.
    w<QSpinBox>("ReferencePeak")->setValue(0);
    list->dcs.removeDc(list->dcs.dcs[1], true); // no S2
    QVERIFY(clickCopy().isEmpty());
    DataCtrl* plain = list->add(grid(8, 8, ramp, "plain")); // S1 without peaks
    plain->singleSel1()->setChecked(true);
    plain->singleSel2()->setChecked(true);
    QVERIFY(clickCopy().isEmpty());
}

// The panel is made of widgets, so this test needs a full QApplication.
QTEST_MAIN(TestCopyCtrl)
#include "tst_copyctrl.moc"
