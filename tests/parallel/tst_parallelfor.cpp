// The shared parallel loop: every item once, cancel, progress, nesting, errors.
#include "parallel/parallelfor.h"

#include <QTest>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

// Each test hands par::parallelFor a body that takes a half-open chunk [b, e) and may run on
// several threads at once. The bodies therefore count in atomics, and the results are checked on
// the test's own thread after the loop has returned. A par::Control, where one is passed, carries
// cancelling and progress between the body, the loop and the test.
class TstParallelFor : public QObject {
    Q_OBJECT
private slots:
    void everyItemOnce_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("grain");
        QTest::addColumn<int>("threads");
        QTest::newRow("empty") << 0 << 0 << 0;
        QTest::newRow("one") << 1 << 0 << 0;
        QTest::newRow("auto grain") << 100003 << 0 << 0;
        QTest::newRow("grain 7") << 1000 << 7 << 0;
        QTest::newRow("grain larger than range") << 10 << 50 << 0;
        QTest::newRow("one thread") << 5000 << 3 << 1;
        QTest::newRow("three threads") << 5000 << 3 << 3;
    }
    void everyItemOnce() {
        QFETCH(int, n);
        QFETCH(int, grain);
        QFETCH(int, threads);
        par::setThreadCount(threads);
        // One spare element keeps the vector from being empty when n is 0.
        std::vector<std::atomic<int>> hits(size_t(n) + 1);
        par::Control ctl;
        std::atomic<int> outside{0};
        QVERIFY(par::parallelFor(
            0, n, grain,
            [&](int64_t b, int64_t e) {
                if (!par::inParallelBody()) ++outside;
                for (int64_t i = b; i < e; ++i)
                    hits[size_t(i)]++;
            },
            &ctl));
        // Exactly 1 catches skipped items as well as repeated ones.
        for (int i = 0; i < n; ++i)
            QCOMPARE(hits[size_t(i)].load(), 1);
        QCOMPARE(outside.load(), 0);
        QCOMPARE(ctl.done(), int64_t(n));
        QCOMPARE(ctl.total(), int64_t(n));
        QVERIFY(!par::inParallelBody());
        // Puts the setting back for the tests that follow in this process.
        par::setThreadCount(0);
    }

    void cancelStopsHandingOutChunks() {
        par::Control ctl;
        std::atomic<int> ran{0};
        const bool ok = par::parallelFor(
            0, 100000, 1,
            [&](int64_t, int64_t) {
                // The atomic increment gives the value 10 to a single call, so cancel is called
                // once.
                if (++ran == 10) ctl.cancel();
            },
            &ctl);
        QVERIFY(!ok);
        // Chunks already handed out may still run after the cancel, so the limit is well above 10
        // but far below the 100000 items.
        QVERIFY(ran.load() < 1000);
        QVERIFY(ctl.cancelled());
        // a cancelled control stops a loop before it starts
        QVERIFY(!par::parallelFor(
            0, 10, 1, [&](int64_t, int64_t) { QFAIL("ran"); }, &ctl));
    }

    void progressReachesTotal() {
        par::Control ctl;
        std::atomic<int64_t> last{0};
        std::atomic<int> wrongTotal{0};
        ctl.progress = [&](int64_t d, int64_t t) {
            if (t != 777) ++wrongTotal;
            int64_t prev = last.load();
            // Keeps the largest count when calls overlap. A failed exchange reloads prev, so with
            // 300 stored a late 250 ends the loop without a write.
            while (d > prev && !last.compare_exchange_weak(prev, d)) {
            }
        };
        QVERIFY(par::parallelFor(
            0, 777, 10, [](int64_t, int64_t) {}, &ctl));
        QCOMPARE(last.load(), int64_t(777));
        QCOMPARE(wrongTotal.load(), 0);
    }

    void nestedLoopsRunInline() {
        std::atomic<int64_t> sum{0};
        QVERIFY(par::parallelFor(0, 64, 1, [&](int64_t b, int64_t e) {
            for (int64_t i = b; i < e; ++i)
                par::parallelFor(0, 100, 7, [&](int64_t b2, int64_t e2) { sum += e2 - b2; });
        }));
        // 64 outer items times 100 inner ones; 100 is no multiple of the grain 7, so short inner
        // chunks must count correctly too.
        QCOMPARE(sum.load(), int64_t(6400));
    }

    void exceptionReachesTheCaller() {
        bool caught = false;
        try {
            par::parallelFor(0, 1000, 1, [](int64_t b, int64_t) {
                // With a grain of 1 some chunk begins at exactly 500, so the throw is sure to be
                // reached.
                if (b == 500) throw std::runtime_error("chunk 500");
            });
        } catch (const std::runtime_error& e) {
            caught = QByteArray(e.what()) == "chunk 500";
        }
        QVERIFY(caught);
        // the pool still works afterwards
        std::atomic<int> n{0};
        QVERIFY(par::parallelFor(0, 100, 1, [&](int64_t, int64_t) { ++n; }));
        // This counts calls of the body, not items; the two agree because the grain is 1.
        QCOMPARE(n.load(), 100);
    }

    void loopsFromSeveralThreadsAtOnce() {
        std::vector<std::thread> callers;
        std::atomic<int64_t> sum{0};
        for (int t = 0; t < 4; ++t)
            callers.emplace_back([&] {
                for (int r = 0; r < 50; ++r)
                    par::parallelFor(0, 1000, 13, [&](int64_t b, int64_t e) { sum += e - b; });
            });
        // The threads use sum by reference, so they must end before it is read or goes out of
        // scope.
        for (auto& c : callers)
            c.join();
        QCOMPARE(sum.load(), int64_t(4 * 50 * 1000));
    }
};

QTEST_APPLESS_MAIN(TstParallelFor)
#include "tst_parallelfor.moc"
