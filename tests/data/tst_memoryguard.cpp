// The check of file-sized allocations against the free memory.
#include "data/memoryguard.h"

#include <QTest>

class TstMemoryGuard : public QObject {
    Q_OBJECT
private slots:
    void refusesWhatDoesNotFit() {
        qputenv("TAVRIX_AVAILABLE_MEMORY", "1000000000");
        QCOMPARE(availableMemoryBytes(), qint64(1000000000));
        QVERIFY(memoryFits(500000000));
        QString why;
        QVERIFY(!memoryFits(2000000000, &why));
        QCOMPARE(why, QStringLiteral("needs 2.0 GB of memory, 1.0 GB available"));
        // an overflowed size is never taken as small
        QVERIFY(!memoryFits(-1, &why));
        qunsetenv("TAVRIX_AVAILABLE_MEMORY");
        QVERIFY(availableMemoryBytes() > 0);
    }
};

QTEST_GUILESS_MAIN(TstMemoryGuard)
#include "tst_memoryguard.moc"
