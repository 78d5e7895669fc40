// PCA, clusters, unmixing and the target test on stacks made of known spectra in known domains.
#include "domains.h"
#include "explore/explore.h"

#include <Eigen/Dense>

#include <QTest>

#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <set>

namespace {

using explore::Input;

// The spectra the analysis reads, one per counted pixel, in pixel order.
Eigen::MatrixXd spectra(const Fixture& f) {
    explore::SpectraReader rd;
    QString error;
    if (!rd.prepare(f.stack.energies, f.in, error)) qFatal("%s", qPrintable(error));
    // The reader works on at most kBlock pixels at a time, so the stack is walked in blocks and
    // the last one is cut at the pixel count.
    const int kB = explore::SpectraReader::kBlock;
    std::vector<double> X(size_t(rd.size()) * kB);
    int64_t idx[kB];
    std::vector<std::vector<double>> cols;
    for (size_t p0 = 0; p0 < f.stack.pixels(); p0 += kB) {
        // n can be smaller than the block, because masked and invalid pixels are left out and the
        // rest are packed together. Energy k of the j-th spectrum returned lies at k * kB + j.
        const int n =
            rd.read(f.stack, p0, std::min(f.stack.pixels(), p0 + kB), X.data(), kB, idx, nullptr);
        for (int j = 0; j < n; ++j) {
            std::vector<double> c(size_t(rd.size()));
            for (int k = 0; k < rd.size(); ++k)
                c[size_t(k)] = X[size_t(k * kB + j)];
            cols.push_back(c);
        }
    }
    Eigen::MatrixXd D(cols.size(), rd.size());
    for (size_t i = 0; i < cols.size(); ++i)
        for (int k = 0; k < rd.size(); ++k)
            D(Eigen::Index(i), k) = cols[i][size_t(k)];
    return D;
}

// Reference k normalised as the analysis normalises a pixel.
std::vector<double> normalised(const Fixture& f, int k) {
    // Uses the reader's own preparation, so a reference lands on the same energies and scale as
    // the pixels it is compared with.
    explore::SpectraReader rd;
    QString error;
    rd.prepare(f.stack.energies, f.in, error);
    std::vector<double> out;
    rd.spectrum(f.model.referenceMu(k), out);
    return out;
}

// b must be at least as long as a; an empty a gives 0.
double maxDiff(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// PCA with `dims` components, then N clusters on them.
explore::Clusters clustersOf(const Fixture& f, int dims, int N, explore::Pca& pca) {
    QString error;
    explore::Clusters cl;
    explore::KMeansSettings ks;
    ks.clusters = N;
    // The clusters need the scores just computed, so the order matters, and a failed PCA skips
    // them. The caller gets the PCA back through pca. Any failure ends the whole test program,
    // since no later check would mean anything.
    if (!explore::pca(f.stack, f.in, dims, true, pca, nullptr, error) ||
        !explore::clusters(f.stack, f.in, pca, dims, ks, cl, nullptr, error))
        qFatal("%s", qPrintable(error));
    return cl;
}

// Pixels that are not counted hold NaN, which never equals itself, so the memory is compared and
// not the numbers.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace

// The tests follow the way results feed each other: PCA scores go into the clusters, cluster
// spectra start the unmixing, and PCA components carry the target test. Expected results come from
// the known references or from a direct calculation with Eigen. The thread count is shared by the
// whole program, so tests that change it set it back to 0 at their end.
class TstExplore : public QObject {
    Q_OBJECT
private slots:
    void pcaMatchesDirectDecomposition_data();
    void pcaMatchesDirectDecomposition();
    void pcaOfLargeMeanSmallVariance_data();
    void pcaOfLargeMeanSmallVariance();
    void clustersRecoverDomains();
    void kmeansOfManyPoints();
    void unmixingRecoversComponents();
    void sameOnAnyThreadCount();
    void targetTestTellsPresentFromAbsent();
    void defaultsFromTheStackAlone();
    void refusals_data();
    void refusals();
};

// The one-pass covariance over several chunks equals the textbook one; significant counts:
// mixtures of three species span two centred dimensions and three uncentred ones.
void TstExplore::pcaMatchesDirectDecomposition_data() {
    QTest::addColumn<bool>("centred");
    QTest::addColumn<bool>("mut");
    QTest::addColumn<int>("significant");
    QTest::newRow("centred") << true << false << 2;
    QTest::newRow("uncentred") << false << false << 3;
    // Without normalisation, thickness adds one dimension and the background two to the two that
    // the species span: 2 + 1 + 2 = 5.
    QTest::newRow("mu t: thickness, two background terms") << true << true << 5;
}

void TstExplore::pcaMatchesDirectDecomposition() {
    QFETCH(bool, centred);
    QFETCH(bool, mut);
    QFETCH(int, significant);
    // 190 × 190 pixels: more than one chunk; three domains with thickness and background
    Fixture f = makeFixture(190, 190, false);
    f.in.mut = mut;
    explore::Pca pca;
    QString error;
    // six scores: more than the four the projection weighs at once
    QVERIFY2(explore::pca(f.stack, f.in, 6, centred, pca, nullptr, error), qPrintable(error));
    // All spectra are held in one matrix here, one row per counted pixel, so the covariance can be
    // formed directly and set against the chunked one.
    const Eigen::MatrixXd D = spectra(f);
    QCOMPARE(pca.pixels, int64_t(D.rows()));
    // The first row drops out as a whole, being invalid at one energy, and the two masked pixels
    // lie in other rows: 190 * 189 - 2 = 35908.
    QCOMPARE(pca.pixels, int64_t(190 * 189 - 2));
    Eigen::MatrixXd C;
    if (centred) {
        const Eigen::MatrixXd Z = D.rowwise() - D.colwise().mean();
        // Centring uses up one degree of freedom, hence n - 1 here and n in the uncentred case.
        // The analysis has to use the same divisors, or every eigenvalue would be off by the same
        // factor.
        C = Z.transpose() * Z / double(D.rows() - 1);
    } else {
        C = D.transpose() * D / double(D.rows());
    }
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(C);
    const int P = int(C.rows());
    double total = 0;
    // Rounding can push an eigenvalue that should be zero slightly below it; those count as zero
    // in the total.
    for (int i = 0; i < P; ++i)
        total += std::max(0.0, es.eigenvalues()(i));
    for (int i = 0; i < 6; ++i) {
        // Eigen returns eigenvalues in increasing order, so the i-th largest is at P - 1 - i. The
        // tolerance is relative to the largest one, since small eigenvalues carry the rounding of
        // the whole matrix.
        const double want = es.eigenvalues()(P - 1 - i);
        QVERIFY2(std::abs(pca.eigenvalues[size_t(i)] - want) <= 1e-9 * es.eigenvalues()(P - 1),
                 qPrintable(QString::number(i)));
        QVERIFY(std::abs(pca.explained[size_t(i)] - std::max(0.0, want) / total) < 1e-9);
    }
    // scores are the projections of every counted pixel, in pixel order; masked pixels and
    // the invalid row are NaN
    for (int c = 0; c < 6; ++c) {
        // The projection uses the components the analysis returned, because the sign of an
        // eigenvector is free and an independent one could be flipped. The mean stays zero when
        // uncentred.
        Eigen::VectorXd v(P), mean = Eigen::VectorXd::Zero(P);
        for (int k = 0; k < P; ++k) {
            v(k) = pca.components[size_t(c)][size_t(k)];
            if (centred) mean(k) = pca.mean[size_t(k)];
        }
        const Eigen::VectorXd want = (D.rowwise() - mean.transpose()) * v;
        Eigen::Index i = 0;
        double worst = 0;
        // The map has an entry for every pixel, but D has rows for counted ones only. Skipping NaN
        // and counting the rest brings i in step with the rows.
        for (float s : pca.scores[size_t(c)]) {
            if (std::isnan(s)) continue;
            // The bound stops a surplus of scores from reading past the end; the count check after
            // the loop then reports it. The error is absolute near zero and relative for large
            // scores, which suits values stored as float.
            if (i < want.size())
                worst = std::max(worst, std::abs(s - want(i)) / (1 + std::abs(want(i))));
            ++i;
        }
        QCOMPARE(int64_t(i), int64_t(D.rows()));
        QVERIFY2(worst < 1e-5, qPrintable(QString::number(worst)));
    }
    for (const auto& map : pca.scores) {
        QVERIFY(std::isnan(map[5]));
        QVERIFY(std::isnan(map[190 + 3]));
        QVERIFY(std::isnan(map[2 * 190 + 7]));
    }
    if (significant >= 0) QCOMPARE(pca.significant, significant);
    // K < 1 keeps the significant count
    explore::Pca auto_;
    QVERIFY(explore::pca(f.stack, f.in, 0, centred, auto_, nullptr, error));
    // At least one component is kept, even if none is found significant.
    QCOMPARE(int(auto_.scores.size()), std::max(1, auto_.significant));
}

// μt near 1000 that varies by 1e-2 with noise of 1e-4 (near the floats' own step there): a
// scatter that cancelled or lost digits would show in every eigenvalue past the first
// (centred), or in the leading one (uncentred, whose others are below double's reach).
void TstExplore::pcaOfLargeMeanSmallVariance_data() {
    QTest::addColumn<bool>("centred");
    QTest::addColumn<int>("compared");
    QTest::addColumn<double>("tolerance");
    QTest::newRow("centred: two species and noise") << true << 4 << 1e-6;
    QTest::newRow("uncentred: the leading one, to float's loss") << false << 1 << 1e-9;
}

void TstExplore::pcaOfLargeMeanSmallVariance() {
    QFETCH(bool, centred);
    QFETCH(int, compared);
    QFETCH(double, tolerance);
    Fixture f = makeFixture(200, 200, false); // two chunks
    // Keeps thickness and background in the spectra, so the large mean of 1000 really reaches the
    // PCA.
    f.in.mut = true;
    const int N = f.stack.count();
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 1e-4);
    std::uniform_real_distribution<double> amount(-1e-2, 1e-2);
    for (size_t p = 0; p < f.stack.pixels(); ++p) {
        const double a = amount(rng), b = amount(rng);
        for (int k = 0; k < N; ++k) {
            float& v = f.stack.image(k)[p];
            // The invalid row must stay invalid, so its NaN is not overwritten.
            if (std::isnan(v)) continue;
            // Gives e from 0 to just below 1. The sine and the square are two different shapes
            // with independent amounts, so two centred eigenvalues stand above the noise.
            const double e = double(k) / N;
            // Between 512 and 1024 a float moves in steps of 2^-14, about 6e-5, so the noise of
            // 1e-4 is less than two steps.
            v = float(1000 + a * std::sin(6 * e) + b * e * e + noise(rng));
        }
    }
    explore::Pca pca;
    QString error;
    QVERIFY2(explore::pca(f.stack, f.in, 2, centred, pca, nullptr, error), qPrintable(error));
    const Eigen::MatrixXd D = spectra(f);
    Eigen::MatrixXd C;
    if (centred) {
        const Eigen::MatrixXd Z = D.rowwise() - D.colwise().mean();
        C = Z.transpose() * Z / double(D.rows() - 1);
    } else {
        C = D.transpose() * D / double(D.rows());
    }
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(C);
    const int P = int(C.rows());
    for (int i = 0; i < compared; ++i) {
        const double want = es.eigenvalues()(P - 1 - i);
        // The tolerance is relative to each eigenvalue itself, stricter than one relative to the
        // largest. The noise eigenvalues are near 1e-8 while the squared values are near 1e6, so
        // subtracting large sums would spoil them.
        QVERIFY2(std::abs(pca.eigenvalues[size_t(i)] - want) <= tolerance * want,
                 qPrintable(QStringLiteral("%1: %2, not %3")
                                .arg(i)
                                .arg(pca.eigenvalues[size_t(i)], 0, 'g', 17)
                                .arg(want, 0, 'g', 17)));
    }
}

void TstExplore::clustersRecoverDomains() {
    Fixture f = makeFixture(60, 30, false);
    explore::Pca pca;
    const explore::Clusters cl = clustersOf(f, 2, 3, pca);
    // one label per domain, each domain one label
    std::map<int, std::set<float>> labelsOf;
    // Starts at 1 because the first row has no labels; the two masked pixels are skipped as NaN.
    for (int y = 1; y < 30; ++y)
        for (int x = 0; x < 60; ++x) {
            const float l = cl.labels[size_t(y * 60 + x)];
            if (std::isnan(l)) continue;
            labelsOf[domain(x, 60)].insert(l);
        }
    std::set<float> seen;
    // One label in a set means the domain was not split. Three different labels in all means no
    // two domains were merged. The label numbers themselves are free.
    for (const auto& [d, ls] : labelsOf) {
        QCOMPARE(int(ls.size()), 1);
        seen.insert(*ls.begin());
    }
    QCOMPARE(int(seen.size()), 3);
    QVERIFY(std::isnan(cl.labels[5]) && std::isnan(cl.labels[60 + 3]));
    int64_t total = 0;
    for (int64_t c : cl.counts)
        total += c;
    // The cluster sizes must add up to the pixels the PCA counted, so none is lost or counted
    // twice.
    QCOMPARE(total, pca.pixels);
    // each cluster's mean spectrum is its domain's reference within the noise
    for (int d = 0; d < 3; ++d) {
        // Labels in the map start at 1, while the vectors of spectra start at 0, hence label - 1.
        const int label = int(*labelsOf[d].begin());
        QVERIFY2(maxDiff(cl.spectra[size_t(label - 1)], normalised(f, d)) < 0.01,
                 qPrintable(QString::number(d)));
        // The unnormalised mean has a value for every energy of the stack, not just for the
        // analysed ones.
        QCOMPARE(int(cl.mut[size_t(label - 1)].size()), f.stack.count());
    }
}

// More points than the starts compete on: the best start goes on over all of them, with the
// same result on any number of threads.
void TstExplore::kmeansOfManyPoints() {
    const int64_t n = 150000;
    const float centre[4][2] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}};
    std::vector<float> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
    std::vector<int> truth(static_cast<size_t>(n));
    uint32_t h = 12345;
    // A small generator of its own gives the same points with every library. Unsigned arithmetic
    // wraps by definition, and the 24 bits left after the shift fit a float exactly, giving -0.5
    // up to but not including 0.5.
    auto noise = [&] {
        h = h * 1664525u + 1013904223u;
        return float(h >> 8) / float(1 << 24) - 0.5f;
    };
    for (int64_t i = 0; i < n; ++i) {
        // blobs of unequal size, in runs, as pixels of domains come
        const int b = i < 60000 ? 0 : i < 100000 ? 1 : i < 130000 ? 2 : 3;
        truth[size_t(i)] = b;
        // Two draws keep a point within 1 of its centre on each axis. With centres 4 apart the
        // blobs cannot touch, so there is one clear right answer.
        x[size_t(i)] = centre[b][0] + noise() + noise();
        y[size_t(i)] = centre[b][1] + noise() + noise();
    }
    explore::KMeansSettings ks;
    ks.clusters = 4;
    ks.starts = 4;
    std::vector<explore::KMeansResult> runs;
    for (int threads : {1, 3, 0}) {
        par::setThreadCount(threads);
        explore::KMeansResult km;
        QString error;
        // The coordinates are passed as one pointer per dimension, so x and y must stay alive and
        // unchanged during the call.
        QVERIFY2(explore::kmeans({x.data(), y.data()}, n, ks, km, nullptr, error),
                 qPrintable(error));
        runs.push_back(km);
    }
    par::setThreadCount(0);
    // Labels are compared directly, without matching clusters first, so even the numbering must
    // not depend on the threads.
    for (const explore::KMeansResult& km : runs) {
        QCOMPARE(km.labels, runs[0].labels);
        QCOMPARE(km.centres, runs[0].centres);
        QCOMPARE(km.inertia, runs[0].inertia);
    }
    // every blob one cluster, the counts of every point, the inertia of every point
    const explore::KMeansResult& km = runs[0];
    std::map<int, std::set<int>> labelsOf;
    for (int64_t i = 0; i < n; ++i)
        labelsOf[truth[size_t(i)]].insert(km.labels[size_t(i)]);
    std::set<int> seen;
    for (const auto& [b, ls] : labelsOf) {
        QCOMPARE(int(ls.size()), 1);
        seen.insert(*ls.begin());
    }
    QCOMPARE(int(seen.size()), 4);
    // The counts have to cover all 150000 points and not just the part on which the starts
    // competed.
    QCOMPARE(std::accumulate(km.counts.begin(), km.counts.end(), int64_t(0)), n);
    double inertia = 0;
    for (int64_t i = 0; i < n; ++i) {
        // Centres lie one after another with two coordinates each, so cluster 3 starts at index 6.
        // Labels here start at 0, unlike those in the cluster map.
        const double* c = &km.centres[size_t(km.labels[size_t(i)]) * 2];
        inertia += (x[size_t(i)] - c[0]) * (x[size_t(i)] - c[0]) +
                   (y[size_t(i)] - c[1]) * (y[size_t(i)] - c[1]);
    }
    QVERIFY(std::abs(inertia - km.inertia) < 1e-3 * km.inertia);
}

void TstExplore::unmixingRecoversComponents() {
    for (bool sum1 : {true, false}) {
        Fixture f = makeFixture(40, 20, true);
        explore::Pca pca;
        // The mean spectra of two clusters serve as the starting spectra, so the unmixing begins
        // with mixtures and has to move outwards to the pure ends.
        const explore::Clusters cl = clustersOf(f, 2, 2, pca);
        QString error;
        explore::UnmixSettings us;
        us.sum1 = sum1;
        us.maxIterations = 500;
        us.tol = 1e-10;
        explore::Unmix um;
        QVERIFY2(explore::unmix(f.stack, f.in, cl.spectra, us, um, nullptr, error),
                 qPrintable(error));
        QCOMPARE(int(um.spectra.size()), 2);
        for (const auto& sp : um.spectra)
            for (double v : sp)
                QVERIFY(v >= 0);
        // the pure ends of the ratio make the components unique: the two references
        const auto a = normalised(f, 0), b = normalised(f, 1);
        // The order of the components is free, so the one nearer to reference 1 is taken as b and
        // the other as a.
        const bool swapped = maxDiff(um.spectra[0], a) > maxDiff(um.spectra[0], b);
        const auto& sa = um.spectra[swapped ? 1 : 0];
        const auto& sb = um.spectra[swapped ? 0 : 1];
        // Without the sum rule, a spectrum can grow while its abundances shrink by the same
        // factor, at no change to the fit. Only the constrained case has a scale to compare with
        // the references.
        if (sum1) {
            QVERIFY2(maxDiff(sa, a) < 0.03, qPrintable(QString::number(maxDiff(sa, a))));
            QVERIFY2(maxDiff(sb, b) < 0.03, qPrintable(QString::number(maxDiff(sb, b))));
        }
        // Starts at the second row, since the first is invalid; 40 is the width. The two masked
        // pixels must be NaN in both the abundances and the residual.
        for (size_t p = 40; p < f.stack.pixels(); ++p) {
            const float u = um.abundances[0][p], v = um.abundances[1][p];
            if (p == 40 + 3 || p == 80 + 7) {
                QVERIFY(std::isnan(u) && std::isnan(um.residual[p]));
                continue;
            }
            QVERIFY(u >= 0 && v >= 0);
            QVERIFY(um.residual[p] < 0.01);
            if (sum1) QVERIFY(std::abs(u + v - 1) < 1e-5);
        }
        for (const auto& map : um.abundances)
            QVERIFY(std::isnan(map[5]));
    }
}

// PCA, clusters and unmixing give the same bits on 1, 3 and every thread.
void TstExplore::sameOnAnyThreadCount() {
    // Five clusters on three domains force splits inside a domain, where only noise decides. A
    // tiny difference in a sum could then move a pixel to another cluster, which makes this a
    // sharp test.
    Fixture f = makeFixture(200, 180, false, 0.01);
    std::vector<explore::Pca> pcas;
    std::vector<explore::Clusters> cls;
    std::vector<explore::Unmix> ums;
    for (int threads : {1, 3, 0}) {
        par::setThreadCount(threads);
        QString error;
        explore::Pca pca;
        explore::Clusters cl;
        explore::Unmix um;
        explore::KMeansSettings ks;
        ks.clusters = 5;
        ks.starts = 3;
        QVERIFY(explore::pca(f.stack, f.in, 3, true, pca, nullptr, error));
        QVERIFY(explore::clusters(f.stack, f.in, pca, 3, ks, cl, nullptr, error));
        explore::UnmixSettings us;
        us.maxIterations = 5;
        // Three of the five cluster spectra start the unmixing, so differences in the earlier
        // steps would carry on into this one.
        QVERIFY(explore::unmix(f.stack, f.in, {cl.spectra[0], cl.spectra[1], cl.spectra[2]}, us, um,
                               nullptr, error));
        pcas.push_back(pca);
        cls.push_back(cl);
        ums.push_back(um);
    }
    par::setThreadCount(0);
    // The run on one thread is the reference for the others.
    for (size_t i = 1; i < pcas.size(); ++i) {
        QCOMPARE(pcas[i].eigenvalues, pcas[0].eigenvalues);
        for (size_t c = 0; c < pcas[0].scores.size(); ++c)
            QVERIFY(sameBits(pcas[i].scores[c], pcas[0].scores[c]));
        QVERIFY(sameBits(cls[i].labels, cls[0].labels));
        QCOMPARE(cls[i].inertia, cls[0].inertia);
        QCOMPARE(cls[i].spectra, cls[0].spectra);
        QCOMPARE(ums[i].spectra, ums[0].spectra);
        QVERIFY(sameBits(ums[i].residual, ums[0].residual));
        for (size_t c = 0; c < ums[0].abundances.size(); ++c)
            QVERIFY(sameBits(ums[i].abundances[c], ums[0].abundances[c]));
    }
}

void TstExplore::targetTestTellsPresentFromAbsent() {
    for (bool mut : {false, true}) {
        // two of the three references in the stack
        Fixture f = makeFixture(40, 20, true);
        f.in.mut = mut;
        explore::Pca pca;
        QString error;
        // Normalised mixtures of two species vary along one line, which two components hold with
        // room to spare. Unnormalised spectra need four: one for each species' amount and two for
        // the background.
        QVERIFY(explore::pca(f.stack, f.in, mut ? 4 : 2, true, pca, nullptr, error));
        const int K = int(pca.components.size());
        explore::TargetTest present, absent;
        // The mixed stack is made of references 0 and 1 only, so 0 must be found and 2 must not.
        QVERIFY2(explore::targetTest(f.stack.energies, f.in, pca, K, f.model.referenceMu(0),
                                     present, error),
                 qPrintable(error));
        QVERIFY(explore::targetTest(f.stack.energies, f.in, pca, K, f.model.referenceMu(2), absent,
                                    error));
        QVERIFY2(present.present && !absent.present,
                 qPrintable(QString("%1 %2").arg(present.residual).arg(absent.residual)));
        // Asks for a gap of at least five times between the residuals, so the verdict does not
        // hang on a threshold that is barely met.
        QVERIFY(present.residual < 0.2 * absent.residual);
    }
}

void TstExplore::defaultsFromTheStackAlone() {
    Fixture f = makeFixture(20, 10, false);
    Input in;
    QString error;
    // Only the stack is passed in, so the edge position and both ranges have to come from the
    // data.
    QVERIFY(explore::defaultInput(f.stack, in, error));
    // the mean spectrum's edge lies among the references' edges
    QVERIFY2(in.e0 > 8975 && in.e0 < 8990, qPrintable(QString::number(in.e0)));
    QVERIFY(in.pre.to < in.e0 && in.post.from > in.e0);
    explore::Pca pca;
    // The defaults must work as they are, with nothing filled in by hand.
    QVERIFY2(explore::pca(f.stack, in, 2, true, pca, nullptr, error), qPrintable(error));
    EnergyStack empty = f.stack;
    std::fill(empty.values.begin(), empty.values.end(), NAN);
    // With no finite value there is no mean spectrum to find an edge in; that has to be refused
    // with a message.
    QVERIFY(!explore::defaultInput(empty, in, error));
    QVERIFY(!error.isEmpty());
}

void TstExplore::refusals_data() {
    // The number picks the case in refusals and the text is a part of the expected message. A row
    // without a matching case fails, because ok keeps its initial true.
    QTest::addColumn<int>("what");
    QTest::addColumn<QString>("needle");
    QTest::newRow("more components than energies") << 0 << "at most";
    QTest::newRow("range of one energy") << 1 << "analysed range";
    QTest::newRow("pre-edge too short") << 2 << "pre-edge range";
    QTest::newRow("mask of another size") << 3 << "mask";
    QTest::newRow("E0 not a number") << 4 << "E0";
    QTest::newRow("more clusters than pixels") << 5 << "pixels";
    QTest::newRow("no start") << 6 << "start";
    QTest::newRow("seven components") << 7 << "1 to 6";
    QTest::newRow("scores beyond the PCA") << 8 << "PCA scores";
    QTest::newRow("no pixel left") << 9 << "Fewer than two";
    QTest::newRow("target spectrum not covering") << 10 << "not valid";
    QTest::newRow("cancelled") << 11 << "cancelled";
}

void TstExplore::refusals() {
    QFETCH(int, what);
    QFETCH(QString, needle);
    Fixture f = makeFixture(12, 6, false);
    Input in = f.in;
    QString error;
    explore::Pca pca;
    // A valid PCA with two components comes first, as the cluster, unmixing and target cases need
    // one. Each row builds everything anew, so a case may spoil its input freely.
    QVERIFY(explore::pca(f.stack, in, 2, true, pca, nullptr, error));
    explore::Clusters cl;
    explore::Unmix um;
    explore::KMeansSettings ks;
    explore::TargetTest tt;
    bool ok = true;
    switch (what) {
    case 0:
        ok = explore::pca(f.stack, in, 500, true, pca, nullptr, error);
        break;
    case 1:
        // The range is just 0.6 wide and takes in a single energy, too few to analyse.
        in.range = xanes::Range{8971.2, 8971.8};
        ok = explore::pca(f.stack, in, 1, true, pca, nullptr, error);
        break;
    case 2:
        in.pre = {8800, 8805};
        ok = explore::pca(f.stack, in, 1, true, pca, nullptr, error);
        break;
    case 3:
        // The stack has 12 * 6 = 72 pixels, so a mask of 10 entries cannot belong to it.
        in.mask.resize(10);
        ok = explore::pca(f.stack, in, 1, true, pca, nullptr, error);
        break;
    case 4:
        in.e0 = NAN;
        ok = explore::pca(f.stack, in, 1, true, pca, nullptr, error);
        break;
    case 5:
        // Of the 72 pixels 12 are invalid and 2 masked, which leaves 58 for 100 clusters.
        ks.clusters = 100;
        ok = explore::clusters(f.stack, in, pca, 2, ks, cl, nullptr, error);
        break;
    case 6:
        ks.starts = 0;
        ok = explore::clusters(f.stack, in, pca, 2, ks, cl, nullptr, error);
        break;
    case 7:
        // Copies of the mean have the right length, so the number of spectra is the only thing
        // wrong.
        ok = explore::unmix(f.stack, in, std::vector<std::vector<double>>(7, pca.mean), {}, um,
                            nullptr, error);
        break;
    case 8:
        // Asks for three scores where the PCA above kept two.
        ok = explore::clusters(f.stack, in, pca, 3, ks, cl, nullptr, error);
        break;
    case 9:
        // The size is right but no pixel is selected, which tells this case from the wrong mask
        // size.
        std::fill(in.mask.begin(), in.mask.end(), 0);
        ok = explore::pca(f.stack, in, 1, true, pca, nullptr, error);
        break;
    case 10: {
        std::vector<double> mu = f.model.referenceMu(0);
        // One missing value is enough to refuse the target; filling the gap would hide it.
        mu[3] = NAN;
        ok = explore::targetTest(f.stack.energies, in, pca, 2, mu, tt, error);
        break;
    }
    case 11: {
        par::Control ctl;
        // Cancelled before the call, so the outcome does not depend on timing. A cancelled run
        // reports failure with a message like any other.
        ctl.cancel();
        ok = explore::pca(f.stack, in, 1, true, pca, &ctl, error);
        break;
    }
    }
    QVERIFY(!ok);
    // Checking the text makes sure the call was refused for the intended reason and not for
    // another one. Case is ignored, so a word may start a sentence.
    QVERIFY2(error.contains(needle, Qt::CaseInsensitive), qPrintable(error));
}

// Runs without a graphical display. The moc file is included below because the class with Q_OBJECT
// is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TstExplore)
#include "tst_explore.moc"
