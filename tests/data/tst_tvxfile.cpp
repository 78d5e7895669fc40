// Own 2D data file: exact layout, round trips, header rules, hostile and short files.
#include "data/tddata.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// A file that cannot be opened gives an empty array, so a missing file shows up as a failed
// comparison in the caller.
QByteArray readAll(const QString& fname) {
    QFile f(fname);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// WriteOnly truncates, so a name used twice in one test holds only the bytes of the last call. A
// failed check is recorded and leaves this helper; the caller still runs on.
void writeAll(const QString& fname, const QByteArray& b) {
    QFile f(fname);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(b), b.size());
}

// A header as the writer lays it out, with free lines after line 1, padded to headerSize.
QByteArray header(const QByteArray& sizeItem, const QByteArray& lines, int padTo) {
    QByteArray h = "Gridat-V0.0 HeaderSize: " + sizeItem;
    h = h.leftJustified(64, ' ') + '\n' + lines;
    // Zero bytes fill the rest, as in a written file. Text already at or beyond padTo is left as
    // it is, never cut.
    if (h.size() < padTo) h.append(QByteArray(padTo - h.size(), '\0'));
    return h;
}

// Compares what a plain == cannot: a NaN differs from itself, and -0.0 equals 0.0 although their
// bits differ.
quint64 bits(double v) {
    quint64 b;
    std::memcpy(&b, &v, 8);
    return b;
}

} // namespace

// Each _data slot supplies the rows for the test of the same name. Tests share one temporary
// directory and keep apart by file name; the rows of one test overwrite the same file.
class TstTvxFile : public QObject {
    Q_OBJECT
private slots:
    void workedExampleLayout();
    void headerSizeRule_data();
    void headerSizeRule();
    void roundTripBitExact();
    void writtenRange_data();
    void writtenRange();
    void laterHeaderLineRefines();
    void rejectsFileWithoutMagic();
    void hostileHeaders_data();
    void hostileHeaders();
    void missingHeaderSizeGivesEmptyData();
    void shortFileLoadsZerosAndInvalid();
    void nonZeroFlagByteIsValid();
    void lineBreakInNameCannotInjectKeys();
    void failedSaveLeavesExistingFileUnchanged();

private:
    QTemporaryDir dir;
};

// Checks every part of one file by its byte position: 640 * 480 = 307200 pixels take 2457600 bytes
// of doubles and 307200 flag bytes, which with a header of 512 gives 2765312. A change to the
// header text moves the numbers here and in headerSizeRule.
void TstTvxFile::workedExampleLayout() {
    TDData0 d(640, 480);
    d.dataId = QStringLiteral("sample");
    d.setVal(0, 1, true);
    d.setVal(1, 4095, false);
    const QString fn = dir.filePath(QStringLiteral("sample.tvx"));
    QVERIFY(d.save(fn));
    const QByteArray b = readAll(fn);
    QCOMPARE(b.size(), 2765312);
    QCOMPARE(b.left(65), QByteArray("Gridat-V0.0 HeaderSize: 512") + QByteArray(37, ' ') + '\n');
    QCOMPARE(b.indexOf('\0'), 336); // header text length
    QCOMPARE(b.mid(336, 512 - 336), QByteArray(512 - 336, '\0'));
    QCOMPARE(b.mid(65, 336 - 65),
             QByteArray("WIDTH: 640\nHEIGHT: 480\nDATA_ID: sample\n"
                        "DATA_STRUCTURE: Header of Size ( HeaderSize: ), Row Double Data Block of "
                        "pixels ( WIDTH: * HEIGHT ), Row Bool Valid Flag Block of pixels ( WIDTH: "
                        "* HEIGHT ) \nSIZE_OF_DOUBLE: 8\nSIZE_OF_BOOL: 1\nMIN_VAL: 1\n"
                        "MAX_VAL: 4095\nEND_OF_HEADER:\n"));
    // The value block starts right at the header size, and pixels follow each other in steps of 8
    // bytes.
    double v0, v1;
    std::memcpy(&v0, b.constData() + 512, 8);
    std::memcpy(&v1, b.constData() + 520, 8);
    QCOMPARE(v0, 1.0);
    QCOMPARE(v1, 4095.0);
    // The flags start only after all the values, one byte per pixel, at 512 + 2457600.
    QCOMPARE(b.at(512 + 2457600), char(1));
    QCOMPARE(b.at(512 + 2457600 + 1), char(0));
}

void TstTvxFile::headerSizeRule_data() {
    // The header text of a 1 x 1 set named with k characters is 323 + k bytes long.
    QTest::addColumn<int>("textLength");
    // The size is the next multiple of 256 strictly above the text length, so at least one zero
    // byte ends the text: 511 / 256 + 1 = 2 blocks give 512, while 512 / 256 + 1 = 3 blocks give
    // 768.
    QTest::addColumn<int>("headerSize");
    QTest::newRow("511") << 511 << 512;
    QTest::newRow("exactly 512 goes to the next block") << 512 << 768;
    QTest::newRow("767") << 767 << 768;
    QTest::newRow("768") << 768 << 1024;
}

void TstTvxFile::headerSizeRule() {
    QFETCH(int, textLength);
    QFETCH(int, headerSize);
    TDData0 d(1, 1);
    d.setVal(0, 2, true);
    // The name is the only part whose length varies, so it sets the text length: 511 needs 188
    // characters. Value 2 prints as one digit; a longer number would shift the 323.
    d.dataId = QString(textLength - 323, QLatin1Char('n'));
    const QString fn = dir.filePath(QStringLiteral("hs.tvx"));
    QVERIFY(d.save(fn));
    const QByteArray b = readAll(fn);
    QCOMPARE(b.indexOf('\0'), textLength);
    // One pixel adds 9 bytes after the header: 8 for the double and 1 for the flag.
    QCOMPARE(b.size(), headerSize + 9);
    TDDataHeader h;
    QVERIFY(TDData0::readHeader(h, fn));
    QCOMPARE(h.headerSize, qint64(headerSize));
    QCOMPARE(h.dataId, d.dataId);
}

void TstTvxFile::roundTripBitExact() {
    // Values that a conversion through text, or a comparison by ==, could change or hide without
    // notice.
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                               -std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               -0.0,
                               std::numeric_limits<double>::denorm_min(),
                               1e300,
                               0.1,
                               -123.456e-7};
    const int n = int(std::size(specials));
    TDDataWL d(n, 3);
    d.dataId = QStringLiteral("two words \u00e9");
    // Row r holds the list times r + 1, so finite entries differ between rows and a mixed-up row
    // would show. Flags alternate over the pixel index, independent of the values.
    for (int i = 0; i < n * 3; ++i)
        d.setVal(i, specials[i % n] * (i / n + 1), i % 2 == 0);
    // This has more digits than the header keeps, yet must come back exactly from the value block.
    // It replaces the negative NaN of the first row; rows two and three still hold one.
    d.setVal(1, 0.000123456789, true);
    const QString fn = dir.filePath(QStringLiteral("rt.tvx"));
    QVERIFY(d.save(fn));

    // Starts at 0 x 0, so size, values and flags can only come from the file.
    TDDataWL e(0, 0);
    QVERIFY(e.load(fn));
    QCOMPARE(e.width, n);
    QCOMPARE(e.height, 3);
    QCOMPARE(e.dataId, d.dataId);
    QCOMPARE(e.valids, d.valids);
    for (int i = 0; i < n * 3; ++i)
        QCOMPARE(bits(e.vals[i]), bits(d.vals[i]));
    // Statistics come back from the header, rounded, both pairs alike.
    QCOMPARE(e.minW0, -std::numeric_limits<double>::infinity());
    QCOMPARE(e.minWO0, e.minW0);
    QCOMPARE(e.maxW0, std::numeric_limits<double>::infinity());
    QCOMPARE(e.maxWO0, e.maxW0);
    QVERIFY(!e.regionSet);
    QCOMPARE(e.level, 0);
}

void TstTvxFile::writtenRange_data() {
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QByteArray>("lines");
    // The non-zero values alone would span 7 to 7, a range of no width, so the range that includes
    // the zeros is written.
    QTest::newRow("equal non-zero values use the W0 pair")
        << QList<double>{7, 0, 7, 0} << QByteArray("MIN_VAL: 0\nMAX_VAL: 7\n");
    // With no non-zero value the minimum stays above the maximum, which marks the range as never
    // set.
    QTest::newRow("zeros only keep the unset pair")
        << QList<double>{0, 0, 0, 0} << QByteArray("MIN_VAL: 1e+300\nMAX_VAL: -1e+300\n");
    // The data contain a 0, but MIN_VAL is the smallest non-zero value: here the range without
    // zeros has a width and is preferred.
    QTest::newRow("six significant digits")
        << QList<double>{0.000123456789, 4095.4, 0, 1}
        << QByteArray("MIN_VAL: 0.000123457\nMAX_VAL: 4095.4\n");
}

void TstTvxFile::writtenRange() {
    QFETCH(QList<double>, values);
    QFETCH(QByteArray, lines);
    TDData0 d(2, 2);
    for (int i = 0; i < 4; ++i)
        d.setVal(i, values[i], true);
    const QString fn = dir.filePath(QStringLiteral("range.tvx"));
    QVERIFY(d.save(fn));
    // Searching for both lines as one string also fixes their order and that nothing stands
    // between them.
    QVERIFY(readAll(fn).contains(lines));
}

void TstTvxFile::laterHeaderLineRefines() {
    const QString fn = dir.filePath(QStringLiteral("refine.tvx"));
    // A plain key sets both fields and a suffixed key then changes one: MIN_VAL 0 gives 0 and 0,
    // MIN_VAL_WO0 makes the second 2. Unknown keys are skipped and case matters, or min_val would
    // turn minW0 into 3.
    writeAll(fn, header("256",
                        "WIDTH: 1\nHEIGHT: 1\nMIN_VAL: 0\nMIN_VAL_WO0: 2\nMAX_VAL: 9\n"
                        "MAX_VAL_W0: 10\nSOMETHING_ELSE: 5\nmin_val: 3\nEND_OF_HEADER:\n",
                        256));
    TDDataHeader h;
    QVERIFY(TDData0::readHeader(h, fn));
    QVERIFY(h.ok);
    QCOMPARE(h.minW0, 0.0);
    QCOMPARE(h.minWO0, 2.0);
    QCOMPARE(h.maxW0, 10.0);
    QCOMPARE(h.maxWO0, 9.0);
    QCOMPARE(h.width, 1);
}

void TstTvxFile::rejectsFileWithoutMagic() {
    const QString fn = dir.filePath(QStringLiteral("nomagic.tvx"));
    // One letter differs from the expected first word, and the rest is well formed, so only the
    // word can cause the refusal.
    writeAll(fn, "Gridas-V0.0 HeaderSize: 256\nWIDTH: 4\n");
    TDDataHeader h;
    QVERIFY(!TDData0::readHeader(h, fn));
    QVERIFY(!h.ok);
    // A refused load must leave the object as it was, with its name and its four values.
    TDData0 d(2, 2);
    d.dataId = QStringLiteral("keep");
    // An expected message has to be announced before the call that prints it, and the test fails
    // if it does not come.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("is not a TDData0 file"));
    QVERIFY(!d.load(fn));
    QCOMPARE(d.dataId, QStringLiteral("keep"));
    QCOMPARE(d.vals.size(), 4);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("can't open"));
    QVERIFY(!TDData0::readHeader(h, dir.filePath(QStringLiteral("absent.tvx"))));
}

void TstTvxFile::hostileHeaders_data() {
    QTest::addColumn<QByteArray>("sizeItem");
    QTest::addColumn<QByteArray>("lines");
    QTest::newRow("negative width") << QByteArray("256") << QByteArray("WIDTH: -4\nHEIGHT: 3\n");
    // The product is +12, so a check of the product alone would accept it; each side needs its own
    // check.
    QTest::newRow("negative both") << QByteArray("256") << QByteArray("WIDTH: -4\nHEIGHT: -3\n");
    // 65536 * 65536 is 2^32, which would be 0 in 32 bits and look like an empty set.
    QTest::newRow("product overflows int")
        << QByteArray("256") << QByteArray("WIDTH: 65536\nHEIGHT: 65536\n");
    // 16385 * 16384 = 268451840 still fits an int, so the limit itself is tested, one column past
    // 16384 * 16384.
    QTest::newRow("above the pixel limit")
        << QByteArray("256") << QByteArray("WIDTH: 16385\nHEIGHT: 16384\n");
    // Zero pixels pass any limit on the product, so the single side has to be limited too.
    QTest::newRow("no columns, absurd rows")
        << QByteArray("256") << QByteArray("WIDTH: 0\nHEIGHT: 2000000000\n");
    QTest::newRow("negative header size") << QByteArray("-256") << QByteArray("WIDTH: 2\n");
    QTest::newRow("huge header size") << QByteArray("2147483647") << QByteArray("WIDTH: 2\n");
}

void TstTvxFile::hostileHeaders() {
    QFETCH(QByteArray, sizeItem);
    QFETCH(QByteArray, lines);
    const QString fn = dir.filePath(QStringLiteral("hostile.tvx"));
    // The 64 bytes after the header give a wrongly accepted size something to read as values and
    // flags.
    writeAll(fn, header(sizeItem, lines, 256) + QByteArray(64, '\x01'));
    TDDataWL d(0, 0);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(".*"));
    QVERIFY(!d.load(fn));
    QCOMPARE(d.width, 0);
    QCOMPARE(d.vals.size(), 0);
}

void TstTvxFile::missingHeaderSizeGivesEmptyData() {
    const QString fn = dir.filePath(QStringLiteral("nosize.tvx"));
    writeAll(fn, header("abc", "WIDTH: 2\nHEIGHT: 2\n", 256));
    TDDataWL d(0, 0);
    // An unreadable header size is not an error: load succeeds with an empty set, although WIDTH
    // and HEIGHT say 2. Callers cannot take success to mean that there are pixels.
    QVERIFY(d.load(fn));
    QCOMPARE(d.width, 0);
    QCOMPARE(d.height, 0);
    QVERIFY(d.vals.isEmpty());
}

void TstTvxFile::shortFileLoadsZerosAndInvalid() {
    TDData0 d(4, 2);
    // No value is zero, so a zero after loading can only mean a pixel the file did not reach.
    for (int i = 0; i < 8; ++i)
        d.setVal(i, i + 0.5, true);
    const QString fn = dir.filePath(QStringLiteral("short.tvx"));
    QVERIFY(d.save(fn));
    const QByteArray b = readAll(fn);
    TDDataHeader h;
    QVERIFY(TDData0::readHeader(h, fn));
    // The cuts below count from the header size read back, so they hold if the header text grows.
    const int hs = int(h.headerSize);
    // Values cut in the middle of the fourth double: three survive, no flags.
    writeAll(fn, b.left(hs + 3 * 8 + 5));
    TDData0 e(0, 0);
    QVERIFY(e.load(fn));
    QCOMPARE(e.vals, (QList<double>{0.5, 1.5, 2.5, 0, 0, 0, 0, 0}));
    QVERIFY(!e.valids.contains(true));
    // All values, half the flags.
    writeAll(fn, b.left(hs + 64 + 4));
    QVERIFY(e.load(fn));
    QCOMPARE(e.vals, d.vals);
    QCOMPARE(e.valids, (QList<bool>{true, true, true, true, false, false, false, false}));
    // Loaded again into the filled object: pixels the short file does not reach hold nothing
    // from the earlier load.
    writeAll(fn, b);
    QVERIFY(e.load(fn));
    writeAll(fn, b.left(hs + 8));
    QVERIFY(e.load(fn));
    QCOMPARE(e.vals, (QList<double>{0.5, 0, 0, 0, 0, 0, 0, 0}));
    QVERIFY(!e.valids.contains(true));
}

void TstTvxFile::nonZeroFlagByteIsValid() {
    const QString fn = dir.filePath(QStringLiteral("flags.tvx"));
    // 24 zero bytes are three doubles. The flag bytes need the explicit length 3, since the zero
    // in the middle would otherwise end the string.
    writeAll(fn, header("256", "WIDTH: 3\nHEIGHT: 1\n", 256) + QByteArray(24, '\0') +
                     QByteArray("\x02\x00\xff", 3));
    TDData0 d(0, 0);
    QVERIFY(d.load(fn));
    QCOMPARE(d.valids, (QList<bool>{true, false, true}));
    QVERIFY(d.valids[0] == d.valids[2]); // stored as true, not as the raw byte
}

void TstTvxFile::lineBreakInNameCannotInjectKeys() {
    TDData0 d(2, 1);
    // Written unchanged, the name would start a second header line that sets the width to 99. The
    // line break becomes a space, so the name stays on its own line and the width stays 2.
    d.dataId = QStringLiteral("x\nWIDTH: 99");
    const QString fn = dir.filePath(QStringLiteral("inject.tvx"));
    QVERIFY(d.save(fn));
    TDData0 e(0, 0);
    QVERIFY(e.load(fn));
    QCOMPARE(e.width, 2);
    QCOMPARE(e.dataId, QStringLiteral("x WIDTH: 99"));
}

void TstTvxFile::failedSaveLeavesExistingFileUnchanged() {
#ifdef Q_OS_UNIX
    const QString fn = dir.filePath(QStringLiteral("keep.tvx"));
    TDData0 small(2, 2);
    small.setVal(0, 3, true);
    QVERIFY(small.save(fn));
    const QByteArray before = readAll(fn);

    // A file size limit makes the writes of a large set fail part-way.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit lim = old;
    // 64 KiB is far below the 360000 bytes of values and flags that 200 x 200 pixels need. Only
    // the soft limit is lowered, so it can be raised again afterwards.
    lim.rlim_cur = 64 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &lim), 0);
    TDData0 big(200, 200);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Gridat save:"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("can't write"));
    // The result is kept and checked later: a failing check returns at once and would leave the
    // limit in force for the rest of the run.
    const bool saved = big.save(fn);
    setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY(!saved);
    QCOMPARE(readAll(fn), before);
    // Hidden files are listed too, so a partly written temporary file with "keep" in its name
    // would be counted.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter("keep").size(), 1);
#else
    QSKIP("needs a file size limit");
#endif
}

QTEST_GUILESS_MAIN(TstTvxFile)
#include "tst_tvxfile.moc"
