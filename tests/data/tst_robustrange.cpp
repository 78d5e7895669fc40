// Robust value range: the extreme 0.5 % at each end ignored, invalid pixels not counted.
#include "data/robustrange.h"

#include <QTest>

#include <memory>
#include <vector>

class TstRobustRange : public QObject {
    Q_OBJECT
private slots:
    void range_data();
    void range();
};

void TstRobustRange::range_data() {
    QTest::addColumn<std::vector<double>>("vals");
    QTest::addColumn<std::vector<bool>>("valid"); // empty: all valid
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");

    std::vector<double> ramp(1000);
    for (int i = 0; i < 1000; ++i)
        ramp[size_t(i)] = 999 - i; // order must not matter
    // 0.5 % of 1000 values is 5, so 0 to 4 and 995 to 999 are dropped.
    QTest::newRow("ramp: 5 dropped at each end")
        << ramp << std::vector<bool>{} << true << 5.0 << 994.0;

    std::vector<double> hot(512 * 512, 100.0);
    for (size_t i = 0; i < hot.size(); ++i)
        hot[i] = 100.0 + double(i % 512) / 10;
    hot[1000] = 65535; // one hot pixel
    hot[2000] = -9999; // one dead one
    // 0.5 % of 262144 pixels is about 1310. An outlier and two levels of 512 pixels each make
    // 1025, so the cut falls in the third level: 100.2 from below, 150.9 from above.
    QTest::newRow("hot pixel ignored") << hot << std::vector<bool>{} << true << 100.2 << 150.9;

    std::vector<double> few{3, 1, 2};
    QTest::newRow("too few to drop any") << few << std::vector<bool>{} << true << 1.0 << 3.0;

    std::vector<double> masked{1e9, 1, 2, 3, -1e9};
    QTest::newRow("invalid pixels not counted")
        << masked << std::vector<bool>{false, true, true, true, false} << true << 1.0 << 3.0;
    QTest::newRow("nothing valid") << masked << std::vector<bool>(5, false) << false << 0.0 << 0.0;

    std::vector<double> flat(1000, 7.0);
    flat[0] = 50;
    // Dropping 5 at each end would leave just 7.0, a range of no width, so the outlier stays in
    // the result.
    QTest::newRow("flat with an outlier: full range")
        << flat << std::vector<bool>{} << true << 7.0 << 50.0;
}

void TstRobustRange::range() {
    QFETCH(std::vector<double>, vals);
    QFETCH(std::vector<bool>, valid);
    QFETCH(bool, ok);
    QFETCH(double, lo);
    QFETCH(double, hi);
    // A std::vector<bool> packs its values into bits and has no plain bool array to pass on.
    std::unique_ptr<bool[]> flags(new bool[vals.size()]);
    for (size_t i = 0; i < vals.size(); ++i)
        flags[i] = valid.empty() || valid[i];
    double l = 0, h = 0;
    QCOMPARE(robustRange(vals.data(), flags.get(), vals.size(), 0.005, l, h), ok);
    // The bounds are not looked at after a failure, so the zeros in that row are fillers.
    if (!ok) return;
    QCOMPARE(l, lo);
    QCOMPARE(h, hi);
}

QTEST_APPLESS_MAIN(TstRobustRange)
#include "tst_robustrange.moc"
