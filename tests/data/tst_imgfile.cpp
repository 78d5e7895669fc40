// Importers: recognition, the six readers with their edge cases, conversion to a data set.
#include "data/imgfile.h"
#include "data/tddata.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <tiffio.h>

#include <cstring>
#include <memory>

// QTest::addColumn and QFETCH keep the column values as QVariant, so the enum has to be known to
// the meta-type system.
Q_DECLARE_METATYPE(SampleType)

namespace {

// Returns void because QVERIFY and QCOMPARE leave the function with a plain return. A failure here
// is recorded for the running test, but the calling function goes on.
void writeAll(const QString& fname, const QByteArray& b) {
    QFile f(fname);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(b), b.size());
}

// The defaults describe a single-channel, little-endian, stripped image of unsigned 16-bit
// samples, so a test sets only the properties it is about.
struct TiffSpec {
    uint16_t bits = 16;
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t spp = 1;
    bool tiled = false;
    bool bigEndian = false;
};

// A w x h TIFF whose sample i (row-major, sample 0 of each pixel) is values[i] in its type.
bool writeTiff(const QString& fname, int w, int h, const TiffSpec& t, const QList<double>& values) {
    // The mode letters fix the byte order of the file, not of the buffers handed over. libtiff
    // swaps samples itself when the order differs from the host's, so the code below fills
    // host-order data in both cases.
    TIFF* tif = TIFFOpen(QFile::encodeName(fname).constData(), t.bigEndian ? "wb" : "wl");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.spp);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, t.format);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    const int bytes = t.bits / 8;
    const int lineBytes = w * t.spp * bytes;
    // Zero filling matters for RGB: only sample 0 of each pixel is set below, and samples 1 and 2
    // stay 0.
    QByteArray all(lineBytes * h, '\0');
    for (int i = 0; i < w * h; ++i) {
        char* p = all.data() + i * t.spp * bytes;
        // QList::value() gives 0.0 past the end, so a list shorter than the image is allowed and
        // the remaining pixels become zero.
        const double v = values.value(i);
        if (t.format == SAMPLEFORMAT_IEEEFP && bytes == 4) {
            const float f = float(v);
            std::memcpy(p, &f, 4);
        } else if (t.format == SAMPLEFORMAT_IEEEFP) {
            std::memcpy(p, &v, 8);
        } else {
            // Going through a signed 64-bit integer covers both signs and the full U32 range. For
            // example -3 at 8 bits keeps the low byte 0xFD, and 4294967295 keeps four bytes of
            // 0xFF.
            const qint64 iv = qint64(v);
            std::memcpy(p, &iv, size_t(bytes)); // little-endian host: low bytes first
        }
    }
    bool ok = true;
    if (t.tiled) {
        // TIFF requires tile sides to be multiples of 16, so this is the smallest tile. One tile
        // covers images up to 16 x 16. It is written blank and the values are not used, which is
        // enough for a file that must be refused.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        QByteArray tile(16 * 16 * t.spp * bytes, '\0');
        ok = TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0) >= 0;
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
        // Stops at the first failed row, so ok reports a failure anywhere in the image and not
        // just in the last row.
        for (int y = 0; ok && y < h; ++y)
            ok = TIFFWriteScanline(tif, all.data() + y * lineBytes, uint32_t(y), 0) >= 0;
    }
    // Closing also writes the directory with the tags, so the file is complete only after this
    // call. It is reached after a failed write too, which releases the handle.
    TIFFClose(tif);
    return ok;
}

// Builds an HPK file in memory: a 64-byte header, the comment, then the pixels. A 3 x 2 image of 2
// bytes without comment takes 64 + 12 = 76 bytes. The number of pixels is not checked against w
// and h, which lets a test claim more than it delivers.
QByteArray hpk(quint16 w, quint16 h, const QByteArray& comment, int bytesPerPixel,
               const QList<quint32>& pixels) {
    QByteArray b(64, '\0');
    b[0] = 'I';
    b[1] = 'M';
    // The pixels start at 64 plus this length, so it has to be the exact size of the comment
    // appended below.
    qToLittleEndian<quint16>(quint16(comment.size()), b.data() + 2);
    qToLittleEndian<quint16>(w, b.data() + 4);
    qToLittleEndian<quint16>(h, b.data() + 6);
    b += comment;
    for (quint32 p : pixels) {
        char le[4];
        qToLittleEndian<quint32>(p, le);
        // In little-endian order the low bytes come first, so cutting the four bytes to two keeps
        // any value up to 65535 intact: 40000 becomes 40 9C in hex.
        b.append(le, bytesPerPixel);
    }
    return b;
}

// Collects the pixels row by row through ImgFile::value(), in the order in which the writers above
// take them, so input and result lists compare directly.
QList<double> allValues(const ImgFile& img) {
    QList<double> v;
    for (unsigned iy = 0; iy < img.height; ++iy)
        for (unsigned ix = 0; ix < img.width; ++ix)
            v.append(img.value(int(ix), int(iy)));
    return v;
}

} // namespace

// QTest runs the private slots in order of declaration, initTestCase() first. A slot ending in
// _data fills the table for the slot of the same name, which then runs once per row.
class TstImgFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void tooShortToRecognise_data();
    void tooShortToRecognise();
    void tiffSampleFormats_data();
    void tiffSampleFormats();
    void tiffRefused_data();
    void tiffRefused();
    void hpkBytesPerPixel_data();
    void hpkBytesPerPixel();
    void hpkOneByteShort_data();
    void hpkOneByteShort();
    void hpkHugeHeaderOnShortFile();
    void mrltImage();
    void mrltRejected_data();
    void mrltRejected();
    void ownFileThroughImporter();
    void pictureValueComponent();
    void textGrid();
    void textGridEndsEarly();
    void textGridRejected_data();
    void textGridRejected();
    void textClaimBeyondFile_data();
    void textClaimBeyondFile();
    void claimBeyondMemory_data();
    void claimBeyondMemory();
    void valueOutsideGridIsZero();
    void toDataMakesEveryPixelValid();
    void toDataOfNarrowAndPartlyWrittenImages();

private:
    // Several tests reuse a file name and overwrite the earlier file, so each has to write its
    // input before loading it. The name absent.bin must stay unused by any writer.
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QTemporaryDir dir;
};

void TstImgFile::initTestCase() {
    QVERIFY(dir.isValid());
    // Without handlers libtiff drops its messages, which would otherwise clutter the output when
    // files are deliberately odd.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
}

void TstImgFile::tooShortToRecognise_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    // The explicit length keeps the final zero byte, which a plain C string would lose.
    QTest::newRow("tiff mark") << QByteArray("II*\0", 4);
    QTest::newRow("14 bytes") << QByteArray("## 240301\n# X-");
}

void TstImgFile::tooShortToRecognise() {
    QFETCH(QByteArray, content);
    writeAll(path("short.bin"), content);
    ImgFile img;
    // ignoreMessage() has to come before the call that logs. It is also a check: the test fails if
    // the announced message never arrives.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Error on reading file \\(1\\)"));
    QVERIFY(!img.load(path("short.bin")));
    QCOMPARE(img.sampleType, SampleType::None);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Can not open \\(1\\)"));
    QVERIFY(!img.load(path("absent.bin")));
}

void TstImgFile::tiffSampleFormats_data() {
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<SampleType>("type");
    QTest::addColumn<QList<double>>("values");
    // The rows take the extremes of each integer type, so a wrong sign or width in the reader
    // shows up: 65535 read as signed 16-bit would be -1.
    const int u = SAMPLEFORMAT_UINT, s = SAMPLEFORMAT_INT, f = SAMPLEFORMAT_IEEEFP;
    QTest::newRow("u16") << 16 << u << false << SampleType::U16
                         << QList<double>{0, 1, 65535, 300, 4095, 7};
    QTest::newRow("u16 big-endian")
        << 16 << u << true << SampleType::U16 << QList<double>{0, 1, 65535, 300, 4095, 7};
    QTest::newRow("u8") << 8 << u << false << SampleType::U8 << QList<double>{0, 1, 255, 3, 4, 5};
    QTest::newRow("i8") << 8 << s << false << SampleType::I8
                        << QList<double>{-128, 1, 127, -3, 4, 5};
    QTest::newRow("i16") << 16 << s << false << SampleType::I16
                         << QList<double>{-32768, 1, 32767, -3, 4, 5};
    QTest::newRow("u32") << 32 << u << false << SampleType::U32
                         << QList<double>{0, 4294967295.0, 70000, 3, 4, 5};
    QTest::newRow("i32") << 32 << s << false << SampleType::I32
                         << QList<double>{-2147483648.0, 2147483647, -70000, 3, 4, 5};
    QTest::newRow("f32") << 32 << f << false << SampleType::F32
                         << QList<double>{-1.5, 0.25, 1024, 3, 4, 5};
    // 1e300 exceeds the range of a float and 0.1 would lose digits in one, so this row holds only
    // if the samples stay 8 bytes wide throughout.
    QTest::newRow("f64 big-endian")
        << 64 << f << true << SampleType::F64 << QList<double>{-1.5, 0.1, 1e300, 3, 4, 5};
}

void TstImgFile::tiffSampleFormats() {
    QFETCH(int, bits);
    QFETCH(int, format);
    QFETCH(bool, bigEndian);
    QFETCH(SampleType, type);
    QFETCH(QList<double>, values);
    TiffSpec t;
    t.bits = uint16_t(bits);
    t.format = uint16_t(format);
    t.bigEndian = bigEndian;
    // Width and height differ so that swapped dimensions are noticed.
    QVERIFY(writeTiff(path("img.tif"), 3, 2, t, values));
    ImgFile img;
    QVERIFY(img.load(path("img.tif")));
    QCOMPARE(img.sampleType, type);
    QCOMPARE(img.width, 3u);
    QCOMPARE(img.height, 2u);
    QCOMPARE(img.fileName, path("img.tif"));
    QCOMPARE(allValues(img), values);
}

void TstImgFile::tiffRefused_data() {
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("spp");
    QTest::addColumn<bool>("tiled");
    QTest::newRow("rgb") << 16 << 3 << false;
    QTest::newRow("tiled") << 16 << 1 << true;
    // The writer handles whole bytes only. The test therefore writes this row with 16 bits and
    // changes the tag afterwards.
    QTest::newRow("12 bits") << 12 << 1 << false;
}

void TstImgFile::tiffRefused() {
    QFETCH(int, bits);
    QFETCH(int, spp);
    QFETCH(bool, tiled);
    TiffSpec t;
    t.bits = uint16_t(bits);
    t.spp = uint16_t(spp);
    t.tiled = tiled;
    // 12-bit samples cannot be laid out by this writer: write the tag only over 16-bit bytes.
    if (bits == 12) t.bits = 16;
    QVERIFY(writeTiff(path("bad.tif"), 4, 3, t, {1, 2, 3}));
    if (bits == 12) {
        // Mode "r+" opens the finished file for update. Rewriting the directory changes the tag
        // and leaves the pixel data as it was written.
        TIFF* tif = TIFFOpen(QFile::encodeName(path("bad.tif")).constData(), "r+");
        QVERIFY(tif);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(12));
        TIFFRewriteDirectory(tif);
        TIFFClose(tif);
    }
    ImgFile img;
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^TIFF .* refused"));
    QVERIFY(!img.load(path("bad.tif")));
    // A refused file must leave the object empty, with neither a sample type nor rows.
    QCOMPARE(img.sampleType, SampleType::None);
    QVERIFY(img.rows.isEmpty());
}

void TstImgFile::hpkBytesPerPixel_data() {
    QTest::addColumn<QByteArray>("comment");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<SampleType>("type");
    QTest::newRow("no entry: 2 bytes") << QByteArray("Exposure=1,Gain=2") << 2 << SampleType::U16;
    QTest::newRow("4 bytes") << QByteArray("A=1,BytesPerPixel=4,B=2") << 4 << SampleType::U32;
    // Here the entry closes the comment without a comma after it, so the value has to be
    // recognised at the end of the text as well.
    QTest::newRow("4 at the end") << QByteArray("BytesPerPixel=4") << 4 << SampleType::U32;
    QTest::newRow("other values read as 2")
        << QByteArray("BytesPerPixel=3,") << 2 << SampleType::U16;
    QTest::newRow("no comment") << QByteArray() << 2 << SampleType::U16;
}

void TstImgFile::hpkBytesPerPixel() {
    QFETCH(QByteArray, comment);
    QFETCH(int, bytes);
    QFETCH(SampleType, type);
    // 40000 lies above the signed 16-bit range and so tells U16 from a signed type. 100000 needs
    // more than 16 bits, so it is used only in the 4-byte rows, where reading two bytes would give
    // 34464.
    const QList<quint32> px{1, 2, 3, 40000, bytes == 4 ? 100000u : 5u, 6};
    writeAll(path("a.img"), hpk(3, 2, comment, bytes, px));
    ImgFile img;
    QVERIFY(img.load(path("a.img")));
    QCOMPARE(img.sampleType, type);
    QCOMPARE(img.width, 3u);
    QCOMPARE(img.height, 2u);
    QCOMPARE(img.fileName, path("a.img"));
    QList<double> expected;
    for (quint32 p : px)
        expected.append(p);
    QCOMPARE(allValues(img), expected);
}

void TstImgFile::hpkOneByteShort_data() {
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("message");
    // The number in the message differs with the pixel size, so each row also shows which of the
    // two reading paths refused the file.
    QTest::newRow("2 bytes") << 2 << "Error on reading (3)";
    QTest::newRow("4 bytes") << 4 << "Error on reading (2)";
}

void TstImgFile::hpkOneByteShort() {
    QFETCH(int, bytes);
    QFETCH(QString, message);
    QByteArray b = hpk(3, 2, bytes == 4 ? "BytesPerPixel=4" : "", bytes, {1, 2, 3, 4, 5, 6});
    // One byte less than the header promises: 75 instead of 76 bytes for the 2-byte row, 102
    // instead of 103 for the 4-byte row with its 15-byte comment.
    b.chop(1);
    writeAll(path("short.img"), b);
    ImgFile img;
    // A plain string has to match the whole message. The height comes before the width, and the
    // double space arises because qDebug() adds its own space after the text.
    QTest::ignoreMessage(QtDebugMsg, "invalid file size. expected (h,w) =  2 3");
    // The message contains parentheses, which the pattern would take as a group unless escaped.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^" + QRegularExpression::escape(message)));
    QVERIFY(!img.load(path("short.img")));
    QVERIFY(img.rows.isEmpty());
}

// The claim comes to 17,179,344,900 bytes, more than 32 bits can hold, so the expected size must
// be computed in a wider type for the comparison with the file to work.
void TstImgFile::hpkHugeHeaderOnShortFile() {
    // 65535 x 65535 x 4 bytes claimed, a few bytes present: refused before any allocation.
    writeAll(path("huge.img"), hpk(65535, 65535, "BytesPerPixel=4", 4, {1, 2, 3, 4}));
    ImgFile img;
    QTest::ignoreMessage(QtDebugMsg, "invalid file size. expected (h,w) =  65535 65535");
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Error on reading \\(2\\)"));
    QVERIFY(!img.load(path("huge.img")));
}

void TstImgFile::mrltImage() {
    const QByteArray text = "#MRLT-CTImg v1\n"
                            "# RANGE_X0 = 0\n"
                            "# range_x1 = 3.9\n" // keys in any case, values truncated
                            "# RANGE_Y0 = 0\n"
                            "# RANGE_Y1 = 2\n"
                            "0 0 -0.1\n"
                            "1 0 0.002\n"
                            "2 0 \"1\"\n"
                            "0 1 abc\n"
                            "1 1\n"
                            "2 1 0.01 extra\n"
                            "0 2 99\n";
    writeAll(path("ct.txt"), text);
    ImgFile img;
    // Five messages are expected, as many as there are lines starting with #. One of them must
    // show the line split into key, equals sign and value.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ksv"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ksv \"RANGE_X0\" \"=\" \"0\""));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ksv"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ksv"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ksv"));
    QVERIFY(img.load(path("ct.txt")));
    QCOMPARE(img.sampleType, SampleType::F32);
    QCOMPARE(img.width, 3u);
    QCOMPARE(img.height, 2u);
    // Values are scaled by 500 and negative ones become 0: 0.002 gives 1, the quoted 1 gives 500,
    // 0.01 gives 5, and -0.1 gives 0. Text that is no number and a missing value also give 0. The
    // size is end minus start, 3 - 0 by 2 - 0, so the line for y = 2 is not used.
    QCOMPARE(allValues(img), (QList<double>{0, 1, 500, 0, 0, 5}));

    // Lines missing at the end read as empty lines.
    writeAll(path("ct2.txt"), text.left(text.indexOf("0 1 abc")));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ksv"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ksv"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ksv"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ksv"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ksv"));
    QVERIFY(img.load(path("ct2.txt")));
    QCOMPARE(allValues(img), (QList<double>{0, 1, 500, 0, 0, 0}));
}

void TstImgFile::mrltRejected_data() {
    QTest::addColumn<QByteArray>("ranges");
    // End minus start is the size, so equal limits give a width of 0. The next row gives a height
    // of 2 - 5 = -3.
    QTest::newRow("x1 equals x0") << QByteArray("# RANGE_X0 = 4\n# RANGE_X1 = 4\n# RANGE_Y1 = 2\n");
    QTest::newRow("y range negative")
        << QByteArray("# RANGE_X1 = 4\n# RANGE_Y0 = 5\n# RANGE_Y1 = 2\n");
    QTest::newRow("no ranges") << QByteArray("# OTHER = 1\n");
    QTest::newRow("beyond the pixel limit") << QByteArray("# RANGE_X1 = 1e9\n# RANGE_Y1 = 1e9\n");
    // 1e300 fits no integer type, and converting such a double to an integer is undefined in C++,
    // so the range has to be checked before the conversion.
    QTest::newRow("absurd numbers") << QByteArray("# RANGE_X1 = 1e300\n# RANGE_Y1 = 1e300\n");
}

void TstImgFile::mrltRejected() {
    QFETCH(QByteArray, ranges);
    writeAll(path("bad.ct"), "#MRLT-CTImg\n" + ranges + "1 2 3\n");
    ImgFile img;
    // The pattern accepts any text but takes up a single message. Further ones simply appear in
    // the output.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(".*"));
    QVERIFY(!img.load(path("bad.ct")));
    QCOMPARE(img.sampleType, SampleType::None);
}

void TstImgFile::ownFileThroughImporter() {
    TDData0 d(2, 2);
    d.setVal(0, 1.5, true);
    // Marked as not valid, yet its value is expected below: the importer delivers the stored
    // number whatever its flag. Pixels that were never set read as 0.
    d.setVal(3, -2, false);
    QVERIFY(d.save(path("own.tvx")));
    ImgFile img;
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^header size"));
    QVERIFY(img.load(path("own.tvx")));
    QCOMPARE(img.sampleType, SampleType::F64);
    QCOMPARE(allValues(img), (QList<double>{1.5, 0, 0, -2}));
}

void TstImgFile::pictureValueComponent() {
    QImage im(4, 1, QImage::Format_RGB32);
    im.setPixel(0, 0, qRgb(255, 255, 255));
    im.setPixel(1, 0, qRgb(255, 0, 0));
    im.setPixel(2, 0, qRgb(128, 128, 128));
    im.setPixel(3, 0, qRgb(10, 200, 30));
    QVERIFY(im.save(path("p.png")));
    ImgFile img;
    QVERIFY(img.load(path("p.png")));
    QCOMPARE(img.sampleType, SampleType::F64);
    // The value is the largest of the three colour components divided by 255, not a grey mean.
    // White and pure red therefore both give 1.0, and (10, 200, 30) gives 200/255. PNG is
    // lossless, so the colours arrive unchanged.
    QCOMPARE(allValues(img), (QList<double>{1.0, 1.0, 128 / 255.0, 200 / 255.0}));
}

void TstImgFile::textGrid() {
    // The header numbers are one more than the pixel counts: X-NUM 4 and Y-NUM 3 make a 3 x 2
    // image. The data lines mix spaces, commas and leading blanks. A missing or unreadable value
    // gives 0, and the line after the sixth pixel is ignored.
    writeAll(path("grid.txt"), "## 240301 grid\n# comment\n# X-NUM  4\n# Y-NUM 3\n"
                               "0 0 1\n1,0,2\n2, 0, 7.5\n0 1\n1 1 x\n 2   1   -4 \n9 9 9\n");
    ImgFile img;
    QVERIFY(img.load(path("grid.txt")));
    QCOMPARE(img.sampleType, SampleType::F64);
    QCOMPARE(img.width, 3u);
    QCOMPARE(img.height, 2u);
    QCOMPARE(allValues(img), (QList<double>{1, 2, 7.5, 0, 0, -4}));
}

void TstImgFile::textGridEndsEarly() {
    writeAll(path("early.txt"), "## 240301\n# X-NUM 4\n# Y-NUM 3\n0 0 1\n1 0 2\n2 0 3\n0 1 4\n");
    ImgFile img;
    QVERIFY(img.load(path("early.txt")));
    QCOMPARE(allValues(img), (QList<double>{1, 2, 3, 4, 0, 0}));
    // A claim the file could hold over two lines of data: rows appear only where data arrived.
    QByteArray claim = "## 240301\n# X-NUM 20001\n# Y-NUM 101\n0 0 1\n1 0 2\n";
    // Position 10 is just behind the first line, which must stay first for the file to be
    // recognised. The claim is 20000 x 100 = 2,000,000 values, and the 4,000,000 padding bytes
    // supply the two bytes per value that the size check demands.
    claim.insert(10, "# " + QByteArray(4000000, 'p') + '\n');
    writeAll(path("claim.txt"), claim);
    QVERIFY(img.load(path("claim.txt")));
    QCOMPARE(img.width, 20000u);
    QVERIFY(img.rows.size() < 100);
    QCOMPARE(img.value(1, 0), 2.0);
    // This pixel lies in rows for which no storage was made, and it must still read as 0.
    QCOMPARE(img.value(19999, 99), 0.0);
    // No data line at all is still a valid file: 2 x 1 pixels, both 0.
    writeAll(path("nodata.txt"), "## 240301\n# X-NUM 3\n# Y-NUM 2\n");
    QVERIFY(img.load(path("nodata.txt")));
    QCOMPARE(allValues(img), (QList<double>{0, 0}));
}

void TstImgFile::textGridRejected_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("no Y-NUM") << QByteArray("## 240301\n# X-NUM 4\n0 0 1\n1 0 2\n");
    // Because the pixel count is one less than the header number, Y-NUM 1 would mean a height of
    // 0.
    QTest::newRow("size below 2") << QByteArray("## 240301\n# X-NUM 4\n# Y-NUM 1\n0 0 1\n");
    QTest::newRow("size not a number") << QByteArray("## 240301\n# X-NUM 4\n# Y-NUM abc\n0 0 1\n");
    QTest::newRow("other first line") << QByteArray("## 240302\n# X-NUM 4\n# Y-NUM 3\n0 0 1\n");
    // The product of the two sizes is about 4e18, far beyond 32 bits, so a narrow multiplication
    // could wrap to a small and acceptable number.
    QTest::newRow("beyond the pixel limit")
        << QByteArray("## 240301\n# X-NUM 2000000000\n# Y-NUM 2000000000\n0 0 1\n");
}

void TstImgFile::textGridRejected() {
    QFETCH(QByteArray, content);
    writeAll(path("bad.txt"), content);
    ImgFile img;
    QVERIFY(!img.load(path("bad.txt")));
    QCOMPARE(img.sampleType, SampleType::None);
}

void TstImgFile::textClaimBeyondFile_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("claim");
    QTest::newRow("grid") << QByteArray("## 240301\n# X-NUM 52\n# Y-NUM 3777700\n")
                          << QByteArray("0, 0, 1.5\n") << QStringLiteral("51 x 3777699");
    QTest::newRow("MRLT") << QByteArray("#MRLT-CTImg\n# RANGE_X0 = 0\n# RANGE_X1 = 15000\n"
                                        "# RANGE_Y0 = 0\n# RANGE_Y1 = 15000\n")
                          << QByteArray("0 0 0.5\n") << QStringLiteral("15000 x 15000");
    QTest::newRow("small grid") << QByteArray("## 240301\n# X-NUM 3\n# Y-NUM 41\n")
                                << QByteArray("0 0 1\n") << QStringLiteral("2 x 40");
}

void TstImgFile::textClaimBeyondFile() {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, data);
    QFETCH(QString, claim);
    // Fields 0 and 2 of the text are the two sizes, so "2 x 40" gives 80 values and a limit of 160
    // bytes.
    const qint64 values = claim.section(QLatin1Char(' '), 0, 0).toLongLong() *
                          claim.section(QLatin1Char(' '), 2, 2).toLongLong();
    ImgFile img;
    // A file of two bytes per claimed value holds the claim; one byte less does not.
    for (const qint64 size : {2 * values, 2 * values - 1}) {
        // The 3 stands for the "# " and the line end around the padding. For the small grid 160 -
        // 31 - 6 - 3 leaves 120 bytes, which makes the file exactly as long as intended.
        const qint64 pad = size - head.size() - data.size() - 3;
        // The two large claims would need files of several hundred megabytes, so they are tested
        // only with the short file after the loop.
        if (pad < 0 || size > 1000) continue; // the small claim only
        writeAll(path("claim.txt"), head + "# " + QByteArray(pad, 'p') + '\n' + data);
        const bool fits = size == 2 * values;
        QCOMPARE(img.load(path("claim.txt")), fits);
        if (fits) {
            QCOMPARE(img.errorString, QString());
            continue;
        }
        QCOMPARE(img.errorString,
                 QStringLiteral("the file claims %1 values but holds only %2 bytes")
                     .arg(claim)
                     .arg(size));
        QVERIFY(img.rows.isEmpty());
    }
    // the file as found: a header and one line of data
    writeAll(path("claim.txt"), head + data);
    QVERIFY(!img.load(path("claim.txt")));
    QVERIFY(img.errorString.contains(claim));
    // The message has to name the real size of the file, here just the header and one data line.
    QVERIFY(img.errorString.contains(QString::number(head.size() + data.size()) + " bytes"));
}

// An MB is a million bytes here. The figures for HPK, TIFF, MRLT and text grid are the samples of
// a million pixels, at 2, 2, 4 and 8 bytes, plus the same 13 MB that the own reader reports by
// itself at the end of the test.
void TstImgFile::claimBeyondMemory_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("need");
    QTest::newRow("HPK") << "big.img"
                         << "needs 15 MB";
    QTest::newRow("TIFF") << "big.tif"
                          << "needs 15 MB";
    QTest::newRow("own file, short body") << "big.tvx"
                                          << "needs 30 MB";
    QTest::newRow("picture") << "big.png"
                             << "needs 29 MB";
    QTest::newRow("text grid") << "big.txt"
                               << "needs 21 MB";
    QTest::newRow("MRLT") << "big.ct"
                          << "needs 17 MB";
}

void TstImgFile::claimBeyondMemory() {
    QFETCH(QString, file);
    QFETCH(QString, need);
    const QString fn = dir.filePath(file);
    // 1000 x 1000 pixels everywhere
    if (file.endsWith(".img")) {
        writeAll(fn, hpk(1000, 1000, "", 2, QList<quint32>(1000000, 7)));
    } else if (file.endsWith(".tif")) {
        // The empty list gives an image of zeros, since only the size matters here.
        QVERIFY(writeTiff(fn, 1000, 1000, TiffSpec(), {}));
    } else if (file.endsWith(".tvx")) {
        TDData0 d(1000, 1000);
        QVERIFY(d.save(fn));
        TDDataHeader h;
        QVERIFY(TDData0::readHeader(h, fn));
        QVERIFY(QFile::resize(fn, h.headerSize)); // header only: would load as zeros
    } else if (file.endsWith(".png")) {
        QImage im(1000, 1000, QImage::Format_RGB32);
        im.fill(Qt::white);
        QVERIFY(im.save(fn));
    } else {
        const bool grid = file.endsWith(".txt");
        QByteArray b = grid ? "## 240301\n# X-NUM 1001\n# Y-NUM 1001\n"
                            : "#MRLT-CTImg\n# RANGE_X1 = 1000\n# RANGE_Y1 = 1000\n";
        // Six bytes per line make 6 MB, above the two bytes per value that the file must hold, so
        // the load gets past that check and reaches the one for memory. The repeated coordinates
        // do no harm because no pixel value is compared.
        b += QByteArray("0 0 1\n").repeated(1000000);
        writeAll(fn, b);
    }
    // Sets the memory taken as available to 10 MB, less than any of the needs listed in the table.
    qputenv("TAVRIX_AVAILABLE_MEMORY", "10000000");
    ImgFile img;
    // The result is kept and checked only after the variable is removed. A failing QVERIFY returns
    // at once and would otherwise leave the limit in force for the tests that follow.
    const bool loaded = img.load(fn);
    qunsetenv("TAVRIX_AVAILABLE_MEMORY");
    QVERIFY(!loaded);
    QVERIFY(img.rows.isEmpty());
    QCOMPARE(img.errorString, QStringLiteral("an image of 1000 x 1000 pixels %1 of memory, 10 MB "
                                             "available")
                                  .arg(need));
    // with the memory of the machine the same file loads
    QVERIFY(img.load(fn));
    QCOMPARE(img.width, 1000u);
    if (file.endsWith(".tvx")) { // the own reader itself, with the display image counted
        TDData0 d(0, 0);
        QString why;
        qputenv("TAVRIX_AVAILABLE_MEMORY", "10000000");
        const bool ok = d.load(fn, &why);
        qunsetenv("TAVRIX_AVAILABLE_MEMORY");
        QVERIFY(!ok);
        QCOMPARE(d.width, 0);
        QCOMPARE(why, QStringLiteral("an image of 1000 x 1000 pixels needs 13 MB of memory, 10 MB "
                                     "available"));
    }
}

void TstImgFile::valueOutsideGridIsZero() {
    ImgFile none;
    // An object that has loaded nothing has no rows at all, and reading from it must still give 0.
    QCOMPARE(none.value(0, 0), 0.0);
    writeAll(path("g.txt"), "## 240301\n# X-NUM 3\n# Y-NUM 3\n0 0 5\n1 0 6\n0 1 7\n1 1 8\n");
    ImgFile img;
    QVERIFY(img.load(path("g.txt")));
    QCOMPARE(img.value(1, 1), 8.0);
    // The image is 2 x 2, so index 2 is the first one outside in either direction.
    QCOMPARE(img.value(2, 0), 0.0);
    QCOMPARE(img.value(0, 2), 0.0);
    QCOMPARE(img.value(-1, 0), 0.0);
}

void TstImgFile::toDataMakesEveryPixelValid() {
    TiffSpec t;
    QVERIFY(writeTiff(path("run.12.tif"), 3, 2, t, {0, 5, 0, 9, 0, 2}));
    // Both ways must give the same data set. They differ only in whether the image still has its
    // rows afterwards, which the last check of the loop compares with the flag.
    for (bool release : {false, true}) {
        ImgFile img;
        QVERIFY(img.load(path("run.12.tif")));
        // toData() returns an object that the caller has to delete, hence the unique_ptr.
        std::unique_ptr<TDDataWL> d(img.toData(release));
        // The id is the file name up to the first dot, so both ".12" and ".tif" are dropped.
        QCOMPARE(d->dataId, QStringLiteral("run"));
        QCOMPARE(d->width, 3);
        QCOMPARE(d->height, 2);
        QCOMPARE(d->vals, (QList<double>{0, 5, 0, 9, 0, 2}));
        QVERIFY(!d->valids.contains(false));
        QCOMPARE(d->level, 0);
        // The smallest value is 0 when zeros count and 2 when they are left out. The largest is 9.
        QCOMPARE(d->minW0, 0.0);
        QCOMPARE(d->minWO0, 2.0);
        QCOMPARE(d->maxWO0, 9.0);
        QCOMPARE(img.rows.isEmpty(), release);
    }
}

// Converted a block of rows at a time: blocks that end inside a chunk, chunks of rows that were
// never made (a text grid that ends early), and a chunk freed as soon as it is converted.
void TstImgFile::toDataOfNarrowAndPartlyWrittenImages() {
    QList<double> values;
    // The remainder keeps the values within 16 bits, with 65520 as the largest. As 65521 is prime,
    // the pattern does not line up with rows or with blocks of a round size, so a block put in the
    // wrong place changes the list.
    for (int i = 0; i < 3 * 50000; ++i)
        values << i % 65521;
    QVERIFY(writeTiff(path("narrow.tif"), 3, 50000, TiffSpec(), values));
    ImgFile narrow;
    QVERIFY(narrow.load(path("narrow.tif")));
    std::unique_ptr<TDDataWL> d(narrow.toData(true));
    QCOMPARE(d->vals, values);
    QCOMPARE(d->maxWO0, 65520.0);

    QByteArray claim = "## 240301\n# X-NUM 20001\n# Y-NUM 101\n0 0 1\n1 0 2\n";
    claim.insert(10, "# " + QByteArray(4000000, 'p') + '\n');
    writeAll(path("claim.txt"), claim);
    ImgFile partly;
    QVERIFY(partly.load(path("claim.txt")));
    // reset() deletes the first data set. The image keeps its rows this time, and the rows that
    // were never made must come out as zeros: 2,000,000 values with just two different from 0.
    d.reset(partly.toData(false));
    QCOMPARE(d->vals.size(), 20000 * 100);
    QCOMPARE(d->vals.mid(0, 2), (QList<double>{1, 2}));
    QCOMPARE(d->vals.count(0.0), 20000 * 100 - 2);
    QCOMPARE(d->maxW0, 2.0);
}

// The moc output is included after this line because a class with Q_OBJECT is defined in a source
// file and not in a header.
QTEST_MAIN(TstImgFile)
#include "tst_imgfile.moc"
