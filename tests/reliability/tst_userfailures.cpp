// What a user meets when things go wrong: saving where nothing can be written, a file that
// vanishes between the dialog and the load, a thousand files chosen at once.
#include "app/notices.h"
#include "data/tddata.h"
#include "workspace/body.h"
#include "workspace/datactrl.h"
#include "workspace/filedialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <utility>

namespace {

// Builds a w x h set with the values 1, 2, 3 and so on in index order, each flagged true: 4 x 3
// gives 1 to 12. The caller owns the result, so the tests either hold it in a QScopedPointer or
// pass it to a row's setData.
TDDataWL* grid(int w, int h, const QString& name) {
    auto* d = new TDDataWL(w, h);
    for (int i = 0; i < w * h; ++i)
        d->setVal(i, 1.0 + i, true);
    d->dataId = name;
    return d;
}

// A file that cannot be opened gives the same empty array as an empty file, so a comparison means
// something only if the file was known to hold data beforehand.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstUserFailures : public QObject {
    Q_OBJECT
private slots:
    void saveWhereNothingCanBeWritten_data();
    void saveWhereNothingCanBeWritten();
    void failedSaveKeepsTheExistingFile();
    void fileVanishesBeforeItsTurn();
    void thousandFilesAtOnce();
    void claimsBeyondFileOrMemory_data();
    void claimsBeyondFileOrMemory();
    void hdf5FileTheLibraryDiesOn();

private:
    // A member rather than a local of the _data function: the rows are run after that function
    // returns, and the folder must still exist then.
    QTemporaryDir places; // folders for the unwritable-place rows
};

void TstUserFailures::saveWhereNothingCanBeWritten_data() {
    QTest::addColumn<QString>("path");
    // This file has to exist on disk for the "folder is a file" row, where its name is used as a
    // directory.
    QFile plain(places.filePath("afile"));
    plain.open(QIODevice::WriteOnly);
    plain.write("x");
    plain.close();
    QTest::newRow("folder missing") << places.filePath("missing/sub/x.tvx");
    QTest::newRow("folder is a file") << places.filePath("afile/x.tvx");
    QTest::newRow("read-only file system") << QStringLiteral("/proc/tavrix-save-test.tvx");
    QTest::newRow("target is a folder") << places.path();
}

void TstUserFailures::saveWhereNothingCanBeWritten() {
    QFETCH(QString, path);
    QScopedPointer<TDDataWL> d(grid(4, 3, "r"));
    QVERIFY(!d->save(path));
    // isFile() is false for a missing path and for a directory alike, so the check also fits the
    // "target is a folder" row, whose path does exist.
    QVERIFY(!QFileInfo(path).isFile());
}

// Saving selected rows when one write fails part-way (the disk fills up): the old file of that
// row keeps its bytes, and the rows after it are still written.
void TstUserFailures::failedSaveKeepsTheExistingFile() {
#ifdef RLIMIT_FSIZE
    QTemporaryDir tmp;
    const QString old = tmp.filePath("out-big.tvx");
    {
        QScopedPointer<TDDataWL> d(grid(5, 5, "big"));
        QVERIFY(d->save(old));
    }
    const QByteArray before = contents(old);
    Body body;
    // The big row is added first, so its failure comes before the small row's turn. The names
    // matter too: saving as out.tvx writes out-big.tvx, the file already there, and out-small.tvx.
    for (const auto& [name, side] : {std::pair{"big", 200}, std::pair{"small", 2}}) {
        auto* row = new DataCtrl(nullptr);
        row->setData(grid(side, side, QString::fromLatin1(name)));
        body.dataCtrls.addDc(row);
        row->multiSelA()->click();
    }
    // A file size limit makes the 200 x 200 set's writes fail part-way.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit was{};
    getrlimit(RLIMIT_FSIZE, &was);
    rlimit lim = was;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges. With SIGXFSZ ignored, a write past 64 KiB returns an
    // error instead of ending the process.
    lim.rlim_cur = 64 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &lim), 0);
    emit body.saveDialog->fileSelected(tmp.filePath("out.tvx"));
    // Restored before any check, because a failing QCOMPARE returns at once and would leave the
    // limit on for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &was);
    QCOMPARE(contents(old), before);
    TDDataWL back(0, 0);
    QVERIFY(back.load(tmp.filePath("out-small.tvx")));
    // dcs[1] is the small row, the second one added above.
    QCOMPARE(back.vals, body.dataCtrls.dcs[1]->data(false)->vals);
#else
    QSKIP("needs a file size limit");
#endif
}

void TstUserFailures::fileVanishesBeforeItsTurn() {
    QTemporaryDir tmp;
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        names << tmp.filePath(QStringLiteral("f%1.tvx").arg(i));
        QScopedPointer<TDDataWL> d(grid(3, 2, QStringLiteral("f%1").arg(i)));
        QVERIFY(d->save(names.last()));
    }
    Body body;
    emit body.loadDialog->filesSelected(names);
    QVERIFY(QFile::remove(names[1])); // gone before its pass of the event loop
    // Qt Test also fails the test if this message never arrives, so the line checks that the
    // missing file was really tried.
    QTest::ignoreMessage(QtDebugMsg, "it's not img data of HPK or tiff");
    QTRY_COMPARE(body.dataCtrls.dcs.size(), 2);
    // The count may reach 2 before the queue is done; the extra wait lets an unwanted third row
    // show up.
    QTest::qWait(50);
    QCOMPARE(body.dataCtrls.dcs.size(), 2);
    QCOMPARE(body.dataCtrls.dcs[0]->data(false)->dataId, QString("f0"));
    QCOMPARE(body.dataCtrls.dcs[1]->data(false)->dataId, QString("f2"));
}

void TstUserFailures::thousandFilesAtOnce() {
    QTemporaryDir tmp;
    QStringList names;
    for (int i = 0; i < 1000; ++i) {
        // File names are padded to four digits but data names are not: n0007.tvx holds "n7". The
        // checks below compare the data names.
        names << tmp.filePath(QStringLiteral("n%1.tvx").arg(i, 4, 10, QLatin1Char('0')));
        QScopedPointer<TDDataWL> d(grid(8, 8, QStringLiteral("n%1").arg(i)));
        QVERIFY(d->save(names.last()));
    }
    Body body;
    emit body.loadDialog->filesSelected(names);
    QTRY_COMPARE_WITH_TIMEOUT(body.dataCtrls.dcs.size(), 1000, 300000);
    QCOMPARE(body.dataCtrls.dcs.first()->data(false)->dataId, QString("n0"));
    QCOMPARE(body.dataCtrls.dcs.last()->data(false)->dataId, QString("n999"));
    // Row numbers start at 1, so the last of 1000 rows has number 1000 although its data is n999.
    QCOMPARE(body.dataCtrls.dcs.last()->number(), 1000);
}

// Each row pairs a file with the exact notice expected. The two text files claim 192,662,649 and
// 225,000,000 values in a few hundred bytes at most. For the own file, 4000 x 3000 is 12 million
// pixels, and at 13 bytes each that makes the 156 MB of the message.
void TstUserFailures::claimsBeyondFileOrMemory_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("notice");
    const QString crashes = QStringLiteral(TAVRIX_CRASHES_DIR "/");
    QTest::newRow("text grid") << crashes + "text-grid-huge-claim-one-line.txt"
                               << "Cannot load text-grid-huge-claim-one-line.txt: the file claims "
                                  "51 x 3777699 values but holds only 246 bytes";
    QTest::newRow("MRLT") << crashes + "mrlt-huge-claim-one-value.txt"
                          << "Cannot load mrlt-huge-claim-one-value.txt: the file claims 15000 x "
                             "15000 values but holds only 88 bytes";
    // 4000 x 3000 pixels of values, flags and display image, as the own reader needs them
    QTest::newRow("own file, header only")
        << "big.tvx"
        << "Cannot load big.tvx: an image of 4000 x 3000 pixels needs 156 MB of memory, 100 MB "
           "available";
}

void TstUserFailures::claimsBeyondFileOrMemory() {
    QFETCH(QString, file);
    QFETCH(QString, notice);
    QTemporaryDir tmp;
    // This row names a file that is not among the kept crashes, so it is written here, and the
    // name is replaced by its full path.
    if (file == "big.tvx") {
        file = tmp.filePath(file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The first line is padded to 64 characters and the whole to 256 bytes, the header size it
        // states. No values follow. The file is closed at the end of this block, so the bytes are
        // on disk before the load.
        QByteArray head = QByteArray("Gridat-V0.0 HeaderSize: 256").leftJustified(64, ' ');
        f.write((head + "\nWIDTH: 4000\nHEIGHT: 3000\n").leftJustified(256, '\0'));
    }
    // The notices are shared by the whole process; one left from an earlier row would satisfy the
    // wait below at once.
    Notices::instance().clear();
    // Stays set until the notice has come, since the load runs in the event loop and not within
    // the emit. 100000000 bytes appear as "100 MB" in the text.
    qputenv("TAVRIX_AVAILABLE_MEMORY", "100000000");
    Body body;
    emit body.loadDialog->filesSelected({file});
    QTRY_VERIFY(!Notices::instance().all().isEmpty());
    qunsetenv("TAVRIX_AVAILABLE_MEMORY");
    QCOMPARE(Notices::instance().last().text, notice);
    QCOMPARE(Notices::instance().last().level, Notices::Error);
    QVERIFY(body.dataCtrls.dcs.isEmpty());
}

// An HDF5 file the library dies on, chosen with another file: the window asks and reads it in a
// child process, which dies; the window lives on, names the file and loads the other one.
void TstUserFailures::hdf5FileTheLibraryDiesOn() {
    qputenv("TAVRIX_STACK_SERVER", TAVRIX_MAP);
    QTemporaryDir tmp;
    const QString crash =
        QStringLiteral(TAVRIX_CRASHES_DIR "/hdf5-symbol-table-heap-kills-the-library.h5");
    const QString other = tmp.filePath("other.tvx");
    QScopedPointer<TDDataWL> d(grid(3, 2, QStringLiteral("other")));
    QVERIFY(d->save(other));
    Notices::instance().clear();
    Body body;
    emit body.loadDialog->filesSelected({crash, other});
    const QString told = "the HDF5 library failed reading " + crash;
    // Looks through all notices, not just the last, as loading the other file may add its own.
    // Only the end of the text is compared, so words may come before it.
    const auto toldOnce = [&told] {
        for (const Notice& n : Notices::instance().all())
            if (n.text.endsWith(told) && n.level == Notices::Error) return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(toldOnce(), 60000);
    QTRY_COMPARE(body.dataCtrls.dcs.size(), 1);
    QCOMPARE(body.dataCtrls.dcs[0]->data(false)->dataId, QString("other"));
}

// The generated main creates the application object, which the widgets built in these tests need.
QTEST_MAIN(TstUserFailures)
#include "tst_userfailures.moc"
