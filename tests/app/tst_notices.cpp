// The notice list: order, time, the signal, and posts from a worker thread.
#include "app/notices.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

class TstNotices : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function. The list is one shared instance, so notices from an earlier
    // test would otherwise spoil the counts.
    void init() { Notices::instance().clear(); }
    void keepsEveryNoticeInOrder();
    void postFromAWorkerArrivesOnTheGuiThread();
};

void TstNotices::keepsEveryNoticeInOrder() {
    QSignalSpy spy(&Notices::instance(), &Notices::posted);
    const QDateTime before = QDateTime::currentDateTime();
    Notices::post("first");
    Notices::post("second", Notices::Error);
    // No event loop has run since the posts, so a post from this thread must be delivered at once.
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).value<Notice>().text, QString("second"));
    const QList<Notice>& all = Notices::instance().all();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].text, QString("first"));
    QCOMPARE(all[0].level, Notices::Info);
    QCOMPARE(all[1].level, Notices::Error);
    QVERIFY(all[0].time >= before);
    QVERIFY(all[1].time >= all[0].time);
    QCOMPARE(Notices::instance().last().text, QString("second"));
    Notices::instance().clear();
    // last() on an empty list has to give a notice with empty text.
    QVERIFY(Notices::instance().last().text.isEmpty());
}

void TstNotices::postFromAWorkerArrivesOnTheGuiThread() {
    QThread* seenOn = nullptr;
    connect(&Notices::instance(), &Notices::posted, this,
            [&seenOn](const Notice&) { seenOn = QThread::currentThread(); });
    QScopedPointer<QThread> worker(
        QThread::create([] { Notices::post("from worker", Notices::Warning); }));
    worker->start();
    // The thread must have finished before the scoped pointer deletes it. This wait runs no event
    // loop, so a notice queued for this thread arrives during QTRY_COMPARE, which processes events
    // while it polls.
    QVERIFY(worker->wait(10000));
    QTRY_COMPARE(Notices::instance().all().size(), 1);
    QCOMPARE(seenOn, QThread::currentThread());
    QCOMPARE(Notices::instance().last().level, Notices::Warning);
}

QTEST_MAIN(TstNotices)
#include "tst_notices.moc"
