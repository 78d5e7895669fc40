// Files the importers cannot read: the reason given names what is wrong.
#include "data/imgfile.h"
#include "data/libraryhint.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// A 16-bit grey TIFF with its directory first and one strip per row, cut after keepRows rows:
// the image's claims are readable, its later scanlines are not.
QByteArray tiffHeadFirst(quint32 w, quint32 h, quint32 keepRows) {
    QByteArray b;
    // Low byte first, because the "II" mark at the head declares little-endian order.
    auto u16 = [&b](quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
    auto u32 = [&](quint32 v) {
        u16(quint16(v & 0xffff));
        u16(quint16(v >> 16));
    };
    const quint16 entries = 9;
    // With h = 200 the directory ends at byte 122, the offsets start there, the counts at 922 and
    // the pixels at 1722.
    const quint32 ifd = 8, arrays = ifd + 2 + entries * 12 + 4;
    const quint32 offsets = arrays, counts = arrays + 4 * h, data = counts + 4 * h;
    // The length is passed because the four bytes end in a NUL, which would otherwise be taken as
    // the end of the string and lost.
    b.append("II*\0", 4);
    u32(ifd);
    u16(entries);
    // Twelve bytes per entry. A 16-bit value can be written as 32 bits because in little-endian
    // order it still sits in the first two value bytes.
    auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    };
    entry(256, 4, 1, w);       // ImageWidth
    entry(257, 4, 1, h);       // ImageLength
    entry(258, 3, 1, 16);      // BitsPerSample
    entry(259, 3, 1, 1);       // no compression
    entry(262, 3, 1, 1);       // black is zero
    // The value is a file position because h four-byte items do not fit in the entry. With h = 1 a
    // reader would take the number itself as the strip offset, so h must be at least 2.
    entry(273, 4, h, offsets); // StripOffsets
    entry(277, 3, 1, 1);       // SamplesPerPixel
    entry(278, 4, 1, 1);       // RowsPerStrip
    entry(279, 4, h, counts);  // StripByteCounts
    u32(0);
    // Both arrays describe h rows whatever keepRows is, so the cut shows when a strip is read, not
    // before.
    for (quint32 r = 0; r < h; ++r)
        u32(data + r * w * 2);
    for (quint32 r = 0; r < h; ++r)
        u32(w * 2);
    for (quint32 r = 0; r < keepRows; ++r)
        for (quint32 x = 0; x < w; ++x)
            u16(quint16(r + x));
    return b;
}

} // namespace

class TstImportReasons : public QObject {
    Q_OBJECT
private slots:
    void reasons_data();
    void reasons();
    void libraryTextsGetAHint_data();
    void libraryTextsGetAHint();
};

void TstImportReasons::reasons_data() {
    QTest::addColumn<QByteArray>("bytes"); // empty: no file at all
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("reason");
    QTest::newRow("whole TIFF") << tiffHeadFirst(64, 200, 200) << true << QString();
    // Rows 0 to 167 are present, so 168 is the first that fails.
    QTest::newRow("truncated TIFF")
        << tiffHeadFirst(64, 200, 168) << false << "cannot read scanline 168";
    QTest::newRow("text named .tif")
        << QByteArray("These are notes about the beamtime, not an image.\n") << false
        << "not an image of a known kind";
    // Eight header bytes and seven of filler: the directory the header points at has no room for
    // even one entry.
    QTest::newRow("TIFF header and nothing else")
        << QByteArray("II*\0\x08\0\0\0xxxxxxx", 15) << false << "not a readable TIFF file";
    QTest::newRow("missing file") << QByteArray() << false << "cannot open the file";
}

void TstImportReasons::reasons() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, loads);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("f.tif");
    if (!bytes.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // f is closed at the end of this block, which puts the bytes on disk before load() opens
        // the path.
        f.write(bytes);
    }
    ImgFile img;
    QCOMPARE(img.load(path), loads);
    if (loads) {
        QCOMPARE(img.width, 64u);
        // Pixels hold row + column, so column 3 of row 167 gives 170. The width of 64 settles
        // which argument is the column.
        QCOMPARE(img.value(3, 167), 170.0);
        QVERIFY(img.errorString.isEmpty());
    } else {
        QVERIFY2(img.errorString.startsWith(reason), qPrintable(img.errorString));
    }
}

void TstImportReasons::libraryTextsGetAHint_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hint"); // empty: the text comes back as it is
    QTest::newRow("strip cut off")
        << "TIFFFillStrip: Read error on strip 3; got 512 bytes, expected 1024"
        << "ends early";
    QTest::newRow("HDF5 cut off") << "truncated file: eof = 1024, sblock->base_addr = 0"
                                  << "ends early";
    QTest::newRow("not a TIFF") << "Not a TIFF or MDI file, bad magic number 18761"
                                << "kind";
    QTest::newRow("permission") << "Permission denied"
                                << "permission";
    QTest::newRow("unknown words") << "H5Dread failed for dataset 7"
                                   << "";
}

void TstImportReasons::libraryTextsGetAHint() {
    QFETCH(QString, text);
    QFETCH(QString, hint);
    const QString shown = withPlainHint(text);
    if (hint.isEmpty()) {
        QCOMPARE(shown, text);
        return;
    }
    QVERIFY2(shown.endsWith("(" + text + ")"), qPrintable(shown)); // the library's words kept
    // Cutting off as many characters as the text has leaves the hint, the bracket and one
    // character, so the library's words cannot supply the hint looked for.
    QVERIFY2(shown.left(shown.size() - text.size()).contains(hint), qPrintable(shown));
}

QTEST_GUILESS_MAIN(TstImportReasons)
#include "tst_importreasons.moc"
