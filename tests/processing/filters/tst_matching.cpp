// Template matching: hand-computed scores, Exec2 against Exec5, and runs whose input goes away.
#include "filtertestutil.h"

#include "data/overlay.h"
#include "processing/matchingf.h"

#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cstring>

using Rows = QList<QList<double>>;
Q_DECLARE_METATYPE(Rows)

namespace {
// Invalid pixels hold large values, so using them anywhere shows.
TDDataWL* randomGrid(int w, int h, quint32 seed) {
    QRandomGenerator g(seed);
    auto* d = new TDDataWL(w, h);
    d->dataId = QStringLiteral("rnd");
    for (int i = 0; i < w * h; ++i) {
        const bool valid = g.bounded(10) != 0;
        d->setVal(i, valid ? g.generateDouble() * 2 - 1 : 1e6, valid);
    }
    return d;
}

// Straightforward cosine of one window, pixels outside the grid invalid.
double naiveCosine(const TDDataWL* d, const QRect& ref, int x0, int y0) {
    double ip = 0, b2 = 0, a2 = 0;
    for (int j = 0; j < ref.height(); ++j)
        for (int i = 0; i < ref.width(); ++i) {
            const int ri = (ref.top() + j) * d->width + ref.left() + i;
            const double r = d->valids[ri] ? d->vals[ri] : 0.0;
            a2 += r * r;
            const int x = x0 + i, y = y0 + j;
            if (x >= d->width || y >= d->height || !d->valids[y * d->width + x]) continue;
            const double v = d->vals[y * d->width + x];
            ip += v * r;
            b2 += v * v;
        }
    return b2 > 0 ? ip / std::sqrt(b2 * a2) : -2.0;
}

// Forces a kernel path for one test.
struct PathGuard {
    explicit PathGuard(MatchPath p) { setMatchPath(p); }
    ~PathGuard() { setMatchPath(MatchPath::Avx2); }
};

// Runs one variant to its end and returns what it emitted.
void runMatching(MatchingF& f, TDDataWL* d, const QRect& search, Catcher& c) {
    c.listen(&f);
    if (f.execution == 1) {
        f.exec2(d, search);
    } else {
        f.exec5(d, search);
        QTRY_VERIFY_WITH_TIMEOUT(!f.running(), 30000);
    }
}
} // namespace

class TstMatching : public QObject {
    Q_OBJECT
private slots:
    void scores_data();
    void scores();
    void nameLevelOverlaysAndSignals();
    void noRegionDoesNothing();
    void zeroReferenceEnergy();
    void emptySearchExec5();
    void exec5IdenticalToExec2_data();
    void exec5IdenticalToExec2();
    void exec5LinesOutAtMostThreadCount_data();
    void exec5LinesOutAtMostThreadCount();
    void exec5TakesLinesScoredAhead();
    void inputGoneOrChangedDuringExec5KeepsTheRun_data();
    void inputGoneOrChangedDuringExec5KeepsTheRun();
    void deletingFilterDuringExec5EndsCleanly();
    void eventLoopTurnsDuringExec5();
    void arcCosNeverNaN();
    void lineKernelMatchesStraightSum_data();
    void lineKernelMatchesStraightSum();
    void closingApplicationDuringExec5EndsCleanly(); // last: the application quits once
};

void TstMatching::scores_data() {
    QTest::addColumn<QRect>("ref");
    QTest::addColumn<QRect>("search");
    QTest::addColumn<int>("mode");
    QTest::addColumn<Rows>("out");
    const double s40 = std::sqrt(40.0), s45 = std::sqrt(45.0), s5 = std::sqrt(5.0);
    const QRect ref(QPoint(0, 0), QPoint(1, 0)); // (1, 2)
    const QRect whole(QPoint(0, 0), QPoint(3, 2));
    // Own place 1, twice the pattern 1, negated -1, orthogonal 0; last column and row unscored.
    QTest::newRow("cos, whole image")
        << ref << whole << 1
        << Rows{{1, 6 / s40, 1, NAN}, {-1, 2 / s40, 0, NAN}, {NAN, NAN, NAN, NAN}};
    QTest::newRow("arccos, whole image") << ref << whole << 2
                                         << Rows{{1, 1 - std::acos(6 / s40) / M_PI, 1, NAN},
                                                 {0, 1 - std::acos(2 / s40) / M_PI, 0.5, NAN},
                                                 {NAN, NAN, NAN, NAN}};
    // Windows reaching past the right and bottom edges: the pixels outside count as invalid;
    // a window with no valid non-zero pixel has no score.
    QTest::newRow("search past the edges") << ref << QRect(QPoint(0, 0), QPoint(5, 4)) << 1
                                           << Rows{{1, 6 / s40, 1, 4 / std::sqrt(80.0)},
                                                   {-1, 2 / s40, 0, -1 / s5},
                                                   {NAN, NAN, 6 / s45, 1 / s5}};
    // Invalid reference pixel counts 0 in the product; its window pixel still adds to b2.
    QTest::newRow("invalid reference pixel")
        << QRect(QPoint(2, 2), QPoint(3, 2)) << QRect(QPoint(0, 0), QPoint(1, 1)) << 1
        << Rows{{6 / s45, NAN, NAN, NAN}, {NAN, NAN, NAN, NAN}, {NAN, NAN, NAN, NAN}};
}

void TstMatching::scores() {
    QFETCH(QRect, ref);
    QFETCH(QRect, search);
    QFETCH(int, mode);
    QFETCH(Rows, out);
    std::unique_ptr<TDDataWL> d(gridOf({{1, 2, 2, 4}, {-1, -2, 2, -1}, {0, 0, NAN, 3}}));
    d->setRegion(ref);
    for (int execution : {1, 2}) {
        MatchingF f(mode, execution, 2);
        Catcher c;
        runMatching(f, d.get(), search, c);
        QCOMPARE(c.results.size(), 1);
        for (int y = 0; y < out.size(); ++y)
            QVERIFY2(sameRow(rowOf(c.results[0], y), out[y], 1e-14),
                     qPrintable(QStringLiteral("exec %1 row %2").arg(execution).arg(y)));
    }
}

void TstMatching::nameLevelOverlaysAndSignals() {
    std::unique_ptr<TDDataWL> d(gridOf({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    d->level = 1;
    d->setRegion(QRect(0, 0, 2, 2));
    d->addOverlay(new Overlay(Overlay::Rects, QString()));
    for (int execution : {1, 2}) {
        MatchingF f(1, execution, 4);
        Catcher c;
        runMatching(f, d.get(), QRect(QPoint(0, 0), QPoint(2, 2)), c);
        QCOMPARE(c.results.size(), 1);
        QCOMPARE(c.results[0]->dataId, QStringLiteral("img: PM"));
        QCOMPARE(c.results[0]->level, 2);
        QCOMPARE(c.results[0]->overlays.size(), 1);
        QCOMPARE(c.times.size(), 1);
        // Exec2 reports each line before it; Exec5 as it hands it out, then -1.
        QCOMPARE(c.lines, (execution == 1 ? QList<int>{0, 1} : QList<int>{0, 1, -1}));
    }
}

void TstMatching::noRegionDoesNothing() {
    std::unique_ptr<TDDataWL> d(gridOf({{1, 2}, {3, 4}}));
    for (int execution : {1, 2}) {
        MatchingF f(1, execution, 4);
        Catcher c;
        c.listen(&f);
        execution == 1 ? f.exec2(d.get(), QRect(0, 0, 2, 2)) : f.exec5(d.get(), QRect(0, 0, 2, 2));
        QVERIFY(!f.running());
        QCoreApplication::processEvents();
        QVERIFY(c.results.isEmpty() && c.lines.isEmpty() && c.times.isEmpty());
    }
}

void TstMatching::zeroReferenceEnergy() {
    std::unique_ptr<TDDataWL> d(gridOf({{0, NAN, 3}, {4, 5, 6}}));
    d->setRegion(QRect(0, 0, 2, 1)); // one 0 and one invalid pixel
    MatchingF f2(1, 1, 4);
    Catcher c2;
    runMatching(f2, d.get(), QRect(QPoint(0, 0), QPoint(2, 1)), c2);
    QCOMPARE(c2.results.size(), 1);
    QVERIFY(!c2.results[0]->valids.contains(true));
    QCOMPARE(c2.times.size(), 1);
    MatchingF f5(1, 2, 4);
    Catcher c5;
    runMatching(f5, d.get(), QRect(QPoint(0, 0), QPoint(2, 1)), c5);
    QCoreApplication::processEvents();
    QVERIFY(c5.results.isEmpty() && c5.lines.isEmpty() && c5.times.isEmpty());
}

void TstMatching::emptySearchExec5() {
    std::unique_ptr<TDDataWL> d(gridOf({{1, 2}, {3, 4}}));
    d->setRegion(QRect(0, 0, 1, 1));
    MatchingF f(2, 2, 4);
    Catcher c;
    runMatching(f, d.get(), QRect(QPoint(0, 1), QPoint(1, 1)), c);
    QCOMPARE(c.results.size(), 1);
    QVERIFY(!c.results[0]->valids.contains(true));
    QCOMPARE(c.lines, QList<int>{-1});
    QCOMPARE(c.times.size(), 1);
}

void TstMatching::exec5IdenticalToExec2_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("portable");
    QTest::newRow("cos, 1 thread") << 1 << 1 << false;
    QTest::newRow("arccos, 3 threads") << 2 << 3 << false;
    QTest::newRow("cos, 32 threads") << 1 << 32 << false;
    QTest::newRow("portable path, arccos, 3 threads") << 2 << 3 << true;
    QTest::newRow("portable path, cos, 32 threads") << 1 << 32 << true;
}

void TstMatching::exec5IdenticalToExec2() {
    QFETCH(int, mode);
    QFETCH(int, threads);
    QFETCH(bool, portable);
    const PathGuard guard(portable ? MatchPath::Portable : MatchPath::Avx2);
    std::unique_ptr<TDDataWL> d(randomGrid(61, 47, 7));
    const QRect ref(QPoint(10, 12), QPoint(16, 16)); // 7 x 5, odd widths exercise the tail
    d->setRegion(ref);
    const QRect search(QPoint(3, 2), QPoint(60, 46));
    MatchingF f2(mode, 1, threads), f5(mode, 2, threads);
    Catcher c2, c5;
    runMatching(f2, d.get(), search, c2);
    runMatching(f5, d.get(), search, c5);
    QCOMPARE(c5.results.size(), 1);
    QCOMPARE(c5.results[0]->valids, c2.results[0]->valids);
    QCOMPARE(c5.results[0]->vals, c2.results[0]->vals); // bit for bit
    // Handed out in order, each once.
    QList<int> expected;
    for (int y = 2; y < 46; ++y)
        expected.append(y);
    QCOMPARE(c2.lines, expected);
    expected.append(-1);
    QCOMPARE(c5.lines, expected);
    // And both agree with a straightforward sum.
    const TDDataWL* r = c2.results[0];
    for (int y = 0; y < d->height; ++y)
        for (int x = 0; x < d->width; ++x) {
            const bool scored = x >= 3 && x < 60 && y >= 2 && y < 46;
            const double c = scored ? naiveCosine(d.get(), ref, x, y) : -2.0;
            const int i = y * d->width + x;
            QCOMPARE(r->valids[i], c > -2.0);
            if (c > -2.0) {
                const double want = mode == 2 ? 1 - std::acos(c) / M_PI : c;
                QVERIFY2(std::abs(r->vals[i] - want) < 1e-12, qPrintable(QString::number(i)));
            }
        }
}

void TstMatching::exec5LinesOutAtMostThreadCount_data() {
    QTest::addColumn<int>("threads");
    QTest::newRow("1 thread: one line at a time") << 1;
    QTest::newRow("3 threads") << 3;
}

// The first lines are handed out inside exec5; each later one only after a line has come back.
void TstMatching::exec5LinesOutAtMostThreadCount() {
    QFETCH(int, threads);
    std::unique_ptr<TDDataWL> d(randomGrid(30, 12, 21));
    d->setRegion(QRect(0, 0, 4, 4));
    MatchingF f(1, 2, threads);
    Catcher c;
    c.listen(&f);
    f.exec5(d.get(), QRect(QPoint(0, 0), QPoint(29, 11))); // lines 0 .. 10
    QCOMPARE(c.lines.size(), threads);
    QTRY_VERIFY_WITH_TIMEOUT(!f.running(), 30000);
    QCOMPARE(c.lines.size(), 11 + 1);
}

// A line scored before the GUI thread hands it out is taken in at the hand-out, whatever became
// of its worker's notice. Here the first hand-out waits until every line is scored and drops the
// notices, so the whole run goes through lines scored ahead.
void TstMatching::exec5TakesLinesScoredAhead() {
    std::unique_ptr<TDDataWL> d(randomGrid(30, 12, 23));
    d->setRegion(QRect(2, 3, 4, 4));
    const QRect search(QPoint(0, 0), QPoint(29, 11)); // lines 0 .. 10
    MatchingF f2(1, 1, 1);
    Catcher c2;
    runMatching(f2, d.get(), search, c2);

    MatchingF f5(1, 2, 3);
    Catcher c5;
    c5.listen(&f5);
    std::atomic<int> scored{0};
    QObject::connect(
        &f5, &MatchingF::linesScored, &f5, [&](quint64, int, int n) { scored.fetch_add(n); },
        Qt::DirectConnection);
    bool first = true;
    QObject::connect(&f5, &Filter::filteringLine, &f5, [&](int) {
        if (!first) return;
        first = false;
        QDeadlineTimer guard(30000);
        while (scored.load() < 11 && !guard.hasExpired())
            QThread::yieldCurrentThread();
        QCoreApplication::removePostedEvents(&f5, QEvent::MetaCall);
    });
    f5.exec5(d.get(), search);
    QCOMPARE(scored.load(), 11);
    QTRY_VERIFY_WITH_TIMEOUT(!f5.running(), 30000);
    QCOMPARE(c5.results.size(), 1);
    QCOMPARE(c5.results[0]->vals, c2.results[0]->vals);
    QCOMPARE(c5.results[0]->valids, c2.results[0]->valids);
    QCOMPARE(c5.lines, QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1}));
}

void TstMatching::inputGoneOrChangedDuringExec5KeepsTheRun_data() {
    QTest::addColumn<bool>("deleted");
    QTest::newRow("deleted") << true; // regression: the S1 row and its data set may go
    QTest::newRow("every value changed") << false;
}

// The workers read the input while lines are out; the run scores the input as it was at its
// start whatever becomes of the data set meanwhile.
void TstMatching::inputGoneOrChangedDuringExec5KeepsTheRun() {
    QFETCH(bool, deleted);
    TDDataWL* d = randomGrid(160, 120, 11);
    d->setRegion(QRect(20, 30, 16, 16));
    const QRect search(QPoint(0, 0), QPoint(159, 119));
    MatchingF f2(1, 1, 1);
    Catcher c2;
    runMatching(f2, d, search, c2);

    MatchingF f5(1, 2, 4);
    Catcher c5;
    c5.listen(&f5);
    f5.exec5(d, search);
    QVERIFY(f5.running());
    if (deleted) {
        delete d; // harsher than the row's deleteLater
    } else {
        for (int i = 0; i < d->width * d->height; ++i)
            d->setVal(i, 5.0, i % 3 != 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!f5.running(), 30000);
    QCOMPARE(c5.results.size(), 1);
    QCOMPARE(c5.results[0]->dataId, QStringLiteral("rnd: PM"));
    QCOMPARE(c5.results[0]->vals, c2.results[0]->vals);
    QCOMPARE(c5.results[0]->valids, c2.results[0]->valids);
    if (!deleted) delete d;
}

void TstMatching::deletingFilterDuringExec5EndsCleanly() {
    // lines enough that the run cannot end within one turn of the event loop, which hands out
    // a few lines a turn
    std::unique_ptr<TDDataWL> d(randomGrid(160, 1200, 12));
    d->setRegion(QRect(0, 0, 24, 24));
    auto* f = new MatchingF(2, 2, 8);
    Catcher c;
    c.listen(f);
    f->exec5(d.get(), QRect(QPoint(0, 0), QPoint(159, 1199)));
    QCoreApplication::processEvents();
    QVERIFY(f->running());
    delete f; // as when the application closes during a run
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
    QVERIFY(c.results.isEmpty());
    QVERIFY(c.lines.size() >= 8 && !c.lines.contains(-1));
}

void TstMatching::eventLoopTurnsDuringExec5() {
    // lines enough that the workers cannot score them all before the GUI thread, descheduled
    // by their start on a machine with one free core, goes on
    std::unique_ptr<TDDataWL> d(randomGrid(160, 1200, 13));
    d->setRegion(QRect(0, 0, 24, 24));
    MatchingF f(1, 2, 2);
    Catcher c;
    c.listen(&f);
    bool fired = false, beforeResult = false;
    f.exec5(d.get(), QRect(QPoint(0, 0), QPoint(159, 1199)));
    QTimer::singleShot(0, this, [&] {
        fired = true;
        beforeResult = c.results.isEmpty();
    });
    QTRY_VERIFY_WITH_TIMEOUT(!f.running(), 30000);
    QVERIFY(fired);
    QVERIFY(beforeResult);
}

void TstMatching::lineKernelMatchesStraightSum_data() {
    QTest::addColumn<bool>("portable");
    QTest::newRow("portable") << true;
    QTest::newRow("avx2") << false; // the portable path again where the processor lacks it
}

// Random sizes (lines not a multiple of the vector width), references reaching past the
// grid, windows past the right and bottom edges, invalid pixels, zero windows, NaN and
// infinities: every window as the straightforward sum gives it, within rounding.
void TstMatching::lineKernelMatchesStraightSum() {
    QFETCH(bool, portable);
    const PathGuard guard(portable ? MatchPath::Portable : MatchPath::Avx2);
    QRandomGenerator g(99);
    for (int round = 0; round < 40; ++round) {
        const int w = 1 + int(g.bounded(70)), h = 1 + int(g.bounded(30));
        const int rw = 1 + int(g.bounded(std::min(w, 37))), rh = 1 + int(g.bounded(std::min(h, 9)));
        std::vector<double> vals(size_t(w) * h);
        std::vector<char> ok(size_t(w) * h);
        for (size_t i = 0; i < vals.size(); ++i) {
            ok[i] = g.bounded(5) != 0;
            vals[i] = ok[i] ? g.generateDouble() * 200 - 100 : 1e300;
        }
        if (round % 4 == 1) // a block of zeros: windows inside it have no score
            for (int y = 0; y < h / 2; ++y)
                std::fill_n(vals.begin() + qsizetype(y) * w, w / 2, 0.0);
        if (round % 4 == 2) {
            vals[size_t(g.bounded(w * h))] = NAN;
            ok[size_t(g.bounded(w * h))] = true;
            vals[size_t(g.bounded(w * h))] = INFINITY;
        }
        std::vector<double> masked(vals.size());
        for (size_t i = 0; i < vals.size(); ++i)
            masked[i] = ok[i] ? vals[i] : 0.0;
        const int rx = int(g.bounded(w)), ry = int(g.bounded(h));
        std::vector<double> ref(size_t(rw) * rh, 0.0);
        double a2 = 0;
        for (int j = 0; j < rh; ++j)
            for (int i = 0; i < rw; ++i)
                if (rx + i < w && ry + j < h) {
                    const double r = masked[size_t(ry + j) * w + rx + i];
                    ref[size_t(j) * rw + i] = std::isfinite(r) ? r : 1.5;
                }
        for (double r : ref)
            a2 += r * r;
        const int sx1 = int(g.bounded(w)), sx2 = sx1 + int(g.bounded(w - sx1 + 1));
        const MatchPlane plane(vals.data(), reinterpret_cast<const bool*>(ok.data()), w, h, ref, rw,
                               rh, sx1, sx2);
        QCOMPARE(plane.refEnergy(), a2);
        // Lines several at a time, from any line on (pairs reaching past the bottom too),
        // give each line's bits as it alone.
        const int n = sx2 - sx1, y0 = int(g.bounded(h)), count = 1 + int(g.bounded(h - y0));
        std::vector<double> several(size_t(n) * size_t(count)), alone(static_cast<size_t>(n));
        plane.lines(y0, count, several.data(), n);
        for (int y = y0; y < y0 + count; ++y) {
            plane.line(y, alone.data());
            // (an empty search range has no values to compare, and no buffers to pass)
            QVERIFY2(n == 0 || std::memcmp(alone.data(), several.data() + size_t(y - y0) * n,
                                           sizeof(double) * size_t(n)) == 0,
                     qPrintable(QStringLiteral("round %1 line %2").arg(round).arg(y)));
        }
        std::vector<double> out(size_t(sx2 - sx1));
        for (int y = 0; y < h; ++y) {
            plane.line(y, out.data());
            for (int x = sx1; x < sx2; ++x) {
                const double want = windowCosine(masked.data(), w, h, x, y, rw, rh, ref.data(), a2);
                const double got = out[size_t(x - sx1)];
                const QString where = QStringLiteral("round %1 (%2, %3)").arg(round).arg(x).arg(y);
                if (std::isnan(want) || want == -2.0)
                    QVERIFY2(std::isnan(got) ? std::isnan(want) : got == want, qPrintable(where));
                else
                    QVERIFY2(std::abs(got - want) < 1e-12, qPrintable(where));
            }
        }
    }
}

void TstMatching::arcCosNeverNaN() {
    QCOMPARE(arcCosSimilarity(1.0 + 1e-15), 1.0);
    QCOMPARE(arcCosSimilarity(-1.0 - 1e-15), 0.0);
    QCOMPARE(arcCosSimilarity(0.0), 0.5);
}

// Regression: quitting the application while lines are out must wait for the workers and
// release the run instead of leaving threads reading its data.
void TstMatching::closingApplicationDuringExec5EndsCleanly() {
    std::unique_ptr<TDDataWL> d(randomGrid(160, 1200, 14)); // as in eventLoopTurnsDuringExec5
    d->setRegion(QRect(0, 0, 24, 24));
    QPointer<MatchingF> f = new MatchingF(1, 2, 4);
    f->setAutoDelete(true); // as the panel starts it
    Catcher c;
    c.listen(f);
    f->exec5(d.get(), QRect(QPoint(0, 0), QPoint(159, 1199)));
    QVERIFY(f->running());
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    QVERIFY(!f || !f->running());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(f.isNull());
    QVERIFY(c.results.isEmpty());
}

QTEST_MAIN(TstMatching)
#include "tst_matching.moc"
