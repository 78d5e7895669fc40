// Per-pixel analysis on synthetic stacks of known mixtures: exact fractions, noise, each mode's
// constraints, masks, bands and threads, refused settings, and the real Cu spectrum.
#include "synthetic.h"
#include "xanes/xanesmaps.h"

#include <Eigen/Dense>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>

// Checks the per-pixel analysis of xanes::XanesModel against numbers the tests work out
// themselves. Settings and references go into prepare(), synthetic spectra or stacks are built
// from the prepared model, and run(), pixel() or spectrum() hands back maps or a PixelAnalysis.
// The expected fractions come from the helpers below, which redo the edge lines with a plain
// least-squares solve. A model has to be prepared before it analyses anything. The thread count
// and the vector or portable path are process-wide, so cleanup() puts them back between tests. The
// macro lets FitMode travel through the data tables.
Q_DECLARE_METATYPE(xanes::FitMode)

namespace {

using xanes::FitMode;
using xanes::Range;
using xanes::Reference;
using xanes::Settings;

// The test's own normalisation: least squares of the raw basis over a range (ends included).
Eigen::Vector3d naiveLine(const std::vector<double>& E, const std::vector<double>& mu,
                          const Range& r, bool victoreen) {
    // Indices into E of the energies inside the range. There must be at least as many as
    // coefficients, or the solve below is not determined.
    std::vector<int> idx;
    for (int k = 0; k < int(E.size()); ++k)
        if (E[k] >= r.from && E[k] <= r.to) idx.push_back(k);
    // Victoreen has a constant, a cubic and a quartic term in the wavelength l; the straight line
    // has a constant and a slope.
    const int m = victoreen ? 3 : 2;
    Eigen::MatrixXd X(idx.size(), m);
    Eigen::VectorXd y(idx.size());
    for (int i = 0; i < int(idx.size()); ++i) {
        const double e = E[idx[i]], l = kHc / e;
        X(i, 0) = 1;
        X(i, 1) = victoreen ? l * l * l : e;
        if (victoreen) X(i, 2) = l * l * l * l;
        y(i) = mu[idx[i]];
    }
    // QR works on X itself. The cubic and quartic columns are nearly parallel over a short energy
    // range, and forming XᵀX would square that bad conditioning.
    const Eigen::VectorXd c = X.colPivHouseholderQr().solve(y);
    // The straight line pads the third coefficient with zero, so both forms share one type;
    // lineValue does not read it in that case.
    return Eigen::Vector3d(c(0), c(1), victoreen ? c(2) : 0.0);
}

// The terms must stay in the column order of naiveLine, since the coefficients are matched to them
// by position.
double lineValue(const Eigen::Vector3d& c, double E, bool victoreen) {
    const double l = kHc / E;
    return victoreen ? c(0) + c(1) * l * l * l + c(2) * l * l * l * l : c(0) + c(1) * E;
}

// The edge jump of reference m: post-edge line minus pre-edge line, both extrapolated to E0. It is
// linear in mu, so an amount a of the reference contributes a times this jump.
double naiveJump(const xanes::XanesModel& model, int m, double E0) {
    const Settings& s = model.settings();
    const auto& E = model.energies();
    const auto& mu = model.referenceMu(m);
    return lineValue(naiveLine(E, mu, s.post, s.victoreen), E0, s.victoreen) -
           lineValue(naiveLine(E, mu, s.pre, s.victoreen), E0, s.victoreen);
}

// The fractions of normalised spectra that amounts a make at the edge energy E0.
std::vector<double> expectedFractions(const xanes::XanesModel& model, const std::vector<double>& a,
                                      double E0) {
    // Normalising divides the mixture by its total jump, so a reference weighs in by amount times
    // jump, not by amount alone. Amounts {1, 1} with jumps 1.0 and 0.5 give sum 1.5 and fractions
    // 2/3 and 1/3. The sum must not be zero.
    std::vector<double> f(a.size());
    double sum = 0;
    for (size_t m = 0; m < a.size(); ++m)
        sum += f[m] = a[m] * naiveJump(model, int(m), E0);
    for (double& v : f)
        v /= sum;
    return f;
}

// A refused prepare is printed as a warning and the model is returned all the same; the caller
// notices through ready() or a run that returns false.
xanes::XanesModel prepared(const Settings& s,
                           const std::vector<Reference>& refs = threeReferences()) {
    xanes::XanesModel model;
    QString error;
    if (!model.prepare(stackEnergies(), s, refs, error)) qWarning("%s", qPrintable(error));
    return model;
}

} // namespace

// Qt Test calls the private slots; one whose name ends in _data fills the table for the test of
// the same name, which then runs once per row.
class TstXanesMaps : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test function and each data row, also when a failed check has returned
    // early. Without it, a forced thread count or path would leak into the next test.
    void cleanup() {
        par::setThreadCount(0);
        xanes::setXanesPath(xanes::XanesPath::Avx2);
    }

    void exactFractionsWithoutNoise_data();
    void exactFractionsWithoutNoise();
    void noisyFractionsWithinTheNoise_data();
    void noisyFractionsWithinTheNoise();
    void constraintsHoldInEveryPixel_data();
    void constraintsHoldInEveryPixel();
    void maskedAndInvalidPixelsStayInvalid();
    void bandsAndThreadsGiveTheSameMaps();
    void vectorAndPortablePathsGiveTheSameMaps_data();
    void vectorAndPortablePathsGiveTheSameMaps();
    void refusedSettings_data();
    void refusedSettings();
    void realCopperSpectrum_data();
    void realCopperSpectrum();
    void cancelledRunReturnsFalse();
    void edgeFoundWhenTheRangesLeaveNoRoom();
    void edgeEnergyDoesNotFollowTheGrid_data();
    void edgeEnergyDoesNotFollowTheGrid();
    void preEdgeNoiseIsUnbiased_data();
    void preEdgeNoiseIsUnbiased();
};

// Two edge-line forms, two E0 choices and four modes make 16 rows. The values must be streamed in
// the order in which the columns are added.
void TstXanesMaps::exactFractionsWithoutNoise_data() {
    QTest::addColumn<bool>("victoreen");
    QTest::addColumn<bool>("perPixel");
    QTest::addColumn<FitMode>("mode");
    for (bool v : {false, true})
        for (bool p : {false, true})
            for (FitMode m : {FitMode::NonNeg, FitMode::Sum1, FitMode::Both, FitMode::Free})
                QTest::addRow("%s %s %s", v ? "victoreen" : "straight",
                              p ? "E0 per pixel" : "E0 fixed", qPrintable(xanes::fitModeName(m)))
                    << v << p << m;
}

// Without noise the true fractions are not negative and sum to 1, so they satisfy every mode's
// constraints, and all four modes must reach the same answer.
void TstXanesMaps::exactFractionsWithoutNoise() {
    QFETCH(bool, victoreen);
    QFETCH(bool, perPixel);
    QFETCH(FitMode, mode);
    const xanes::XanesModel model = prepared(baseSettings(victoreen, perPixel, mode));
    QVERIFY(model.ready());
    const int K = model.referenceCount();
    std::mt19937 rng(5);
    for (int i = 0; i < 20; ++i) {
        // The first K pixels are pure references, which the check on i < K further down relies on.
        const std::vector<double> a = amounts(i, K, rng);
        const xanes::PixelAnalysis p = model.spectrum(mixture(model, a, 1.1, -0.07));
        QVERIFY(p.valid && !p.masked);
        // The expectation is taken at the edge energy the analysis found. An offset in E0
        // therefore does not count as an error in the fractions.
        const std::vector<double> want = expectedFractions(model, a, p.e0);
        for (int m = 0; m < K; ++m)
            QVERIFY2(std::abs(p.fractions[m] - want[m]) < 1e-9,
                     qPrintable(QString("pixel %1 ref %2: %3 instead of %4")
                                    .arg(i)
                                    .arg(m)
                                    .arg(p.fractions[m], 0, 'g', 15)
                                    .arg(want[m], 0, 'g', 15)));
        QVERIFY(std::abs(p.fractionSum - 1) < 1e-9);
        QVERIFY(p.rFactor < 1e-12);
        double fitMax = 0;
        // fitSum starts at the first energy of the fit range, whereas norm covers the whole stack,
        // hence the fitBegin offset.
        for (size_t k = 0; k < p.fitSum.size(); ++k)
            fitMax = std::max(fitMax, std::abs(p.fitSum[k] - p.norm[p.fitBegin + k]));
        QVERIFY(fitMax < 1e-9); // the fitted sum is the normalised spectrum
        if (i < K) {
            // a pure reference: its own edge and white line
            QVERIFY2(
                std::abs(p.e0 - model.referenceE0(i)) < 1e-6,
                qPrintable(
                    QString("%1 %2").arg(p.e0, 0, 'g', 12).arg(model.referenceE0(i), 0, 'g', 12)));
            // Starts below any real value, so the first energy of the fit range replaces it. The
            // white line is the highest normalised value within that range.
            double wl = -1e300;
            for (int k = p.fitBegin; k < p.fitEnd; ++k)
                wl = std::max(wl, model.referenceNorm(i)[k]);
            QVERIFY(std::abs(p.whiteLineHeight - wl) < 1e-9);
        }
    }
    if (perPixel) // the half-height rule finds the arctan steps near their centres
        for (int m = 0; m < K; ++m)
            QVERIFY(std::abs(model.referenceE0(m) - (m == 0   ? 8979
                                                     : m == 1 ? 8981.5
                                                              : 8984)) < 2.5);
}

void TstXanesMaps::noisyFractionsWithinTheNoise_data() {
    QTest::addColumn<FitMode>("mode");
    QTest::newRow("free") << FitMode::Free;
    QTest::newRow("both") << FitMode::Both;
}

// Compares the scatter of the fitted fractions over 800 pixels with the spread that linear least
// squares predicts for the same noise.
void TstXanesMaps::noisyFractionsWithinTheNoise() {
    QFETCH(FitMode, mode);
    const xanes::XanesModel model = prepared(baseSettings(false, false, mode));
    const int K = model.referenceCount();
    const double sigma = 0.003;
    std::vector<std::vector<double>> truth;
    const EnergyStack st = makeStack(model, 40, 20, sigma, 11, &truth);
    xanes::XanesMaps maps;
    QString error;
    QVERIFY(model.run(st, 0, st.height, maps, nullptr, error));
    // the spread least squares allows: σ_f² = σ_b² (AᵀA)⁻¹ with σ_b = σ / jump
    const int f0 = model.spectrum(std::vector<double>(st.count(), 1.0)).fitBegin;
    // Starts with no rows; the block below sizes it once an analysed spectrum has given the end of
    // the fit range.
    Eigen::MatrixXd A(0, K);
    {
        const xanes::PixelAnalysis p = model.spectrum(mixture(model, {1, 1, 1}, 1, 0));
        A.resize(p.fitEnd - f0, K);
        for (int m = 0; m < K; ++m)
            for (int k = f0; k < p.fitEnd; ++k)
                A(k - f0, m) = model.referenceNorm(m)[k];
    }
    // Standard deviation of each fraction for unit noise in the normalised spectrum. The inverse
    // exists because the normalised references are linearly independent.
    const Eigen::VectorXd spread = (A.transpose() * A).inverse().diagonal().cwiseSqrt();
    std::vector<double> sum2(K, 0.0), sumErr(K, 0.0), allowed2(K, 0.0);
    const int n = int(st.pixels());
    for (int p = 0; p < n; ++p) {
        const std::vector<double> want = expectedFractions(model, truth[p], 8980);
        // The pixel's own total jump. Normalising divides the noise by it as well: sigma 0.003
        // over a jump of 0.5 becomes 0.006.
        double J = 0;
        for (int m = 0; m < K; ++m)
            J += truth[p][m] * naiveJump(model, m, 8980);
        for (int m = 0; m < K; ++m) {
            const double err = maps.fractions[m][p] - want[m];
            sum2[m] += err * err;
            sumErr[m] += err;
            // J differs from pixel to pixel, so the allowed variances are summed and averaged just
            // as the squared errors are, and the two roots can be compared.
            allowed2[m] += sq(sigma / J * spread(m));
        }
        // the noise, and the pre-edge line's own error carried into the fit range
        QVERIFY(maps.rmsResidual[p] > 0.6 * sigma / J && maps.rmsResidual[p] < 2.5 * sigma / J);
    }
    for (int m = 0; m < K; ++m) {
        const double rms = std::sqrt(sum2[m] / n), allowed = std::sqrt(allowed2[m] / n);
        // the constraints only shrink the spread; the edge lines' own noise adds a little
        QVERIFY2(
            rms < 1.5 * allowed,
            qPrintable(QString("ref %1: rms %2, noise allows %3").arg(m).arg(rms).arg(allowed)));
        // The lower bound applies to the free fit alone, because bounds and a fixed sum can
        // legitimately push the scatter well below the prediction.
        if (mode == FitMode::Free) QVERIFY(rms > 0.5 * allowed);
        // The mean of n independent errors scatters by allowed / √n. With n = 800, five such
        // deviations are about 0.18 of the allowed spread; 1e-4 leaves room for small systematic
        // differences.
        QVERIFY(std::abs(sumErr[m] / n) < 5 * allowed / std::sqrt(double(n)) + 1e-4);
    }
}

void TstXanesMaps::constraintsHoldInEveryPixel_data() {
    QTest::addColumn<FitMode>("mode");
    for (FitMode m : {FitMode::NonNeg, FitMode::Sum1, FitMode::Both, FitMode::Free})
        QTest::newRow(qPrintable(xanes::fitModeName(m))) << m;
}

void TstXanesMaps::constraintsHoldInEveryPixel() {
    QFETCH(FitMode, mode);
    // heavy noise and a species none of the references explain: the constraints bind
    Settings s = baseSettings(false, true, mode);
    const xanes::XanesModel model = prepared(s);
    EnergyStack st = makeStack(model, 37, 9, 0.05, 3);
    const Shape foreign{8990, 9005, 1.5, 0.6, 1.0};
    // The width of 37 is odd, so stepping the flat index by two marks a checkerboard: even x in
    // row 0, odd x in row 1.
    for (size_t p = 0; p < st.pixels(); p += 2)
        for (int k = 0; k < st.count(); ++k)
            st.image(k)[p] += float(0.8 * shapeMu(foreign, st.energies[k]));
    xanes::XanesMaps maps;
    QString error;
    QVERIFY(model.run(st, 0, st.height, maps, nullptr, error));
    int negative = 0, offSum = 0;
    for (size_t p = 0; p < maps.pixels(); ++p) {
        // Dropped pixels hold NaN in the maps, so this also demands that no pixel is masked here,
        // however badly it fits.
        QVERIFY(std::isfinite(maps.fractionSum[p]));
        double sum = 0;
        for (int m = 0; m < model.referenceCount(); ++m) {
            const double f = maps.fractions[m][p];
            sum += f;
            // No tolerance: a fraction stopped at its bound must be exactly zero or above, not
            // slightly negative from rounding.
            if (mode == FitMode::NonNeg || mode == FitMode::Both) QVERIFY(f >= 0);
            if (f < 0) ++negative;
        }
        // The maps store floats, so the three rounded fractions cannot be expected to add up to 1
        // in double precision.
        if (mode == FitMode::Sum1 || mode == FitMode::Both) QVERIFY(std::abs(sum - 1) < 1e-5);
        if (std::abs(sum - 1) > 1e-3) ++offSum;
        QVERIFY(maps.rFactor[p] >= 0);
    }
    // Guards the other rows too: if the free fit broke neither constraint, this data would not
    // show that the constrained modes enforce anything.
    if (mode == FitMode::Free) QVERIFY(negative > 0 && offSum > 0); // nothing was bounded
    // free: the plain least squares of the normalised spectrum
    if (mode == FitMode::Free) {
        // Pixel (4, 2) has flat index 2 × 37 + 4 = 78, which is even, so it carries the foreign
        // species.
        const xanes::PixelAnalysis p = model.pixel(st, 4, 2);
        const int nf = p.fitEnd - p.fitBegin, K = model.referenceCount();
        Eigen::MatrixXd A(nf, K);
        Eigen::VectorXd b(nf);
        for (int k = 0; k < nf; ++k) {
            b(k) = p.norm[p.fitBegin + k];
            // A component is the fraction times the normalised reference, so dividing by the
            // fraction recovers the reference column. This needs a fraction that is not zero.
            for (int m = 0; m < K; ++m)
                A(k, m) = p.components[m][k] / p.fractions[m];
        }
        const Eigen::VectorXd f = A.colPivHouseholderQr().solve(b);
        for (int m = 0; m < K; ++m)
            QVERIFY(std::abs(f(m) - p.fractions[m]) < 1e-9);
    }
}

// Spoils single pixels of row 0 in different ways, and expects NaN in the maps and the matching
// mask code there, with the remaining pixels untouched.
void TstXanesMaps::maskedAndInvalidPixelsStayInvalid() {
    Settings s = baseSettings(false, true, FitMode::Both);
    // A pixel is dropped when its jump is below five times its noise, which is what pixel 5 has to
    // trigger.
    s.maskK = 5;
    // Can be this strict because the stack is noise-free: untouched pixels fit almost exactly,
    // while the added feature in pixel 7 exceeds it.
    s.maxRFactor = 1e-4;
    const xanes::XanesModel model = prepared(s);
    EnergyStack st = makeStack(model, 12, 3, 0.0, 9);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto at = [&](int k, int x, int y) -> float& { return st.image(k)[y * st.width + x]; };
    const int fitK = 30, preK = 3;
    at(fitK, 1, 0) = nan;                                    // invalid in the fit range
    at(preK, 2, 0) = std::numeric_limits<float>::infinity(); // invalid in the pre-edge range
    at(0, 3, 0) = nan;                                       // outside every range: used nowhere
    std::mt19937 rng(1);
    std::normal_distribution<double> gauss(0, 0.01);
    for (int k = 0; k < st.count(); ++k) {
        // Pure noise around a constant gives a jump of either sign. Negative means no jump, small
        // and positive means below the noise, hence the two codes accepted for pixel 4.
        at(k, 4, 0) = float(1.0 + gauss(rng));                     // no edge at all
        // Takes its shape from pixel (6, 1), which stays intact in row 1. Noise of 0.01 times the
        // factor 5 puts the threshold near 0.05, above 2 % of that pixel's jump.
        at(k, 5, 0) = float(0.02 * at(k, 6, 1) + gauss(rng));      // an edge far below the noise
        at(k, 6, 0) = nan;                                         // invalid everywhere
        // The post-edge level is 0.9 against 1.0 before the edge, so the jump is about −0.1 and
        // cannot be used to normalise.
        at(k, 8, 0) = st.energies[size_t(k)] > 8990 ? 0.9f : 1.0f; // a step down: no jump
        // a feature no reference has: fits poorly
        at(k, 7, 0) += float(0.3 * std::exp(-sq((st.energies[size_t(k)] - 9000) / 6)));
    }
    xanes::XanesMaps maps;
    QString error;
    QVERIFY(model.run(st, 0, st.height, maps, nullptr, error));
    // why each pixel is out: 1 not finite, 2 no jump, 3 jump below k × noise, 4 poor fit
    const std::map<int, std::set<int>> why{{1, {1}}, {2, {1}}, {4, {2, 3}}, {5, {3}},
                                           {6, {1}}, {7, {4}}, {8, {2}}};
    // The spoiled pixels lie in row 0, so their x is also their flat index and serves as the key
    // into why. The other 29 pixels, pixel 3 among them, must be finite with code 0.
    for (int p = 0; p < int(maps.pixels()); ++p) {
        const bool out = why.count(p);
        // The mask itself cannot be among these maps, because it holds a finite code exactly where
        // the others hold NaN.
        for (const std::vector<float>* m : allMaps(maps))
            QVERIFY2(out ? std::isnan((*m)[p]) : std::isfinite((*m)[p]),
                     qPrintable(QString("pixel %1").arg(p)));
        const int code = int(maps.mask[size_t(p)]);
        QVERIFY2(out ? why.at(p).count(code) : code == 0,
                 qPrintable(QString("pixel %1: code %2").arg(p).arg(code)));
    }
    QVERIFY(!model.pixel(st, 1, 0).valid);
    // Valid and masked are separate: this spectrum was analysed and then rejected by the noise
    // limit, whereas the pixel above with a NaN in its fit range has no analysis at all.
    QVERIFY(model.pixel(st, 5, 0).valid && model.pixel(st, 5, 0).masked);
    QVERIFY(!model.pixel(st, 3, 0).masked);
    // a region's mean leaves out the invalid pixels
    QCOMPARE(model.region(st, QRect(0, 0, 3, 1)).pixels, 1);
    // The 3 × 1 region above keeps one pixel since 1 and 2 are not finite. Here the sole pixel is
    // NaN throughout, so nothing is left to average and the result is invalid.
    QCOMPARE(model.region(st, QRect(6, 0, 1, 1)).valid, false);
}

void TstXanesMaps::bandsAndThreadsGiveTheSameMaps() {
    const xanes::XanesModel model = prepared(baseSettings(true, true, FitMode::Both));
    const EnergyStack st = makeStack(model, 300, 7, 0.004, 21); // blocks of a row, and a tail
    QString error;
    par::setThreadCount(0);
    xanes::XanesMaps whole;
    QVERIFY(model.run(st, 0, st.height, whole, nullptr, error));
    // Bands are half-open row ranges: 0–3 and 3–7 together cover the seven rows, and 5–6 is a
    // single row from the middle.
    for (int threads : {1, 4}) {
        par::setThreadCount(threads);
        for (const auto& band :
             {std::make_pair(0, 3), std::make_pair(3, 7), std::make_pair(5, 6)}) {
            xanes::XanesMaps part;
            QVERIFY(model.run(st, band.first, band.second, part, nullptr, error));
            QCOMPARE(part.rows(), band.second - band.first);
            const auto a = allMaps(whole), b = allMaps(part);
            // A band's maps start at its own first row, so the whole map is read from first ×
            // width on; for band 5–6 that is element 1500. Comparing bytes also lets equal NaN
            // patterns match, which == would not.
            for (size_t m = 0; m < a.size(); ++m)
                QVERIFY(std::memcmp(a[m]->data() + size_t(band.first) * st.width, b[m]->data(),
                                    part.pixels() * sizeof(float)) == 0);
        }
    }
    // the live spectrum shows the map's numbers
    for (int x : {0, 255, 256, 299}) {
        const xanes::PixelAnalysis p = model.pixel(st, x, 4);
        const size_t o = size_t(4) * st.width + x;
        QCOMPARE(float(p.e0), whole.e0[o]);
        QCOMPARE(float(p.rFactor), whole.rFactor[o]);
        for (int m = 0; m < model.referenceCount(); ++m)
            QCOMPARE(float(p.fractions[m]), whole.fractions[m][o]);
    }
}

void TstXanesMaps::vectorAndPortablePathsGiveTheSameMaps_data() {
    QTest::addColumn<bool>("victoreen");
    QTest::addColumn<bool>("perPixel");
    QTest::addColumn<FitMode>("mode");
    QTest::newRow("straight, E0 per pixel, both") << false << true << FitMode::Both;
    QTest::newRow("Victoreen, E0 per pixel, both") << true << true << FitMode::Both;
    QTest::newRow("straight, E0 per pixel, nonneg") << false << true << FitMode::NonNeg;
    QTest::newRow("Victoreen, E0 fixed, free") << true << false << FitMode::Free;
}

// The whole analysis forced to the portable loops and to the AVX2 ones, on one thread, three and
// all: rows whose pixels fill a block of 128 and a ragged tail (four-pixel vectors and a scalar
// rest), values that are not finite, pixels without an edge (flat, or one with no crossing of the
// half height), noisy pure references whose bounds are active. The same bits everywhere, in the
// normalisation alone as in the fit, and in one spectrum alone.
void TstXanesMaps::vectorAndPortablePathsGiveTheSameMaps() {
    QFETCH(bool, victoreen);
    QFETCH(bool, perPixel);
    QFETCH(FitMode, mode);
    Settings s = baseSettings(victoreen, perPixel, mode);
    // With a noise limit, the flat and falling pixels end in mask codes of their own, so those
    // branches are compared between the paths as well.
    s.maskK = 5;
    const xanes::XanesModel model = prepared(s);
    QVERIFY(model.ready());
    EnergyStack st = makeStack(model, 141, 3, 0.01, 17); // a block of 128 and 13 more
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Single bad energies sit in pixel 3 of row 0 and in two tail pixels of row 1. The tail of 13
    // is three vectors of four and one scalar pixel, so pixel 140 of row 0 exercises the scalar
    // rest.
    for (int k = 0; k < st.count(); ++k) {
        float* v = st.image(k);
        v[3] = k == 40 ? nan : v[3];
        v[st.width + 130] = k == 60 ? -inf : v[st.width + 130];
        v[st.width + 131] = k == 45 ? inf : v[st.width + 131];
        v[7] = 1.0f;                                       // flat: no edge
        v[140] = float(1.0 - 0.002 * k);                   // falling: no crossing
        v[2 * st.width + 135] = v[2 * st.width + 135] * 0; // zero
    }
    // Path and thread count stay set after the call, which the checks on xanesPath() below depend
    // on. With edges set, the normalisation runs without the fit.
    auto run = [&](xanes::XanesPath path, int threads, bool edges) {
        xanes::setXanesPath(path);
        par::setThreadCount(threads);
        xanes::XanesMaps maps;
        QString error;
        const bool ok = edges ? model.runEdges(st, 0, st.height, maps, nullptr, error)
                              : model.run(st, 0, st.height, maps, nullptr, error);
        if (!ok) qWarning("%s", qPrintable(error));
        return maps;
    };
    auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
    };
    const xanes::XanesMaps portable = run(xanes::XanesPath::Portable, 1, false);
    const xanes::XanesMaps portableEdges = run(xanes::XanesPath::Portable, 1, true);
    QCOMPARE(xanes::xanesPath(), xanes::XanesPath::Portable);
    // Run for its side effect; the maps are discarded. If the processor lacks AVX2 the active path
    // does not read back as Avx2, and the comparison is skipped.
    run(xanes::XanesPath::Avx2, 1, false);
    if (xanes::xanesPath() != xanes::XanesPath::Avx2) QSKIP("this processor has no AVX2");
    // Makes sure the stack produces at least three different outcomes. Identical maps would prove
    // little if all pixels took the same branch.
    std::set<int> codes;
    for (float c : portable.mask)
        codes.insert(int(c));
    QVERIFY(codes.count(int(xanes::MaskCode::Kept)) &&
            codes.count(int(xanes::MaskCode::NotFinite)));
    QVERIFY(codes.size() >= 3);
    if (mode == FitMode::Both || mode == FitMode::NonNeg) {
        bool bound = false; // some pixel's fit stops at a bound
        for (size_t p = 0; p < portable.pixels(); ++p)
            bound = bound || portable.fractions[0][p] == 0.0f;
        QVERIFY(bound);
    }
    const auto a = allMaps(portable);
    // Everything is compared with the single-threaded portable run. The portable path on three
    // threads is included so that a threading difference shows apart from a vector one.
    for (const auto& [path, threads] :
         {std::make_pair(xanes::XanesPath::Avx2, 1), std::make_pair(xanes::XanesPath::Avx2, 3),
          std::make_pair(xanes::XanesPath::Avx2, 0),
          std::make_pair(xanes::XanesPath::Portable, 3)}) {
        const QString where = QString("%1 on %2 threads")
                                  .arg(path == xanes::XanesPath::Avx2 ? "AVX2" : "portable")
                                  .arg(threads);
        const xanes::XanesMaps maps = run(path, threads, false);
        const auto b = allMaps(maps);
        QCOMPARE(a.size(), b.size());
        for (size_t m = 0; m < a.size(); ++m)
            QVERIFY2(same(*a[m], *b[m]), qPrintable(QString("map %1, %2").arg(m).arg(where)));
        const xanes::XanesMaps edges = run(path, threads, true);
        // The four maps the normalisation alone fills, reached by member pointer; the fractions
        // and R factor must stay empty.
        for (auto map : {&xanes::XanesMaps::jump, &xanes::XanesMaps::e0, &xanes::XanesMaps::noise,
                         &xanes::XanesMaps::mask})
            QVERIFY2(same(portableEdges.*map, edges.*map), qPrintable(where));
        QVERIFY(edges.fractions.empty() && edges.rFactor.empty());
    }
    // the normalisation alone gives the fit's edge where the fit keeps the pixel
    for (size_t p = 0; p < portable.pixels(); ++p) {
        // The fit can drop a pixel for a poor fit, which needs the R factor that the edges-only
        // run leaves empty. Pixels it did not keep are therefore not comparable.
        if (portable.mask[p] != float(int(xanes::MaskCode::Kept))) continue;
        QCOMPARE(portableEdges.mask[p], portable.mask[p]);
        for (auto map : {&xanes::XanesMaps::jump, &xanes::XanesMaps::e0, &xanes::XanesMaps::noise})
            QVERIFY(std::memcmp(&(portableEdges.*map)[p], &(portable.*map)[p], 4) == 0);
    }
    // one spectrum alone (a block of one) gives its pixel's numbers in the map
    for (int x : {0, 127, 128, 139}) {
        xanes::setXanesPath(xanes::XanesPath::Portable);
        const xanes::PixelAnalysis p = model.pixel(st, x, 1);
        xanes::setXanesPath(xanes::XanesPath::Avx2);
        const xanes::PixelAnalysis q = model.pixel(st, x, 1);
        QCOMPARE(p.e0, q.e0);
        QCOMPARE(p.fractions, q.fractions);
        QCOMPARE(float(p.e0), portable.e0[size_t(st.width) + x]);
    }
}

void TstXanesMaps::refusedSettings_data() {
    QTest::addColumn<Settings>("settings");
    // Zero or more keeps that many of the three references; −1 repeats the second one, and −2
    // swaps the third for one measured over too few energies.
    QTest::addColumn<int>("references");
    QTest::addColumn<QString>("message");
    const Settings base = baseSettings(false, false, FitMode::Both);
    // s goes back to base before each changed row, so a row has a single wrong setting and its
    // message can be attributed to it.
    Settings s = base;
    s.pre = {8800, 8805};
    QTest::newRow("pre-edge range with one energy")
        << s << 3 << "pre-edge range 8800 … 8805 eV holds 1";
    s = base;
    // Two energies would do for a straight line, but Victoreen has three coefficients.
    s.victoreen = true;
    s.pre = {8800, 8810};
    QTest::newRow("Victoreen over two energies") << s << 3 << "needs at least 3";
    s = base;
    s.post = {9300, 9400};
    QTest::newRow("post-edge range beyond the stack")
        << s << 3 << "post-edge range 9300 … 9400 eV holds 0";
    s = base;
    // Two energies cannot determine the fractions of three references.
    s.fit = {8971, 8972};
    QTest::newRow("fit range shorter than the references")
        << s << 3 << "fit range 8971 … 8972 eV holds 2";
    s = base;
    s.pre = {8950, 8800};
    QTest::newRow("reversed range") << s << 3 << "pre-edge range";
    QTest::newRow("no reference") << base << 0 << "No reference";
    QTest::newRow("the same reference twice") << base << -1 << "cannot be told apart";
    QTest::newRow("reference too short") << base << -2 << "covers 8900 … 9400 eV";
    s = base;
    s.maskK = -1;
    QTest::newRow("negative mask factor") << s << 3 << "mask factor";
}

void TstXanesMaps::refusedSettings() {
    QFETCH(Settings, settings);
    QFETCH(int, references);
    QFETCH(QString, message);
    std::vector<Reference> refs = threeReferences();
    if (references == -1) refs.push_back(refs[1]);
    if (references == -2) refs[2] = synthetic("short", {8984, 8998, 0.6, 0.05, 2.0}, 8900, 9400);
    if (references >= 0) refs.resize(size_t(references));
    xanes::XanesModel model;
    QString error;
    QVERIFY(!model.prepare(stackEnergies(), settings, refs, error));
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY(!model.ready());
    // After a refused prepare, run() must return false as well; the empty stack is enough for
    // that.
    EnergyStack st;
    xanes::XanesMaps maps;
    QVERIFY(!model.run(st, 0, 1, maps, nullptr, error));
}

void TstXanesMaps::realCopperSpectrum_data() {
    QTest::addColumn<bool>("perPixel");
    QTest::newRow("E0 fixed") << false;
    QTest::newRow("E0 per pixel") << true;
}

// The expected fractions use the references' own jumps, so the shares below are amounts and not
// the fractions themselves.
void TstXanesMaps::realCopperSpectrum() {
    QFETCH(bool, perPixel);
    const QString file = QStringLiteral(TAVRIX_SPECTRA "/cu_rt01.xmu");
    if (!QFile::exists(file)) QSKIP("the measured Cu spectra are not on this machine");
    Reference foil;
    QString error;
    QVERIFY2(xanes::loadReference("foil", file, foil, error), qPrintable(error));
    // an oxide-like companion: the foil moved up by 3.5 eV with a white line
    Reference oxide = foil;
    oxide.name = "oxide";
    oxide.dE = -3.5;
    for (size_t i = 0; i < oxide.mu.size(); ++i)
        oxide.mu[i] += 0.8 * std::exp(-sq((oxide.energies[i] - 8993) / 5));
    // Sampled like a scan: 10 eV steps before the edge, 0.7 eV across it and 6 eV after, ending at
    // 9248.
    std::vector<double> E;
    for (double e = 8830; e < 8960; e += 10)
        E.push_back(e);
    for (double e = 8960; e < 9020; e += 0.7)
        E.push_back(e);
    for (double e = 9020; e <= 9250; e += 6)
        E.push_back(e);
    Settings s = xanes::defaultSettings(E, foil);
    QVERIFY(s.e0 > 8975 && s.e0 < 8986);
    // The default ranges are offsets from E0. For E0 = 8980 the pre-edge runs from 8830 to 8950,
    // the fit ends at 9060 and the post-edge range ends at the last energy, 9248.
    QCOMPARE(s.pre.from, s.e0 - 150);
    QCOMPARE(s.pre.to, s.e0 - 30);
    QCOMPARE(s.fit.to, s.e0 + 80);
    QCOMPARE(s.post.to, E.back());
    s.e0PerPixel = perPixel;
    xanes::XanesModel model;
    QVERIFY2(model.prepare(E, s, {foil, oxide}, error), qPrintable(error));
    for (double share : {0.0, 0.3, 0.75, 1.0}) {
        const std::vector<double> a{1 - share, share};
        const xanes::PixelAnalysis p = model.spectrum(mixture(model, a, 0.2, 0.01));
        QVERIFY(p.valid);
        const std::vector<double> want = expectedFractions(model, a, p.e0);
        QVERIFY(std::abs(p.fractions[0] - want[0]) < 1e-9);
        QVERIFY(std::abs(p.fractions[1] - want[1]) < 1e-9);
    }
    // a file that is no spectrum
}

void TstXanesMaps::cancelledRunReturnsFalse() {
    const xanes::XanesModel model = prepared(baseSettings(false, false, FitMode::Both));
    const EnergyStack st = makeStack(model, 20, 40, 0.0, 2);
    par::Control control;
    // Cancelled before the start, so the outcome does not depend on timing.
    control.cancel();
    xanes::XanesMaps maps;
    QString error;
    QVERIFY(!model.run(st, 0, st.height, maps, &control, error));
    QVERIFY(error.contains("cancelled"));
    par::Control counted;
    QVERIFY(model.run(st, 0, st.height, maps, &counted, error));
    // Progress counts rows, 40 here, and not the 800 pixels.
    QCOMPARE(counted.done(), int64_t(st.height));
}

void TstXanesMaps::edgeFoundWhenTheRangesLeaveNoRoom() {
    // the post-edge range starts at the energy after the pre-edge range: E0 is searched in
    // every energy used instead
    Settings s = baseSettings(false, true, FitMode::Both);
    s.post = {8955, 9200};
    const xanes::XanesModel model = prepared(s);
    QVERIFY(model.ready());
    // The amount 0.7 of a single reference still has to come out as fraction 1, since normalising
    // removes the thickness.
    const xanes::PixelAnalysis p = model.spectrum(mixture(model, {0.7, 0, 0}, 1, 0.1));
    QVERIFY(p.valid);
    QVERIFY2(p.e0 > 8975 && p.e0 < 8990, qPrintable(QString::number(p.e0)));
    QVERIFY(std::abs(p.fractions[0] - 1) < 1e-9);
}

void TstXanesMaps::edgeEnergyDoesNotFollowTheGrid_data() {
    QTest::addColumn<double>("e0");
    QTest::addColumn<double>("whiteLine");
    QTest::newRow("plain step") << 8979.0 << 0.0;
    QTest::newRow("strong white line") << 8984.0 << 0.6;
}

void TstXanesMaps::edgeEnergyDoesNotFollowTheGrid() {
    // the same noise-free spectrum sampled every 1.25 eV and every 3.3 eV; straight away from
    // the edge, so that both grids give the same edge lines and only the rule could differ
    QFETCH(double, e0);
    QFETCH(double, whiteLine);
    // An erf step of height 1 centred on e0, on sloping lines. The white line peaks 6 eV above e0;
    // at e0 it still adds 0.6 × exp(−2.25) ≈ 0.06, which pulls the half height slightly to lower
    // energy.
    auto mu = [&](double E) {
        const double step = 0.5 * (1 + std::erf((E - e0) / 2.5));
        return 0.4 - 2e-4 * (E - 8900) + step * (1 - 1.5e-4 * (E - e0)) +
               whiteLine * std::exp(-sq((E - e0 - 6) / 4));
    };
    // Indexed by grid, then by rule. The checks below read column 0 as the half-height rule and
    // column 1 as the derivative rule, so they depend on the enumerators' values.
    double found[2][2];
    for (int g = 0; g < 2; ++g) {
        std::vector<double> E;
        for (double e = 8800; e <= 9200; e += g ? 3.3 : 1.25)
            E.push_back(e);
        for (xanes::E0Rule rule : {xanes::E0Rule::Half, xanes::E0Rule::Derivative}) {
            Settings s = baseSettings(false, true, FitMode::Both);
            s.e0Rule = rule;
            xanes::XanesModel model;
            QString error;
            QVERIFY2(model.prepare(E, s, threeReferences(), error), qPrintable(error));
            std::vector<double> m;
            for (double e : E)
                m.push_back(mu(e));
            const xanes::PixelAnalysis p = model.spectrum(m);
            QVERIFY(p.valid);
            found[g][int(rule)] = p.e0;
        }
    }
    // The limit of 0.1 eV is far below both grid steps, so a rule that returned the nearest
    // sampled energy would not pass; the crossing has to be interpolated.
    const double half = found[0][0] - found[1][0];
    QVERIFY2(std::abs(half) < 0.1, qPrintable(QString("half height moves by %1 eV").arg(half)));
    QVERIFY(std::abs(found[0][0] - e0) < 1.5);
    // the steepest point of a step is near its centre
    for (int g = 0; g < 2; ++g)
        QVERIFY2(std::abs(found[g][1] - e0) < 1.0, qPrintable(QString::number(found[g][1])));
}

void TstXanesMaps::preEdgeNoiseIsUnbiased_data() {
    QTest::addColumn<bool>("victoreen");
    QTest::newRow("straight lines") << false;
    QTest::newRow("Victoreen lines") << true;
}

void TstXanesMaps::preEdgeNoiseIsUnbiased() {
    // seven pre-edge energies: dividing by n instead of n − 2 (n − 3) reads 15 % (25 %) low
    QFETCH(bool, victoreen);
    Settings s = baseSettings(victoreen, false, FitMode::Both);
    s.pre = {8800, 8860};
    // Turns the jump-to-noise limit off. A masked pixel would put NaN into the noise map and make
    // the whole sum NaN.
    s.maskK = 0;
    const xanes::XanesModel model = prepared(s);
    QVERIFY(model.ready());
    const double sigma = 0.002;
    const EnergyStack st = makeStack(model, 100, 40, sigma, 4);
    xanes::XanesMaps maps;
    QString error;
    QVERIFY(model.run(st, 0, st.height, maps, nullptr, error));
    double sum = 0;
    // Squares are averaged because the variance is the unbiased quantity; the mean of the standard
    // deviations would read slightly low even with the right divisor.
    for (float v : maps.noise)
        sum += double(v) * v;
    // 4000 pixels with 5 (Victoreen 4) degrees of freedom each fix the ratio to about 1 %, so 0.04
    // is a wide margin. Dividing by n would give 5/7 ≈ 0.71.
    const double ratio = sum / double(maps.noise.size()) / (sigma * sigma);
    QVERIFY2(std::abs(ratio - 1) < 0.04, qPrintable(QString::number(ratio)));
}

// Starts a QCoreApplication, so no display is needed. The moc output is included below because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstXanesMaps)
#include "tst_xanesmaps.moc"
