// Copy panel geometry: save order of peaks, regions moved with a peak, clipped copies.
#include "processing/copygeometry.h"

#include <QtTest>

using Points = QList<QPointF>;

// Table-driven checks of the geometry behind copying around peaks: the order in which peaks are
// saved, a region carried from a reference peak to another peak, and the clipping of a copy to its
// source and destination grids. Qt Test runs each _data slot first and then calls the slot of the
// same name once per row, passing values through columns that QFETCH looks up by name and type.
// The rounding test has no table and sweeps many fractional peaks itself. No state is shared
// between slots, so each can run alone.
class TestCopyGeometry : public QObject {
    Q_OBJECT
private slots:
    void saveOrder_data();
    void saveOrder();
    void movedRegion_data();
    void movedRegion();
    void referenceRegionNotShiftedByRounding();
    void planCopy_data();
    void planCopy();
};

// The expected list holds indices into pts in the order of saving, not positions of the points.
// The order column travels as an int and is cast back to SaveOrder in the test slot.
void TestCopyGeometry::saveOrder_data() {
    QTest::addColumn<Points>("pts");
    QTest::addColumn<int>("order");
    QTest::addColumn<bool>("rl");
    QTest::addColumn<bool>("bt");
    QTest::addColumn<QList<int>>("expected");

    // By x these are 30, 10, 20, so left to right gives indices 1, 2, 0 and right to left the
    // reverse.
    const Points row{{30, 5}, {10, 5}, {20, 5}};
    QTest::newRow("H L->R") << row << int(SaveOrder::H) << false << false << QList<int>{1, 2, 0};
    QTest::newRow("H R->L") << row << int(SaveOrder::H) << true << false << QList<int>{0, 2, 1};
    // B->T negates only the y weight, which H does not use
    QTest::newRow("H B->T") << row << int(SaveOrder::H) << false << true << QList<int>{1, 2, 0};

    const Points col{{5, 30}, {5, 10}, {5, 20}};
    QTest::newRow("V T->B") << col << int(SaveOrder::V) << false << false << QList<int>{1, 2, 0};
    QTest::newRow("V B->T") << col << int(SaveOrder::V) << false << true << QList<int>{0, 2, 1};

    // a 2 x 2 grid of peaks, stored in a scrambled order
    const Points grid{{20, 20}, {10, 10}, {10, 20}, {20, 10}};
    // V first makes y the major key and x the minor one: (10,10), (20,10), (10,20), (20,20) are
    // indices 1, 3, 2, 0.
    QTest::newRow("V first") << grid << int(SaveOrder::VFirst) << false << false
                             << QList<int>{1, 3, 2, 0};
    QTest::newRow("V first R->L B->T")
        << grid << int(SaveOrder::VFirst) << true << true << QList<int>{0, 2, 3, 1};
    // H first swaps the roles, so x decides and y only orders peaks within a column: (10,10),
    // (10,20), (20,10), (20,20).
    QTest::newRow("H first") << grid << int(SaveOrder::HFirst) << false << false
                             << QList<int>{1, 2, 3, 0};
    // Only x turns round here; within each column y still rises, giving (20,10), (20,20), (10,10),
    // (10,20).
    QTest::newRow("H first R->L") << grid << int(SaveOrder::HFirst) << true << false
                                  << QList<int>{3, 0, 1, 2};

    // equal keys: the selection exchange moves the first of them behind the second
    QTest::newRow("ties") << Points{{5, 1}, {5, 2}, {1, 0}} << int(SaveOrder::H) << false << false
                          << QList<int>{2, 1, 0};
    QTest::newRow("one") << Points{{5, 1}} << int(SaveOrder::V) << false << false << QList<int>{0};
    QTest::newRow("none") << Points{} << int(SaveOrder::V) << false << false << QList<int>{};
}

void TestCopyGeometry::saveOrder() {
    QFETCH(Points, pts);
    QFETCH(int, order);
    QFETCH(bool, rl);
    QFETCH(bool, bt);
    QFETCH(QList<int>, expected);
    QCOMPARE(peakSaveOrder(pts, SaveOrder(order), rl, bt), expected);
}

void TestCopyGeometry::movedRegion_data() {
    QTest::addColumn<QRect>("r");
    QTest::addColumn<QPointF>("p");
    QTest::addColumn<QPointF>("ref");
    QTest::addColumn<QRect>("expected");

    // QRect built from two points has inclusive corners, so this region is 5 columns by 4 rows,
    // and every moved result must keep that size.
    const QRect r(QPoint(5, 5), QPoint(9, 8));
    QTest::newRow("reference") << r << QPointF(12.5, 7.25) << QPointF(12.5, 7.25) << r;
    // The shift is (10.2, 5.2), of which whole pixels (10, 5) count: 5 + 10 = 15 and 9 + 10 = 19
    // in x.
    QTest::newRow("fractional shift")
        << r << QPointF(20.7, 10.2) << QPointF(10.5, 5.0) << QRect(QPoint(15, 10), QPoint(19, 13));
    QTest::newRow("left of the grid")
        << r << QPointF(0, 0) << QPointF(10, 10) << QRect(QPoint(-5, -5), QPoint(-1, -2));
    // truncation toward zero: -0.5 becomes 0
    QTest::newRow("toward zero") << r << QPointF(4.5, 4.5) << QPointF(10, 10)
                                 << QRect(QPoint(0, 0), QPoint(4, 3));
}

void TestCopyGeometry::movedRegion() {
    QFETCH(QRect, r);
    QFETCH(QPointF, p);
    QFETCH(QPointF, ref);
    QFETCH(QRect, expected);
    // The leading :: is needed because the slot of the same name hides the free function inside
    // this class.
    QCOMPARE(::movedRegion(r, p, ref), expected);
}

// p.x + x1 - q.x rounds to just below x1 for many fractional peaks (255.53 + 100 - 255.53 is
// 99.99999...), which would move the reference peak's own region by one pixel.
void TestCopyGeometry::referenceRegionNotShiftedByRounding() {
    const QRect r(QPoint(100, 100), QPoint(140, 130));
    // The peaks run from 0.13 to 299.93 in steps of 0.1. With peak and reference equal the shift
    // is exactly zero, so the region must come back unchanged.
    for (int i = 1; i < 3000; ++i) {
        const QPointF q(i / 10.0 + 0.03, i / 10.0 + 0.03);
        QCOMPARE(::movedRegion(r, q, q), r);
    }
}

void TestCopyGeometry::planCopy_data() {
    QTest::addColumn<QRect>("r");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<QSize>("dst");
    QTest::addColumn<QRect>("src");
    QTest::addColumn<QPoint>("offset");

    const QRect inside(QPoint(2, 3), QPoint(4, 5));
    QTest::newRow("inside, shift") << inside << true << QSize(3, 3) << inside << QPoint(2, 3);
    QTest::newRow("inside, no shift") << inside << false << QSize(10, 8) << inside << QPoint(0, 0);
    // Clipping leaves the offset at the unclipped corner. Source pixel (0,0) minus offset (-2,-1)
    // lands on destination pixel (2,1), so the part outside the source stays as a margin.
    QTest::newRow("past the top left") << QRect(QPoint(-2, -1), QPoint(1, 1)) << true << QSize(4, 3)
                                       << QRect(QPoint(0, 0), QPoint(1, 1)) << QPoint(-2, -1);
    QTest::newRow("past the bottom right")
        << QRect(QPoint(8, 6), QPoint(11, 9)) << true << QSize(4, 4)
        << QRect(QPoint(8, 6), QPoint(9, 7)) << QPoint(8, 6);
    QTest::newRow("outside") << QRect(QPoint(20, 20), QPoint(22, 22)) << true << QSize(3, 3)
                             << QRect() << QPoint(20, 20);
    // Without a shift, source and destination coordinates are the same, so the 3 x 4 destination
    // also clips: columns 2..4 against 0..2 and rows 3..5 against 0..3 leave the single pixel
    // (2,3).
    QTest::newRow("no shift, small destination")
        << inside << false << QSize(3, 4) << QRect(QPoint(2, 3), QPoint(2, 3)) << QPoint(0, 0);
    QTest::newRow("reversed") << QRect(QPoint(4, 5), QPoint(2, 3)) << false << QSize(10, 8)
                              << QRect() << QPoint(0, 0);
}

void TestCopyGeometry::planCopy() {
    QFETCH(QRect, r);
    QFETCH(bool, shift);
    QFETCH(QSize, dst);
    QFETCH(QRect, src);
    QFETCH(QPoint, offset);
    // source grid 10 x 8
    const CopyPlan plan = ::planCopy(r, shift, 10, 8, dst.width(), dst.height());
    // QRect equality compares coordinates, so two empty rectangles can differ. For an empty plan
    // only the emptiness is part of the contract, while the offset is still compared exactly.
    if (src.isEmpty()) {
        QVERIFY(plan.src.isEmpty());
    } else {
        QCOMPARE(plan.src, src);
    }
    QCOMPARE(plan.offset, offset);
}

QTEST_APPLESS_MAIN(TestCopyGeometry)
#include "tst_copygeometry.moc"
