// The constrained fraction solver against a brute-force search over every set of references
// that may be non-zero, on random small problems.
#include "xanes/lcfsolver.h"

#include <Eigen/Dense>

#include <QTest>

#include <random>

// Lets FitMode be a column type of the test data and be read back with QFETCH.
Q_DECLARE_METATYPE(xanes::FitMode)

namespace {

using xanes::FitMode;

// Half the squared residual of A f - b without its constant part: with G = AᵀA and h = Aᵀb, ½|Af -
// b|² = ½fᵀGf - hᵀf + ½|b|². Dropping the constant doesn't change which f is best.
double objective(const Eigen::MatrixXd& G, const Eigen::VectorXd& h, const Eigen::VectorXd& f) {
    return 0.5 * f.dot(G * f) - h.dot(f);
}

// The optimum over all faces: on each set, the least squares (with the sum, when asked) of the
// set's references alone; the best one that keeps the bounds.
Eigen::VectorXd bruteForce(const Eigen::MatrixXd& G, const Eigen::VectorXd& h,
                           const Eigen::VectorXd& w, FitMode mode) {
    const int K = int(G.rows());
    const bool bounds = mode == FitMode::NonNeg || mode == FitMode::Both;
    const bool sum = mode == FitMode::Sum1 || mode == FitMode::Both;
    Eigen::VectorXd best = Eigen::VectorXd::Zero(K);
    double bestObj = (bounds && !sum) ? 0.0 : 1e300; // f = 0 is feasible without the sum
    // The bits of set say which references may be non-zero: K = 3 gives the sets 1 to 7, and set 5
    // holds references 0 and 2. Without bounds the full set alone is tried, as leaving a reference
    // out can't improve the optimum.
    for (unsigned set = 1; set < (1u << K); ++set) {
        if (!bounds && set != (1u << K) - 1) continue;
        std::vector<int> idx;
        for (int i = 0; i < K; ++i)
            if (set & (1u << i)) idx.push_back(i);
        const int n = int(idx.size()), m = n + (sum ? 1 : 0);
        // With the sum, one row and column are added for the constraint w·f = 1. Two references
        // give a 3 × 3 system whose last unknown is the multiplier, which is not copied into f.
        Eigen::MatrixXd M = Eigen::MatrixXd::Zero(m, m);
        Eigen::VectorXd r = Eigen::VectorXd::Zero(m);
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b)
                M(a, b) = G(idx[a], idx[b]);
            r(a) = h(idx[a]);
            if (sum) M(a, n) = M(n, a) = w(idx[a]);
        }
        if (sum) r(n) = 1;
        // The added zero on the diagonal makes the matrix indefinite, so a Cholesky factorisation
        // would not do here.
        const Eigen::VectorXd z = M.fullPivLu().solve(r);
        Eigen::VectorXd f = Eigen::VectorXd::Zero(K);
        bool feasible = true;
        for (int a = 0; a < n; ++a) {
            f(idx[a]) = z(a);
            // The small tolerance keeps a zero that rounding has pushed just below the bound from
            // ruling out the set.
            if (bounds && z(a) < -1e-12) feasible = false;
        }
        if (feasible && objective(G, h, f) < bestObj) {
            bestObj = objective(G, h, f);
            best = f;
        }
    }
    return best;
}

} // namespace

class TstLcfSolver : public QObject {
    Q_OBJECT
private slots:
    void matchesBruteForce_data() {
        QTest::addColumn<FitMode>("mode");
        QTest::addColumn<bool>("weighted");
        QTest::newRow("nonneg") << FitMode::NonNeg << false;
        QTest::newRow("sum1") << FitMode::Sum1 << false;
        QTest::newRow("sum1 weighted") << FitMode::Sum1 << true;
        QTest::newRow("both") << FitMode::Both << false;
        QTest::newRow("both weighted") << FitMode::Both << true;
        QTest::newRow("free") << FitMode::Free << false;
    }
    void matchesBruteForce() {
        QFETCH(FitMode, mode);
        QFETCH(bool, weighted);
        // The fixed seed repeats the same problems, so a trial number in a failure message can be
        // found again.
        std::mt19937 rng(17);
        std::normal_distribution<double> gauss;
        std::uniform_real_distribution<double> uni(0.5, 1.5);
        int bound = 0;
        for (int trial = 0; trial < 3000; ++trial) {
            const int K = 1 + trial % xanes::LcfSolver::kMaxReferences;
            // Between K + 2 and K + 8 rows, so there are more equations than references and G is
            // invertible for random columns.
            const int N = K + 2 + trial % 7;
            // correlated columns, as references of one element are
            Eigen::MatrixXd A(N, K);
            const Eigen::VectorXd common =
                Eigen::VectorXd::NullaryExpr(N, [&] { return gauss(rng); });
            for (int k = 0; k < K; ++k)
                for (int i = 0; i < N; ++i)
                    A(i, k) = common(i) + 0.6 * gauss(rng);
            const Eigen::VectorXd b = Eigen::VectorXd::NullaryExpr(N, [&] { return gauss(rng); });
            const Eigen::MatrixXd G = A.transpose() * A;
            const Eigen::VectorXd h = A.transpose() * b;
            Eigen::VectorXd w = Eigen::VectorXd::Ones(K);
            if (weighted)
                for (int k = 0; k < K; ++k)
                    w(k) = uni(rng);
            xanes::LcfSolver solver;
            // Eigen stores by columns, but G is symmetric, so the solver reads the same matrix
            // either way.
            std::vector<double> g(G.data(), G.data() + K * K);
            QVERIFY(solver.prepare(K, g.data(), mode));
            Eigen::VectorXd f(K);
            solver.solve(h.data(), w.data(), f.data());
            const Eigen::VectorXd want = bruteForce(G, h, w, mode);
            const double scale = 1 + want.cwiseAbs().maxCoeff();
            QVERIFY2((f - want).cwiseAbs().maxCoeff() < 1e-9 * scale,
                     qPrintable(QString("trial %1, K %2").arg(trial).arg(K)));
            // the residual from the normal equations is the residual
            const double direct = (A * f - b).squaredNorm();
            // Multiplied out, |Af - b|² = |b|² + fᵀGf - 2hᵀf; the solver supplies the part that
            // depends on f, without needing A or b.
            QVERIFY(std::abs(b.squaredNorm() + solver.residualPart(h.data(), f.data()) - direct) <
                    1e-9 * (1 + b.squaredNorm()));
            // Comparing with exactly 0 works because the brute force leaves references outside the
            // chosen set at the zero they started with.
            if ((want.array() == 0).any()) ++bound;
        }
        if (mode == FitMode::NonNeg || mode == FitMode::Both)
            QVERIFY(bound > 500); // the bounds were at work in many trials
    }

    void dependentReferencesAreRefused() {
        // Two identical references make G singular: any split between them fits equally well, so
        // prepare() must return false.
        const double G[4] = {1, 1, 1, 1};
        xanes::LcfSolver solver;
        QVERIFY(!solver.prepare(2, G, FitMode::Both));
    }
};

QTEST_APPLESS_MAIN(TstLcfSolver)
#include "tst_lcfsolver.moc"
