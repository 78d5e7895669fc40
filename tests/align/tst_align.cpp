// Registration of synthetic stacks with known sub-pixel drift, contrast that switches on across
// an edge and noise; interpolation, outliers, regions and the CSV of shifts.
#include "align/bspline.h"
#include "align/registration.h"
#include "align/shiftscsv.h"
#include "parallel/parallelfor.h"
#include "tests/align/synthstack.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <random>

using namespace align;

namespace {

// rms of (measured − true) with the truth taken relative to the reference image.
double rmsError(const AlignResult& r, const std::vector<std::pair<double, double>>& drift) {
    // The measured shifts are relative to r.reference, so its drift is taken off each true value.
    // With a drift of 1.4 for image k and 0.6 for the reference, dx is expected to be 0.8.
    const auto& ref = drift[size_t(r.reference)];
    double s = 0;
    for (size_t k = 0; k < drift.size(); ++k) {
        const double ex = r.shifts[k].dx - (drift[k].first - ref.first);
        const double ey = r.shifts[k].dy - (drift[k].second - ref.second);
        s += ex * ex + ey * ey;
    }
    // Both axes go into one sum that is divided by the number of images, so the result is the rms
    // length of the error vector, not an error per axis. Errors of 0.03 in x and 0.04 in y on each
    // image give 0.05.
    return std::sqrt(s / double(drift.size()));
}

} // namespace

// The class has no fields: each test builds its own stack, so the tests do not depend on their
// order. A slot with a _data partner runs once for each row added there.
class TstAlign : public QObject {
    Q_OBJECT
private slots:
    void recoversSubPixelDrift_data();
    void recoversSubPixelDrift();
    void chainedDriftStaysSmall();
    void imageWithoutStructure();
    void preEdgeImagesBridged();
    void regions_data();
    void regions();
    void outliers_data();
    void outliers();
    void shiftedImages();
    void shiftedStackEqualsShiftingInPlace();
    void csvRoundTripAndErrors();
    void cancelled();
};

void TstAlign::recoversSubPixelDrift_data() {
    QTest::addColumn<double>("noise");
    QTest::addColumn<int>("reference"); // -1: most contrast
    QTest::addColumn<double>("range");
    QTest::newRow("clean, auto reference") << 0.0 << -1 << 3.0;
    QTest::newRow("0.3 % noise, auto reference") << 0.003 << -1 << 3.0;
    // Image 1 lies in the half that the automatic choice must avoid, so most matches have to work
    // across the change of contrast.
    QTest::newRow("0.3 % noise, reference before the edge") << 0.003 << 1 << 3.0;
    QTest::newRow("0.3 % noise, drift of 12 pixels") << 0.003 << -1 << 12.0;
    QTest::newRow("0.3 % noise, drift below a pixel") << 0.003 << 5 << 0.4;
}

void TstAlign::recoversSubPixelDrift() {
    QFETCH(double, noise);
    QFETCH(int, reference);
    QFETCH(double, range);
    const auto drift = randomDrift(24, range, 11);
    const EnergyStack s = makeStack(160, 144, drift, noise);
    // The mode stays at the default of AlignSettings; chainedDriftStaysSmall covers
    // AlignMode::Chain.
    AlignSettings set;
    set.reference = reference;
    AlignResult r;
    QString error;
    QVERIFY2(registerStack(s, set, r, error), qPrintable(error));
    if (reference < 0)
        QVERIFY(r.reference >= 12); // the edge adds contrast
    else
        QCOMPARE(r.reference, reference);
    // The flags are checked before the error because an image without structure gets a shift of
    // zero, which for a small drift could look nearly right.
    for (const Shift& sh : r.shifts)
        QVERIFY(!sh.noStructure && !sh.outlier);
    // rmsError reads the reference from the result, so one limit serves rows with a fixed
    // reference and rows where registerStack chose it.
    const double rms = rmsError(r, drift);
    QVERIFY2(rms < 0.05, qPrintable(QString::number(rms)));
}

// Registers 100 images in Chain mode, where small errors of neighbouring matches could add up
// along the stack. The largest error is limited instead of the rms, since an average could hide an
// error that has grown only at the far end.
void TstAlign::chainedDriftStaysSmall() {
    // a slow wander with jitter: each neighbour pair differs by a small sub-pixel step
    std::vector<std::pair<double, double>> drift;
    // The fixed seed makes the drift the same in each run. The sequence of
    // std::normal_distribution is left to the standard library, so another library may give other
    // steps.
    std::mt19937 rng(5);
    std::normal_distribution<double> step(0, 0.15);
    double x = 0, y = 0;
    for (int k = 0; k < 100; ++k) {
        // The position is stored before the step is added, so image 0 is at exactly (0, 0).
        drift.push_back({x, y});
        // On average x gains 0.03 and y loses 0.02 per image, about 3 and −2 pixels over the 99
        // steps, with a random walk of some 1.5 pixels on top.
        x += 0.03 + step(rng);
        y -= 0.02 + step(rng);
    }
    const EnergyStack s = makeStack(160, 160, drift, 0.003);
    AlignSettings set;
    set.mode = AlignMode::Chain;
    // Image 0 has no drift, so the shifts compare with drift directly and need no reference taken
    // off.
    set.reference = 0;
    AlignResult r;
    QString error;
    QVERIFY2(registerStack(s, set, r, error), qPrintable(error));
    double worst = 0;
    for (size_t k = 0; k < drift.size(); ++k)
        worst = std::max(
            worst, std::hypot(r.shifts[k].dx - drift[k].first, r.shifts[k].dy - drift[k].second));
    QVERIFY2(worst < 0.1, qPrintable(QString::number(worst)));
}

// Spoils three images of a good stack in different ways and expects the damage to stay local: the
// two that cannot be matched are flagged and get zero shifts, while the remaining images keep
// their accuracy in both modes.
void TstAlign::imageWithoutStructure() {
    const auto drift = randomDrift(12, 2.0, 3);
    EnergyStack s = makeStack(128, 128, drift, 0.003);
    std::fill(s.image(4), s.image(4) + s.pixels(), 0.7f); // flat
    std::mt19937 rng(1);
    std::normal_distribution<double> g(1, 0.003);
    for (size_t i = 0; i < s.pixels(); ++i)
        s.image(7)[i] = float(g(rng));                       // noise only
    s.image(9)[5] = std::numeric_limits<float>::quiet_NaN(); // a hole does not spoil a match
    // In Chain mode images 5 and 8 follow images with nothing to match, so their correct shifts
    // show that the chain gets across such gaps.
    for (AlignMode mode : {AlignMode::Reference, AlignMode::Chain}) {
        AlignSettings set;
        set.mode = mode;
        set.reference = 0;
        AlignResult r;
        QString error;
        QVERIFY2(registerStack(s, set, r, error), qPrintable(error));
        for (int k : {4, 7}) {
            QVERIFY(r.shifts[size_t(k)].noStructure);
            // QCOMPARE compares doubles relative to their size, which leaves no tolerance against
            // 0.0: the shift has to be zero, not just small.
            QCOMPARE(r.shifts[size_t(k)].dx, 0.0);
            QCOMPARE(r.shifts[size_t(k)].dy, 0.0);
        }
        for (size_t k = 0; k < drift.size(); ++k) {
            // This holds for the flat and the noise image too, so it comes before they are
            // skipped. A NaN from a division by zero contrast would fail here.
            QVERIFY(std::isfinite(r.shifts[k].dx) && std::isfinite(r.shifts[k].dy));
            if (k == 4 || k == 7) continue;
            QVERIFY(!r.shifts[k].noStructure);
            QVERIFY(std::abs(r.shifts[k].dx - (drift[k].first - drift[0].first)) < 0.05);
        }
    }
    // a flat reference is refused with a reason
    AlignSettings set;
    // Image 4 is the flat one. An explicit reference that cannot be matched ends the registration
    // with an error; no other image is taken in its place.
    set.reference = 4;
    AlignResult r;
    QString error;
    QVERIFY(!registerStack(s, set, r, error));
    QVERIFY(error.contains("structure"));
}

// Runs with default settings, so registerStack picks the reference itself and has to reach the
// early images through their neighbours.
void TstAlign::preEdgeImagesBridged() {
    // a species that appears only above the edge over a faint matrix: the images before the
    // edge hardly resemble the reference, but their neighbours well
    const auto drift = randomDrift(40, 3.0, 11);
    const EnergyStack s = makeStack(128, 128, drift, 0.002, 5, 0.2, true);
    AlignResult r;
    QString error;
    QVERIFY2(registerStack(s, AlignSettings(), r, error), qPrintable(error));
    QVERIFY(r.reference >= 20);
    const auto& ref = drift[size_t(r.reference)];
    int bridged = 0;
    double worst = 0;
    for (size_t k = 0; k < drift.size(); ++k) {
        const Shift& sh = r.shifts[k];
        QVERIFY2(!sh.noStructure, qPrintable(QString("image %1").arg(k)));
        // The flag adds 0 or 1, so this counts the bridged images.
        bridged += sh.bridged;
        worst = std::max(worst, std::hypot(sh.dx - (drift[k].first - ref.first),
                                           sh.dy - (drift[k].second - ref.second)));
    }
    // Without this count the accuracy check could pass on direct matches alone and the test would
    // no longer exercise bridging.
    QVERIFY2(bridged >= 8, qPrintable(QString::number(bridged)));
    // The maximum runs over the whole stack, so bridged images are held to the same 0.05 pixels as
    // directly matched ones.
    QVERIFY2(worst < 0.05, qPrintable(QString::number(worst)));
}

// Each row gives a requested region and what should be left of it in the 192 × 192 images of
// regions(). The last four columns are not read for refused rows.
void TstAlign::regions_data() {
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("cx"); // the clipped region
    QTest::addColumn<int>("cy");
    QTest::addColumn<int>("cw");
    QTest::addColumn<int>("ch");
    QTest::newRow("inside") << 20 << 30 << 128 << 112 << true << 20 << 30 << 128 << 112;
    // Clipping moves the corner and keeps the far edges: −40 + 170 = 130 wide and −10 + 130 = 120
    // high.
    QTest::newRow("over the top left") << -40 << -10 << 170 << 130 << true << 0 << 0 << 130 << 120;
    // Here the size shrinks instead: 192 − 60 = 132 wide and 192 − 50 = 142 high.
    QTest::newRow("over the bottom right")
        << 60 << 50 << 300 << 300 << true << 60 << 50 << 132 << 142;
    QTest::newRow("15 wide") << 10 << 10 << 15 << 40 << false << 0 << 0 << 0 << 0;
    // −8 + 24 = 16 wide and 192 − 176 = 16 high, the smallest region that is accepted.
    QTest::newRow("16 × 16 after clipping")
        << -8 << 176 << 24 << 40 << true << 0 << 176 << 16 << 16;
    // 192 − 177 = 15 rows remain. The request itself is 40 high, so the limit must be applied
    // after clipping.
    QTest::newRow("15 high after clipping") << 10 << 177 << 40 << 40 << false << 0 << 0 << 0 << 0;
    QTest::newRow("outside") << 300 << 10 << 40 << 40 << false << 0 << 0 << 0 << 0;
}

// Checks that the region is clipped to the image first and measured against the minimum size
// second, then that the clipped region still gives usable shifts.
void TstAlign::regions() {
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(bool, accepted);
    const auto drift = randomDrift(6, 2.0, 9);
    const EnergyStack s = makeStack(192, 192, drift, 0.003);
    AlignSettings set;
    set.reference = 2;
    set.region = {x, y, w, h};
    AlignResult r;
    QString error;
    QCOMPARE(registerStack(s, set, r, error), accepted);
    if (!accepted) {
        QVERIFY(error.contains("16 × 16"));
        return;
    }
    QFETCH(int, cx);
    QFETCH(int, cy);
    QFETCH(int, cw);
    QFETCH(int, ch);
    // The parentheses keep the preprocessor from splitting the braces at their commas into extra
    // macro arguments.
    QCOMPARE(r.region, (Rect{cx, cy, cw, ch}));
    // Just the 16 × 16 row takes the looser limit; the other accepted regions are at least 120
    // pixels on each side.
    if (cw >= 32 && ch >= 32)
        QVERIFY2(rmsError(r, drift) < 0.05, qPrintable(QString::number(rmsError(r, drift))));
    else
        QVERIFY(rmsError(r, drift) < 1.0); // 16 × 16 still roughly right
}

// Each row is a course of dx over the images and the indices that markOutliers should flag.
void TstAlign::outliers_data() {
    QTest::addColumn<QVector<double>>("dx");
    QTest::addColumn<QVector<int>>("marked");
    QTest::newRow("smooth drift") << QVector<double>{0, 0.3, 0.7, 1.0, 1.2, 1.5, 1.9, 2.2}
                                  << QVector<int>{};
    // Image 3 is 3.3 away from the image before it and 2.8 from the one after, while those two
    // differ by only 0.5.
    QTest::newRow("one jump") << QVector<double>{0, 0.3, 0.7, 4.0, 1.2, 1.5, 1.9, 2.2}
                              << QVector<int>{3};
    // The last image has a neighbour on one side only, yet its jump of 2.5 must still be found.
    QTest::newRow("jump at the end")
        << QVector<double>{0, 0.1, 0.2, 0.2, 0.3, 0.4, 0.5, -2} << QVector<int>{7};
    // The step from 0.2 to 2.2 is large, but the images after it stay there, so images 3 and 4
    // each agree with the neighbour on their own side.
    QTest::newRow("a step is drift, not a failure")
        << QVector<double>{0, 0.1, 0.1, 0.2, 2.2, 2.3, 2.3, 2.4} << QVector<int>{};
}

void TstAlign::outliers() {
    QFETCH(QVector<double>, dx);
    QFETCH(QVector<int>, marked);
    std::vector<Shift> s(size_t(dx.size()));
    for (int k = 0; k < dx.size(); ++k)
        s[size_t(k)].dx = dx[k];
    markOutliers(s);
    // Comparing the flag at each index fails for a wrongly marked image as well as for a missed
    // one.
    for (int k = 0; k < dx.size(); ++k)
        QCOMPARE(s[size_t(k)].outlier, marked.contains(k));
}

// Tests shiftImage three times: a fractional shift against a known truth, a whole-pixel shift, and
// a fractional shift over a NaN.
void TstAlign::shiftedImages() {
    const int w = 80, h = 60;
    const auto blobs = makeBlobs(3, w, h, 200);
    std::vector<float> moved(size_t(w) * h, 1.0f), truth(size_t(w) * h, 1.0f), out(moved.size());
    render(blobs, w, h, 2.3, -1.6, 0.2, moved.data());
    render(blobs, w, h, 0, 0, 0.2, truth.data());
    // moved back: matches the unshifted image inside, NaN where it would come from outside
    shiftImage(moved.data(), w, h, 2.3, -1.6, out.data());
    double worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = out[size_t(y) * w + x];
            // Output pixel (x, y) samples the source at (x + 2.3, y − 1.6). On the 80 × 60 image
            // that stays inside for x up to 76 and y from 2; the other two borders cannot be
            // crossed with these signs.
            const bool inside = x + 2.3 <= w - 1 && y - 1.6 >= 0;
            QCOMPARE(std::isnan(v), !inside);
            // Values are compared for x from 4 to 73 and y from 5 to 56. Closer to the borders
            // only the pattern of NaN is checked.
            if (inside && x > 3 && x < w - 6 && y > 4 && y < h - 3)
                worst = std::max(worst, double(std::abs(v - truth[size_t(y) * w + x])));
        }
    QVERIFY2(worst < 2e-3, qPrintable(QString::number(worst)));
    // whole pixels copy exactly; nothing wraps around
    shiftImage(truth.data(), w, h, -3, 2, out.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = out[size_t(y) * w + x];
            // With dx = −3 and dy = 2, output (x, y) reads source (x − 3, y + 2). Output (3, 0) is
            // therefore source (0, 2), and the first three columns and last two rows have no
            // source.
            if (x < 3 || y >= h - 2)
                QVERIFY(std::isnan(v));
            else
                QCOMPARE(v, truth[size_t(y + 2) * w + x - 3]);
        }
    // an invalid source pixel spoils only the samples next to it
    truth[size_t(30) * w + 40] = std::numeric_limits<float>::quiet_NaN();
    // Each sample now lies between columns x and x + 1 and rows y and y + 1, so the hole at (40,
    // 30) reaches the outputs with x of 39 or 40 and y of 29 or 30. The last column and row fall
    // outside and share a corner: 80 + 60 − 1 = 139 pixels, 143 NaN in all.
    shiftImage(truth.data(), w, h, 0.5, 0.25, out.data());
    int nan = 0;
    for (float v : out)
        nan += std::isnan(v);
    QCOMPARE(nan, 4 + (w + h - 1)); // the four around the hole, the last column and row
    // The count alone would not show where the NaN are; these are two opposite corners of the four
    // around the hole.
    QVERIFY(std::isnan(out[size_t(29) * w + 39]) && std::isnan(out[size_t(30) * w + 40]));
}

void TstAlign::shiftedStackEqualsShiftingInPlace() {
    // a new stack beside the old one gives the bits of shifting in place, whatever the number
    // of images interpolated at once; the source stays as it was
    EnergyStack src;
    src.name = "s";
    src.width = 40;
    src.height = 30;
    src.energies = {1, 2, 3, 4, 5};
    // pixels() needs width and height, so they are set first: 40 × 30 × 5 gives 6000 values,
    // stored image after image.
    src.values.resize(src.pixels() * 5);
    for (size_t i = 0; i < src.values.size(); ++i)
        src.values[i] = float(std::sin(0.01 * double(i)) + 0.001 * double(i % 7));
    src.values[77] = std::numeric_limits<float>::quiet_NaN();
    // Image 0 keeps its default shift. The others cover a fraction in x alone, a fraction in y
    // alone, whole pixels, and both axes together.
    std::vector<Shift> shifts(5);
    shifts[1].dx = 0.4;
    shifts[2].dy = -1.25;
    shifts[3].dx = 2;
    shifts[4].dx = -0.3;
    shifts[4].dy = 0.7;
    // applyShifts overwrites the stack it is given, so it works on a copy and src stays available
    // for shiftedStack.
    EnergyStack inPlace = src;
    QString error;
    QVERIFY(applyShifts(inPlace, shifts, error));
    const EnergyStack before = src;
    EnergyStack dst;
    par::Control ctl;
    QVERIFY2(shiftedStack(src, shifts, dst, error, &ctl), qPrintable(error));
    QVERIFY(dst.values == inPlace.values);
    QVERIFY(src.values == before.values);
    QCOMPARE(dst.energies, src.energies);
    // The control counts one unit of work per image.
    QCOMPARE(ctl.done(), 5);
    // refused as applyShifts is
    shifts.pop_back();
    QVERIFY(!shiftedStack(src, shifts, dst, error));
    QCOMPARE(error, QString("There are 4 shifts for 5 images."));
}

void TstAlign::csvRoundTripAndErrors() {
    QTemporaryDir dir;
    const QString path = dir.filePath("shifts.csv");
    std::vector<Shift> s(3);
    // 0.125 and −2.0625 are exact in binary while 1e-3 below is not, so the file has to carry
    // enough digits for both kinds.
    s[1].dx = 0.125;
    s[1].dy = -2.0625;
    s[1].bridged = true;
    s[2].dx = 1e-3;
    s[0].noStructure = true;
    const std::vector<double> e{8979.5, 8980.25, 9001};
    QString error;
    QVERIFY2(writeShiftsCsv(path, e, s, error), qPrintable(error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readLine(), QByteArray("index,energy,dx,dy,status\n"));
    f.close();
    std::vector<double> e2;
    std::vector<Shift> s2;
    QVERIFY2(readShiftsCsv(path, e2, s2, error), qPrintable(error));
    QCOMPARE(e2, e);
    QCOMPARE(s2.size(), size_t(3));
    QCOMPARE(s2[1].dx, 0.125);
    QCOMPARE(s2[1].dy, -2.0625);
    QCOMPARE(s2[2].dx, 1e-3);
    QCOMPARE(shiftStatusName(s2[0]), QString("none"));
    QCOMPARE(shiftStatusName(s2[1]), QString("bridged"));
    QCOMPARE(shiftStatusName(s2[2]), QString("matched"));
    // The shifts fit when the energies agree in number and value. The refusals below have one
    // energy too few, then 8981 where the file says 8980.25, and the message must name the
    // differing energy.
    QVERIFY(shiftsFitStack(e2, e, error));
    QVERIFY(!shiftsFitStack(e2, {8979.5, 8980.25}, error));
    QVERIFY(!shiftsFitStack(e2, {8979.5, 8981, 9001}, error));
    QVERIFY(error.contains("8981"));

    struct Bad {
        const char* text;
        const char* reason;
    };
    // the four columns of older files read as matched images
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write("index,energy,dx,dy\n0,1,0.5,0\n1,2,0,0\n");
    old.close();
    QVERIFY2(readShiftsCsv(path, e2, s2, error), qPrintable(error));
    QCOMPARE(s2[0].dx, 0.5);
    // s2[0] had noStructure set by the first read, so this also shows that reading replaces the
    // earlier contents.
    QVERIFY(!s2[0].noStructure && !s2[0].bridged);
    // In turn: a gap in the indices, an unknown status, a repeated index, a missing field, a value
    // that is not finite, and a header with no rows.
    for (const Bad& b : {Bad{"index,energy,dx,dy\n0,1,0,0\n2,3,0,0\n", "no shift for image 1"},
                         Bad{"index,energy,dx,dy,status\n0,1,0,0,lost\n", "line 2"},
                         Bad{"index,energy,dx,dy\n0,1,0,0\n0,1,0,0\n", "twice"},
                         Bad{"index,energy,dx,dy\n0,1,0\n", "line 2"},
                         Bad{"index,energy,dx,dy\n0,1,nan,0\n", "line 2"},
                         Bad{"index,energy,dx,dy\n", "no shifts"}}) {
        QFile g(path);
        QVERIFY(g.open(QIODevice::WriteOnly | QIODevice::Truncate));
        g.write(b.text);
        g.close();
        QVERIFY(!readShiftsCsv(path, e2, s2, error));
        QVERIFY2(error.contains(b.reason), qPrintable(error));
    }
    QVERIFY(!readShiftsCsv(dir.filePath("none.csv"), e2, s2, error));
}

void TstAlign::cancelled() {
    const EnergyStack s = makeStack(64, 64, randomDrift(8, 1.0, 2), 0.003);
    par::Control ctl;
    // Cancelling before the start keeps timing out of the test: registerStack must notice the
    // request and report it as an error.
    ctl.cancel();
    AlignResult r;
    QString error;
    QVERIFY(!registerStack(s, AlignSettings(), r, error, &ctl));
    QVERIFY(error.contains("cancelled"));
}

QTEST_GUILESS_MAIN(TstAlign)
#include "tst_align.moc"
