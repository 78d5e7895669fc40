// Data model: statistics, display range, copies, box average, names, overlays.
#include "data/boxmean.h"
#include "data/overlay.h"
#include "data/tddata.h"
#include "parallel/parallelfor.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Stats {
    double minW0, maxW0, minWO0, maxWO0;
};

// Naive window mean over the valid pixels, for checking the running-sum version.
std::unique_ptr<TDData0> naiveBox(const TDData0& s, int hwx, int hwy) {
    // The new grid starts as invalid zeros, so pixels skipped below already hold what an invalid
    // output must hold.
    auto d = std::make_unique<TDData0>(s.width, s.height);
    for (int iy = 0; iy < s.height; ++iy)
        for (int ix = 0; ix < s.width; ++ix) {
            const int i = iy * s.width + ix;
            if (!s.valids[i]) continue;
            double sum = 0;
            int n = 0;
            // The window is clipped at the grid edges, not padded: with hwy = 2, row 0 averages
            // rows 0 to 2.
            for (int y = std::max(0, iy - hwy); y <= std::min(s.height - 1, iy + hwy); ++y)
                for (int x = std::max(0, ix - hwx); x <= std::min(s.width - 1, ix + hwx); ++x)
                    if (s.valids[y * s.width + x]) {
                        sum += s.vals[y * s.width + x];
                        ++n;
                    }
            // n is at least 1 because the centre pixel is valid and lies in its own window.
            // Storing through setVal() also fills the statistics that are compared later.
            d->setVal(i, sum / n, true);
        }
    return d;
}

// One pass of the straightforward mean along x or y: each window summed afresh over its valid
// pixels; a NaN or both infinities give NaN, one infinity gives it. tol receives 1e-10 of the
// largest finite magnitude in each window plus the largest tolerance its inputs carry (inTol).
void straightPass(const std::vector<double>& v, const std::vector<char>& ok, int w, int h, int hw,
                  bool alongX, const std::vector<double>& inTol, std::vector<double>& out,
                  std::vector<double>& tol) {
    out.assign(v.size(), 0.0);
    tol.assign(v.size(), 0.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = y * w + x;
            // An invalid centre keeps 0 and a zero tolerance, even if its neighbours are valid.
            if (!ok[size_t(i)]) continue;
            double sum = 0, big = 0, carried = 0;
            int n = 0, nan = 0, pinf = 0, ninf = 0;
            for (int k = -hw; k <= hw; ++k) {
                const int xx = alongX ? x + k : x, yy = alongX ? y : y + k;
                // Neighbours off the grid or invalid add nothing to the sum or to n, so the
                // divisor is the number of pixels really used.
                if (xx < 0 || xx >= w || yy < 0 || yy >= h || !ok[size_t(yy * w + xx)]) continue;
                const double u = v[size_t(yy * w + xx)];
                carried = std::max(carried, inTol[size_t(yy * w + xx)]);
                ++n;
                // Non-finite values are counted, not summed, so that sum stays finite and the
                // result can be chosen by the counts.
                if (std::isnan(u))
                    ++nan;
                else if (std::isinf(u))
                    (u > 0 ? pinf : ninf)++;
                else {
                    sum += u;
                    big = std::max(big, std::abs(u));
                }
            }
            // The order of the tests matters: NaN wins over infinities, and both signs together
            // count as NaN. So {1, inf, 2} gives inf, {inf, -inf} gives NaN and {1, 2} gives 1.5.
            out[size_t(i)] = nan || (pinf && ninf) ? kNaN : pinf ? kInf : ninf ? -kInf : sum / n;
            tol[size_t(i)] = 1e-10 * big + carried;
        }
}

// Runs the box mean on the given loops and thread count, and puts both back afterwards.
struct BoxMeanRun {
    // Both settings live outside this object and outlast it, so a run must not leave them changed
    // for the tests that follow.
    BoxMeanRun(BoxMeanPath p, int threads) {
        setBoxMeanPath(p);
        par::setThreadCount(threads);
    }
    // Sets fixed values, not the ones found on entry, so two of these must not be nested: the
    // inner one would end the outer one's settings early.
    ~BoxMeanRun() {
        setBoxMeanPath(BoxMeanPath::Avx2);
        par::setThreadCount(0);
    }
};

// The caller owns the result. Values run from -20 to 80 and about one pixel in four is invalid.
// Invalid pixels carry such values too, so a mean that wrongly counted them would come out
// different.
TDData0* randomData(int w, int h, quint32 seed) {
    auto* d = new TDData0(w, h);
    QRandomGenerator g(seed);
    for (int i = 0; i < w * h; ++i)
        d->setVal(i, g.bounded(100.0) - 20, g.bounded(4) != 0);
    return d;
}

} // namespace

class TstTDData : public QObject {
    Q_OBJECT
private slots:
    void newObjectStatistics_data();
    void newObjectStatistics();
    void storesWidenStatistics_data();
    void storesWidenStatistics();
    void bulkStatisticsMatchSingleStores_data();
    void bulkStatisticsMatchSingleStores();
    void displayRange_data();
    void displayRange();
    void copyRegionTo_data();
    void copyRegionTo();
    void copyKeepsClassAndResetsLevel();
    void boxAverageExample();
    void boxAverageMatchesNaive_data();
    void boxAverageMatchesNaive();
    void boxAverageNaNStaysInItsWindow();
    void boxMeanLargeGridsMatchStraightMean_data();
    void boxMeanLargeGridsMatchStraightMean();
    void smoothedCopyPlainCopyCase();
    void fileNameBase_data();
    void fileNameBase();
    void overlayEquality_data();
    void overlayEquality();
    void overlayCopiesAreDeep();
    void addOverlaySkipsEqual();
    void regionSlots();
};

void TstTDData::newObjectStatistics_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<double>("minW0");
    QTest::addColumn<double>("maxW0");
    // A new grid is filled with zeros, and these count for the pair that includes zeros even
    // though no pixel is valid yet.
    QTest::newRow("3x2 takes in its zeros") << 3 << 2 << 0.0 << 0.0;
    // Without pixels the minimum stays above the maximum, so the first value taken in replaces
    // both.
    QTest::newRow("0x0 keeps the unset pair") << 0 << 0 << 1e300 << -1e300;
}

void TstTDData::newObjectStatistics() {
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(double, minW0);
    QFETCH(double, maxW0);
    TDDataWL d(w, h);
    QCOMPARE(d.vals.size(), w * h);
    QCOMPARE(d.valids.size(), w * h);
    QVERIFY(std::all_of(d.vals.begin(), d.vals.end(), [](double v) { return v == 0.0; }));
    QVERIFY(!d.valids.contains(true));
    QCOMPARE(d.minW0, minW0);
    QCOMPARE(d.maxW0, maxW0);
    // The second pair leaves zeros out, so a fresh grid of whatever size has it unset.
    QCOMPARE(d.minWO0, 1e300);
    QCOMPARE(d.maxWO0, -1e300);
    QVERIFY(!d.regionSet);
    QVERIFY(d.region.isNull());
    QVERIFY(d.dataId.isEmpty());
    QCOMPARE(d.level, 0);
    QVERIFY(!d.img && !d.imgBuf);
}

void TstTDData::storesWidenStatistics_data() {
    QTest::addColumn<QList<double>>("stores"); // stored one after another at pixel 0
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<double>>("expected"); // minW0, maxW0, minWO0, maxWO0
    // The 0 comes from the new grid. Storing 5 and then 2 at the same pixel leaves the maximum at
    // 5, because a store widens the range and does not recompute it from what the grid now holds.
    QTest::newRow("overwritten maximum stays")
        << QList<double>{5, 2} << true << QList<double>{0, 5, 2, 5};
    // Validity has no say in the statistics: -3 enters both pairs although the pixel is marked
    // invalid.
    QTest::newRow("invalid store still counts")
        << QList<double>{-3} << false << QList<double>{-3, 0, -3, -3};
    QTest::newRow("NaN never enters")
        << QList<double>{kNaN, 4} << true << QList<double>{0, 4, 4, 4};
    // Negative zero compares equal to zero, so it is left out of the second pair as well.
    QTest::newRow("zero leaves the non-zero pair")
        << QList<double>{0.0, -0.0} << true << QList<double>{0, 0, 1e300, -1e300};
    QTest::newRow("infinities are values")
        << QList<double>{kInf, -kInf} << true << QList<double>{-kInf, kInf, -kInf, kInf};
}

void TstTDData::storesWidenStatistics() {
    QFETCH(QList<double>, stores);
    QFETCH(bool, valid);
    QFETCH(QList<double>, expected);
    // Two pixels, of which the second is never stored to.
    TDData0 d(2, 1);
    for (double v : stores)
        d.setVal(0, v, valid);
    // Validity belongs to the last store, unlike the ranges, which remember earlier ones.
    QCOMPARE(d.valids[0], valid);
    QCOMPARE(d.minW0, expected[0]);
    QCOMPARE(d.maxW0, expected[1]);
    QCOMPARE(d.minWO0, expected[2]);
    QCOMPARE(d.maxWO0, expected[3]);
}

void TstTDData::bulkStatisticsMatchSingleStores_data() {
    QTest::addColumn<QList<double>>("values");
    QTest::newRow("mixed") << QList<double>{3, 0, -2, 8, 0.5};
    QTest::newRow("NaN among values") << QList<double>{kNaN, 2, kNaN, -1};
    QTest::newRow("NaN only") << QList<double>{kNaN, kNaN};
    QTest::newRow("zeros only") << QList<double>{0.0, -0.0};
    QTest::newRow("infinities") << QList<double>{kInf, 1, -kInf};
    QTest::newRow("one value") << QList<double>{-7};
    QTest::newRow("empty") << QList<double>{};
}

void TstTDData::bulkStatisticsMatchSingleStores() {
    QFETCH(QList<double>, values);
    // Empty grids start with both pairs unset. A grid with pixels would already have taken in
    // zeros, which could hide a difference between the two ways.
    TDData0 one(0, 0), bulk(0, 0);
    for (double v : values)
        one.takeStat(v);
    // One call over the whole array has to end at the same four numbers as the loop above, also
    // for NaN, signed zeros and an empty list.
    bulk.takeStats(values.constData(), values.size());
    QCOMPARE(bulk.minW0, one.minW0);
    QCOMPARE(bulk.maxW0, one.maxW0);
    QCOMPARE(bulk.minWO0, one.minWO0);
    QCOMPARE(bulk.maxWO0, one.maxWO0);
}

void TstTDData::displayRange_data() {
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::newRow("spread") << QList<double>{0, 3, -1, 8} << -1.0 << 8.0;
    // With 7 as the sole non-zero value the range would have no width, so it is stretched to take
    // in 0.
    QTest::newRow("one non-zero value includes 0") << QList<double>{0, 7, 7, 0} << 0.0 << 7.0;
    // Zeros alone give an inverted range, lo above hi. A caller has to be ready for that before it
    // scales by hi - lo.
    QTest::newRow("zeros only keep the unset pair") << QList<double>{0, 0, 0, 0} << 1e300 << -1e300;
}

void TstTDData::displayRange() {
    QFETCH(QList<double>, values);
    QFETCH(double, lo);
    QFETCH(double, hi);
    TDData0 d(int(values.size()), 1);
    for (int i = 0; i < values.size(); ++i)
        d.setVal(i, values[i], true);
    double l = 0, h = 0;
    d.displayRange(l, h);
    QCOMPARE(l, lo);
    QCOMPARE(h, hi);
}

void TstTDData::copyRegionTo_data() {
    QTest::addColumn<bool>("sourceHasRegion");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<QRect>("expectedRegion");
    // A QRect built from two points includes both corners, so this is columns 2 to 4 and rows 3 to
    // 5, nine pixels.
    const QRect r(QPoint(2, 3), QPoint(4, 5));
    // Shifting moves the pixels to the origin of the target but leaves the recorded region where
    // it was in the source.
    QTest::newRow("shifted, region in source coordinates") << true << true << r;
    QTest::newRow("unshifted") << true << false << r;
    // The region recorded is that of the source, not the rectangle that was copied. A source
    // without one yields its full 7 by 8 extent.
    QTest::newRow("no region gives the whole grid")
        << false << true << QRect(QPoint(0, 0), QPoint(6, 7));
}

void TstTDData::copyRegionTo() {
    QFETCH(bool, sourceHasRegion);
    QFETCH(bool, shift);
    QFETCH(QRect, expectedRegion);
    TDData0 s(7, 8);
    s.dataId = QStringLiteral("src");
    for (int i = 0; i < 56; ++i)
        s.setVal(i, i + 1, i % 3 != 0);
    const QRect r(QPoint(2, 3), QPoint(4, 5));
    if (sourceHasRegion) s.setRegion(r);
    TDData0 d(7, 8);
    s.copyRegionTo(&d, r, shift);
    for (int iy = 0; iy < 8; ++iy)
        for (int ix = 0; ix < 7; ++ix) {
            // Works backwards from the target pixel to the source pixel it should come from.
            // Shifted, target (0, 0) takes source (2, 3), which is index 23 with the value 24.
            const int sx = shift ? ix + 2 : ix, sy = shift ? iy + 3 : iy;
            const bool inside = sx >= 2 && sx <= 4 && sy >= 3 && sy <= 5 && (!shift || ix < 3) &&
                                (!shift || iy < 3);
            // When shifted, si can lie past the end of the source, up to 10 * 7 + 8 = 78 in a grid
            // of 56. It may be used as an index just when inside holds.
            const int di = iy * 7 + ix, si = sy * 7 + sx;
            QCOMPARE(d.vals[di], inside ? s.vals[si] : 0.0);
            QCOMPARE(d.valids[di], inside ? s.valids[si] : false);
        }
    QCOMPARE(d.dataId, QStringLiteral("src"));
    QVERIFY(d.regionSet);
    QCOMPARE(d.region, expectedRegion);
    // The last copied pixel has index 39 and the value 40, whereas the source as a whole reaches
    // 56. Index 39 is a multiple of 3, so this pixel is invalid and still counts.
    QCOMPARE(d.maxWO0, 5 * 7 + 4 + 1.0); // statistics taken from the copied pixels
}

void TstTDData::copyKeepsClassAndResetsLevel() {
    TDDataWL s(4, 3);
    s.level = 2;
    s.dataId = QStringLiteral("a");
    s.setVal(5, 2.5, true);
    auto* o = new Overlay(Overlay::Points, QStringLiteral("Peaks(1)"));
    o->points->append(QPointF(1, 2));
    // The object takes over the overlay. The pointer o stays usable here because s outlives the
    // checks below.
    s.addOverlay(o);
    std::unique_ptr<TDDataWL> c(s.copy());
    // Each class has its own static meta-object, so comparing the addresses tells which class was
    // really created, whatever the pointer type says.
    QCOMPARE(c->metaObject(), &TDDataWL::staticMetaObject);
    QCOMPARE(c->level, 0);
    QCOMPARE(c->vals, s.vals);
    QCOMPARE(c->valids, s.valids);
    QCOMPARE(c->dataId, s.dataId);
    QCOMPARE(c->overlays.size(), 1);
    // A different object with equal content: the copy has its own overlay and does not share that
    // of the source.
    QVERIFY(c->overlays[0] != o && *c->overlays[0] == *o);

    TDData0 plain(2, 2);
    std::unique_ptr<TDData0> pc(plain.copy());
    QCOMPARE(pc->metaObject(), &TDData0::staticMetaObject);
    TDData mid(2, 2);
    // Held through the base type on purpose; the smoothed object itself must still be of the class
    // it was made from.
    std::unique_ptr<TDData0> mc(mid.smoothedCopy(1, 1));
    QCOMPARE(mc->metaObject(), &TDData::staticMetaObject);
}

void TstTDData::boxAverageExample() {
    TDData0 s(4, 1);
    s.setVal(0, 1, true);
    s.setVal(1, 2, true);
    s.setVal(2, 3, false);
    s.setVal(3, 4, true);
    std::unique_ptr<TDData0> d(s.smoothedCopy(1, 0));
    // Pixel 0 averages 1 and 2. Pixel 1 does too, since its right neighbour is invalid. Pixel 2 is
    // invalid and becomes 0 in place of its old 3. Pixel 3 has no other valid pixel in reach and
    // keeps 4.
    QCOMPARE(d->vals, (QList<double>{1.5, 1.5, 0.0, 4.0}));
    QCOMPARE(d->valids, (QList<bool>{true, true, false, true}));
    // A smoothed result starts without the identity, region and overlays of its source, unlike the
    // plain copy made when both half-widths are 0.
    QVERIFY(d->dataId.isEmpty() && !d->regionSet && d->overlays.isEmpty());
    // The 0 left at the invalid pixel does not lower this minimum, because the pair ignores zeros.
    QCOMPARE(d->minWO0, 1.5);
    QCOMPARE(d->maxWO0, 4.0);
}

void TstTDData::boxAverageMatchesNaive_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("hwx");
    QTest::addColumn<int>("hwy");
    QTest::newRow("x only") << 13 << 5 << 2 << 0;
    QTest::newRow("y only") << 6 << 11 << 0 << 3;
    QTest::newRow("both") << 17 << 9 << 3 << 1;
    QTest::newRow("window wider than the grid") << 5 << 4 << 9 << 7;
    QTest::newRow("single column") << 1 << 8 << 2 << 2;
}

void TstTDData::boxAverageMatchesNaive() {
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, hwx);
    QFETCH(int, hwy);
    // The seed follows from the grid size, so each row has its own data and a failure can be
    // repeated.
    std::unique_ptr<TDData0> s(randomData(w, h, quint32(w * 100 + h)));
    std::unique_ptr<TDData0> got(s->smoothedCopy(hwx, hwy));
    // The x pass result is averaged again along y, so the reference runs the two passes too.
    std::unique_ptr<TDData0> ref = naiveBox(*s, hwx, 0);
    // Two passes are not the same as one mean over the rectangle when pixels are missing. A row
    // with the single value 1 and a row with three values of 4 give (1 + 4) / 2 = 2.5, while the
    // mean of the four values is 3.25.
    if (hwy >= 1) ref = naiveBox(*ref, 0, hwy);
    for (int i = 0; i < w * h; ++i) {
        QCOMPARE(got->valids[i], ref->valids[i]);
        // Rounding differs between a sum that is carried along and one built afresh, so equal bits
        // cannot be asked for here.
        QVERIFY2(std::abs(got->vals[i] - ref->vals[i]) < 1e-9, qPrintable(QString::number(i)));
    }
    QCOMPARE(got->maxWO0, ref->maxWO0);
}

void TstTDData::boxAverageNaNStaysInItsWindow() {
    TDData0 s(9, 1);
    // Pixel 1 is NaN, pixel 7 is infinite and the others are 1.
    for (int i = 0; i < 9; ++i)
        s.setVal(i, i == 1 ? kNaN : (i == 7 ? kInf : 1.0), true);
    std::unique_ptr<TDData0> d(s.smoothedCopy(1, 0));
    QVERIFY(std::isnan(d->vals[0]) && std::isnan(d->vals[2]));
    // Pixels 3 to 5 see neither of the two. A running sum that had simply added the NaN could not
    // get rid of it by subtracting, and would fail from here on.
    QCOMPARE(d->vals[3], 1.0);
    QCOMPARE(d->vals[4], 1.0);
    QCOMPARE(d->vals[5], 1.0);
    QCOMPARE(d->vals[6], kInf);
    QCOMPARE(d->vals[8], kInf);
}

void TstTDData::boxMeanLargeGridsMatchStraightMean_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("hwx");
    QTest::addColumn<int>("hwy");
    QTest::addColumn<bool>("nonFinite");
    QTest::addColumn<bool>("spikes");
    // Wide enough for several column strips and row chunks on the pool.
    QTest::newRow("both passes") << 700 << 233 << 12 << 12 << false << false;
    QTest::newRow("x only") << 517 << 97 << 5 << 0 << false << false;
    QTest::newRow("y only, invalid pixels hold NaN") << 389 << 301 << 0 << 7 << true << false;
    QTest::newRow("NaN and infinities") << 640 << 150 << 3 << 9 << true << false;
    QTest::newRow("large values far away, x") << 1024 << 64 << 20 << 0 << false << true;
    QTest::newRow("large values far away, y") << 1024 << 64 << 0 << 5 << false << true;
    QTest::newRow("large values far away, both") << 1024 << 64 << 2 << 2 << false << true;
    QTest::newRow("windows past the whole grid") << 300 << 40 << 500 << 90 << false << false;
    // An AVX2 register holds four doubles, so three columns leave no full vector and the leftover
    // handling does the work.
    QTest::newRow("narrower than a vector") << 3 << 41 << 2 << 3 << true << false;
}

// A mean stays accurate to the values in its window, whatever passed through the running sums
// before; NaN and infinities spoil only their own windows; invalid pixels, whatever they hold,
// count for nothing.
void TstTDData::boxMeanLargeGridsMatchStraightMean() {
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, hwx);
    QFETCH(int, hwy);
    QFETCH(bool, nonFinite);
    QFETCH(bool, spikes);
    QRandomGenerator g(quint32(w * 7 + h));
    TDDataWL s(w, h);
    // Plain arrays kept beside the grid, so the reference does not depend on the class under test.
    std::vector<double> v(size_t(w) * h);
    std::vector<char> ok(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        ok[i] = g.bounded(50) != 0;
        double u = g.generateDouble() * 10 - 3;
        // Near 1e12 neighbouring doubles are about 0.0001 apart. A running sum that adds such a
        // spike and later subtracts it has lost the finer digits of the small values around it.
        if (spikes && g.bounded(200) == 0) u = (g.bounded(2) ? 1e12 : -1e12);
        if (nonFinite && g.bounded(3000) == 0)
            u = g.bounded(3) == 0 ? kNaN : (g.bounded(2) ? kInf : -kInf);
        // Invalid pixels get a value that would wreck a mean if it were counted even once.
        if (!ok[i]) u = nonFinite ? kNaN : 1e300;
        v[i] = u;
        // Written straight into the arrays, past setVal(), so the statistics of the source do not
        // take part. Those of the result are checked at the end.
        s.vals[qsizetype(i)] = u;
        s.valids[qsizetype(i)] = ok[i];
    }
    // Made with the default settings. This result serves both the accuracy check and, further
    // down, the comparison bit by bit.
    std::unique_ptr<TDDataWL> got(s.smoothedCopy(hwx, hwy));
    std::vector<double> mid = v, want, tol;
    std::vector<double> tolX(v.size(), 0.0);
    if (hwx >= 1) {
        straightPass(v, ok, w, h, hwx, true, tolX, mid, tolX);
    } else {
        // Without an x pass the reference must clear invalid pixels itself, as an output holds 0
        // there.
        for (size_t i = 0; i < v.size(); ++i)
            mid[i] = ok[i] ? v[i] : 0.0;
    }
    want = mid;
    tol = tolX;
    // Takes the x means as its input. With hwy = 0 the x result stands as the final one.
    if (hwy >= 1) straightPass(mid, ok, w, h, hwy, false, tolX, want, tol);
    for (int i = 0; i < w * h; ++i) {
        QCOMPARE(got->valids[i], bool(ok[size_t(i)]));
        const double a = got->vals[i], b = ok[size_t(i)] ? want[size_t(i)] : 0.0;
        const QString where = QStringLiteral("pixel %1 got %2 want %3 tolerance %4")
                                  .arg(i)
                                  .arg(a, 0, 'g', 17)
                                  .arg(b, 0, 'g', 17)
                                  .arg(tol[size_t(i)]);
        // Infinities need their own test: inf - inf is NaN, and a comparison with NaN fails even
        // when both sides agree.
        if (std::isnan(b) || std::isinf(b))
            QVERIFY2(std::isnan(b) ? std::isnan(a) : a == b, qPrintable(where));
        else
            QVERIFY2(std::abs(a - b) <= std::max(tol[size_t(i)], 1e-300), qPrintable(where));
    }
    // The same bits on the portable loops and on one or three threads as on the AVX2 loops
    // (where the processor has them) on all threads.
    for (const auto& [path, threads] :
         {std::pair{BoxMeanPath::Portable, 0}, std::pair{BoxMeanPath::Avx2, 1},
          std::pair{BoxMeanPath::Portable, 3}}) {
        // Declared outside the block so that the result survives it, while the settings are put
        // back before the checks start.
        std::unique_ptr<TDDataWL> other;
        {
            // The object needs a name. An unnamed temporary would be destroyed at the end of this
            // line, and the smoothing would run with the defaults.
            const BoxMeanRun run(path, threads);
            other.reset(s.smoothedCopy(hwx, hwy));
        }
        // Compares bytes because QCOMPARE allows doubles a small relative difference and takes 0.0
        // and -0.0 as equal. Here the sums must be formed in the same order whatever the thread
        // count.
        QVERIFY2(std::memcmp(other->vals.constData(), got->vals.constData(),
                             sizeof(double) * size_t(w) * h) == 0,
                 qPrintable(QStringLiteral("path %1, %2 threads").arg(int(path)).arg(threads)));
        QCOMPARE(other->valids, got->valids);
        QCOMPARE(other->minWO0, got->minWO0);
        QCOMPARE(other->maxWO0, got->maxWO0);
    }
    // Statistics as if every output had been stored one by one.
    TDData0 byOne(w, h);
    for (int i = 0; i < w * h; ++i)
        if (got->valids[i]) byOne.setVal(i, got->vals[i], true);
    QCOMPARE(got->minWO0, byOne.minWO0);
    QCOMPARE(got->maxWO0, byOne.maxWO0);
    QCOMPARE(got->minW0, byOne.minW0);
    QCOMPARE(got->maxW0, byOne.maxW0);
}

void TstTDData::smoothedCopyPlainCopyCase() {
    TDDataWL s(3, 3);
    s.dataId = QStringLiteral("x");
    s.setRegion(QRect(0, 0, 2, 2));
    s.setVal(4, 9, true);
    s.addOverlay(new Overlay(Overlay::Rect, QString()));
    // With both half-widths 0 there is nothing to average, so identity, region and overlays come
    // along as they do in copy().
    std::unique_ptr<TDDataWL> a(s.smoothedCopy(0, 0));
    std::unique_ptr<TDDataWL> b(s.copy());
    QCOMPARE(a->vals, b->vals);
    QCOMPARE(a->valids, b->valids);
    QCOMPARE(a->dataId, b->dataId);
    QCOMPARE(a->region, b->region);
    QCOMPARE(a->overlays.size(), 1);
}

void TstTDData::fileNameBase_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("base");
    // A slash becomes "div" and a run of underscores shrinks to one, whether it is two or three
    // long.
    QTest::newRow("slash and underscores") << "a/b__c___d"
                                           << "adivb_c_d";
    QTest::newRow("plain") << "sample"
                           << "sample";
    // Six underscores must end as one. Replacing pairs in a single pass would leave three.
    QTest::newRow("long run") << "x______y"
                              << "x_y";
    // Slashes are replaced one by one; unlike underscores, a run of them is not merged.
    QTest::newRow("slashes") << "/a//"
                             << "divadivdiv";
}

void TstTDData::fileNameBase() {
    QFETCH(QString, id);
    QFETCH(QString, base);
    TDData0 d(0, 0);
    d.dataId = id;
    QCOMPARE(d.fileNameBase(), base);
}

void TstTDData::overlayEquality_data() {
    QTest::addColumn<int>("kindA");
    QTest::addColumn<int>("kindB");
    QTest::addColumn<QList<QPointF>>("pointsB"); // kind 1: compared with {(1, 0), (2.5, -3)}
    QTest::addColumn<QRect>("rectB");            // kind 2 and 3: compared with (1,2)-(3,4)
    QTest::addColumn<bool>("equal");
    const QList<QPointF> pa{{1, 0}, {2.5, -3}};
    const QRect ra(QPoint(1, 2), QPoint(3, 4));
    QTest::newRow("points equal") << 1 << 1 << pa << QRect() << true;
    // The second point is off by 2e-12 on a value of 3, a relative difference of about 7e-13. The
    // same 2e-12 beside a zero coordinate is refused below, as nothing there scales it.
    QTest::newRow("points within relative tolerance")
        << 1 << 1 << QList<QPointF>{{1 + 5e-13, 0}, {2.5, -3 - 2e-12}} << QRect() << true;
    QTest::newRow("points beyond relative tolerance")
        << 1 << 1 << QList<QPointF>{{1 + 3e-12, 0}, {2.5, -3}} << QRect() << false;
    QTest::newRow("zero coordinate absolute tolerance")
        << 1 << 1 << QList<QPointF>{{1, 1e-12}, {2.5, -3}} << QRect() << true;
    QTest::newRow("zero coordinate beyond")
        << 1 << 1 << QList<QPointF>{{1, 2e-12}, {2.5, -3}} << QRect() << false;
    QTest::newRow("points length differs") << 1 << 1 << QList<QPointF>{{1, 0}} << QRect() << false;
    QTest::newRow("rects equal") << 2 << 2 << QList<QPointF>() << ra << true;
    QTest::newRow("rects differ") << 2 << 2 << QList<QPointF>() << ra.adjusted(0, 0, 1, 0) << false;
    QTest::newRow("rect equal") << 3 << 3 << QList<QPointF>() << ra << true;
    QTest::newRow("rect differs") << 3 << 3 << QList<QPointF>() << ra.translated(1, 0) << false;
    // The rectangle is the same on both sides, so the kind alone makes them unequal.
    QTest::newRow("kinds differ") << 2 << 3 << QList<QPointF>() << ra << false;
    // Where a kind carries no data, two overlays are equal as soon as their kinds are.
    QTest::newRow("payload-free kinds") << 7 << 7 << QList<QPointF>() << QRect() << true;
}

void TstTDData::overlayEquality() {
    QFETCH(int, kindA);
    QFETCH(int, kindB);
    QFETCH(QList<QPointF>, pointsB);
    QFETCH(QRect, rectB);
    QFETCH(bool, equal);
    // An overlay has a non-null pointer just for the data its kind carries, so one helper can fill
    // whichever is there.
    auto fill = [](Overlay& o, const QList<QPointF>& pts, const QRect& r) {
        if (o.points) *o.points = pts;
        // The first rectangle is the same on both sides, so a comparison that stopped after one
        // element would miss the difference.
        if (o.rects) *o.rects = {QRect(0, 0, 1, 1), r};
        if (o.rect) *o.rect = r;
    };
    Overlay a(kindA, QStringLiteral("a"));
    // The names differ in each row, including those expected to be equal: a name does not count in
    // the comparison.
    Overlay b(kindB, QStringLiteral("another name"));
    fill(a, {{1, 0}, {2.5, -3}}, QRect(QPoint(1, 2), QPoint(3, 4)));
    fill(b, pointsB, rectB);
    QCOMPARE(a == b, equal);
    // Asked both ways round, because a relative tolerance could be measured against one side and
    // give a different answer when they are swapped.
    QCOMPARE(b == a, equal);
}

void TstTDData::overlayCopiesAreDeep() {
    Overlay a(Overlay::Rects, QStringLiteral("r"));
    a.rects->append(QRect(1, 1, 2, 2));
    Overlay b(a);
    // payload and rects must point to the same new list. Had payload been copied as a pointer, it
    // would still refer to the list of a.
    QVERIFY(b.rects != a.rects && b.payload == b.rects);
    QVERIFY(!b.points && !b.rect);
    QCOMPARE(b.name, a.name);
    QVERIFY(a == b);
    // A change to the copy must leave a as it was, which shared lists would not allow.
    b.rects->append(QRect());
    QVERIFY(a != b);
    Overlay c(Overlay::Rect, QString());
    QCOMPARE(*c.rect, QRect(0, 0, 0, 0));
    QVERIFY(c.payload == c.rect);
    // Assignment across kinds: the rectangle c held has to go and a list of its own has to take
    // its place.
    c = a;
    QVERIFY(c == a && c.rects != a.rects && !c.rect);
}

void TstTDData::addOverlaySkipsEqual() {
    TDData0 d(1, 1);
    auto* a = new Overlay(Overlay::Points, QStringLiteral("Peaks(1)"));
    a->points->append(QPointF(3, 4));
    d.addOverlay(a);
    // Made with new because addOverlay() takes ownership in either case. Once it has been passed
    // in, dup must not be touched again.
    auto* dup = new Overlay(*a);
    dup->name = QStringLiteral("other");
    d.addOverlay(dup); // equal payload: released, list unchanged
    auto* other = new Overlay(Overlay::Rect, QString());
    d.addOverlay(other);
    // Compares pointers, so this checks that the very objects handed over are kept, in the order
    // they were added.
    QCOMPARE(d.overlays, (QList<Overlay*>{a, other}));

    TDData0 e(1, 1);
    d.copyOverlaysTo(&e);
    d.copyOverlaysTo(&e); // appends without checking
    QCOMPARE(e.overlays.size(), 4);
    // Two overlays copied twice give a, other, a, other, so index 2 is the second copy of a, equal
    // to it but a separate object.
    QVERIFY(*e.overlays[2] == *a && e.overlays[2] != a);
}

void TstTDData::regionSlots() {
    TDData0 d(5, 5);
    const QRect r(QPoint(1, 1), QPoint(2, 3));
    d.setRegion(r);
    QVERIFY(d.regionSet);
    QCOMPARE(d.region, r);
    d.regionCleared();
    QVERIFY(!d.regionSet);
    // Clearing drops the flag and leaves the old rectangle in place, so code that reads region has
    // to look at regionSet first.
    QCOMPARE(d.region, r);
}

QTEST_APPLESS_MAIN(TstTDData)
#include "tst_tddata.moc"
