// The window's background jobs: whatever the work throws or reports reaches the notices with its
// reason and the program goes on; results that would not fit are refused before the work runs;
// Cancel ends a job without a failure notice.
#include "analysis/backgroundjob.h"
#include "app/notices.h"

#include <QSignalSpy>
#include <QTest>

#include <new>
#include <stdexcept>
#include <thread>

// Runs small pieces of work through a BackgroundJob and watches its finished and progress signals
// and the list of notices. That list is shared by the whole program, so each test clears it before
// it starts a job. The signals need the event loop, which the waiting calls of the tests keep
// turning.
Q_DECLARE_METATYPE(BackgroundJob::Work)

class TstBackgroundJob : public QObject {
    Q_OBJECT
private slots:
    void failuresReachTheNotices_data();
    void failuresReachTheNotices();
    void resultsThatDoNotFitAreRefused();
    void cancelEndsWithoutAFailure();
};

void TstBackgroundJob::failuresReachTheNotices_data() {
    QTest::addColumn<BackgroundJob::Work>("work");
    // The text is the job's name, "Fit", followed by the reason; the five failing rows differ in
    // where that reason comes from.
    QTest::addColumn<QString>("notice"); // empty: it succeeds
    QTest::newRow("done") << BackgroundJob::Work([](par::Control&, QString&) { return true; })
                          << "";
    QTest::newRow("reason") << BackgroundJob::Work([](par::Control&, QString& why) {
        why = "page 3 is truncated";
        return false;
    }) << "Fit failed: page 3 is truncated";
    QTest::newRow("no reason") << BackgroundJob::Work([](par::Control&, QString&) { return false; })
                               << "Fit failed: it failed without a reason";
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not fit Work.
    QTest::newRow("bad_alloc") << BackgroundJob::Work([](par::Control&, QString&) -> bool {
        throw std::bad_alloc();
    }) << "Fit failed: out of memory";
    QTest::newRow("exception") << BackgroundJob::Work([](par::Control&, QString&) -> bool {
        throw std::runtime_error("the reference has no energies");
    }) << "Fit failed: the reference has no energies";
    QTest::newRow("anything") << BackgroundJob::Work([](par::Control&, QString&) -> bool {
        // An int is no std::exception, so only a handler for everything can stop it.
        throw 42;
    }) << "Fit failed: an unknown error";
}

void TstBackgroundJob::failuresReachTheNotices() {
    QFETCH(BackgroundJob::Work, work);
    QFETCH(QString, notice);
    Notices::instance().clear();
    BackgroundJob job;
    // The spy is connected before the start, so even work that ends at once is recorded.
    QSignalSpy finished(&job, &BackgroundJob::finished);
    QVERIFY(job.start("Fit", 0, work));
    // This holds even for work that has already returned, because the test has not gone back to
    // the event loop since the start.
    QVERIFY(job.running());
    QVERIFY(!job.start("Fit", 0, work)); // one at a time
    QVERIFY(finished.wait(30000));
    QVERIFY(!job.running());
    QCOMPARE(finished.first().at(0).toBool(), notice.isEmpty());
    QCOMPARE(finished.first().at(1).toBool(), false);
    // the second start's refusal, then the job's own end
    const QList<Notice> all = Notices::instance().all();
    QCOMPARE(all.first().text, QString("Fit: another job is running"));
    if (notice.isEmpty()) {
        QCOMPARE(all.size(), 1);
    } else {
        // The refused second start leaves a notice of its own, so success shows one notice and
        // failure two, the last being the job's.
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.last().text, notice);
        QCOMPARE(all.last().level, Notices::Error);
        QVERIFY(finished.first().at(2).toString().size() > 0);
    }
}

void TstBackgroundJob::resultsThatDoNotFitAreRefused() {
    Notices::instance().clear();
    // Pretends that 1000 is available while the job asks for 4000. The variable is unset right
    // after start, before any check can leave the function, so later tests do not see it.
    qputenv("TAVRIX_AVAILABLE_MEMORY", "1000");
    BackgroundJob job;
    bool ran = false;
    QString why;
    const bool started = job.start(
        "Fit", 4000,
        [&ran](par::Control&, QString&) {
            ran = true;
            return true;
        },
        &why);
    qunsetenv("TAVRIX_AVAILABLE_MEMORY");
    QVERIFY(!started);
    QVERIFY(!job.running());
    QVERIFY2(why.startsWith("Fit: the results do not fit in memory: "), qPrintable(why));
    QCOMPARE(Notices::instance().last().text, why);
    // Gives work that was started by mistake time to run and set ran before it is checked.
    QTest::qWait(50);
    QVERIFY(!ran);
}

void TstBackgroundJob::cancelEndsWithoutAFailure() {
    Notices::instance().clear();
    BackgroundJob job;
    QSignalSpy finished(&job, &BackgroundJob::finished);
    QSignalSpy progress(&job, &BackgroundJob::progress);
    QVERIFY(job.start("Alignment", 0, [](par::Control& c, QString&) {
        // Reports 3 of 10 and then holds until cancelled, so the test can see that count arrive
        // before it calls cancel. The false returned afterwards must count as cancelled, not as
        // failed.
        c.keepCounts = true;
        c.totalItems = 10;
        c.doneItems = 3;
        while (!c.cancelled())
            std::this_thread::yield();
        return false;
    }));
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toLongLong() == 3, 30000);
    job.cancel();
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().at(0).toBool(), false);
    QCOMPARE(finished.first().at(1).toBool(), true);
    QVERIFY(Notices::instance().all().isEmpty());

    // a job still running when its owner goes is cancelled and waited for
    auto* gone = new BackgroundJob;
    QVERIFY(gone->start("Fit", 0, [](par::Control& c, QString&) {
        while (!c.cancelled())
            std::this_thread::yield();
        return false;
    }));
    // The work ends only once it is cancelled, so this returns only if the destructor cancels
    // before it waits; otherwise the test would hang.
    delete gone;
}

QTEST_GUILESS_MAIN(TstBackgroundJob)
#include "tst_backgroundjob.moc"
