// The stack loader on small files written here: energies, TIFF pages, series, HDF5 layouts,
// flat and dark, binning, and the refusals with what they name.
#include "parallel/parallelfor.h"
#include "stack/stackhints.h"
#include "stack/stackload.h"
#include "stackfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <QtEndian>
#include <sys/stat.h>

#include <hdf5.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>

namespace {

// Each element comes from its index, from + step * i, so rounding does not build up along the
// page. A step of 0 gives a page of equal values: ramp(4, 500, 0) is four times 500.
std::vector<double> ramp(int n, double from, double step) {
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = from + step * i;
    return v;
}

// Pages written as one TIFF stack (energies 1, 2, ... keV, so already mu t) come back value for
// value.
void pagesReadAsWritten(const std::vector<TiffPage>& pages) {
    // A failed QVERIFY or QCOMPARE returns from this helper but not from the test that called it,
    // so the tests call it as their last step. Code after the call would still run once a check in
    // here had failed.
    QTemporaryDir dir;
    QVERIFY(writeTiffPages(dir.filePath("s.tif"), pages));
    QByteArray list;
    // The list s.txt lies beside s.tif, so the request need not name it. Its numbers rise with the
    // page number, which keeps image k of the sorted stack equal to page k; a list out of order
    // would break the index used in the loops below.
    for (size_t k = 0; k < pages.size(); ++k)
        list += QByteArray::number(qulonglong(k + 1)) + '\n';
    writeText(dir.filePath("s.txt"), list);
    StackRequest req;
    req.files = {dir.filePath("s.tif")};
    EnergyStack s;
    QString error;
    QStringList notices;
    QVERIFY2(loadEnergyStack(req, s, error, notices), qPrintable(error));
    QCOMPARE(size_t(s.count()), pages.size());
    for (size_t k = 0; k < pages.size(); ++k) {
        // The numbers 1, 2, 3 are taken as keV and come back as 1000, 2000, 3000 eV. A page set
        // that looks like counts would still load unchanged here, because neither a flat nor an I0
        // is in the request.
        QCOMPARE(s.energies[k], 1000.0 * double(k + 1));
        for (size_t i = 0; i < pages[k].values.size(); ++i)
            QCOMPARE(s.image(int(k))[i], float(pages[k].values[i]));
    }
}

// The expected value for one pixel: minus the natural log of (i - dark) / (flat - dark). The
// differences are taken in double and narrowed to float before the division. With i = 210, flat =
// 1100 and dark = 100 the ratio is 110 / 1000 and the result is about 2.21.
float mut(double i, double flat, double dark) {
    return -std::log(float(i - dark) / float(flat - dark));
}

// Three 4 x 3 pages of counts 200 + 10 k + i.
std::vector<TiffPage> countPages(int n = 3, int w = 4, int h = 3) {
    // Pixel i of page k holds 200 + 10 k + i, so with the default 12 pixels page 0 runs from 200
    // to 211 and page 1 from 210 to 221. The same pixel differs by 10 between neighbouring pages,
    // which is how the tests notice images put in the wrong order.
    std::vector<TiffPage> pages;
    for (int k = 0; k < n; ++k)
        pages.push_back(u16Page(w, h, ramp(w * h, 200 + 10 * k, 1)));
    return pages;
}

// The request is refused with one line naming every part, and nothing is kept.
void expectRefused(const StackRequest& req, const QStringList& named) {
    // The stack starts empty, so the two checks at the end show that the refused load left no
    // half-filled values or energies in it. As in the helper above, a failed check returns from
    // here alone, and callers have nothing left to do after the call.
    EnergyStack s;
    QString error;
    QStringList notices;
    QVERIFY(!loadEnergyStack(req, s, error, notices));
    for (const QString& part : named)
        QVERIFY2(error.contains(part), qPrintable(error));
    QVERIFY(!error.contains('\n'));
    QVERIFY(s.values.empty());
    QCOMPARE(s.count(), 0);
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot named x_data fills the table of
// rows that x is then run on. Slots that need files write them into a temporary folder of their
// own. What they do share is process-wide: the memory variable in the environment, the switch for
// concurrent loading, the thread count and the HDF5 filter table. A test that changes the first
// three puts them back before it checks results, since a failed check returns at once.
class TstStackLoad : public QObject {
    Q_OBJECT
private slots:
    void energyList_data();
    void energyList();
    void textInputsAreBounded();
    void wideIntegersAndEmptyFlats();
    void tiffWithFlatAndDark();
    void tiffSampleTypes_data();
    void tiffSampleTypes();
    void tiledPages();
    void refusals_data();
    void refusals();
    void series_data();
    void series();
    void flatsPerEnergyAndByIndex();
    void binning();
    void hdf5Layouts();
    void highRatioCompression_data();
    void highRatioCompression();
    void hdf5Refusals_data();
    void hdf5Refusals();
    void hdf5CompressionPlugins();
    void memoryRefusedWithBinningHint();
    void progressAndCancel();
    void bandsReadAsTheirRows_data();
    void bandsReadAsTheirRows();
    void concurrentLoadEqualsSerial_data();
    void concurrentLoadEqualsSerial();
    void volumeSlices();
    void energyListFound_data();
    void energyListFound();
    void countsRecognised_data();
    void countsRecognised();
    void countsToldBeforeAndAfterLoading();
    void pixelSizeFromTheFileOrGiven_data();
    void pixelSizeFromTheFileOrGiven();
};

void TstStackLoad::energyList_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<double>>("want"); // empty: refused
    QTest::addColumn<QString>("message");    // part of the error, or the notice
    // The empty third line is skipped and is not an error. The last column is empty, which for an
    // accepted list means that no notice may be given at all.
    QTest::newRow("eV lines") << QByteArray("8970\n8980.5\n\n8990\n")
                              << QList<double>{8970, 8980.5, 8990} << QString();
    // Text from # to the end of a line is dropped, lines of words before the first number count as
    // a header, and the first column is the energy. Columns may be parted by spaces or by commas,
    // even within one file.
    QTest::newRow("table, header, comments, CRLF")
        << QByteArray("# scan 12\r\nE(eV)  I0  I1\r\n8970 1 2\r\n8975,3,4 # edge\r\n")
        << QList<double>{8970, 8975} << QString();
    // Numbers as small as 8.97 cannot be meant as eV here, so the whole list is multiplied by
    // 1000. The user is told through a notice, which is why this row expects one.
    QTest::newRow("keV") << QByteArray("8.97\n8.9805\n") << QList<double>{8970, 8980.5}
                         << QString("keV");
    QTest::newRow("tiny keV stays positive") << QByteArray("8\n0000000000.0000000000000000000009\n")
                                             << QList<double>{8000, 9e-22} << QString("keV");
    // The unit is decided for the list as a whole. One value of 150 keeps 99 in eV too; deciding
    // line by line would turn this list into 99000 and 150.
    QTest::newRow("mixed magnitudes stay eV")
        << QByteArray("99\n150\n") << QList<double>{99, 150} << QString();
    // A word is accepted as a header only before the first number. After one it is an error, and
    // the message gives the line counted from 1.
    QTest::newRow("word after numbers")
        << QByteArray("8970\nabc\n") << QList<double>{} << QString("line 2");
    QTest::newRow("negative") << QByteArray("8970\n-3\n") << QList<double>{} << QString("line 2");
    // Number parsers commonly accept "inf", so the list reader has to turn away values that are
    // not finite, not just text that fails to parse.
    QTest::newRow("infinite") << QByteArray("inf\n") << QList<double>{} << QString("line 1");
    QTest::newRow("nothing") << QByteArray("# only\nheader\n") << QList<double>{}
                             << QString("no energies");
    // With two fields in both rows and no decimal point anywhere, "8931,2" is read as 8931.2 and
    // not as a table with 8931 in its first column. The reading is a choice, so a notice tells the
    // user.
    QTest::newRow("decimal commas") << QByteArray("E\n8931,2\n8932,25\n")
                                    << QList<double>{8931.2, 8932.25} << QString("decimal commas");
    // The first row has three fields and a decimal point, so its commas part columns. The second
    // row then has neither the three columns nor a reading as a plain number, and the list is
    // refused instead of yielding 8931 quietly.
    QTest::newRow("decimal comma among a table's rows")
        << QByteArray("8930.5,1,2\n8931,2\n") << QList<double>{} << QString("line 2 fits neither");
    QTest::newRow("decimal comma among plain numbers")
        << QByteArray("8930.5\n8931,2\n") << QList<double>{} << QString("line 2 fits neither");
    // The byte-order mark is a literal of its own because a hex escape takes in as many hex digits
    // as follow: written in one piece, \xBF would swallow the 8970 after it.
    QTest::newRow("byte-order mark, CR-only lines") << QByteArray("\xEF\xBB\xBF"
                                                                  "8970\r8980\r")
                                                    << QList<double>{8970, 8980} << QString();
    // The text is 2 bytes of mark and 9 characters of 2 bytes, 20 in total. The length is passed
    // because the NUL bytes would otherwise end the array early, and each \0 closes its literal so
    // that a digit after it is not read as part of an octal escape.
    QTest::newRow("UTF-16 with a byte-order mark") << QByteArray("\xFF\xFE"
                                                                 "8\0"
                                                                 "9\0"
                                                                 "7\0"
                                                                 "0\0"
                                                                 "\n\0"
                                                                 "9\0"
                                                                 "0\0"
                                                                 "0\0"
                                                                 "0\0",
                                                                 20)
                                                   << QList<double>{8970, 9000} << QString();
    // Without the mark the encoding is not guessed from the pattern of zeros; the NUL bytes
    // themselves are the reason given for the refusal.
    QTest::newRow("UTF-16 without one") << QByteArray("8\0"
                                                      "9\0"
                                                      "7\0"
                                                      "0\0",
                                                      8)
                                        << QList<double>{} << QString("NUL bytes");
    // The loop writes 65537 lines, one more than the limit. The values, 1001 to 66538, are
    // positive and all different, so the count is the one thing left to refuse.
    QByteArray many;
    for (int i = 1; i <= 65537; ++i)
        many += QByteArray::number(i + 1000) + '\n';
    QTest::newRow("more than 65,536") << many << QList<double>{} << QString("more than 65536");
}

void TstStackLoad::energyList() {
    // An empty list of wanted energies stands for a refusal, so one table serves both outcomes.
    // The message column is looked for in the notices when the text parses and in the error when
    // it does not.
    QFETCH(QByteArray, text);
    QFETCH(QList<double>, want);
    QFETCH(QString, message);
    std::vector<double> eV;
    QString error;
    QStringList notices;
    const bool ok = parseEnergyList(text, eV, error, notices);
    QCOMPARE(ok, !want.isEmpty());
    if (ok) {
        QCOMPARE(int(eV.size()), int(want.size()));
        for (int i = 0; i < want.size(); ++i)
            QVERIFY(qAbs(eV[size_t(i)] - want[i]) < 1e-9);
        QCOMPARE(notices.join(' ').contains(message) || message.isEmpty(), true);
        // A notice must be there exactly when the row expects one. Without this check a needless
        // notice on a plain eV list would pass.
        QCOMPARE(notices.isEmpty(), message.isEmpty());
    } else {
        QVERIFY2(error.contains(message), qPrintable(error));
        // After a refusal no energies may be left from the lines read before the bad one, such as
        // the 8970 ahead of "abc".
        QVERIFY(eV.empty());
    }
}

void TstStackLoad::textInputsAreBounded() {
    // devices and FIFOs say size 0 and never end; a list is read from regular files only
    QTemporaryDir dir;
    // mkfifo is a system call that takes bytes, so the Qt path is first turned into the encoding
    // the file system uses for names.
    const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
    // Nothing ever writes to this FIFO. Opening it for reading in the usual way would wait for a
    // writer without end, so a reader that opens before it checks the kind of file shows up here
    // as a test that hangs.
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // A device, a FIFO and a folder: three paths that exist but are not regular files. The message
    // may use either wording, as the folder is told apart from the other two.
    for (const QString& path :
         {QStringLiteral("/dev/zero"), QString::fromLocal8Bit(fifo), dir.path()}) {
        std::vector<double> eV;
        QString error;
        QStringList notices;
        QVERIFY(!readEnergyList(path, eV, error, notices));
        QVERIFY2(error.contains("not a regular file") || error.contains("folder"),
                 qPrintable(error));
        // The same path is now given as the flat index, a second way in for a text file. The
        // stack, its energies and the flat are valid, so the index is the one input that can cause
        // the refusal.
        StackRequest req;
        writeText(dir.filePath("s.txt"), "8970\n8980\n");
        QVERIFY(writeTiffPages(dir.filePath("s.tif"),
                               std::vector<TiffPage>(2, u16Page(2, 2, {9, 9, 9, 9}))));
        req.files = {dir.filePath("s.tif")};
        req.flatFile = dir.filePath("s.tif");
        req.flatIndexFile = path;
        EnergyStack st;
        QVERIFY(!loadEnergyStack(req, st, error, notices));
        QVERIFY2(error.contains("not a regular file") || error.contains("folder"),
                 qPrintable(error));
    }
}

void TstStackLoad::wideIntegersAndEmptyFlats() {
    QTemporaryDir dir;
    // 64-bit integer pages, unsigned and signed, read as their values
    for (int format : {1, 2}) {
        // 40000 does not fit a signed 16-bit number, so it would come back negative if the reader
        // narrowed the samples on the way.
        TiffPage page = u16Page(2, 2, {1, 2, 3, 40000});
        // The page is built as 16-bit unsigned and then widened by changing its fields. The
        // formats 1 and 2 are the TIFF codes for unsigned and signed integers, and the file name
        // carries the format so the two turns do not overwrite each other.
        page.bits = 64;
        page.format = format;
        const QString path = dir.filePath(QStringLiteral("w%1.tif").arg(format));
        QVERIFY(writeTiffPages(path, {page, page}));
        // Taking off the four characters of ".tif" gives w1.txt beside w1.tif, which is the name
        // the loader looks for first.
        writeText(path.chopped(4) + ".txt", "8970\n8980\n");
        StackRequest req;
        req.files = {path};
        EnergyStack st;
        QString error;
        QStringList notices;
        QVERIFY2(loadEnergyStack(req, st, error, notices), qPrintable(error));
        QCOMPARE(st.image(1)[3], 40000.0f);
    }
    // a flat without counts: every pixel invalid, and the user told why
    QVERIFY(writeTiffPages(dir.filePath("s.tif"),
                           std::vector<TiffPage>(2, u16Page(2, 2, {9, 9, 9, 9}))));
    writeText(dir.filePath("s.txt"), "8970\n8980\n");
    // With flat and dark both 0 the ratio divides by zero in each pixel. The load still succeeds,
    // since the counts themselves are sound, but the pixels become NaN and a notice has to explain
    // the blank image.
    QVERIFY(writeTiffPages(dir.filePath("zero.tif"), {u16Page(2, 2, {0, 0, 0, 0})}));
    StackRequest req;
    req.files = {dir.filePath("s.tif")};
    req.flatFile = dir.filePath("zero.tif");
    EnergyStack st;
    QString error;
    QStringList notices;
    QVERIFY2(loadEnergyStack(req, st, error, notices), qPrintable(error));
    QVERIFY(std::isnan(st.image(0)[0]));
    QVERIFY2(notices.join(' ').contains("holds only zeros"), qPrintable(notices.join(' ')));
}

// Takes one stack through the whole correction: energies found beside it and sorted, dark
// subtracted, divided by the flat, log taken, and pixels without a usable ratio marked as NaN. It
// then loads again with a constant in place of the flat.
void TstStackLoad::tiffWithFlatAndDark() {
    QTemporaryDir dir;
    const QString stack = dir.filePath("Cu stack.tif");
    QVERIFY(writeTiffPages(stack, countPages()));
    writeText(dir.filePath("Cu stack.txt"), "8990\n8970\n8980\n"); // found beside, out of order
    std::vector<double> flatValues(12, 1100);
    // At pixel 5 of page 0 the ratio would be (205 - 100) / (100 - 100). That is infinite, and the
    // loader must store NaN for it, not an infinity that would spoil later sums.
    flatValues[5] = 100; // flat equal to the dark: no ratio
    QVERIFY(writeTiffPages(dir.filePath("flat.tif"), {u16Page(4, 3, flatValues)}));
    std::vector<double> darkValues(12, 100);
    // At pixel 3 of page 0 this gives (203 - 250) / (1100 - 250), below zero, and such a ratio has
    // no logarithm.
    darkValues[3] = 250; // above the counts of page 0: negative ratio
    QVERIFY(writeTiffPages(dir.filePath("dark.tif"), {u16Page(4, 3, darkValues)}));

    StackRequest req;
    req.files = {stack};
    req.flatFile = dir.filePath("flat.tif");
    req.darkFile = dir.filePath("dark.tif");
    EnergyStack s;
    QString error;
    QStringList notices;
    QVERIFY2(loadEnergyStack(req, s, error, notices), qPrintable(error));
    QCOMPARE(s.name, std::string("Cu stack"));
    QCOMPARE(s.width, 4);
    QCOMPARE(s.height, 3);
    QCOMPARE(s.energies, (std::vector<double>{8970, 8980, 8990}));
    QVERIFY2(notices.join(' ').contains("out of order"), qPrintable(notices.join(' ')));
    // page 1 (8970 eV) comes first, page 0 (8990 eV) last
    const int page[3] = {1, 2, 0};
    // The page array translates a place in energy order into a page of the file: k = 0 is 8970 eV,
    // the second line of the list, hence page 1. The expected counts use page[k] while the image
    // is fetched with k, so a sort that moved energies but not images would fail.
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 12; ++i) {
            const float v = s.image(k)[i];
            const double counts = 200 + 10 * page[k] + i;
            if (i == 5 || (i == 3 && page[k] == 0))
                QVERIFY2(std::isnan(v), qPrintable(QString("%1 %2: %3").arg(k).arg(i).arg(v)));
            else
                QCOMPARE(v, mut(counts, flatValues[size_t(i)], darkValues[size_t(i)]));
        }
    QCOMPARE(stackBaseName(req), QString("Cu stack"));

    // a constant I0 stands in for the flat, the dark taken off both
    req.flatFile.clear();
    // Only the flat was cleared, so the dark stays in the request. The pixel checked below is
    // pixel 0 of page 1: 210 counts with dark 100 against I0 1100 gives minus the log of 0.11.
    req.i0 = 1100;
    QVERIFY2(loadEnergyStack(req, s, error, notices), qPrintable(error));
    QCOMPARE(s.image(0)[0], mut(210, 1100, 100));
}

// Sample types other than 16-bit unsigned, which the count pages used elsewhere already cover.
// Bits and format together define a type: 32 bits may be unsigned, signed or float.
void TstStackLoad::tiffSampleTypes_data() {
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("format");
    QTest::newRow("u8") << 8 << int(SAMPLEFORMAT_UINT);
    QTest::newRow("i8") << 8 << int(SAMPLEFORMAT_INT);
    QTest::newRow("i16") << 16 << int(SAMPLEFORMAT_INT);
    QTest::newRow("u32") << 32 << int(SAMPLEFORMAT_UINT);
    QTest::newRow("i32") << 32 << int(SAMPLEFORMAT_INT);
    QTest::newRow("f32") << 32 << int(SAMPLEFORMAT_IEEEFP);
    QTest::newRow("f64") << 64 << int(SAMPLEFORMAT_IEEEFP);
}

void TstStackLoad::tiffSampleTypes() {
    QFETCH(int, bits);
    QFETCH(int, format);
    // already mu t: values kept as they are (negative ones too when signed)
    const bool signedValues = format != SAMPLEFORMAT_UINT;
    std::vector<TiffPage> pages;
    for (int k = 0; k < 2; ++k) {
        // Signed and float pages run from -5 to 4 and from -4 to 5, unsigned ones from 0 to 9 and
        // from 3 to 12, so every value fits into 8 bits. If the sign were lost, -5 in an 8-bit
        // sample would come back as 251.
        TiffPage p = u16Page(5, 2, ramp(10, signedValues ? -5 + k : 3 * k, 1));
        p.bits = bits;
        p.format = format;
        // The page is two rows high, so both rows share one strip and the reader has to find the
        // second row inside it.
        p.rowsPerStrip = 2;
        pages.push_back(p);
    }
    pagesReadAsWritten(pages);
}

// Tiled pages read as their strip twins do: tiles that overhang the page, a tile larger than
// the page, compressed tiles, tiled and striped pages in one file.
void TstStackLoad::tiledPages() {
    // A page of 37 x 21 needs three tiles of 16 across and two down, 48 x 32 pixels, so the last
    // column and row of tiles overhang the page by 11 each. A reader that took the padding for
    // pixels would shift what follows.
    const int w = 37, h = 21;
    std::vector<TiffPage> pages;
    for (int k = 0; k < 4; ++k) {
        TiffPage p = u16Page(w, h, ramp(w * h, 100 * k, 3));
        // Page 0 has plain tiles, page 1 deflated tiles, page 2 one float tile of 64 that covers
        // the whole page, and page 3 strips. The reader therefore has to look at the layout of
        // each page and cannot carry it over from the first.
        p.tiled = k != 3;
        p.tileSize = k == 2 ? 64 : 16;
        p.deflate = k == 1;
        if (k == 2) p.bits = 32, p.format = SAMPLEFORMAT_IEEEFP;
        pages.push_back(p);
    }
    pagesReadAsWritten(pages);
}

// The kind picks the single thing the test spoils, and the parts listed must all appear in the
// message. Pages are counted from 1 in messages, so the page with index 1 is called page 2.
void TstStackLoad::refusals_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("named"); // every part must be in the message
    QTest::newRow("page of another size") << "size" << QStringList{"page 2", "3 × 2", "4 × 3"};
    QTest::newRow("truncated page") << "truncated" << QStringList{"page 3", "truncated"};
    QTest::newRow("two samples per pixel") << "rgb" << QStringList{"page 1", "samples"};
    QTest::newRow("short list") << "short" << QStringList{"2 energies", "3 images"};
    QTest::newRow("long list") << "long" << QStringList{"4 energies", "3 images"};
    QTest::newRow("duplicate energy") << "twice" << QStringList{"8980", "twice"};
    QTest::newRow("no list beside") << "nolist" << QStringList{"s.txt"};
    QTest::newRow("not a number") << "word" << QStringList{"s.txt", "line 2"};
    QTest::newRow("flat of another size") << "flatsize" << QStringList{"flat", "2 × 2"};
    QTest::newRow("a few flats without index")
        << "fewflats" << QStringList{"2 flat", "3 images", "index"};
    QTest::newRow("dark alone") << "darkonly" << QStringList{"dark", "flat"};
    QTest::newRow("bad binning") << "bin3" << QStringList{"3"};
    QTest::newRow("missing file") << "missing" << QStringList{"nothere.tif"};
    QTest::newRow("list naming nothing") << "badlist" << QStringList{"gone.tif"};
    QTest::newRow("a file of another kind")
        << "binary" << QStringList{"x.npy", "neither an image stack nor a list"};
}

// Starts from a request that would load and spoils one thing by kind. Keeping the rest valid
// matters: with a second defect the refusal could come from the wrong check and still look right.
void TstStackLoad::refusals() {
    QFETCH(QString, kind);
    QFETCH(QStringList, named);
    QTemporaryDir dir;
    const QString stack = dir.filePath("s.tif");
    std::vector<TiffPage> pages = countPages();
    if (kind == "size") pages[1] = u16Page(3, 2, ramp(6, 1, 1));
    QVERIFY(writeTiffPages(stack, pages));
    // Opening with "w" replaces the three pages by a single one of 2 x 1 pixels with two samples
    // each, four bytes in one row. The list still has three energies, so the sample count has to
    // be reported before the energy count.
    if (kind == "rgb") {
        TIFF* t = TIFFOpen(QFile::encodeName(stack).constData(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 2);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        char row[4] = {1, 2, 3, 4};
        TIFFWriteScanline(t, row, 0, 0);
        TIFFClose(t);
    }
    if (kind == "truncated") {
        // the last page's last strip is moved to the end of the file, half of it beyond
        QFile f(stack);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray all = f.readAll();
        // Reads a 32-bit number at a byte offset, little-endian on any machine. The offsets used
        // below are those of a classic TIFF file: the header holds the place of the first page
        // directory at byte 4.
        const auto u32 = [&](qsizetype at) {
            return qFromLittleEndian<quint32>(all.constData() + at);
        };
        const auto u16 = [&](qsizetype at) {
            return qFromLittleEndian<quint16>(all.constData() + at);
        };
        qsizetype ifd = u32(4);
        // A directory is a 2-byte entry count, entries of 12 bytes and then the 4-byte offset of
        // the next directory, with 0 after the last. With 10 entries that offset lies at ifd + 2 +
        // 120. The loop follows it until ifd is the last page's directory.
        while (u32(ifd + 2 + 12 * u16(ifd)) != 0)
            ifd = u32(ifd + 2 + 12 * u16(ifd));
        for (int e = 0; e < u16(ifd); ++e) {
            const qsizetype entry = ifd + 2 + 12 * e;
            // The value field of an entry starts 8 bytes in and here holds the place of the array
            // of strip offsets. Another 8 bytes on is the third offset, that of the last row. A
            // row is 4 pixels of 2 bytes, so an offset of size - 4 leaves 4 of its 8 bytes in the
            // file.
            if (u16(entry) == TIFFTAG_STRIPOFFSETS)
                qToLittleEndian<quint32>(quint32(all.size() - 4), all.data() + u32(entry + 8) + 8);
        }
        // Reading left the position at the end of the file. Going back to the start overwrites the
        // bytes in place; without it a second copy would be appended and the first would stay
        // intact.
        f.seek(0);
        f.write(all);
    }
    QByteArray energies = "8970\n8980\n8990\n";
    if (kind == "short") energies = "8970\n8980\n";
    if (kind == "long") energies += "9000\n";
    if (kind == "twice") energies = "8970\n8980\n8980\n";
    if (kind == "word") energies = "8970\nn/a\n8990\n";
    // For the kind without a list nothing is written, and the message has to name the s.txt that
    // was looked for, so the user knows what to create.
    if (kind != "nolist") writeText(dir.filePath("s.txt"), energies);

    StackRequest req;
    req.files = {stack};
    if (kind == "flatsize") {
        req.flatFile = dir.filePath("flat.tif");
        QVERIFY(writeTiffPages(req.flatFile, {u16Page(2, 2, ramp(4, 500, 0))}));
    }
    // Two flats for three images are neither a single flat nor one per image, and without an index
    // nothing says which image belongs to which flat.
    if (kind == "fewflats") {
        req.flatFile = dir.filePath("flat.tif");
        QVERIFY(writeTiffPages(req.flatFile, countPages(2)));
    }
    if (kind == "darkonly") {
        req.darkFile = dir.filePath("dark.tif");
        QVERIFY(writeTiffPages(req.darkFile, countPages(1)));
    }
    if (kind == "bin3") req.bin = 3;
    if (kind == "missing") req.files = {dir.filePath("nothere.tif")};
    // The length is given because the bytes include NULs that would cut a plain string short. The
    // energies are named outright, so a missing list cannot be the cause of the refusal.
    if (kind == "binary") { // not read as a list of the names of its bytes
        writeText(dir.filePath("x.npy"), QByteArray("\x93NUMPY\x01\x00v\x00{'descr'", 19));
        req.files = {dir.filePath("x.npy")};
        req.energyFile = dir.filePath("s.txt");
    }
    // The first name in the list exists and the second does not, so the message must name the one
    // that is missing and not just the list.
    if (kind == "badlist") {
        writeText(dir.filePath("list.lst"), "s.tif\ngone.tif\n");
        req.files = {dir.filePath("list.lst")};
        req.energyFile = dir.filePath("s.txt");
    }
    expectRefused(req, named);
}

void TstStackLoad::series_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("folder") << "folder";
    QTest::newRow("several files") << "files";
    QTest::newRow("list file") << "list";
}

// Loads the same three images as a folder, as files and through a list. Each way has its own rule
// for order and for the name of the stack, while energies and values must come out the same.
void TstStackLoad::series() {
    QFETCH(QString, how);
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("Zn");
    const QString folder = dir.filePath("Zn");
    // natural order: 2 before 10; the list (in that order) holds 9660, 9650, 9670
    const QStringList names{"img_2.tif", "img_10.tif", "img_1.png"};
    // Each image holds one value throughout, 20, 30 or white, so any pixel tells which file it
    // came from.
    QVERIFY(writeTiffPages(folder + "/img_2.tif", {u16Page(3, 2, ramp(6, 20, 0))}));
    QVERIFY(writeTiffPages(folder + "/img_10.tif", {u16Page(3, 2, ramp(6, 30, 0))}));
    QImage png(3, 2, QImage::Format_Grayscale8);
    png.fill(255);
    QVERIFY(png.save(folder + "/img_1.png"));
    // The lines belong to the natural order img_1, img_2, img_10. Sorted as plain text, img_10
    // would come before img_2 and the energies 9660 and 9650 would change places.
    writeText(folder + "/energies.txt", "9640\n9660\n9650\n"); // img_1, img_2, img_10
    writeText(dir.filePath("e.txt"), "9640\n9660\n9650\n");
    StackRequest req;
    if (how == "folder") {
        req.files = {folder};
    } else if (how == "files") {
        // The files are passed in reverse, so the loader has to put them into natural order itself
        // before it pairs them with the energies.
        req.files = {folder + "/img_10.tif", folder + "/img_2.tif", folder + "/img_1.png"};
        req.energyFile = dir.filePath("e.txt");
    } else {
        // The names are relative to the folder of the list file, not to the working directory, and
        // the # line is skipped. A list is taken in the order written.
        writeText(dir.filePath("list.lst"),
                  "# one per line\nZn/img_1.png\nZn/img_2.tif\nZn/img_10.tif\n");
        req.files = {dir.filePath("list.lst")};
        req.energyFile = dir.filePath("e.txt");
    }
    // The constant I0 applies to the PNG as well. Its white pixels of 255 are read as 1.0, so
    // their result is minus the log of 1 / 100.
    req.i0 = 100;
    EnergyStack s;
    QString error;
    QStringList notices;
    QVERIFY2(loadEnergyStack(req, s, error, notices), qPrintable(error));
    QCOMPARE(s.energies, (std::vector<double>{9640, 9650, 9660}));
    // png (value 1.0), img_10 (30), img_2 (20)
    QCOMPARE(s.image(0)[0], -std::log(1.0f / 100.0f));
    QCOMPARE(s.image(1)[5], -std::log(30.0f / 100.0f));
    QCOMPARE(s.image(2)[3], -std::log(20.0f / 100.0f));
    // The name comes from the list file, from the folder, or from what the file names have in
    // common once the number is taken off: img_1, img_2 and img_10 give img.
    QCOMPARE(QString::fromStdString(s.name),
             how == "list" ? QString("list") : QString(how == "folder" ? "Zn" : "img"));
}

// Covers how several flats and darks are assigned to images: one per energy, an average, and by an
// index file. The numbers differ per page, so using the wrong flat changes the result.
void TstStackLoad::flatsPerEnergyAndByIndex() {
    QTemporaryDir dir;
    const QString stack = dir.filePath("s.tif");
    QVERIFY(writeTiffPages(stack, countPages(5, 2, 2)));
    writeText(dir.filePath("s.txt"), "1\n2\n3\n4\n5\n");
    // one flat per energy
    std::vector<TiffPage> flats;
    // Flat k holds 1000 + 100 k, so image k divided by a neighbour's flat would be off by several
    // per cent, far more than the comparison allows.
    for (int k = 0; k < 5; ++k)
        flats.push_back(u16Page(2, 2, ramp(4, 1000 + 100 * k, 0)));
    QVERIFY(writeTiffPages(dir.filePath("flats.tif"), flats));
    // three darks without an index are averaged (100, 110, 120)
    QVERIFY(writeTiffPages(dir.filePath("darks.tif"),
                           {u16Page(2, 2, ramp(4, 100, 0)), u16Page(2, 2, ramp(4, 110, 0)),
                            u16Page(2, 2, ramp(4, 120, 0))}));
    StackRequest req;
    req.files = {stack};
    req.flatFile = dir.filePath("flats.tif");
    req.darkFile = dir.filePath("darks.tif");
    EnergyStack s;
    QString error;
    QStringList notices;
    QVERIFY2(loadEnergyStack(req, s, error, notices), qPrintable(error));
    QVERIFY(notices.join(' ').contains("3 dark"));
    // Pixel 1 of image k holds 201 + 10 k. The dark is 110, the mean of the three pages; taking
    // just the first or the last dark would give 100 or 120.
    for (int k = 0; k < 5; ++k)
        QCOMPARE(s.image(k)[1], mut(200 + 10 * k + 1, 1000 + 100 * k, 110));

    // two flats taken at images 0 and 4: images 0-2 use the first, 3-4 the second
    QVERIFY(writeTiffPages(dir.filePath("two.tif"),
                           {u16Page(2, 2, ramp(4, 1000, 0)), u16Page(2, 2, ramp(4, 2000, 0))}));
    // The index gives the image at which each flat was taken. Image 2 is two away from both 0 and
    // 4 and goes to the earlier flat, while image 3 is nearer to 4 and goes to the later one.
    writeText(dir.filePath("index.txt"), "0\n4\n");
    req.flatFile = dir.filePath("two.tif");
    req.flatIndexFile = dir.filePath("index.txt");
    req.darkFile.clear();
    QVERIFY2(loadEnergyStack(req, s, error, notices), qPrintable(error));
    const double flatOf[5] = {1000, 1000, 1000, 2000, 2000};
    for (int k = 0; k < 5; ++k)
        QCOMPARE(s.image(k)[0], mut(200 + 10 * k, flatOf[k], 0));
    // The stack has images 0 to 4, so 7 points past its end. It is refused by its number and not
    // moved to the last image.
    writeText(dir.filePath("index.txt"), "0\n7\n");
    QVERIFY(!loadEnergyStack(req, s, error, notices));
    QVERIFY2(error.contains("7"), qPrintable(error));
}

void TstStackLoad::binning() {
    QTemporaryDir dir;
    // already mu t (float), 5 x 5: 2 x 2 bins drop the last row and column
    TiffPage p = u16Page(5, 5, ramp(25, 0, 1));
    // The page has to be float because the invalid pixels are stored as NaN and infinity, which
    // integers cannot hold.
    p.bits = 32;
    p.format = SAMPLEFORMAT_IEEEFP;
    p.values[0] = std::nan(""); // one invalid pixel of the first bin
    p.values[12] = p.values[13] = p.values[17] = p.values[18] = std::nan(""); // a bin of none
    p.values[2] = HUGE_VAL; // infinity is not a valid value either
    QVERIFY(writeTiffPages(dir.filePath("m.tif"), {p}));
    writeText(dir.filePath("m.txt"), "8979\n");
    StackRequest req;
    req.files = {dir.filePath("m.tif")};
    req.bin = 2;
    EnergyStack s;
    QString error;
    QStringList notices;
    QVERIFY2(loadEnergyStack(req, s, error, notices), qPrintable(error));
    QCOMPARE(s.width, 2);
    QCOMPARE(s.height, 2);
    QVERIFY(notices.join(' ').contains("left out"));
    // The first bin holds pixels 0, 1, 5 and 6. Pixel 0 is NaN, so the mean is (1 + 5 + 6) / 3 =
    // 4: invalid pixels leave both the sum and the divisor. The second bin does the same for the
    // infinity at pixel 2 and gives 6.
    QCOMPARE(s.image(0)[0], float(1 + 5 + 6) / 3);
    QCOMPARE(s.image(0)[1], float(3 + 7 + 8) / 3);
    QCOMPARE(s.image(0)[2], float(10 + 11 + 15 + 16) / 4);
    // The last bin consists of pixels 12, 13, 17 and 18, all NaN. With nothing to average it must
    // stay NaN; a 0 would look like a pixel that absorbs nothing.
    QVERIFY(std::isnan(s.image(0)[3]));
    req.bin = 4;
    QVERIFY2(loadEnergyStack(req, s, error, notices), qPrintable(error));
    // 5 / 4 rounds down to one bin, and the fifth column is left out.
    QCOMPARE(s.width, 1);
}

// Loads three HDF5 files in turn: two layouts recognised by their dataset names and one whose
// dataset path the request names. The counts are 300 + 10 k + i for pixel i of image k in each of
// them, so the expected values follow one rule.
void TstStackLoad::hdf5Layouts() {
    QTemporaryDir dir;
    const int n = 4, w = 3, h = 2;
    std::vector<double> data;
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < w * h; ++i)
            data.push_back(300 + 10 * k + i);
    // Data Exchange: uint16 data read by hyperslabs from chunks, two flats with their index,
    // one dark, energies in keV (4 of them, out of order)
    const QString ex = dir.filePath("ex.h5");
    // The datasets differ in number type on purpose, and the loader has to convert each to the
    // values they stand for. In energy order the images are 1, 2, 0 and 3, as 8.97 keV belongs to
    // image 1 of the file.
    QVERIFY(writeH5(
        ex,
        {{"/exchange/data", {4, 2, 3}, data, H5T_NATIVE_UINT16, {1, 2, 3}},
         {"/exchange/data_white", {2, 2, 3}, std::vector<double>(12, 1000), H5T_NATIVE_INT32, {}},
         {"/exchange/data_dark", {1, 2, 3}, std::vector<double>(6, 50), H5T_NATIVE_FLOAT, {}},
         {"/exchange/flat_index", {2}, {0, 3}, H5T_NATIVE_INT64, {}},
         {"/exchange/energy", {4}, {8.99, 8.97, 8.98, 9.0}, H5T_NATIVE_DOUBLE, {}}}));
    StackRequest req;
    req.files = {ex};
    EnergyStack s;
    QString error;
    QStringList notices;
    QVERIFY2(loadEnergyStack(req, s, error, notices), qPrintable(error));
    QCOMPARE(s.count(), 4);
    // A tolerance is needed, since 8.97 has no exact binary form and may be off in the last digits
    // once multiplied by 1000.
    QVERIFY(qAbs(s.energies[0] - 8970) < 1e-6 && qAbs(s.energies[3] - 9000) < 1e-6);
    QVERIFY(notices.join(' ').contains("keV"));
    QVERIFY(notices.join(' ').contains("out of order"));
    QCOMPARE(s.image(0)[5], mut(310 + 5, 1000, 50)); // 8970 eV is image 1
    QCOMPARE(s.image(3)[0], mut(330, 1000, 50));

    // the transmission layout: float images, one background per energy, X_eng in keV
    std::vector<double> bkg(size_t(n * w * h), 2000);
    const QString xa = dir.filePath("xanes.h5");
    QVERIFY(writeH5(xa, {{"/img_xanes", {4, 2, 3}, data, H5T_NATIVE_FLOAT, {}},
                         {"/img_bkg", {4, 2, 3}, bkg, H5T_NATIVE_FLOAT, {}},
                         {"/X_eng", {4}, {8.97, 8.98, 8.99, 9.0}, H5T_NATIVE_FLOAT, {}}}));
    req.files = {xa};
    QVERIFY2(loadEnergyStack(req, s, error, notices), qPrintable(error));
    // The energies already rise, so image 2 is image 2 of the file: 300 + 20 + 4 counts over a
    // background of 2000, with no dark.
    QCOMPARE(s.image(2)[4], mut(320 + 4, 2000, 0));
    QCOMPARE(QString::fromStdString(s.name), QString("xanes"));
    // float32 keV read as the decimals they stand for, not as 8990.000152587891 eV
    QCOMPARE(s.energies[2], 8990.0);
    QCOMPARE(s.energies[3], 9000.0);

    // dataset paths chosen by the user, energies from a text list
    const QString other = dir.filePath("other.h5");
    // chunks that span three images and do not divide the image
    QVERIFY(writeH5(other, {{"/scan/frames", {4, 2, 3}, data, H5T_NATIVE_UINT32, {3, 1, 2}}}));
    writeText(dir.filePath("e.txt"), "1\n2\n3\n4\n");
    req.files = {other};
    // Naming the dataset takes the place of the search for known layouts, which would find nothing
    // in this file. It holds no energies and no flat either, so the text list and I0 supply them.
    req.h5Data = "/scan/frames";
    req.energyFile = dir.filePath("e.txt");
    req.i0 = 1000;
    QVERIFY2(loadEnergyStack(req, s, error, notices), qPrintable(error));
    // Image 1, pixel 2 is 312. With chunks two columns wide and images three wide, this pixel lies
    // in the second, partly filled chunk of its row.
    QCOMPARE(s.image(1)[2], mut(312, 1000, 0));
}

// Beamline files come compressed with the filters of the plugin packages the set-up installs:
// each reads as the same values; one the machine lacks is named with its package. (Blosc reads
// the same way; it is left out here because its plugin keeps a context it never frees, which
// the leak checker can no longer name once the library has unloaded the plugin at exit.)
void TstStackLoad::hdf5CompressionPlugins() {
    QTemporaryDir dir;
    std::vector<double> data;
    // i / 16 is the row counted through all four images, 0 to 63, so the values run from 100 to
    // 541 and fit 16 bits.
    for (int i = 0; i < 4 * 16 * 16; ++i) // rows of equal values: compressible for every filter
        data.push_back(100 + 7 * (i / 16));
    // What one filter needs for writing: a name for the file and for messages, the number HDF5
    // knows it by, and the settings handed to it. An empty list leaves the filter to its defaults.
    struct Filter {
        const char* name;
        int id;
        std::vector<unsigned> values;
    };
    const Filter filters[] = {{"gzip", 1, {6}},
                              {"LZF", 32000, {}},
                              {"Bitshuffle", 32008, {0, 2}},
                              {"LZ4", 32004, {0}},
                              {"BZip2", 307, {9}}};
    StackRequest req;
    EnergyStack s;
    QString error;
    QStringList notices;
    for (const Filter& f : filters) {
        const QString path = dir.filePath(QStringLiteral("%1.h5").arg(f.name));
        QVERIFY2(
            writeH5(path,
                    {{"/exchange/data",
                      {4, 16, 16},
                      data,
                      H5T_NATIVE_UINT16,
                      {1, 16, 16},
                      f.id,
                      f.values},
                     {"/exchange/energy", {4}, {8970, 8980, 8990, 9000}, H5T_NATIVE_DOUBLE, {}}}),
            f.name); // the plugin must be there to write, too
        req.files = {path};
        QVERIFY2(loadEnergyStack(req, s, error, notices), qPrintable(error));
        // The last value of the file, index 1023, lies in row 63 and is 100 + 7 * 63 = 541. The
        // second check, index 263, lies in row 16 and is 212. Together they look at the far end
        // and at an image in the middle.
        QCOMPARE(s.image(3)[255], float(data[3 * 256 + 255]));
        QCOMPARE(s.image(1)[7], float(data[256 + 7]));
    }
    // LZF gone: no longer registered, and plugins no longer loaded
    unsigned state = 0;
    // The state is saved because it belongs to the whole process. Both steps that follow are
    // needed: with the filter unregistered alone, HDF5 would load the plugin again on the next
    // read, and with loading switched off alone, the registered filter would still work.
    H5PLget_loading_state(&state);
    QVERIFY(H5Zunregister(32000) >= 0);
    H5PLset_loading_state(0);
    req.files = {dir.filePath("LZF.h5")};
    const bool loaded = loadEnergyStack(req, s, error, notices);
    // Put back before the checks, because a failed check returns from the test and the tests after
    // this one would run with plugins switched off.
    H5PLset_loading_state(state);
    QVERIFY(!loaded);
    QVERIFY2(error.contains("LZF (number 32000)") && error.contains("hdf5-plugin-lzf") &&
                 error.contains("/exchange/data"),
             qPrintable(error));
}

// Flat images compress far beyond 4096:1 (zstd and LZMA pages, BZip2 chunks): they read whole,
// and what bounds them is the memory their values take, never a ratio.
void TstStackLoad::highRatioCompression_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("zstd TIFF") << "zstd";
    QTest::newRow("LZMA TIFF") << "lzma";
    QTest::newRow("BZip2 HDF5") << "bzip2";
}

void TstStackLoad::highRatioCompression() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    constexpr int w = 1024, h = 1024;
    // 0.25, 0.75 and 1.5 are exact in binary, so they survive the change to float unaltered. Pages
    // of a single value are what lets the codecs reach such ratios.
    std::vector<std::vector<double>> pages(2, std::vector<double>(size_t(w) * h, 0.25));
    pages[1].assign(pages[1].size(), 0.75);
    // A reader that stopped early and filled up the rest would still look right in a page of equal
    // values. The odd last pixel makes that visible.
    pages[1].back() = 1.5; // one pixel of its own at the very end
    QString path;
    if (kind == "bzip2") {
        path = dir.filePath("flat.h5");
        std::vector<double> all = pages[0];
        all.insert(all.end(), pages[1].begin(), pages[1].end());
        QVERIFY(writeH5(path,
                        {{"/exchange/data", {2, h, w}, all, H5T_NATIVE_FLOAT, {1, h, w}, 307, {9}},
                         {"/exchange/energy", {2}, {8990, 9000}, H5T_NATIVE_DOUBLE, {}}}));
    } else {
        const int codec = kind == "zstd" ? COMPRESSION_ZSTD : COMPRESSION_LZMA;
        // Support for these codecs is optional when libtiff is built, so a row whose codec is
        // absent is skipped and not counted as a failure.
        if (!TIFFIsCODECConfigured(uint16_t(codec))) QSKIP("libtiff is built without it");
        path = dir.filePath("flat.tif");
        std::vector<TiffPage> tiff;
        for (const auto& v : pages) {
            TiffPage p = u16Page(w, h, v);
            // One strip holds the whole page, 4 MiB of floats. Split into many strips, the fixed
            // cost of each would keep the ratio down.
            p.bits = 32, p.format = SAMPLEFORMAT_IEEEFP, p.rowsPerStrip = h, p.compression = codec;
            tiff.push_back(p);
        }
        QVERIFY(writeTiffPages(path, tiff));
        writeText(dir.filePath("flat.txt"), "8990\n9000\n");
    }
    const qint64 values = 2 * qint64(w) * h * qint64(sizeof(float));
    qint64 stored = QFileInfo(path).size(); // the chunks alone for HDF5
    // An HDF5 file also holds headers and indexes, which would hide how small the chunks are, so
    // the size is asked of the dataset itself.
    if (kind == "bzip2") {
        const hid_t f = H5Fopen(QFile::encodeName(path).constData(), H5F_ACC_RDONLY, H5P_DEFAULT);
        const hid_t d = H5Dopen2(f, "/exchange/data", H5P_DEFAULT);
        stored = qint64(H5Dget_storage_size(d));
        H5Dclose(d);
        H5Fclose(f);
    }
    // Guards the premise of the test. The values take 2 * 1024 * 1024 * 4 = 8388608 bytes, so the
    // stored data must be under 2048 bytes; otherwise the load below would say nothing about
    // ratios above 4096.
    QVERIFY2(stored * 4096 < values, qPrintable(QStringLiteral("%1 bytes").arg(stored)));
    StackRequest req;
    req.files = {path};
    EnergyStack s;
    QString error;
    QStringList notices;
    QVERIFY2(loadEnergyStack(req, s, error, notices), qPrintable(error));
    QCOMPARE(s.image(0)[0], 0.25f);
    QCOMPARE(s.image(1)[w * h - 2], 0.75f);
    QCOMPARE(s.image(1)[w * h - 1], 1.5f);
    // the same file where its values do not fit: refused for the memory, not as truncated
    qputenv("TAVRIX_AVAILABLE_MEMORY", QByteArray::number(values / 4));
    // The variable now claims a quarter of what the values need, 2097152 bytes. The message has to
    // speak of megabytes, since a user told of a truncated file would look for damage that is not
    // there.
    const bool loaded = loadEnergyStack(req, s, error, notices);
    // Removed before the checks, as a failed one returns and would leave the small limit in place
    // for later tests.
    qunsetenv("TAVRIX_AVAILABLE_MEMORY");
    QVERIFY(!loaded);
    QVERIFY2(!error.contains("truncated") && error.contains("MB"), qPrintable(error));
}

// As with the TIFF refusals, the kind selects what is spoiled. The messages are expected to name
// the dataset path, and images are counted from 1.
void TstStackLoad::hdf5Refusals_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("named");
    QTest::newRow("no known layout") << "none" << QStringList{"/exchange/data", "/img_xanes"};
    QTest::newRow("data of rank 2") << "rank" << QStringList{"/exchange/data", "2 dimensions"};
    QTest::newRow("strings") << "type" << QStringList{"/exchange/data", "integers"};
    QTest::newRow("no energies") << "noenergy" << QStringList{"/exchange/energy", "not found"};
    QTest::newRow("energy count") << "count"
                                  << QStringList{"/exchange/energy", "3 energies", "4 images"};
    QTest::newRow("absurd dimensions") << "absurd" << QStringList{"/exchange/data", "claims"};
    QTest::newRow("dimensions whose product overflows")
        << "overflow" << QStringList{"/exchange/data", "far too many"};
    QTest::newRow("missing flat chosen") << "flatpath" << QStringList{"/nope"};
    QTest::newRow("not HDF5 inside") << "broken" << QStringList{"ex.h5"};
    QTest::newRow("data of rank 5") << "rank5" << QStringList{"/exchange/data", "5 dimensions"};
    QTest::newRow("data in another file")
        << "external" << QStringList{"/exchange/data", "other files"};
    QTest::newRow("an aborted acquisition")
        << "unwritten" << QStringList{"/exchange/data", "images 3 … 4 were never written"};
    QTest::newRow("a compressed chunk garbled")
        << "garbled" << QStringList{"/exchange/data", "image 3", "unpacked"};
    QTest::newRow("an external link at the data path")
        << "link" << QStringList{"/exchange/data", "external link", "other.h5:/frames"};
}

void TstStackLoad::hdf5Refusals() {
    QFETCH(QString, kind);
    QFETCH(QStringList, named);
    QTemporaryDir dir;
    const QString ex = dir.filePath("ex.h5");
    // The sound file that the kinds alter: four images of 2 x 3 with energies 1 to 4. Images come
    // first and energies second, and the lines below rely on those positions.
    std::vector<H5Set> sets{
        {"/exchange/data", {4, 2, 3}, std::vector<double>(24, 5), H5T_NATIVE_UINT16, {}},
        {"/exchange/energy", {4}, {1, 2, 3, 4}, H5T_NATIVE_DOUBLE, {}}};
    if (kind == "none") sets[0].name = "/entry/data";
    // 8 x 3 still makes 24 values, so the file is written without trouble and the number of
    // dimensions is the one thing that changed.
    if (kind == "rank") sets[0].dims = {8, 3};
    if (kind == "type") sets[0].type = H5T_C_S1, sets[0].values.clear();
    if (kind == "noenergy") sets.pop_back();
    if (kind == "count") sets[1].dims = {3}, sets[1].values = {1, 2, 3};
    // chunked and never written: a file of a few kB that claims 2 GB
    if (kind == "absurd")
        sets[0].dims = {1000, 1000, 1000}, sets[0].chunk = {1, 100, 100}, sets[0].values.clear();
    // 2 * 1 * 2 * 2 * 3 is again 24, which keeps the values and the dimensions in agreement.
    if (kind == "rank5") sets[0].dims = {2, 1, 2, 2, 3};
    // Three sides of 2^27 multiply to 2^81, beyond 64 bits. Computed carelessly the product wraps
    // round to 0 and would pass a memory check, so the loader has to notice the overflow itself.
    // No chunk is written, so the file stays small.
    if (kind == "overflow")
        sets[0].dims = {1u << 27, 1u << 27, 1u << 27}, sets[0].chunk = {1, 64, 64},
        sets[0].values.clear();
    // These kinds create /exchange/data themselves further down, with features the fixture is not
    // asked for, so the path must still be free. The energies stay and bring the group /exchange
    // into being.
    if (kind == "external" || kind == "unwritten" || kind == "link") sets.erase(sets.begin());
    QVERIFY(writeH5(ex, sets));
    if (kind == "unwritten") {
        // compressed, a chunk an image, and only the first two images written
        const hid_t f = H5Fopen(QFile::encodeName(ex).constData(), H5F_ACC_RDWR, H5P_DEFAULT);
        const hsize_t dims[3] = {4, 2, 3}, chunk[3] = {1, 2, 3}, start[3] = {0, 0, 0},
                      part[3] = {2, 2, 3};
        const hid_t space = H5Screate_simple(3, dims, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, 3, chunk);
        H5Pset_deflate(dcpl, 4);
        const hid_t set = H5Dcreate2(f, "/exchange/data", H5T_NATIVE_UINT16, space, H5P_DEFAULT,
                                     dcpl, H5P_DEFAULT);
        QVERIFY(set >= 0);
        // Selects images 0 and 1 in the file. The memory space below has the same 2 x 2 x 3 shape,
        // as HDF5 requires the two selections to hold equally many values, here the 12 in v.
        H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, part, nullptr);
        const hid_t mem = H5Screate_simple(3, part, nullptr);
        const std::vector<unsigned short> v(12, 7);
        // Chunks 2 and 3 get no storage at all. HDF5 reports no error when such a chunk is read
        // and returns the fill value, so the loader has to ask what was stored or it would show
        // empty images as data.
        QVERIFY(H5Dwrite(set, H5T_NATIVE_USHORT, mem, space, H5P_DEFAULT, v.data()) >= 0);
        H5Sclose(mem);
        H5Dclose(set);
        H5Pclose(dcpl);
        H5Sclose(space);
        // HDF5 keeps a file open while objects in it are open, so the handles are closed first.
        // The file must be complete on disk before the loader opens it.
        H5Fclose(f);
    }
    if (kind == "garbled") {
        // deflated, a chunk an image; the third image's stored bytes overwritten
        sets = {{"/exchange/data",
                 {4, 16, 16},
                 ramp(4 * 256, 100, 1),
                 H5T_NATIVE_UINT16,
                 {1, 16, 16},
                 H5Z_FILTER_DEFLATE,
                 {4}},
                sets[1]};
        QVERIFY(writeH5(ex, sets));
        const hid_t f = H5Fopen(QFile::encodeName(ex).constData(), H5F_ACC_RDONLY, H5P_DEFAULT);
        const hid_t set = H5Dopen2(f, "/exchange/data", H5P_DEFAULT);
        // The coordinates of the first value in the third chunk. With one chunk per image this is
        // image 2 counted from 0, which the message calls image 3.
        const hsize_t at[3] = {2, 0, 0};
        unsigned mask = 0;
        haddr_t addr = 0;
        hsize_t size = 0;
        // Returns where the chunk's stored, compressed bytes begin in the file and how many there
        // are. With these the damage can be done by plain file writing.
        QVERIFY(H5Dget_chunk_info_by_coord(set, at, &mask, &addr, &size) >= 0);
        H5Dclose(set);
        H5Fclose(f);
        QFile file(ex);
        QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(qint64(addr)));
        // Exactly as many bytes are written as were stored, so the chunk index and everything
        // around it stay valid. The file opens as usual and the failure appears only when image 3
        // is unpacked.
        file.write(QByteArray(int(size), '\x5a'));
    }
    if (kind == "link") {
        // the images lie in another file, of any size, which the checks never saw
        QVERIFY(
            writeH5(dir.filePath("other.h5"),
                    {{"/frames", {4, 2, 3}, std::vector<double>(24, 5), H5T_NATIVE_UINT16, {}}}));
        // The link target exists and has the right shape and type, so the images could be read if
        // the link were followed. The refusal must therefore come from the link itself. HDF5
        // stores just the two names in it.
        const hid_t f = H5Fopen(QFile::encodeName(ex).constData(), H5F_ACC_RDWR, H5P_DEFAULT);
        QVERIFY(H5Lcreate_external("other.h5", "/frames", f, "/exchange/data", H5P_DEFAULT,
                                   H5P_DEFAULT) >= 0);
        H5Fclose(f);
    }
    if (kind == "external") {
        // the images claimed to lie in a raw file beside it
        writeText(dir.filePath("raw.bin"), QByteArray(48, '\1'));
        const hid_t f = H5Fopen(QFile::encodeName(ex).constData(), H5F_ACC_RDWR, H5P_DEFAULT);
        const hid_t g = H5Gopen2(f, "/exchange", H5P_DEFAULT);
        const hsize_t dims[3] = {4, 2, 3};
        const hid_t space = H5Screate_simple(3, dims, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        // The dataset's storage is declared to be 48 bytes of raw.bin, that is 24 values of 2
        // bytes. The raw file is there in full, so it is the storage outside the HDF5 file that is
        // refused and not a lack of data.
        H5Pset_external(dcpl, QFile::encodeName(dir.filePath("raw.bin")).constData(), 0, 48);
        const hid_t set =
            H5Dcreate2(g, "data", H5T_NATIVE_UINT16, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        QVERIFY(set >= 0);
        H5Dclose(set);
        H5Pclose(dcpl);
        H5Sclose(space);
        H5Gclose(g);
        H5Fclose(f);
    }
    // Half the file is cut off, so HDF5 itself cannot open it; the message still has to name the
    // file.
    if (kind == "broken") {
        QFile f(ex);
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.resize(f.size() / 2);
    }
    StackRequest req;
    req.files = {ex};
    // The images are fine and no flat would be searched for in vain here. A path the user chose
    // must lead to an error when it is absent, not to a load without the flat.
    if (kind == "flatpath") req.h5Flat = "/nope";
    expectRefused(req, named);
}

void TstStackLoad::memoryRefusedWithBinningHint() {
    QTemporaryDir dir;
    QVERIFY(writeTiffPages(dir.filePath("s.tif"), countPages(3, 64, 64)));
    writeText(dir.filePath("s.txt"), "1\n2\n3\n");
    // Three images of 64 x 64 floats take 49152 bytes, more than the 20000 allowed. Binned by 2
    // they would take 12288 and fit, so the advice in the message is of real use.
    qputenv("TAVRIX_AVAILABLE_MEMORY", "20000");
    StackRequest req;
    req.files = {dir.filePath("s.tif")};
    EnergyStack s;
    QString error;
    QStringList notices;
    const bool ok = loadEnergyStack(req, s, error, notices);
    // Cleared before the checks, so a failure cannot leave later tests short of memory.
    qunsetenv("TAVRIX_AVAILABLE_MEMORY");
    QVERIFY(!ok);
    QVERIFY2(error.contains("binning") && error.contains("needs"), qPrintable(error));
}

void TstStackLoad::progressAndCancel() {
    QTemporaryDir dir;
    QVERIFY(writeTiffPages(dir.filePath("s.tif"), countPages(6)));
    writeText(dir.filePath("s.txt"), "1\n2\n3\n4\n5\n6\n");
    StackRequest req;
    req.files = {dir.filePath("s.tif")};
    par::Control ctl;
    int calls = 0;
    // Progress counts whole images, rises by one per call and states the same total throughout.
    // The checks return from this lambda and not from the test, so the number of calls is compared
    // again after the load.
    ctl.progress = [&](int64_t done, int64_t total) {
        QCOMPARE(total, int64_t(6));
        QCOMPARE(done, int64_t(++calls));
        // Cancelling from within the callback must stop the load before another image is reported:
        // exactly three calls are expected below, though six images are there.
        if (done == 3) ctl.cancel();
    };
    EnergyStack s;
    QString error;
    QStringList notices;
    QVERIFY(!loadEnergyStack(req, s, error, notices, &ctl));
    QCOMPARE(calls, 3);
    QVERIFY(error.contains("cancelled"));
    QVERIFY(s.values.empty());
    // A new control is used because the first has been cancelled. The same stack object is filled
    // after the cancelled load, which shows that nothing from it gets in the way.
    par::Control fresh;
    QVERIFY(loadEnergyStack(req, s, error, notices, &fresh));
    QCOMPARE(fresh.done(), int64_t(6));
}

namespace {

// Counts that differ in every pixel, page and file, so a row read from the wrong place shows.
std::vector<double> counts(int w, int h, int k, int seed) {
    // The remainder keeps the counts between 900 and 1499, so they fit 16 bits even with the 2000
    // added for flats. Neighbouring pixels differ by 7, pages by 131 and seeds by 17 before the
    // remainder: pixel 1 of page 1 with seed 1 is 900 + 155 = 1055.
    std::vector<double> v(size_t(w) * size_t(h));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 900 + (int(i) * 7 + k * 131 + seed * 17) % 600;
    return v;
}

// Pages of counts(w, h, k, seed) + add in the layout a test row names: "tiles", "deflate",
// "strips of N" (else one row per strip), "one strip", "big-endian", "float32", "float64".
std::vector<TiffPage> layoutPages(const QString& layout, int w, int h, int count, int seed,
                                  double add) {
    std::vector<TiffPage> out;
    for (int k = 0; k < count; ++k) {
        // The offset is added after the remainder, so flats with +2000 lie between 2900 and 3499,
        // above all counts, and darks with -800 between 100 and 699, below them. Every ratio
        // therefore stays positive.
        std::vector<double> c = counts(w, h, k, seed);
        for (double& v : c)
            v += add;
        TiffPage p = u16Page(w, h, c);
        p.bigEndian = layout.contains("big-endian");
        // The number type is taken from the start of the name, so a layout that does not begin
        // with "float" keeps the 16-bit unsigned samples of the page helper. The other features
        // are looked for anywhere in the name and can be combined.
        if (layout.startsWith("float")) {
            p.bits = layout.startsWith("float32") ? 32 : 64;
            p.format = SAMPLEFORMAT_IEEEFP;
        }
        p.tiled = layout.contains("tiles");
        p.deflate = layout.contains("deflate");
        // "strips of " is ten characters long, so the text after it starts with the number, and
        // the part before the first comma is kept. "strips of 7, big-endian" gives 7. Names
        // without strips end up with one row per strip.
        const qsizetype of = layout.indexOf("strips of ");
        p.rowsPerStrip = of >= 0 ? layout.mid(of + 10).section(',', 0, 0).toInt()
                         : layout.contains("one strip") ? h
                                                        : 1;
        out.push_back(p);
    }
    return out;
}

// Row 0 of the band is row r0 of the whole stack, r0 * width values into each image. Both must
// have the same width and the same images. The bytes are compared, so there is no tolerance, and
// NaN pixels match when their bits do.
bool sameRows(const EnergyStack& band, const EnergyStack& whole, int r0) {
    for (int k = 0; k < whole.count(); ++k)
        if (std::memcmp(band.image(k), whole.image(k) + size_t(r0) * whole.width,
                        band.pixels() * sizeof(float)) != 0)
            return false;
    return true;
}

} // namespace

void TstStackLoad::bandsReadAsTheirRows_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("bin");
    // Nine layouts with two binnings make 18 rows. The names are read as instructions: those
    // starting with h5 write an HDF5 file, the others a set of TIFF files.
    for (const char* l :
         {"strips", "strips of 5", "deflate strips of 3", "tiles", "deflate tiles", "h5 contiguous",
          "h5 chunks within images", "h5 chunks across images", "h5 gzip chunks"})
        for (int bin : {1, 2})
            QTest::addRow("%s, bin %d", l, bin) << QString(l) << bin;
}

// A band reads only its rows, of the images and of the flats and darks, and gives those rows
// of a whole load, value for value.
void TstStackLoad::bandsReadAsTheirRows() {
    QFETCH(QString, layout);
    QFETCH(int, bin);
    QTemporaryDir dir;
    // 37 and 41 are primes, so strips, tiles, chunks and bins do not divide the image, and bands
    // run into partly filled blocks at its edges. With binning by 2 the last row and column are
    // left out.
    const int n = 3, w = 37, h = 41;
    StackRequest req;
    if (layout.startsWith("h5")) {
        std::vector<double> data, white, dark;
        for (int k = 0; k < n; ++k) {
            const std::vector<double> c = counts(w, h, k, 1);
            data.insert(data.end(), c.begin(), c.end());
        }
        for (int k = 0; k < 2; ++k) {
            const std::vector<double> c = counts(w, h, k, 2);
            for (double v : c)
                white.push_back(v + 2000);
        }
        for (double v : counts(w, h, 0, 3))
            dark.push_back(v / 20);
        // An empty chunk means contiguous storage, which is what "h5 contiguous" keeps. The other
        // shapes decide whether a band touches part of an image's chunks or shares a chunk with
        // the next image.
        std::vector<unsigned long long> chunk;
        int filter = 0;
        if (layout.contains("within")) chunk = {1, 8, 16};
        if (layout.contains("across")) chunk = {2, 7, 37};
        if (layout.contains("gzip")) chunk = {1, 5, 11}, filter = H5Z_FILTER_DEFLATE;
        H5Set set{"/exchange/data",
                  {n, h, w},
                  data,
                  H5T_NATIVE_UINT16,
                  chunk,
                  filter,
                  filter ? std::vector<unsigned>{4} : std::vector<unsigned>{}};
        // The flats use the same chunk shape as the images, so both flats lie in one chunk when it
        // spans two images. The energies are out of order, so a band has to sort its images just
        // as the whole load does.
        QVERIFY(writeH5(dir.filePath("s.h5"),
                        {set,
                         {"/exchange/data_white", {2, h, w}, white, H5T_NATIVE_UINT16, chunk},
                         {"/exchange/data_dark", {1, h, w}, dark, H5T_NATIVE_FLOAT, {}},
                         {"/exchange/flat_index", {2}, {0, 2}, H5T_NATIVE_INT32, {}},
                         {"/exchange/energy", {n}, {8980, 8990, 8985}, H5T_NATIVE_DOUBLE, {}}}));
        req.files = {dir.filePath("s.h5")};
    } else {
        // Images, flats and darks all get the layout of the row, because a band has to pick its
        // rows out of each of them. There is a flat for each image and a single dark.
        const auto pages = [&](int count, int seed, double add) {
            return layoutPages(layout, w, h, count, seed, add);
        };
        QVERIFY(writeTiffPages(dir.filePath("s.tif"), pages(n, 1, 0)));
        QVERIFY(writeTiffPages(dir.filePath("flat.tif"), pages(n, 2, 2000)));
        QVERIFY(writeTiffPages(dir.filePath("dark.tif"), pages(1, 3, -800)));
        writeText(dir.filePath("s.txt"), "8980\n8990\n8985\n");
        req.files = {dir.filePath("s.tif")};
        req.flatFile = dir.filePath("flat.tif");
        req.darkFile = dir.filePath("dark.tif");
    }
    req.bin = bin;
    EnergyStack whole, band;
    QString error;
    QStringList notices;
    QVERIFY2(loadEnergyStack(req, whole, error, notices), qPrintable(error));
    // The probe reports the shape a load would give, after binning. With bin 2 that is 18 x 20 for
    // these images. A count of 0 slices says that the images are not volumes.
    StackShape shape;
    QVERIFY2(probeEnergyStack(req, shape, error, notices), qPrintable(error));
    QCOMPARE(shape.height, h / bin);
    QCOMPARE(shape.width, w / bin);
    QCOMPARE(shape.slices, 0);
    const int oh = h / bin;
    // one row, rows that start and end inside strips and tiles, the first and the last rows
    for (auto [r0, r1] : {std::pair{0, 1}, {3, 9}, {7, 23}, {oh - 4, oh}, {oh - 1, oh + 50}}) {
        // Rows are counted after binning, and rowTo is the first row no longer included.
        req.rowFrom = r0;
        req.rowTo = r1;
        QVERIFY2(loadEnergyStack(req, band, error, notices), qPrintable(error));
        // An end past the last row is cut back. With bin 2 there are 20 rows, so the range 7 to 23
        // gives 13 of them, and the last range gives just one.
        QCOMPARE(band.height, std::min(r1, oh) - r0);
        QCOMPARE(band.firstRow, r0);
        QCOMPARE(band.totalHeight(), oh);
        QVERIFY2(sameRows(band, whole, r0),
                 qPrintable(QStringLiteral("rows %1:%2").arg(r0).arg(r1)));
    }
    // The start is the first row that does not exist. A range that begins outside the image has
    // nothing to cut back to, so it is refused and does not yield an empty band.
    req.rowFrom = oh;
    req.rowTo = oh + 3;
    QVERIFY(!loadEnergyStack(req, band, error, notices));
    QVERIFY2(error.contains("not in its"), qPrintable(error));
}

// A 4-D HDF5 dataset and a list of multi-page TIFF volumes: each z slice loads as the 2-D stack
// of that slice's images, also as a band; flats and a missing slice are refused.
void TstStackLoad::concurrentLoadEqualsSerial_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("bin");
    // The range 0 to -1 stands for all rows. The rows after the loop combine binning with a real
    // band, where the pieces read by the pool start in the middle of the image.
    QTest::addColumn<int>("rowFrom");
    QTest::addColumn<int>("rowTo");
    // images of two or more bands each, so that bands of one image meet
    for (const char* l : {"strips of 1",
                          "one strip",
                          "strips of 7, big-endian",
                          "float32",
                          "float32 big-endian",
                          "float64 big-endian, strips of 3",
                          "tiles",
                          "deflate strips of 9",
                          "deflate one strip",
                          "deflate tiles",
                          "flat per energy",
                          "series",
                          "h5 chunks across images",
                          "h5 contiguous",
                          "h5 contiguous big-endian float32",
                          "h5 gzip chunks across images, ragged",
                          "h5 gzip shuffled chunks of whole rows, big-endian float32",
                          "h5 shuffled chunks across images, int32",
                          "h5 gzip chunks of whole images",
                          "h5 gzip one chunk of every image"})
        QTest::newRow(l) << QString(l) << 1 << 0 << -1;
    QTest::newRow("h5 gzip chunks across images, ragged, binned, band")
        << QString("h5 gzip chunks across images, ragged") << 2 << 37 << 300;
    QTest::newRow("strips of 7, binned") << QString("strips of 7") << 2 << 0 << -1;
    QTest::newRow("deflate tiles, binned, band") << QString("deflate tiles") << 4 << 5 << 200;
    QTest::newRow("flat per energy, band") << QString("flat per energy") << 1 << 123 << 517;
}

// The bands of every image read on the pool give the stack that reading one image after another
// gives, bit for bit, with the same notes.
void TstStackLoad::concurrentLoadEqualsSerial() {
    QFETCH(QString, layout);
    QFETCH(int, bin);
    QFETCH(int, rowFrom);
    QFETCH(int, rowTo);
    QTemporaryDir dir;
    // With 1100 rows an image is high enough to be split between threads, unlike the small pages
    // of the other tests.
    const int n = 4, w = 300, h = 1100;
    StackRequest req;
    writeText(dir.filePath("s.txt"), "8980\n8990\n8985\n8995\n");
    const auto pages = [&](int count, int seed, double add) {
        return layoutPages(layout, w, h, count, seed, add);
    };
    if (layout.startsWith("h5")) {
        std::vector<double> data;
        for (int k = 0; k < n; ++k) {
            const std::vector<double> c = counts(w, h, k, 1);
            data.insert(data.end(), c.begin(), c.end());
        }
        // serially the library reads the chunks; on the pool the loader unpacks them itself
        std::vector<unsigned long long> chunk;
        // The order of these lines counts: a ragged layout also has "chunks across" in its name,
        // gets {2, 64, 64} first and is then given its own shape by the next line.
        if (layout.contains("chunks across")) chunk = {2, 64, 64};
        if (layout.contains("ragged")) chunk = {3, 100, 128}; // none divides its dimension
        if (layout.contains("whole rows")) chunk = {1, 64, w};
        if (layout.contains("whole images")) chunk = {1, h, w};
        // more than a megabyte: unpacked as a stream instead of at once
        if (layout.contains("one chunk")) chunk = {n, h, w};
        // The type is chosen by name as well. Big-endian floats and 32-bit integers make the
        // loader convert bytes itself where it unpacks the chunks, so they check that path against
        // the library's own conversion.
        const long long type = layout.contains("big-endian") ? H5T_IEEE_F32BE
                               : layout.contains("int32")    ? H5T_STD_I32LE
                                                             : H5T_NATIVE_UINT16;
        H5Set set{"/exchange/data", {n, h, w}, data, type, chunk};
        // Shuffling regroups the bytes of a chunk before they are deflated, so it has to be undone
        // after inflating. Some layouts use one of the two steps and one uses both.
        if (layout.contains("gzip")) set.filter = H5Z_FILTER_DEFLATE, set.filterValues = {3};
        set.shuffle = layout.contains("shuffled");
        QVERIFY(writeH5(
            dir.filePath("s.h5"),
            {set, {"/exchange/energy", {n}, {8980, 8990, 8985, 8995}, H5T_NATIVE_DOUBLE, {}}}));
        req.files = {dir.filePath("s.h5")};
        req.i0 = 3000;
    } else if (layout == "series") {
        // One file per image, so the pool has to work on several open files and still put each
        // image in its place.
        const std::vector<TiffPage> all = pages(n, 1, 0);
        for (int k = 0; k < n; ++k) {
            const QString f = dir.filePath(QString("img_%1.tif").arg(k + 1));
            QVERIFY(writeTiffPages(f, {all[size_t(k)]}));
            req.files << f;
        }
        writeText(dir.filePath("energies.txt"), "8980\n8990\n8985\n8995\n");
        req.energyFile = dir.filePath("energies.txt");
        req.i0 = 3000;
    } else {
        QVERIFY(writeTiffPages(dir.filePath("s.tif"), pages(n, 1, 0)));
        req.files = {dir.filePath("s.tif")};
        // one flat and one dark for all images, or a flat per energy through its own bands
        QVERIFY(writeTiffPages(dir.filePath("flat.tif"),
                               pages(layout.contains("per energy") ? n : 1, 2, 2000)));
        // The dark is the same for all images, whereas the number of flats depends on the layout,
        // so shared and per-image corrections are both read.
        QVERIFY(writeTiffPages(dir.filePath("dark.tif"), pages(1, 3, -800)));
        req.flatFile = dir.filePath("flat.tif");
        req.darkFile = dir.filePath("dark.tif");
    }
    req.bin = bin;
    req.rowFrom = rowFrom;
    req.rowTo = rowTo;
    EnergyStack serial, concurrent;
    QString error;
    QStringList serialNotes, notes;
    // A switch for the whole process, turned back on right after the serial load and before the
    // result is checked, so a failure here does not make the remaining tests serial.
    setConcurrentLoading(false);
    const bool read = loadEnergyStack(req, serial, error, serialNotes);
    setConcurrentLoading(true);
    QVERIFY2(read, qPrintable(error));
    // A fixed number of threads makes the test divide the work whatever machine it runs on. It is
    // set back to 0 straight after the load, again ahead of the checks.
    par::setThreadCount(5);
    par::Control ctl;
    const bool again = loadEnergyStack(req, concurrent, error, notes, &ctl);
    par::setThreadCount(0);
    QVERIFY2(again, qPrintable(error));
    QCOMPARE(concurrent.height, serial.height);
    QCOMPARE(concurrent.width, serial.width);
    // Compared without tolerance. The pool may finish the bands in any order, but the arithmetic
    // in each pixel has to be the same, so even a difference in the last bit is an error.
    QVERIFY(concurrent.values == serial.values);
    QCOMPARE(notes, serialNotes);
    // Although images are read in bands, progress must still end at the number of images, not at
    // the number of bands.
    QCOMPARE(ctl.done(), int64_t(n));
    // the values are the counts' mu t, not only the same in both
    const int x = 17, y = 5;
    const std::vector<double> c = counts(w, h, 0, 1);
    // Limited to rows without binning that start at row 0, since only there is a pixel of the
    // stack a pixel of the file at the same index. The lowest energy, 8980, comes first in the
    // list, so image 0 is page 0.
    if (bin == 1 && rowFrom == 0) {
        const std::vector<double> f = counts(w, h, 0, 2), d = counts(w, h, 0, 3);
        // Row 5 and column 17 give index 1517. There the count is 1336, the flat 3353 and the dark
        // 570, so the ratio is 766 / 2783 and the result about 1.29. Without a flat file it is
        // 1336 / 3000.
        const size_t i = size_t(y) * w + x;
        const bool withFlat = !req.flatFile.isEmpty();
        const float flat = withFlat ? float(f[i] + 2000) : 3000.0f;
        const float dark = withFlat ? float(d[i] - 800) : 0.0f;
        QCOMPARE(serial.image(0)[i], -std::log((float(c[i]) - dark) / (flat - dark)));
    }
}

void TstStackLoad::volumeSlices() {
    QTemporaryDir dir;
    const int n = 3, d = 4, w = 9, h = 7;
    std::vector<double> all;
    std::vector<std::vector<TiffPage>> volumes(n);
    for (int k = 0; k < n; ++k)
        for (int z = 0; z < d; ++z) {
            // The slice number serves as the seed, so slices of one volume differ, and the same
            // slice differs between energies. Either index taken for the other would show.
            const std::vector<double> c = counts(w, h, k, z);
            all.insert(all.end(), c.begin(), c.end());
            volumes[size_t(k)].push_back(u16Page(w, h, c));
        }
    QVERIFY(writeH5(dir.filePath("v.h5"),
                    {{"/exchange/data", {n, d, h, w}, all, H5T_NATIVE_UINT16, {1, 2, 4, 9}},
                     {"/exchange/energy", {n}, {8990, 8980, 8985}, H5T_NATIVE_DOUBLE, {}}}));
    // The TIFF form is a text list of three files, one per energy, each with four pages that are
    // the z slices. The order of the dimensions is thus the same as in the HDF5 dataset: energy,
    // slice, row, column.
    QByteArray list;
    for (int k = 0; k < n; ++k) {
        QVERIFY(writeTiffPages(dir.filePath(QStringLiteral("e%1.tif").arg(k)), volumes[size_t(k)]));
        list += QStringLiteral("e%1.tif\n").arg(k).toUtf8();
    }
    writeText(dir.filePath("volumes.txt"), list);
    writeText(dir.filePath("energies.txt"), "8990\n8980\n8985\n");

    StackRequest h5;
    h5.files = {dir.filePath("v.h5")};
    StackRequest tif;
    tif.files = {dir.filePath("volumes.txt")};
    tif.energyFile = dir.filePath("energies.txt");
    QString error;
    QStringList notices;
    // The loop takes a copy of each request, so the slice, band and I0 set below for the HDF5 file
    // do not carry over to the TIFF volumes.
    for (StackRequest req : {h5, tif}) {
        StackShape shape;
        QVERIFY2(probeEnergyStack(req, shape, error, notices), qPrintable(error));
        QCOMPARE(shape.slices, d);
        QCOMPARE(shape.count, n);
        EnergyStack s;
        // No slice has been chosen yet. Loading slice 0 by default would hide from the user that
        // there are others, so the loader asks for a choice.
        QVERIFY(!loadEnergyStack(req, s, error, notices));
        QVERIFY2(error.contains("choose the slice"), qPrintable(error));
        for (int z = 0; z < d; ++z) {
            req.slice = z;
            // The band at the end of the previous turn left rows 2 to 5 in the request, and the
            // whole slice is wanted again.
            req.rowFrom = 0;
            req.rowTo = -1;
            QVERIFY2(loadEnergyStack(req, s, error, notices), qPrintable(error));
            QCOMPARE(s.width, w);
            QCOMPARE(s.height, h);
            // image 0 in energy order is file image 1 (8980 eV)
            for (int k = 0; k < n; ++k) {
                // The list holds 8990, 8980 and 8985, so the order by energy is file 1, file 2,
                // file 0.
                const int file = k == 0 ? 1 : k == 1 ? 2 : 0;
                const std::vector<double> c = counts(w, h, file, z);
                for (int i = 0; i < w * h; ++i)
                    QCOMPARE(s.image(k)[i], float(c[size_t(i)]));
            }
            EnergyStack band;
            req.rowFrom = 2;
            req.rowTo = 5;
            QVERIFY2(loadEnergyStack(req, band, error, notices), qPrintable(error));
            QVERIFY(sameRows(band, s, 2));
        }
        // Slices run from 0 to 3, so 4 is the first that does not exist.
        req.slice = d;
        QVERIFY(!loadEnergyStack(req, s, error, notices));
        QVERIFY2(error.contains("not a slice"), qPrintable(error));
        // The slice is valid again, which leaves the I0 as the reason for the refusal: volumes are
        // taken as they are, without flat correction.
        req.slice = 0;
        req.i0 = 1000;
        QVERIFY(!loadEnergyStack(req, s, error, notices));
        QVERIFY2(error.contains("volume"), qPrintable(error));
    }
}

// The rows go down the order of preference: the stack's own name, energies.txt, energy.txt, and
// last a text file that is alone in the folder. An empty result means that the choice is left to
// the user.
void TstStackLoad::energyListFound_data() {
    QTest::addColumn<QStringList>("present"); // files in the folder ("d/..." in a subfolder)
    QTest::addColumn<QStringList>("stack");
    QTest::addColumn<QString>("found");
    QTest::newRow("own name first") << QStringList{"Cu stack.tif", "Cu stack.txt", "energies.txt"}
                                    << QStringList{"Cu stack.tif"} << "Cu stack.txt";
    QTest::newRow("energies.txt before energy.txt")
        << QStringList{"s.tif", "energy.txt", "energies.txt", "notes.txt"} << QStringList{"s.tif"}
        << "energies.txt";
    QTest::newRow("energy.txt before others")
        << QStringList{"s.tif", "energy.txt", "notes.txt"} << QStringList{"s.tif"} << "energy.txt";
    QTest::newRow("the only text file")
        << QStringList{"s.tif", "scan 12.txt"} << QStringList{"s.tif"} << "scan 12.txt";
    // With two unknown text files there is no ground for preferring one, and a wrong list would
    // give a spectrum with false energies.
    QTest::newRow("two text files: none")
        << QStringList{"s.tif", "a.txt", "b.txt"} << QStringList{"s.tif"} << "";
    QTest::newRow("in a folder stack")
        << QStringList{"d/img_1.tif", "d/e.txt", "x.txt"} << QStringList{"d"} << "d/e.txt";
    // The list file that forms the stack is a text file too. It has to be left out of the search,
    // after which e.txt is the only one remaining.
    QTest::newRow("a list is not its own energies")
        << QStringList{"img.tif", "list.txt", "e.txt"} << QStringList{"list.txt"} << "e.txt";
    QTest::newRow("series by its common name")
        << QStringList{"Cu_001.tif", "Cu_002.tif", "Cu.txt", "other.txt"}
        << QStringList{"Cu_002.tif", "Cu_001.tif"} << "Cu.txt";
}

void TstStackLoad::energyListFound() {
    QFETCH(QStringList, present);
    QFETCH(QStringList, stack);
    QFETCH(QString, found);
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("d");
    // The images are placeholders holding one line of text. That is enough, because the search for
    // the list goes without reading any image data.
    for (const QString& f : present)
        writeText(dir.filePath(f), "1\n");
    QStringList files;
    for (const QString& f : stack)
        files << dir.filePath(f);
    QCOMPARE(findEnergyList(files), found.isEmpty() ? QString() : dir.filePath(found));
}

// Two signs of counts are covered: values that are all whole and not negative, and more than half
// of the valid values above 20. NaN pixels are left aside, so {0, 3, 7, 12, NaN} still counts as
// whole numbers.
void TstStackLoad::countsRecognised_data() {
    QTest::addColumn<std::vector<float>>("values");
    QTest::addColumn<bool>("counts");
    const float nan = std::nanf("");
    QTest::newRow("mu t") << std::vector<float>{0.1f, 0.5f, 1.2f, 3.0f, nan} << false;
    QTest::newRow("small integers") << std::vector<float>{0, 3, 7, 12, nan} << true;
    QTest::newRow("most above 20") << std::vector<float>{25.5f, 30.1f, 0.5f} << true;
    // One of two values is above 20. The share has to exceed one half, and 25.5 is not whole, so
    // neither sign applies.
    QTest::newRow("half above 20 is not most") << std::vector<float>{25.5f, 0.5f} << false;
    QTest::newRow("a negative integer") << std::vector<float>{-1, 2, 3} << false;
    QTest::newRow("nothing valid") << std::vector<float>{nan, nan} << false;
}

void TstStackLoad::countsRecognised() {
    QFETCH(std::vector<float>, values);
    QFETCH(bool, counts);
    QCOMPARE(looksLikeCounts(values.data(), values.size()), counts);
}

void TstStackLoad::countsToldBeforeAndAfterLoading() {
    // 200 pixels of counts 1..200: I0 from the brightest 1 %, 199 and 200
    std::vector<float> v(200);
    // The values rise with the index, so the brightest come last. One per cent of 200 is two
    // pixels, and their mean is (199 + 200) / 2 = 199.5.
    for (int i = 0; i < 200; ++i)
        v[size_t(i)] = float(i + 1);
    QCOMPARE(i0FromBrightest(v.data(), v.size()), 199.5);

    QTemporaryDir dir;
    QVERIFY(writeTiffPages(dir.filePath("s.tif"), countPages()));
    writeText(dir.filePath("energies.txt"), "8970\n8980\n8990\n");
    StackRequest req;
    req.files = {dir.filePath("s.tif")};
    double i0 = 0;
    QString error;
    QVERIFY(countsWithoutFlat(req, i0, error)); // the energy list is not needed for the look
    // One per cent of 12 pixels is less than one, so the brightest pixel alone is used and I0 is
    // 211. The look stops at the first page; the brightest of all three pages would be 231.
    QCOMPARE(i0, 211.0);                        // the first page's brightest: 200 + 11
    EnergyStack s;
    QStringList notices;
    QVERIFY2(loadEnergyStack(req, s, error, notices), qPrintable(error));
    const QString told = notices.join(' ');
    // The list is found under energies.txt, not under the stack's own name, and the notice says
    // which file was used. The second part warns that the values look like counts although no flat
    // was given.
    QVERIFY2(told.contains("energies.txt") && told.contains("counts"), qPrintable(told));

    // With an I0 the counts can be turned into mu t, so neither the look before loading nor the
    // load itself has reason to warn.
    req.i0 = 300;
    QVERIFY(!countsWithoutFlat(req, i0, error));
    // The notices are emptied as they are passed in, so the warning of the first load cannot be
    // found again by the check below.
    QVERIFY2(loadEnergyStack(req, s, error, notices = {}), qPrintable(error));
    QVERIFY(!notices.join(' ').contains("counts"));
}

// The size stored in the file is 6.5 in the named units. Binning by 2 doubles the width of a
// pixel: 6.5 m is 6.5e6 micrometres and becomes 13e6, and a given 0.65 becomes 1.3. A result of 0
// means that the size is not known.
void TstStackLoad::pixelSizeFromTheFileOrGiven_data() {
    QTest::addColumn<QByteArray>("units"); // of the file's pixel size 6.5; empty: none kept
    QTest::addColumn<double>("given");
    QTest::addColumn<int>("bin");
    QTest::addColumn<double>("um");
    QTest::newRow("micrometres") << QByteArray("um") << 0.0 << 1 << 6.5;
    QTest::newRow("metres, binned") << QByteArray("m") << 0.0 << 2 << 13e6;
    QTest::newRow("unknown units: not used") << QByteArray("furlong") << 0.0 << 1 << 0.0;
    QTest::newRow("given wins, binned") << QByteArray("um") << 0.65 << 2 << 1.3;
    QTest::newRow("none") << QByteArray() << 0.0 << 1 << 0.0;
}

void TstStackLoad::pixelSizeFromTheFileOrGiven() {
    QFETCH(QByteArray, units);
    QFETCH(double, given);
    QFETCH(int, bin);
    QFETCH(double, um);
    QTemporaryDir dir;
    const QString f = dir.filePath("s.h5");
    QVERIFY(
        writeH5(f, {{"/exchange/data", {2, 2, 2}, std::vector<double>(8, 1), H5T_NATIVE_FLOAT, {}},
                    {"/exchange/energy", {2}, {8970, 8980}, H5T_NATIVE_DOUBLE, {}}}));
    if (!units.isEmpty()) { // the Data Exchange place, with its units as an attribute
        const hid_t file = H5Fopen(QFile::encodeName(f).constData(), H5F_ACC_RDWR, H5P_DEFAULT);
        const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
        // The groups above pixel_size do not exist in this file. Without this property HDF5 would
        // refuse to create a dataset below missing groups.
        H5Pset_create_intermediate_group(lcpl, 1);
        const hid_t scalar = H5Screate(H5S_SCALAR);
        const hid_t set = H5Dcreate2(file, "/measurement/instrument/detector/pixel_size",
                                     H5T_NATIVE_DOUBLE, scalar, lcpl, H5P_DEFAULT, H5P_DEFAULT);
        const double v = 6.5;
        H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &v);
        const hid_t text = H5Tcopy(H5T_C_S1);
        // The string type is exactly as long as the text, so no terminating NUL is stored. A
        // reader has to go by the stored length and must not expect a terminator.
        H5Tset_size(text, size_t(units.size()));
        const hid_t attr = H5Acreate2(set, "units", text, scalar, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(attr, text, units.constData());
        for (hid_t a : {attr})
            H5Aclose(a);
        // The remaining handles are closed before the file so that it is fully written when the
        // loader opens it.
        H5Tclose(text);
        H5Dclose(set);
        H5Sclose(scalar);
        H5Pclose(lcpl);
        H5Fclose(file);
    }
    StackRequest req;
    req.files = {f};
    req.pixelSizeUm = given;
    req.bin = bin;
    EnergyStack s;
    QString error;
    QStringList notices;
    QVERIFY2(loadEnergyStack(req, s, error, notices), qPrintable(error));
    // The tolerance is relative for large sizes and absolute for small ones: 1e-9 for an expected
    // 0, and 0.013 for 13e6, where the product cannot be held to 1e-9.
    QVERIFY2(std::abs(s.pixelSizeUm - um) <= 1e-9 * std::max(1.0, um),
             qPrintable(QString::number(s.pixelSizeUm)));
}

// Runs the tests on a core application without a window system, so they work where there is no
// display; QImage does not need one. The include after it brings in the moc code for the Q_OBJECT
// class, which must come after the class since it is defined in this source.
QTEST_GUILESS_MAIN(TstStackLoad)
#include "tst_stackload.moc"
