// Moving average, adaptive threshold, the half-width editor and the work region rule.
#include "filtertestutil.h"

#include "data/overlay.h"
#include "processing/adaptivethresholdf.h"
#include "processing/filterctrl.h"
#include "processing/movingavrf.h"
#include "processing/winsizeset.h"

#include <QtTest>

using Rows = QList<QList<double>>;
Q_DECLARE_METATYPE(Rows)

class TstWindowFilters : public QObject {
    Q_OBJECT
private slots:
    void movingAverage_data();
    void movingAverage();
    void movingAverageNameLevelOverlays();
    void movingAverageZeroWindowIsCopyWithoutDuplicateOverlays();
    void hugeHalfWidthIsTheWholeRow();
    void adaptiveThreshold_data();
    void adaptiveThreshold();
    void adaptiveThresholdNameNotTranslatedAndRegionClipped();
    void halfWidthText_data();
    void halfWidthText();
    void winSizeSetDefaults();
    void workRegion();
};

// Averaging runs along rows first, then along columns over the row means, leaving invalid pixels
// out of both sum and count. In the separable case the row means are 2, 2 and NAN, 10, so the
// right column becomes (2 + 10) / 2 = 6; one mean over all valid pixels would give 14 / 3.
void TstWindowFilters::movingAverage_data() {
    QTest::addColumn<Rows>("in");
    QTest::addColumn<int>("hw");
    QTest::addColumn<int>("hh");
    QTest::addColumn<Rows>("out");
    QTest::newRow("row 1 2 3, hw 1") << Rows{{1, 2, 3}} << 1 << 0 << Rows{{1.5, 2, 2.5}};
    QTest::newRow("1x1 window unchanged") << Rows{{1, NAN, 3}} << 0 << 0 << Rows{{1, NAN, 3}};
    // Pixel 1 averages only 1 and 2, and pixel 3 has no valid neighbour and keeps its 4. The
    // invalid centre is not filled in from its neighbours.
    QTest::newRow("invalid neighbour left out, invalid centre stays")
        << Rows{{1, 2, NAN, 4}} << 1 << 0 << Rows{{1.5, 1.5, NAN, 4}};
    // Left border with hw 12: the window is clipped to pixels 0..12 (mean 6), not 25 pixels.
    Rows wide{{}};
    // Each value equals its column number, so the mean over columns lo to hi is simply (lo + hi) /
    // 2. Column 0 gives 6, column 12 gives 12 and column 29, with the window 17 to 29, gives 23.
    for (int i = 0; i < 30; ++i)
        wide[0].append(i);
    QList<double> wideOut;
    for (int c = 0; c < 30; ++c) {
        const int lo = std::max(0, c - 12), hi = std::min(29, c + 12);
        wideOut.append((lo + hi) / 2.0);
    }
    QTest::newRow("left border clipped") << wide << 12 << 0 << Rows{wideOut};
    // Column pass over the row means: each row mean counts once.
    QTest::newRow("separable, rows then columns")
        << Rows{{1, 3}, {NAN, 10}} << 1 << 1 << Rows{{2, 6}, {NAN, 6}};
}

void TstWindowFilters::movingAverage() {
    QFETCH(Rows, in);
    QFETCH(int, hw);
    QFETCH(int, hh);
    QFETCH(Rows, out);
    std::unique_ptr<TDDataWL> s(gridOf(in));
    MovingAvrF f(hw, hh);
    Catcher c;
    c.listen(&f);
    // The region holds one pixel, yet the expected rows cover the whole grid: the moving average
    // must pay no heed to it.
    f.exec(s.get(), QRect(0, 0, 1, 1));
    QCOMPARE(c.results.size(), 1);
    for (int y = 0; y < out.size(); ++y)
        QVERIFY2(sameRow(rowOf(c.results[0], y), out[y]), qPrintable(QString::number(y)));
}

// The name carries the half widths as given, 12 and 12, although the window is clipped to a 2 x 2
// grid. The level rises from 2 to 3.
void TstWindowFilters::movingAverageNameLevelOverlays() {
    std::unique_ptr<TDDataWL> s(gridOf({{1, 2}, {3, 4}}));
    s->level = 2;
    auto* o = new Overlay(Overlay::Rects, QString());
    o->rects->append(QRect(0, 0, 1, 1));
    s->addOverlay(o);
    MovingAvrF f(12, 12);
    Catcher c;
    c.listen(&f);
    f.exec(s.get(), QRect());
    QCOMPARE(c.results.size(), 1);
    QCOMPARE(c.results[0]->dataId, QStringLiteral("img: MA(12,12)"));
    QCOMPARE(c.results[0]->level, 3);
    QCOMPARE(c.results[0]->overlays.size(), 1);
    // Compares the contents of the overlays, so o has to be still alive after exec.
    QCOMPARE(*c.results[0]->overlays[0], *o);
}

// A plain copy already carries the overlays: copying them again would duplicate the saved
// regions in the result's display.
void TstWindowFilters::movingAverageZeroWindowIsCopyWithoutDuplicateOverlays() {
    std::unique_ptr<TDDataWL> s(gridOf({{1, NAN}}));
    s->addOverlay(new Overlay(Overlay::Rects, QString()));
    // A half height below zero means no averaging in that direction, just as 0 does, while the
    // name keeps the -3.
    MovingAvrF f(0, -3);
    Catcher c;
    c.listen(&f);
    f.exec(s.get(), QRect());
    QCOMPARE(c.results[0]->dataId, QStringLiteral("img: MA(0,-3)"));
    QCOMPARE(c.results[0]->overlays.size(), 1);
    QCOMPARE(c.results[0]->level, 1);
    QVERIFY(sameRow(rowOf(c.results[0], 0), {1, NAN}));
}

// A typed half width of two billion must neither hang nor overflow the running sum.
void TstWindowFilters::hugeHalfWidthIsTheWholeRow() {
    std::unique_ptr<TDDataWL> s(gridOf({{1, 2, 6}, {3, NAN, 5}}));
    MovingAvrF f(2000000000, 2000000000);
    Catcher c;
    c.listen(&f);
    f.exec(s.get(), QRect());
    // Only the calculation is limited; the name shows the numbers as they were given.
    QCOMPARE(c.results[0]->dataId, QStringLiteral("img: MA(2000000000,2000000000)"));
    // Row means 3 and 4, then the column mean of the valid row means.
    QVERIFY(sameRow(rowOf(c.results[0], 0), {3.5, 3, 3.5}));
    QVERIFY(sameRow(rowOf(c.results[0], 1), {3.5, NAN, 3.5}));
}

// A pixel becomes 1 when it is strictly above the mean of its window and 0 otherwise. The region's
// last column and row are not visited and stay invalid, so a 3 x 3 region scores 2 x 2 pixels.
void TstWindowFilters::adaptiveThreshold_data() {
    QTest::addColumn<Rows>("in");
    QTest::addColumn<int>("hw");
    QTest::addColumn<int>("hh");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<Rows>("out");
    const QRect whole3x3(0, 0, 3, 3);
    QTest::newRow("constant image: 0, last row and column invalid")
        << Rows{{5, 5, 5}, {5, 5, 5}, {5, 5, 5}} << 1 << 1 << whole3x3
        << Rows{{0, 0, NAN}, {0, 0, NAN}, {NAN, NAN, NAN}};
    // At (1,0) the mean is (0 + 9 + 0) / 3 = 3 and 9 is above it. At (0,0) the clipped window has
    // the mean 4.5, so the 0 there stays 0.
    QTest::newRow("above its mean is 1")
        << Rows{{0, 9, 0}, {0, 0, 0}, {0, 0, 0}} << 1 << 0 << whole3x3
        << Rows{{0, 1, NAN}, {0, 0, NAN}, {NAN, NAN, NAN}};
    QTest::newRow("invalid pixel stays invalid")
        << Rows{{1, NAN, 3}, {4, 5, 6}, {7, 8, 9}} << 1 << 0 << whole3x3
        << Rows{{0, NAN, NAN}, {0, 0, NAN}, {NAN, NAN, NAN}};
    // With a window of one pixel the mean is the pixel itself, and equal is not above, so even the
    // 9 gives 0.
    QTest::newRow("1x1 window compares with itself")
        << Rows{{1, 9, 2}, {3, 4, 5}, {6, 7, 8}} << 0 << 0 << whole3x3
        << Rows{{0, 0, NAN}, {0, 0, NAN}, {NAN, NAN, NAN}};
    QTest::newRow("region (1,0)-(2,2) visits column 1 rows 0,1")
        << Rows{{0, 9, 0}, {0, 9, 0}, {0, 9, 0}} << 1 << 0 << QRect(QPoint(1, 0), QPoint(2, 2))
        << Rows{{NAN, 1, NAN}, {NAN, 1, NAN}, {NAN, NAN, NAN}};
    // Both corners are the same pixel (1,1). As last column and last row it is left out, so
    // nothing is visited, but an all-invalid result is still emitted.
    QTest::newRow("empty region") << Rows{{1, 2}, {3, 4}} << 1 << 1
                                  << QRect(QPoint(1, 1), QPoint(1, 1))
                                  << Rows{{NAN, NAN}, {NAN, NAN}};
}

void TstWindowFilters::adaptiveThreshold() {
    QFETCH(Rows, in);
    QFETCH(int, hw);
    QFETCH(int, hh);
    QFETCH(QRect, region);
    QFETCH(Rows, out);
    std::unique_ptr<TDDataWL> s(gridOf(in));
    AdaptiveThresholdF f(hw, hh);
    Catcher c;
    c.listen(&f);
    f.exec(s.get(), region);
    QCOMPARE(c.results.size(), 1);
    QCOMPARE(c.results[0]->level, 1);
    for (int y = 0; y < out.size(); ++y)
        QVERIFY2(sameRow(rowOf(c.results[0], y), out[y]), qPrintable(QString::number(y)));
}

// The column and row left out are those of the region, at 10, not those of the grid, so all four
// pixels are scored. The window covers the whole grid with the mean 4.25, which only the 9
// exceeds. The id must reach the name unchanged.
void TstWindowFilters::adaptiveThresholdNameNotTranslatedAndRegionClipped() {
    std::unique_ptr<TDDataWL> s(gridOf({{1, 9}, {3, 4}}, QStringLiteral("a b")));
    AdaptiveThresholdF f(12, 3);
    Catcher c;
    c.listen(&f);
    // A region reaching past the grid is visited only where it meets the grid.
    f.exec(s.get(), QRect(QPoint(-5, -5), QPoint(10, 10)));
    QCOMPARE(c.results[0]->dataId, QStringLiteral("a b: AT(12,3)"));
    QVERIFY(sameRow(rowOf(c.results[0], 0), {0, 1}));
    QVERIFY(sameRow(rowOf(c.results[0], 1), {0, 0}));
}

// Text that is not entirely an int counts as 0: no leading part is used, so "1a" does not give 1
// and "2.5" does not give 2. 3000000000 is above the int limit of 2147483647 and gives 0 too.
// Negative numbers pass through, which is why the moving average has to cope with them.
void TstWindowFilters::halfWidthText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "12" << 12;
    QTest::newRow("negative") << "-3" << -3;
    QTest::newRow("letters") << "1a" << 0;
    QTest::newRow("decimal point") << "2.5" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("beyond int") << "3000000000" << 0;
}

void TstWindowFilters::halfWidthText() {
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(halfWidthFromText(text), value);
}

// Before anything is typed both half widths are 12, the clipped window width used in the moving
// average rows above.
void TstWindowFilters::winSizeSetDefaults() {
    WinSizeSet w;
    QCOMPARE(w.hw(), 12);
    QCOMPARE(w.hh(), 12);
    QCOMPARE(w.size(), QSize(366, 25));
}

// With 0 as the third argument the region is the whole grid by inclusive corners, so 7 x 5 ends at
// (6,4). With 2 the rectangle passed in comes back unchanged. Since the adaptive threshold leaves
// out the region's last column and row, it would score columns 0 to 5 and rows 0 to 3 of such a
// whole-grid region.
void TstWindowFilters::workRegion() {
    QCOMPARE(filterWorkRegion(7, 5, 0, QRect()), QRect(QPoint(0, 0), QPoint(6, 4)));
    const QRect first(QPoint(1, 2), QPoint(3, 4));
    QCOMPARE(filterWorkRegion(7, 5, 2, first), first);
}

QTEST_MAIN(TstWindowFilters)
#include "tst_windowfilters.moc"
