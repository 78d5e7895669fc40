// Constants, LU solver, spectrum interpolation and smoothing, edge-line fits and corrections.
#include "xafs/lu.h"
#include "xafs/spectrum.h"
#include "xafs/units.h"
#include "xafs/victline.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

// Qt Test runs each private slot as a separate case, and a slot ending in _data fills the table
// for the slot it is named after. The cases build small inputs whose answers can be worked out by
// hand, pass them through the constants, the LU routines, Spectrum and VictLine, and compare the
// results. Fits read a Spectrum, and corrections then replace a straight line outside its fitted
// range with a sampled curve, so the later cases rest on the interpolation and fitting checked
// before them. No state is shared between cases.
class TstXafsMath : public QObject {
    Q_OBJECT
private slots:
    void unitsConstants();
    void braggExample();
    void luSolve_data();
    void luSolve();
    void interpolation_data();
    void interpolation();
    void smoothCutsWindowAtEnds();
    void straightFitRecoversLine();
    void victoreenFitRecoversCoefficients();
    void fitFailures();
    void shiftedEnergiesUsedByFit();
    void correctionAbovePreEdge();
    void correctionBelowPostEdge();
    void refitDropsStaleCorrection();
};

void TstXafsMath::unitsConstants() {
    Units u;
    QCOMPARE(u.dSi111, 3.1355316);
    QCOMPARE(u.PI, 3.141592653589793);
    QCOMPARE(u.c, 299792458.0);
    // QCOMPARE on doubles uses a relative tolerance, so it still tells values of the order of
    // 1e-34 apart.
    QCOMPARE(u.hbar, 1.05457266e-34);
    QCOMPARE(u.h, 6.6260754426652935e-34);
    QCOMPARE(u.e, 1.60217733e-19);
    QCOMPARE(u.me, 9.10938356e-31);
    QCOMPARE(u.eps0, 8.85418782e-12);
    QCOMPARE(u.hc_eV, 12398.424360742056);
    QCOMPARE(u.hc_keV, 12.398424360742055);
    QCOMPARE(u.hbar2_2m_eV, 3.809986606798852);
    QCOMPARE(u.hbar2_2m_keV, 0.003809986606798852);
    QCOMPARE(u.d, 3.13553);
    // h is 2π·hbar to the digits given
    QVERIFY(std::fabs(u.h - 2 * u.PI * u.hbar) < 1e-45);

    // Changing d must leave the other constants alone, including dSi111, which is a separate value
    // and not a copy of d.
    u.setD(3.1356);
    QCOMPARE(u.d, 3.1356);
    QCOMPARE(u.hc_eV, 12398.424360742056);
    QCOMPARE(u.dSi111, 3.1355316);
    // setD is the only slot, and there are no signals
    const QMetaObject* mo = u.metaObject();
    int own = 0;
    // Starting at methodOffset skips what is inherited from QObject, so only methods declared by
    // Units itself are counted.
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i)
        ++own;
    QCOMPARE(own, 1);
    QCOMPARE(mo->method(mo->methodOffset()).name(), QByteArray("setD"));
}

void TstXafsMath::braggExample() {
    Units u;
    const double e = u.energy(14.2);
    QVERIFY2(std::fabs(e - 8059.63) < 0.01, qPrintable(QString::number(e, 'f', 4)));
    u.setD(u.dSi111);
    // Energy goes as 1/d. Going from 3.13553 to 3.1355316 raises d by about 5.1e-7 of its value,
    // which lowers 8059.63 by about 0.004.
    const double lower = e - u.energy(14.2);
    QVERIFY2(lower > 0.003 && lower < 0.005, qPrintable(QString::number(lower, 'g', 6)));
}

void TstXafsMath::luSolve_data() {
    // QFETCH finds a column by name and type, so both must match the declarations in luSolve
    // exactly.
    QTest::addColumn<LuMatrix>("a");
    QTest::addColumn<std::vector<double>>("b");
    QTest::addColumn<bool>("regular");
    QTest::addColumn<std::vector<double>>("x");

    QTest::newRow("2x2 diagonal") << LuMatrix{{2, 0}, {0, 4}} << std::vector<double>{2, 8} << true
                                  << std::vector<double>{1, 2};
    // The zero at the top left cannot be divided by, so row 1 must be the first pivot row.
    QTest::newRow("2x2 needs pivot") << LuMatrix{{0, 1}, {1, 0}} << std::vector<double>{3, 5}
                                     << true << std::vector<double>{5, 3};
    QTest::newRow("2x2 general") << LuMatrix{{1, 2}, {3, 4}} << std::vector<double>{5, 11} << true
                                 << std::vector<double>{1, 2};
    // The right-hand side fits the dependent rows, so solutions do exist; the system still counts
    // as not regular because there is no single one.
    QTest::newRow("2x2 singular") << LuMatrix{{1, 2}, {2, 4}} << std::vector<double>{3, 6} << false
                                  << std::vector<double>{};
    QTest::newRow("2x2 zero") << LuMatrix{{0, 0}, {0, 0}} << std::vector<double>{0, 0} << false
                              << std::vector<double>{};
    QTest::newRow("3x3 general") << LuMatrix{{2, 1, -1}, {-3, -1, 2}, {-2, 1, 2}}
                                 << std::vector<double>{8, -11, -3} << true
                                 << std::vector<double>{2, 3, -1};
    QTest::newRow("3x3 zero first pivot")
        << LuMatrix{{0, 2, 1}, {1, 1, 1}, {2, 1, 0}} << std::vector<double>{7, 6, 4} << true
        << std::vector<double>{1, 2, 3};
    QTest::newRow("3x3 singular") << LuMatrix{{1, 2, 3}, {2, 4, 6}, {1, 0, 1}}
                                  << std::vector<double>{6, 12, 2} << false
                                  << std::vector<double>{};
    // Row 0 is the sum of the other two, yet the first two pivots are nonzero. The singularity
    // shows up only at the third pivot.
    QTest::newRow("3x3 singular last")
        << LuMatrix{{2, 4, 6}, {1, 3, 5}, {1, 1, 1}} << std::vector<double>{12, 9, 3} << false
        << std::vector<double>{};
}

void TstXafsMath::luSolve() {
    QFETCH(LuMatrix, a);
    QFETCH(std::vector<double>, b);
    QFETCH(bool, regular);
    QFETCH(std::vector<double>, x);
    const int n = int(a.size());
    // luDecompose overwrites a with the L factor, so the product check below needs this copy.
    const LuMatrix orig = a;
    LuMatrix u;
    std::vector<int> perm;
    // The order is fixed: decomposing yields L, U and the pivot order, solveL turns b into y, and
    // solveU turns y into the solution. All three run even for a singular matrix, because the
    // results must stay finite there too.
    const bool ok1 = luDecompose(n, a, u, perm);
    std::vector<double> y, sol;
    const bool ok2 = solveL(n, a, b, y, perm);
    const bool ok3 = solveU(n, u, y, sol, perm);
    // Only the combined outcome is checked, so any of the three steps may be the one that reports
    // a singular matrix.
    QCOMPARE(ok1 && ok2 && ok3, regular);
    // A failed comparison leaves the function, so the loops below index perm only when it has n
    // entries.
    QCOMPARE(int(perm.size()), n);
    // L·U reproduces the original rows in pivot order (also for singular matrices)
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Rows stay where they are in storage, and perm[k] names the row used as pivot k. Both
            // factors are therefore read through perm, while columns keep their plain index.
            double s = 0;
            for (int k = 0; k < n; ++k)
                s += a[perm[i]][k] * u[perm[k]][j];
            QVERIFY2(std::fabs(s - orig[perm[i]][j]) < 1e-12, QTest::currentDataTag());
        }
    for (int i = 0; i < n; ++i) {
        // L carries the unit diagonal, so the pivots themselves are in U.
        QCOMPARE(a[perm[i]][i], 1.0);
        QVERIFY(std::isfinite(sol[perm[i]]));
    }
    // The solution is stored by pivot row: unknown i sits at sol[perm[i]]. In the "2x2 needs
    // pivot" row perm is {1, 0}, so x = {5, 3} is stored as {3, 5}.
    if (regular)
        for (int i = 0; i < n; ++i)
            QVERIFY(std::fabs(sol[perm[i]] - x[i]) < 1e-12);
}

void TstXafsMath::interpolation_data() {
    QTest::addColumn<QList<QPointF>>("pts");
    QTest::addColumn<double>("shift");
    QTest::addColumn<double>("at");
    QTest::addColumn<double>("expected");
    const QList<QPointF> p{{10, 1}, {12, 5}, {13, 5}, {15, 1}};
    QTest::newRow("empty") << QList<QPointF>{} << 0.0 << 3.0 << 0.0;
    QTest::newRow("one point") << QList<QPointF>{{5, 7}} << 0.0 << 100.0 << 7.0;
    QTest::newRow("at first") << p << 0.0 << 10.0 << 1.0;
    // Below the first point the first segment is extended: its slope is (5 - 1) / (12 - 10) = 2,
    // so energy 9 gives 1 - 2 = -1.
    QTest::newRow("below first") << p << 0.0 << 9.0 << -1.0;
    QTest::newRow("inside") << p << 0.0 << 11.5 << 4.0;
    QTest::newRow("at inner point") << p << 0.0 << 12.0 << 5.0;
    QTest::newRow("at last") << p << 0.0 << 15.0 << 1.0;
    // The last segment has slope -2, so two units past its end the value is 1 - 4 = -3.
    QTest::newRow("beyond last") << p << 0.0 << 17.0 << -3.0;
    // The first segment has no width and so no slope to extend; the mean of 1 and 3 is returned
    // instead of dividing by zero.
    QTest::newRow("same energy first two")
        << QList<QPointF>{{10, 1}, {10, 3}, {12, 3}} << 0.0 << 5.0 << 2.0;
    // The shift is subtracted from the stored energies, so asking at 9.5 reads the stored position
    // 11.5, as in the "inside" row.
    QTest::newRow("shifted") << p << 2.0 << 9.5 << 4.0;
}

void TstXafsMath::interpolation() {
    QFETCH(QList<QPointF>, pts);
    QFETCH(double, shift);
    QFETCH(double, at);
    QFETCH(double, expected);
    Spectrum s;
    for (const QPointF& p : pts)
        s.append(p.x(), p.y());
    s.shiftOn = shift != 0;
    s.dE = shift;
    s.smooth(0); // a window of one point: the smoothed curve equals the values
    QCOMPARE(s.valueAt(at), expected);
    QCOMPARE(s.smoothedValueAt(at), expected);
}

void TstXafsMath::smoothCutsWindowAtEnds() {
    Spectrum s;
    const double ys[] = {1, 2, 4, 8, 16, 32};
    for (int i = 0; i < 6; ++i)
        s.append(i, ys[i]);
    // The extremes are kept up to date by append; nothing has to be called before reading them.
    QCOMPARE(s.minY, 1.0);
    QCOMPARE(s.maxY, 32.0);
    QCOMPARE(s.idxMaxY, 5);
    s.smooth(2);
    // The window reaches two points to each side and the sum is divided by the points really
    // present: index 0 gives (1 + 2 + 4) / 3, index 2 gives 31 / 5.
    const double expected[] = {7.0 / 3, 15.0 / 4, 31.0 / 5, 62.0 / 5, 60.0 / 4, 56.0 / 3};
    QCOMPARE(s.smoothed.size(), 6);
    for (int i = 0; i < 6; ++i)
        QVERIFY(std::fabs(s.smoothed[i] - expected[i]) < 1e-12);
    s.reset();
    QVERIFY(s.points.isEmpty());
    // The empty limits are inverted extremes, so the first ordinary point appended lies inside
    // both and can replace them.
    QCOMPARE(s.minX, 1e300);
    QCOMPARE(s.maxY, -1e300);
}

namespace {
// Samples f at n evenly spaced energies with both ends included. n must be at least 2, since the
// step divides by n - 1.
Spectrum sampled(double x0, double x1, int n, const std::function<double(double)>& f) {
    Spectrum s;
    for (int i = 0; i < n; ++i) {
        const double x = x0 + (x1 - x0) * i / (n - 1);
        s.append(x, f(x));
    }
    return s;
}
} // namespace

void TstXafsMath::straightFitRecoversLine() {
    const Spectrum sp = sampled(8000, 9000, 101, [](double x) { return 0.25 - 3e-4 * x; });
    VictLine l;
    // the range takes 8200 <= x < 8600 only; points outside carry a different line
    Spectrum bent = sp;
    // These points lie at 8000 and 9000, outside the range 8005 to 8995 passed to fit. Taking in
    // either one would pull the slope far off.
    bent.points[0].setY(100);
    bent.points[100].setY(-100);
    QVERIFY(l.fit(bent, 8005, 8995, true));
    QCOMPARE(l.linear, 1);
    QVERIFY(std::fabs(l.s + 3e-4) < 1e-12);
    // The intercept lies about 8500 units from the data, so a slope error of 1e-12 already moves
    // it by nearly 1e-8; hence the looser limit.
    QVERIFY(std::fabs(l.a - 0.25) < 1e-8);
    QVERIFY(std::fabs(l.value(8500) - (0.25 - 3e-4 * 8500)) < 1e-9);
}

void TstXafsMath::victoreenFitRecoversCoefficients() {
    const double hc = PhysConstants().hc_eV;
    const double a = 0.3, b = 0.05, c = -0.002;
    auto f = [&](double x) {
        // The model is a polynomial in the wavelength hc / x, with a constant, a cubic and a
        // quartic term.
        const double l = hc / x;
        return a + b * l * l * l + c * l * l * l * l;
    };
    const Spectrum sp = sampled(5000, 20000, 200, f);
    VictLine l;
    QVERIFY(l.fit(sp, 0, 1e9, false));
    QCOMPARE(l.linear, 0);
    QVERIFY2(std::fabs(l.a - a) < 1e-7, qPrintable(QString::number(l.a, 'g', 12)));
    QVERIFY(std::fabs(l.b - b) < 1e-7);
    QVERIFY(std::fabs(l.c - c) < 1e-7);
    QVERIFY(std::fabs(l.value(7000) - f(7000)) < 1e-9);
}

void TstXafsMath::fitFailures() {
    const Spectrum three = sampled(1, 3, 3, [](double x) { return 2 * x; });
    VictLine v;
    // A marker value, to show that a fit refused for too few points leaves a as it was.
    v.a = 9;
    QVERIFY(!v.fit(three, 0, 10, false)); // Victoreen needs four points
    QCOMPARE(v.a, 9.0);
    QVERIFY(v.fit(three, 0, 10, true)); // a straight line runs on three
    QVERIFY(std::fabs(v.s - 2) < 1e-12);

    const Spectrum sp = sampled(0, 10, 11, [](double x) { return 1 + x; });
    VictLine one;
    // A false result does not always mean untouched coefficients: here a becomes 5, the value at x
    // = 4, and s becomes 0.
    QVERIFY(!one.fit(sp, 3.5, 4.5, true)); // only x = 4 in range: flat at its value
    QCOMPARE(one.s, 0.0);
    QCOMPARE(one.a, 5.0);
    QCOMPARE(one.value(100), 5.0);
    VictLine none;
    QVERIFY(!none.fit(sp, 20, 30, true));
    QCOMPARE(none.a, 0.0);
    VictLine vNone;
    QVERIFY(!vNone.fit(sp, 20, 30, false)); // empty range: singular normal equations
    QVERIFY(std::isfinite(vNone.a) && std::isfinite(vNone.b) && std::isfinite(vNone.c));
}

void TstXafsMath::shiftedEnergiesUsedByFit() {
    Spectrum sp = sampled(100, 200, 101, [](double x) { return x < 150 ? 0.0 : 1.0; });
    sp.shiftOn = true;
    sp.dE = 50; // shifted energies run 50..150; the step sits at shifted 100
    VictLine l;
    // The upper limit is exclusive. The point at shifted 100 already has value 1, and including it
    // would tilt the flat line.
    QVERIFY(l.fit(sp, 50, 100, true));
    QVERIFY(std::fabs(l.a) < 1e-12 && std::fabs(l.s) < 1e-12);
    // The limit 151 lets the last point, at shifted 150, take part.
    QVERIFY(l.fit(sp, 100, 151, true));
    QVERIFY(std::fabs(l.a - 1) < 1e-9);
}

namespace {
// Builds a line directly from its coefficients and fitted range, so the correction cases don't
// depend on fit.
VictLine straight(double a, double s, double from, double to) {
    VictLine l;
    l.a = a;
    l.s = s;
    l.from = from;
    l.to = to;
    l.linear = 1;
    return l;
}
} // namespace

void TstXafsMath::correctionAbovePreEdge() {
    // pre-edge line steeper than the post-edge one: they would cross at E = 1200
    VictLine pre = straight(0.0, 0.002, 0, 1000);
    const VictLine post = straight(1.2, 0.001, 1010, 1500);
    // The curve starts at the end of the pre-edge range, 1000, and runs towards the end of the
    // post-edge range, 1500, bending so as to stay under the post-edge line.
    pre.genCorrectedInPost(post);
    QVERIFY(pre.useCorr);
    QVERIFY(pre.corrAbove);
    QCOMPARE(pre.count(), 100);
    QCOMPARE(pre.ctrlPoints.size(), 4);
    // gap at 1000: 0.2, crossing 200 past tA, r = 200/500/2 = 0.2
    const double r = 0.2, gap = 0.2;
    QCOMPARE(pre.ctrlPoints[0], QPointF(1000, 2.0));
    QVERIFY(std::fabs(pre.ctrlPoints[1].x() - (1000 + 500 * 0.1 * r)) < 1e-9);
    // The post-edge line reaches 1.2 + 1.5 = 2.7 at 1500; the curve aims 0.5 * 0.2 * 0.2 = 0.02
    // below it.
    const double yEnd = 2.7 - 0.5 * gap * r;
    QVERIFY(std::fabs(pre.ctrlPoints[3].y() - yEnd) < 1e-12);
    // inside the fitted range the plain line; above it the sampled curve
    QCOMPARE(pre.value(900), 1.8);
    QCOMPARE(pre.value(1000), 2.0);
    QVERIFY(std::fabs(pre.value(1000.5) - pre.valueAt(1000.5)) < 1e-15);
    // Uncorrected, the pre-edge line would be at 2.8 here, above the post-edge value of 2.6.
    QVERIFY(pre.value(1400) < post.value(1400));
    // beyond the last sample (t = 0.99) the curve goes on along its last two samples
    const QPointF p98 = pre.points[98], p99 = pre.points[99];
    const double beyond = p99.y() + (p99.y() - p98.y()) / (p99.x() - p98.x()) * (1600 - p99.x());
    QVERIFY(std::fabs(pre.value(1600) - beyond) < 1e-9);

    // lines that separate towards higher energies, or a crossing too far away, get none
    VictLine flat = straight(0.0, 0.0005, 0, 1000);
    // Set beforehand to show that a refused correction also clears the flag, rather than just
    // leaving it unset.
    flat.useCorr = true;
    flat.genCorrectedInPost(post);
    QVERIFY(!flat.useCorr);
    // With slopes this close the lines meet only at 1.2 / 0.00001 = 120000, far beyond the range.
    VictLine far = straight(0.0, 0.00101, 0, 1000);
    far.genCorrectedInPost(post);
    QVERIFY(!far.useCorr);
    // The copy brings along the active correction of pre, which must be switched off because only
    // straight lines get one.
    VictLine vict = pre;
    vict.linear = 0;
    vict.genCorrectedInPost(post);
    QVERIFY(!vict.useCorr);
}

void TstXafsMath::correctionBelowPostEdge() {
    // post-edge line steeper than the pre-edge one: they approach towards lower energies
    const VictLine pre = straight(0.0, 0.0, 500, 990);
    VictLine post = straight(-1.0, 0.002, 1010, 1500);
    post.genCorrectedInPre(pre);
    QVERIFY(post.useCorr);
    QVERIFY(!post.corrAbove);
    QCOMPARE(post.count(), 100);
    QCOMPARE(post.ctrlPoints[0].x(), 500.0);
    // Here the curve joins its own line at the last control point, the start of the post-edge
    // range, where -1 + 0.002 * 1010 = 1.02.
    QCOMPARE(post.ctrlPoints[3], QPointF(1010, 1.02));
    QCOMPARE(post.value(1200), 1.4);
    QVERIFY(std::fabs(post.value(800) - post.valueAt(800)) < 1e-15);
    QVERIFY(post.value(800) > pre.value(800)); // the plain line would be at 0.6, this stays
    // Interpolation between samples relies on rising energies, so this curve too must run from low
    // to high.
    for (int i = 1; i < post.count(); ++i)
        QVERIFY(post.points[i].x() > post.points[i - 1].x());
}

void TstXafsMath::refitDropsStaleCorrection() {
    VictLine pre = straight(0.0, 0.002, 0, 1000);
    pre.genCorrectedInPost(straight(1.2, 0.001, 1010, 1500));
    QVERIFY(pre.useCorr);
    const Spectrum sp = sampled(0, 1000, 11, [](double x) { return 3 + 0.001 * x; });
    // The limit 1001 keeps the point at 1000 in the fit.
    pre.fit(sp, 0, 1001, true);
    QVERIFY(!pre.useCorr);
    // A correction left active would answer from the old curve, which starts at 2.0 at energy
    // 1000, instead of the new line's 3 + 1.2.
    QVERIFY(std::fabs(pre.value(1200) - 4.2) < 1e-9);
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc file is included
// below because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TstXafsMath)
#include "tst_xafsmath.moc"
