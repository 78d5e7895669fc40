// Channel mapping, composite assembly, relation selection, scatter map and kernel histogram.
#include "composite/channelmap.h"
#include "composite/kernelhist.h"
#include "composite/scattermap.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Factor from degrees to radians, the unit the sector tests use for theta0 and sectHw.
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Builds a sector selection from radii in map units and angles in radians, hw being the half-width
// on either side of theta0. Nothing is checked or reordered, so the tests can also pass reversed
// radii or a zero width.
RelationSelection sector(double rIn, double rOut, double theta0, double hw) {
    RelationSelection s;
    s.sectorMode = true;
    s.squareMode = false;
    s.rIn = rIn;
    s.rOut = rOut;
    s.theta0 = theta0;
    s.sectHw = hw;
    return s;
}

// Builds a rectangle selection in map units. A QRect made from two corner points includes both
// corners, and a default QRect contains no point.
RelationSelection squareSel(const QRect& r) {
    RelationSelection s;
    s.sectorMode = false;
    s.squareMode = true;
    s.square = r;
    return s;
}

// Keeps raw pointers into a and b, so both vectors must outlive the returned input; passing a
// temporary would leave it dangling. One axisMax scales both axes, and the minima keep their
// defaults unless the caller sets them.
RelationInput relation(const std::vector<double>& a, int w1, int h1, const std::vector<double>& b,
                       int w2, int h2, double axisMax) {
    RelationInput in;
    in.v1 = a.data();
    in.w1 = w1;
    in.h1 = h1;
    in.v2 = b.data();
    in.w2 = w2;
    in.h2 = h2;
    in.x1 = in.y2 = axisMax;
    return in;
}

// naive histogram: the full kernel added around every pixel's bin
std::vector<double> naiveHistogram(const std::vector<double>& a, const std::vector<double>& b,
                                   double x1, double y2, int w, double bv) {
    std::vector<double> h(kHistSize * kHistSize, 0.0);
    const std::vector<double> k = kernelWeights(w, bv);
    const int n = 2 * w + 1;
    // b is read with a's index, so both grids must have the same dimensions here.
    for (size_t i = 0; i < a.size(); ++i) {
        const double hx = 200.0 * a[i] / x1, hy = 200.0 * b[i] / y2;
        // Written as a negated "within bounds" test because comparisons with NaN are false. It
        // must come before the int conversions, which are undefined for values an int can't hold.
        // The limit lies far outside the bins, so no centre whose kernel could reach the histogram
        // is lost.
        if (!(std::abs(hx) <= 1e6 && std::abs(hy) <= 1e6)) continue; // NaN too
        // Truncation goes toward zero, so hx = -0.7 counts in bin 0, not bin -1.
        const int cx = int(hx), cy = int(hy);
        for (int dy = -w; dy <= w; ++dy)
            for (int dx = -w; dx <= w; ++dx) {
                // Clipping is done per cell and not per centre: a centre in column 200 with w = 3
                // still adds to columns 197 to 199.
                const int r = cy + dy, c = cx + dx;
                if (r >= 0 && r < kHistSize && c >= 0 && c < kHistSize)
                    h[size_t(r) * kHistSize + c] += k[size_t(dy + w) * n + dx + w];
            }
    }
    return h;
}

} // namespace

// Needed so that a whole selection can be a column of a Qt Test data table and be read back with
// QFETCH.
Q_DECLARE_METATYPE(RelationSelection)

class TestCompositeMaps : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs each private slot as a test. A slot whose name ends in _data runs before its
    // namesake and fills the table whose rows that test then goes through.
    void channelValue_data();
    void channelValue();
    void compositeAssembly();
    void compositeReadsOnlyInsideEachGrid();
    void isSelected_data();
    void isSelected();
    void fastSelectionMatchesReference();
    void scatterMapMatchesPainter();
    void scatterMapSkipsOutsideSecondGrid();
    void regionCirclesMatchPainter();
    void kernelWeights_data();
    void kernelWeights();
    void tinyHistogramByHand();
    void histogramMatchesNaiveKernel();
    void histColors_data();
    void histColors();
};

// The rows expect 255 * (v - lo) / (hi - lo), truncated and held to 0..255. An inverted range
// follows the same formula: v = 0.25 with lo = 1, hi = 0 gives 0.75 * 255 = 191.25, so 191.
void TestCompositeMaps::channelValue_data() {
    QTest::addColumn<double>("v");
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<int>("c");
    QTest::newRow("below min") << -0.5 << 0.0 << 1.0 << 0;
    QTest::newRow("just below min") << -1e-9 << 0.0 << 1.0 << 0;
    QTest::newRow("at min") << 0.0 << 0.0 << 1.0 << 0;
    QTest::newRow("middle truncates") << 0.5 << 0.0 << 1.0 << 127;
    // The tiny excess keeps the scaled value above 1; a rounding error just below 1 would be
    // truncated to 0.
    QTest::newRow("one step") << 1.0 / 255.0 + 1e-12 << 0.0 << 1.0 << 1;
    QTest::newRow("at max") << 1.0 << 0.0 << 1.0 << 255;
    QTest::newRow("above max") << 7.0 << 0.0 << 1.0 << 255;
    // With lo equal to hi there is no width to divide by; the expected result is 0 even though v
    // lies above both.
    QTest::newRow("equal range") << 5.0 << 2.0 << 2.0 << 0;
    QTest::newRow("inverted: at lower end") << 0.0 << 1.0 << 0.0 << 255;
    QTest::newRow("inverted: quarter") << 0.25 << 1.0 << 0.0 << 191;
    QTest::newRow("inverted: at upper end") << 1.0 << 1.0 << 0.0 << 0;
    QTest::newRow("NaN") << kNaN << 0.0 << 1.0 << 0;
    QTest::newRow("+inf") << kInf << 0.0 << 1.0 << 255;
    QTest::newRow("-inf") << -kInf << 0.0 << 1.0 << 0;
    // The scaled value overflows to infinity, so limiting has to happen before any conversion to
    // int.
    QTest::newRow("huge") << 1e300 << 0.0 << 1e-300 << 255;
}

void TestCompositeMaps::channelValue() {
    QFETCH(double, v);
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(int, c);
    // The leading :: reaches the free function, which the test slot of the same name would
    // otherwise hide.
    QCOMPARE(::channelValue(v, lo, hi), c);
}

void TestCompositeMaps::compositeAssembly() {
    // 3 x 2 picture; red from a, blue from b (a permutation of rows), green row inactive
    const std::vector<double> a = {0, 1, 0.5, 0, 1, 1};
    const std::vector<double> b = {0, 0, 1, 2, 0, 0};
    ChannelSource src[2];
    // The last field picks the channel: 0 red, 1 green, 2 blue. The two numbers before it are the
    // range, so b = 1 in 0..2 gives half intensity.
    src[0] = {a.data(), 3, 2, 0.0, 1.0, 0};
    src[1] = {b.data(), 3, 2, 0.0, 2.0, 2};
    const std::vector<uint8_t> rg = {0, 0, 0, 0, 1, 0};
    const std::vector<uint8_t> rb = {0, 0, 0, 0, 1, 1};
    const std::vector<uint8_t> gb = {0, 0, 0, 1, 1, 1};
    // Order matters: where several masks are set, the earliest entry gives the colour. Each colour
    // replaces the channel values, so pixel 3 turns cyan although its own blue is 255.
    SelectionMask masks[3] = {{rg.data(), 3, 2, 0xffffff00u},
                              {rb.data(), 3, 2, 0xffff00ffu},
                              {gb.data(), 3, 2, 0xff00ffffu}};
    std::vector<uint32_t> out(6, 0);
    compositeRgb32(src, 2, masks, 3, 0xff000000u, out.data(), 3, 2, 3);
    const std::vector<uint32_t> want = {0xff000000u,  // all channels 0: background
                                        0xffff0000u,  // red 255
                                        0xff7f007fu,  // red 127, blue trunc(0.5 * 255) = 127
                                        0xff00ffffu,  // only gb selected
                                        0xffffff00u,  // all three: the first panel wins
                                        0xffff00ffu}; // rb and gb: rb wins
    QCOMPARE(out, want);

    // a white background replaces only all-zero pixels
    compositeRgb32(src, 2, nullptr, 0, 0xffffffffu, out.data(), 3, 2, 3);
    // The same buffer is reused, so this also shows that old pixels are overwritten. Pixel 1 keeps
    // its red because one non-zero channel is enough to hold off the background.
    QCOMPARE(out[0], 0xffffffffu);
    QCOMPARE(out[1], 0xffff0000u);
}

void TestCompositeMaps::compositeReadsOnlyInsideEachGrid() {
    // a 2 x 1 source and a 1 x 1 mask under a 3 x 2 picture: nothing read past them
    const std::vector<double> small = {1, 1};
    const std::vector<double> big = {0, 0, 0, 0, 0, 1};
    // The small source feeds green for pixels 0 and 1 only. Indexing it with the picture's width
    // or height would run past its two elements.
    ChannelSource src[2] = {{small.data(), 2, 1, 0.0, 1.0, 1}, {big.data(), 3, 2, 0.0, 1.0, 0}};
    const std::vector<uint8_t> m = {1};
    SelectionMask mask = {m.data(), 1, 1, 0xff00ffffu};
    std::vector<uint32_t> out(6, 0);
    compositeRgb32(src, 2, &mask, 1, 0xffc0c0c0u, out.data(), 3, 2, 3);
    // Pixel 0 takes the mask colour, pixel 1 the green of the small source, pixel 5 the red of the
    // big one. The rest have no non-zero channel and show the background.
    const std::vector<uint32_t> want = {0xff00ffffu, 0xff00ff00u, 0xffc0c0c0u,
                                        0xffc0c0c0u, 0xffc0c0c0u, 0xffff0000u};
    QCOMPARE(out, want);
}

void TestCompositeMaps::isSelected_data() {
    QTest::addColumn<RelationSelection>("sel");
    QTest::addColumn<double>("s");
    QTest::addColumn<double>("t");
    QTest::addColumn<bool>("want");
    // map units equal values here (the tests pass mx = s, my = t); range minima 0
    const RelationSelection sec = sector(10, 100, 45 * kDeg, 10 * kDeg);
    // Unit vector along the sector's axis; times 50 it gives a point well between the radii 10 and
    // 100.
    const double c = std::cos(45 * kDeg), si = std::sin(45 * kDeg);
    QTest::newRow("sector: inside") << sec << 50 * c << 50 * si << true;
    // With direction 0 the radius is simply s, free of rounding from cos and sin, so the next rows
    // can hit 10 and 100 exactly. Both radii are exclusive.
    const RelationSelection flat = sector(10, 100, 0, 10 * kDeg);
    QTest::newRow("sector: at inner radius") << flat << 10.0 << 0.0 << false;
    QTest::newRow("sector: just past rIn") << flat << 10.001 << 0.0 << true;
    QTest::newRow("sector: just before rOut") << flat << 99.999 << 0.0 << true;
    QTest::newRow("sector: at outer radius") << flat << 100.0 << 0.0 << false;
    // The half-width applies to each side of the axis: 45 + 9.9 = 54.9 deg is inside, 55.1 is
    // outside, and 35.1 is inside on the other side.
    QTest::newRow("sector: 9.9 deg off")
        << sec << 50 * std::cos(54.9 * kDeg) << 50 * std::sin(54.9 * kDeg) << true;
    QTest::newRow("sector: 10.1 deg off")
        << sec << 50 * std::cos(55.1 * kDeg) << 50 * std::sin(55.1 * kDeg) << false;
    QTest::newRow("sector: other side 9.9")
        << sec << 50 * std::cos(35.1 * kDeg) << 50 * std::sin(35.1 * kDeg) << true;
    QTest::newRow("sector: opposite direction") << sec << -50 * c << -50 * si << false;
    // A distance of 0 isn't greater than rIn = 0, so the origin stays out whatever its angle.
    QTest::newRow("sector: origin") << sector(0, 100, 0, 1) << 0.0 << 0.0 << false;
    // The radii aren't swapped: no distance is both above 100 and below 10, so a reversed drag
    // selects nothing.
    QTest::newRow("sector: dragged inwards")
        << sector(100, 10, 45 * kDeg, 10 * kDeg) << 50 * c << 50 * si << false;
    // The angular limit is exclusive too, so even a point on the axis fails a half-width of 0.
    QTest::newRow("sector: width 0") << sector(10, 100, 45 * kDeg, 0) << 50 * c << 50 * si << false;
    QTest::newRow("sector: before any drag") << sector(0, 0, 0, 10 * kDeg) << 5.0 << 0.0 << false;
    // 175 + 10 deg reaches past 180, and -178 deg is the same direction as 182, only 7 deg from
    // the axis. It is still expected to be unselected, whereas 178 deg in the next row is
    // selected.
    QTest::newRow("sector: no wrap past pi")
        << sector(10, 100, 175 * kDeg, 10 * kDeg) << 50 * std::cos(-178 * kDeg)
        << 50 * std::sin(-178 * kDeg) << false;
    QTest::newRow("sector: wide, below pi")
        << sector(10, 100, 175 * kDeg, 10 * kDeg) << 50 * std::cos(178 * kDeg)
        << 50 * std::sin(178 * kDeg) << true;
    QTest::newRow("sector: NaN") << sec << kNaN << 10.0 << false;
    const RelationSelection sq = squareSel(QRect(QPoint(10, 20), QPoint(30, 40)));
    QTest::newRow("square: left/top corner") << sq << 10.0 << 20.0 << true;
    // Coordinates are truncated before the inclusive corner test: 30.99 becomes 30 and is in, 31.0
    // is out, and 9.99 becomes 9 and is out.
    QTest::newRow("square: right/bottom corner truncated") << sq << 30.99 << 40.99 << true;
    QTest::newRow("square: past right") << sq << 31.0 << 30.0 << false;
    QTest::newRow("square: before left") << sq << 9.99 << 30.0 << false;
    QTest::newRow("square: past bottom") << sq << 20.0 << 41.0 << false;
    QTest::newRow("square: null rectangle") << squareSel(QRect()) << 0.0 << 0.0 << false;
    // A width of 0 puts the right edge at 4, left of the left edge at 5, so not even the clicked
    // point is contained.
    QTest::newRow("square: empty click") << squareSel(QRect(5, 5, 0, 0)) << 5.0 << 5.0 << false;
    // 1e300 doesn't fit an int, so it has to be rejected before truncation.
    QTest::newRow("square: huge value") << sq << 1e300 << 30.0 << false;
    // Same sector and a point inside it; only the cleared mode flag makes the result false.
    RelationSelection none = sec;
    none.sectorMode = false;
    QTest::newRow("no mode") << none << 50 * c << 50 * si << false;
}

void TestCompositeMaps::isSelected() {
    QFETCH(RelationSelection, sel);
    QFETCH(double, s);
    QFETCH(double, t);
    QFETCH(bool, want);
    // s and t serve both as data values and as map coordinates. With minima of 0, a point with
    // both coordinates negative is below both and is rejected by that rule alone, whatever the
    // sector.
    QCOMPARE(sel.isSelected(s, t, s, t, 0.0, 0.0), want);
    QCOMPARE(SelectionTester(sel, 0.0, 0.0)(s, t, s, t), want);
}

void TestCompositeMaps::fastSelectionMatchesReference() {
    // the range-minimum rule: both strictly below never selects, one above is enough
    const RelationSelection all = sector(0, 1e9, 45 * kDeg, 90 * kDeg);
    // The sector spans -45 to 135 deg, so the map point (10, 10) is always inside and only the
    // values against the minima decide. A value equal to its minimum counts as not below it.
    QVERIFY(!all.isSelected(1.9, 2.9, 10, 10, 2.0, 3.0));
    QVERIFY(all.isSelected(2.0, 2.9, 10, 10, 2.0, 3.0));
    QVERIFY(all.isSelected(1.9, 3.5, 10, 10, 2.0, 3.0));
    QVERIFY(!SelectionTester(all, 2.0, 3.0)(1.9, 2.9, 10, 10));
    QVERIFY(SelectionTester(all, 2.0, 3.0)(2.0, 2.9, 10, 10));

    // the dot-product shortcut against the atan2 form, near edges and radii included
    QRandomGenerator rng(7);
    // Directions near 180 deg on both sides are included because atan2 jumps there from pi to -pi.
    const double thetas[] = {0.0, 30 * kDeg, 90 * kDeg, -170 * kDeg, 179 * kDeg};
    // The extremes strain a cosine comparison: cos(1e-7) differs from 1 by only about 5e-15, and
    // beyond 90 deg the cosine turns negative.
    const double hws[] = {1e-7, 0.5 * kDeg, 10 * kDeg, 89 * kDeg, 120 * kDeg, 180 * kDeg};
    int mismatches = 0;
    for (double th0 : thetas)
        for (double hw : hws) {
            const RelationSelection sel = sector(100, 700, th0, hw);
            const SelectionTester fast(sel, 0.0, 0.0);
            for (int i = 0; i < 4000; ++i) {
                // Radii run from 50 to 750, so points fall on both sides of the limits 100 and
                // 700.
                double ang, r = 50 + rng.generateDouble() * 700;
                switch (i % 4) {
                case 0:
                    ang = th0 + hw;
                    break; // on an edge, as computed
                case 1:
                    ang = th0 - hw;
                    break;
                case 2:
                    // Spreads angles over 1.1 half-widths to each side, so roughly one in eleven
                    // lies just outside the sector.
                    ang = th0 + hw * (rng.generateDouble() * 2.2 - 1.1);
                    break;
                default:
                    ang = (rng.generateDouble() * 2 - 1) * 3.2;
                    break;
                }
                // Puts some points on the radii themselves. Multiples of 100 are also multiples of
                // 4, so radius 100 meets the upper-edge angle of case 0, while radius 700 meets
                // the spread angles of case 2.
                if (i % 50 == 0) r = (i % 100 == 0) ? 100.0 : 700.0;
                const double mx = r * std::cos(ang), my = r * std::sin(ang);
                // Values of 1 against minima of 0 always pass the minimum rule, leaving only the
                // geometry to compare.
                const bool ref = sel.isSelected(1, 1, mx, my, 0, 0);
                mismatches += ref != fast(1, 1, mx, my);
            }
        }
    QCOMPARE(mismatches, 0);
}

void TestCompositeMaps::scatterMapMatchesPainter() {
    // 4 x 3 grids; X1 = Y2 = 10, so map units are 100 per value
    const std::vector<double> a = {1, 1, 1, 0, 5.55, 9.999, 10, -0.005, 2, 0.5, 0.5, 3};
    const std::vector<double> b = {1, 1, 1, 0, 4.44, 0.5, 5, 5, 8, 0.5, 0.2, 3};
    RelationInput in = relation(a, 4, 3, b, 4, 3, 10);
    in.min1 = 0.5;
    in.min2 = 0.2; // pixel 10 (0.5, 0.2) is at both minima: not drawn, yet selectable
    // In map units this holds pixel 4 at about (555, 444) and has pixel 10, at (50, 20), exactly
    // on its inclusive corner.
    const RelationSelection sel = squareSel(QRect(QPoint(50, 20), QPoint(560, 450)));

    // Not filled beforehand, and QImage leaves its memory uninitialised, so the comparison relies
    // on scatterMap clearing the whole map itself.
    QImage fast(kMapSize, kMapSize, QImage::Format_ARGB32_Premultiplied);
    // 9 is neither 0 nor 1, so an element that scatterMap failed to write would show in the
    // comparison.
    std::vector<uint8_t> mask(12, 9);
    scatterMap(in, sel, reinterpret_cast<uint32_t*>(fast.bits()), fast.bytesPerLine() / 4,
               mask.data());

    QImage ref(kMapSize, kMapSize, QImage::Format_ARGB32_Premultiplied);
    ref.fill(Qt::transparent);
    std::vector<uint8_t> refMask(12);
    {
        // The inner block destroys the painter before the image is read.
        QPainter p(&ref);
        for (int i = 0; i < 12; ++i) {
            const double mx = a[i] * 1000 / 10, my = b[i] * 1000 / 10;
            const bool s = sel.isSelected(a[i], b[i], mx, my, in.min1, in.min2);
            refMask[i] = s;
            // Drawing needs a value strictly above its minimum, while selection also accepts
            // equality. That is why pixel 10 ends with mask 1 but no point.
            if (!(a[i] > in.min1 || b[i] > in.min2)) continue;
            // Half-transparent points build up: three on one spot leave 1 - (127/255)^3 of full
            // alpha, about 223.5, which explains the bound of 223 below.
            p.setPen(s ? QColor(0, 0, 255, 128) : QColor(0, 0, 0, 128));
            p.drawPoint(int(mx), int(my));
        }
    }
    QCOMPARE(mask, refMask);
    QCOMPARE(int(mask[10]), 1);
    int worst = 0;
    for (int y = 0; y < kMapSize; ++y)
        for (int x = 0; x < kMapSize; ++x) {
            const QRgb f = fast.pixel(x, y), r = ref.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(f) - qRed(r)), std::abs(qGreen(f) - qGreen(r)),
                              std::abs(qBlue(f) - qBlue(r)), std::abs(qAlpha(f) - qAlpha(r))});
        }
    // Blending premultiplied colours may round differently in the two paths, so one level per
    // channel is tolerated.
    QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
    // three points stacked at (100, 100): alpha 128 three times
    QVERIFY(qAlpha(fast.pixel(100, 100)) >= 223);
    QCOMPARE(qAlpha(fast.pixel(0, 0)), 0);     // (0, 0) is at both minima: not drawn
    QCOMPARE(qAlpha(fast.pixel(0, 500)), 128); // -0.005 still lands in column 0
}

void TestCompositeMaps::scatterMapSkipsOutsideSecondGrid() {
    // D2 is 2 x 1 under a 3 x 2 D1: only two pixels have a partner
    const std::vector<double> a = {1, 2, 3, 4, 5, 6};
    const std::vector<double> b = {1, 2};
    const RelationInput in = relation(a, 3, 2, b, 2, 1, 10);
    QImage map(kMapSize, kMapSize, QImage::Format_ARGB32_Premultiplied);
    std::vector<uint8_t> mask(6, 9);
    const RelationSelection all = sector(0, 1e9, 45 * kDeg, 90 * kDeg);
    scatterMap(in, all, reinterpret_cast<uint32_t*>(map.bits()), map.bytesPerLine() / 4,
               mask.data());
    // Pixels without a partner must be written as 0, not skipped, or the initial 9 would remain.
    QCOMPARE(mask, (std::vector<uint8_t>{1, 1, 0, 0, 0, 0}));
    int drawn = 0;
    for (int y = 0; y < kMapSize; ++y)
        for (int x = 0; x < kMapSize; ++x)
            drawn += qAlpha(map.pixel(x, y)) != 0;
    QCOMPARE(drawn, 2);
    std::vector<double> hist(kHistSize * kHistSize);
    // Half-width 0 gives a single weight of 1, so the histogram's total equals the number of
    // pixels counted: one each in bins (20, 20) and (40, 40).
    kernelHistogram(in, 0, 0.01, hist.data());
    double total = 0;
    for (double v : hist)
        total += v;
    QCOMPARE(total, 2.0);
}

void TestCompositeMaps::regionCirclesMatchPainter() {
    // values put circles in the middle, on the left/top edge and past the far edge
    const std::vector<double> a = {5.0, 0.05, 9.99, 5.0, 7};
    const std::vector<double> b = {5.0, 0.0, 9.995, 5.0, 7};
    const RelationInput in = relation(a, 5, 1, b, 5, 1, 10);
    QImage fast(kMapSize, kMapSize, QImage::Format_ARGB32_Premultiplied);
    fast.fill(Qt::transparent);
    // The rectangle is in source pixels, not map units: columns 0 to 3 of row 0, which leaves out
    // pixel 4.
    markRegionPoints(in, QRect(QPoint(0, 0), QPoint(3, 0)),
                     reinterpret_cast<uint32_t*>(fast.bits()), fast.bytesPerLine() / 4);
    QImage ref(kMapSize, kMapSize, QImage::Format_ARGB32_Premultiplied);
    ref.fill(Qt::transparent);
    {
        QPainter p(&ref);
        p.setPen(QColor(0, 255, 0));
        for (int i = 0; i < 4; ++i) {
            // The box starts one map unit before the point and spans three, both corners included.
            // b = 0.0 gives t = -1, and b = 9.995 gives 998.5, truncated to 998, with the bottom
            // at 1000; the painter clips what falls off the image.
            const int l = int(a[i] * 100 - 1), t = int(b[i] * 100 - 1);
            p.drawEllipse(QRect(QPoint(l, t), QPoint(l + 2, t + 2)));
        }
    }
    // Exact equality is possible because the pen is opaque: nothing is blended, and drawing the
    // coinciding circles of pixels 0 and 3 twice changes nothing.
    QCOMPARE(fast, ref);
    QCOMPARE(qAlpha(fast.pixel(700, 700)), 0); // pixel 4 lies outside the region
}

// The weights follow b^((i*i + j*j) / (w*w)): 1 at the centre, b at distance w along an axis, b
// squared in the corner. Half way, 0.01^(25/100) is the square root of 0.1.
void TestCompositeMaps::kernelWeights_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<double>("b");
    QTest::addColumn<int>("i");
    QTest::addColumn<int>("j");
    QTest::addColumn<double>("weight");
    QTest::newRow("centre") << 10 << 0.01 << 0 << 0 << 1.0;
    QTest::newRow("edge along x") << 10 << 0.01 << 0 << 10 << 0.01;
    QTest::newRow("edge along y") << 10 << 0.01 << -10 << 0 << 0.01;
    QTest::newRow("corner") << 10 << 0.01 << 10 << 10 << 1e-4;
    QTest::newRow("half way") << 10 << 0.01 << 5 << 0 << std::sqrt(0.1);
    // The general formula would divide 0 by 0 here, so a zero half-width needs its own result.
    QTest::newRow("w 0: single weight") << 0 << 0.01 << 0 << 0 << 1.0;
    QTest::newRow("b 0: centre") << 3 << 0.0 << 0 << 0 << 1.0;
    QTest::newRow("b 0: off centre") << 3 << 0.0 << 1 << 0 << 0.0;
    // A negative b raised to a fractional power would be NaN; for b of 0 or less only the centre
    // keeps a weight.
    QTest::newRow("b negative: off centre") << 3 << -1.0 << 1 << 1 << 0.0;
    QTest::newRow("b 1: flat") << 2 << 1.0 << 2 << -2 << 1.0;
}

void TestCompositeMaps::kernelWeights() {
    QFETCH(int, w);
    QFETCH(double, b);
    QFETCH(int, i);
    QFETCH(int, j);
    QFETCH(double, weight);
    const std::vector<double> k = ::kernelWeights(w, b);
    const int n = 2 * w + 1;
    QCOMPARE(int(k.size()), n * n);
    // Offsets run from -w to w, so adding w turns them into indices: i = -10 with w = 10 is row 0.
    QVERIFY(std::abs(k[size_t(i + w) * n + j + w] - weight) <= 1e-12);
    for (double v : k)
        QVERIFY(std::isfinite(v));
    const std::vector<double> k1 = kernelWeights1D(w, b);
    // The kernel is separable: the product of two one-dimensional weights must equal the
    // two-dimensional one.
    QVERIFY(std::abs(k1[i + w] * k1[j + w] - weight) <= 1e-12);
    QVERIFY(::kernelWeights(-1, 0.01).empty());
}

void TestCompositeMaps::tinyHistogramByHand() {
    // X1 = Y2 = 200, so bins are the values truncated; w = 1, b = 0.5: weights 1, 0.5, 0.25
    const std::vector<double> a = {5.5, 5.9, 0.3, 250, 200.5, -0.7};
    const std::vector<double> b = {7.2, 7.0, 199.9, 10, 3, 100};
    const RelationInput in = relation(a, 6, 1, b, 6, 1, 200);
    std::vector<double> h(kHistSize * kHistSize);
    kernelHistogram(in, 1, 0.5, h.data());
    // Rows come from b and columns from a, so the pixel pair (5.5, 7.2) is found at row 7, column
    // 5.
    auto at = [&](int row, int col) { return h[size_t(row) * kHistSize + col]; };
    QCOMPARE(at(7, 5), 2.0);   // two pixels in bin (5, 7)
    QCOMPARE(at(6, 5), 1.0);   // 2 x 0.5
    QCOMPARE(at(8, 6), 0.5);   // 2 x 0.25
    QCOMPARE(at(199, 0), 1.0); // (0, 199): kernel cut at the edge
    QCOMPARE(at(198, 1), 0.25);
    QCOMPARE(at(3, 199), 0.5); // bin 200 lies outside, its left column reaches 199
    QCOMPARE(at(2, 199), 0.25);
    QCOMPARE(at(10, 199), 0.0); // bin 250: too far away
    QCOMPARE(at(100, 0), 1.0);  // -0.7 truncates to bin 0
    double total = 0;
    for (double v : h)
        total += v;
    // 2 full kernels (4), the corner (2.25), bin 200 (1), bin 0 at x (2.25 * 2/3 ... by rows)
    const double full = 4.0, corner = 1.5 * 1.5, edge = 0.5 * 2.0, leftEdge = 1.5 * 2.0;
    // One-dimensional weights 0.5, 1, 0.5 sum to 2, so a full kernel adds 4. Cut on one side they
    // sum to 1.5, giving 2.25 in the corner and 1.5 * 2 = 3 at the left edge. Bin 200 adds one
    // outer column, 0.5 * 2 = 1. The total is 14.25.
    QCOMPARE(total, 2 * full + corner + edge + leftEdge);
}

void TestCompositeMaps::histogramMatchesNaiveKernel() {
    QRandomGenerator rng(11);
    const int w = 24, hgt = 17;
    std::vector<double> a(w * hgt), b(w * hgt);
    for (int i = 0; i < w * hgt; ++i) {
        // Values from -0.05 to 1.15 on an axis ending at 1 give bins from about -10 to 230, so
        // kernels are cut at both ends and some miss the histogram entirely.
        a[i] = rng.generateDouble() * 1.2 - 0.05;
        b[i] = rng.generateDouble() * 1.2 - 0.05;
    }
    // NaN and 1e300 have no usable bin; both implementations must skip these pixels without
    // converting them to int.
    a[3] = kNaN;
    b[5] = 1e300;
    const RelationInput in = relation(a, w, hgt, b, w, hgt, 1.0);
    for (int hw : {0, 3, 10}) {
        std::vector<double> h(kHistSize * kHistSize);
        kernelHistogram(in, hw, 0.01, h.data());
        const std::vector<double> ref = naiveHistogram(a, b, 1.0, 1.0, hw, 0.01);
        double worst = 0;
        for (size_t i = 0; i < h.size(); ++i)
            worst = std::max(worst, std::abs(h[i] - ref[i]));
        // Sums of the same weights may round differently when added in another order, hence a
        // tolerance and not equality.
        QVERIFY2(worst < 1e-12, qPrintable(QString::number(worst)));
    }
}

// The expected green is 255 * cell / (R * peak), truncated and capped at 255. With peak 1000 and R
// 0.002 the range is 2, so a cell of 3 saturates and a cell of 1 gives 127.
void TestCompositeMaps::histColors_data() {
    QTest::addColumn<double>("peak");
    QTest::addColumn<double>("cell");
    QTest::addColumn<double>("R");
    QTest::addColumn<int>("c");
    QTest::newRow("peak, R 1") << 4.0 << 4.0 << 1.0 << 255;
    QTest::newRow("half, R 1") << 4.0 << 2.0 << 1.0 << 127;
    QTest::newRow("default R saturates") << 1000.0 << 3.0 << 0.002 << 255;
    QTest::newRow("below range") << 1000.0 << 1.0 << 0.002 << 127;
    QTest::newRow("empty cell") << 4.0 << 0.0 << 0.002 << 0;
    // When R is 0, negative or NaN there is no usable range: any non-empty cell gets full green
    // and empty cells get none.
    QTest::newRow("R 0: non-empty is yellow") << 4.0 << 1e-9 << 0.0 << 255;
    QTest::newRow("R 0: empty is red") << 4.0 << 0.0 << 0.0 << 0;
    QTest::newRow("R negative") << 4.0 << 2.0 << -1.0 << 255;
    QTest::newRow("R NaN") << 4.0 << 2.0 << kNaN << 255;
    QTest::newRow("empty histogram") << 0.0 << 0.0 << 0.002 << 0;
}

void TestCompositeMaps::histColors() {
    QFETCH(double, peak);
    QFETCH(double, cell);
    QFETCH(double, R);
    QFETCH(int, c);
    std::vector<double> h(kHistSize * kHistSize, 0.0);
    // No row has a cell above its peak, so this element is the maximum that sets the colour scale.
    h[0] = peak;
    h[kHistSize + 3] = cell; // row 1, column 3
    std::vector<uint32_t> img(kHistSize * kHistSize, 0);
    ::histColors(h.data(), R, img.data(), kHistSize);
    // Red is always 255 and blue 0; only the green byte varies, running from red to yellow. The
    // cell keeps its row and column in the image.
    QCOMPARE(img[kHistSize + 3], 0xffff0000u | (uint32_t(c) << 8));
    QCOMPARE(img[kHistSize * kHistSize - 1], 0xffff0000u); // an empty cell: opaque red
}

// Runs without a GUI application object, which is enough because painting goes only to QImage and
// draws no text. The moc include below is needed because the Q_OBJECT class is declared in this
// source file.
QTEST_GUILESS_MAIN(TestCompositeMaps)
#include "tst_compositemaps.moc"
