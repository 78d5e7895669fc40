// Colour tables, colour lookup, image buffers, colour bar handles and the display image.
#include <QImage>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <cstring>

#include "data/tddata.h"
#include "tests/widgets/sendevents.h"
#include "widgets/colorbar.h"
#include "widgets/colortables.h"
#include "widgets/viewmath.h"

using Bytes = QList<int>;
// Test rows keep their cells by meta type, so addColumn and QFETCH need Bytes declared to Qt.
Q_DECLARE_METATYPE(Bytes)

namespace {

// Returns the bytes between the start of the buffer and the end pointer that writePixel hands
// back. The length of the list therefore checks the pixel size as well as the colour.
Bytes lookup(const ColorBar0& cb, double t, bool valid) {
    uchar px[8] = {0};
    const uchar* end = cb.writePixel(t, px, valid);
    Bytes out;
    for (const uchar* p = px; p < end; ++p)
        out << *p;
    return out;
}

// A data set of the given values (NaN marks an invalid pixel).
TDData* grid(int w, int h, const QList<double>& v) {
    // The caller owns the data set and deletes it.
    auto* d = new TDData(w, h);
    // Values run row by row: with w = 5, v[5] is the first pixel of the second row. An invalid
    // pixel stores 0 so that its validity rests on the flag alone, not on a NaN left in the
    // values.
    for (int i = 0; i < w * h; ++i)
        d->setVal(i, std::isnan(v[i]) ? 0.0 : v[i], !std::isnan(v[i]));
    return d;
}

// Copies raw bytes of one scan line, padding included when bytes reaches past the last pixel. It
// must not exceed the image's bytesPerLine.
Bytes row(const QImage* img, int y, int bytes) {
    Bytes out;
    const uchar* p = img->constScanLine(y);
    for (int i = 0; i < bytes; ++i)
        out << p[i];
    return out;
}

} // namespace

// Each test slot runs on its own, and one with a _data twin runs once for each row of that twin.
// The colour tables and the invalid colour are shared by the whole process, so a test that changes
// the latter has to put it back.
class TstColorBar : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before the other slots, which read the tables it fills.
    void initTestCase() { initColorTables(); }
    void lookupAtTableEdges_data();
    void lookupAtTableEdges();
    void handlesNarrowAndInvertTheRamp();
    void imageBufferSizes();
    void styleSheetColours_data();
    void styleSheetColours();
    void markColours();
    void pressTakesNearerHandle_data();
    void pressTakesNearerHandle();
    void dragPastTheEndsAndAcross();
    void scaleShowsRampAndHandles();
    void limitsSetSpanTheBar();
    void invalidColourLiesOutsideEveryTable_data();
    void invalidColourLiesOutsideEveryTable();
    void makeImageMatchesLookup_data();
    void makeImageMatchesLookup();
    void makeImageAgreesWithPlainLookupOnRandomGrid_data();
    void makeImageAgreesWithPlainLookupOnRandomGrid();
    void makeImageZeroWidthRangeShowsMiddleColour();
    void makeImageEmptyGridAndRebuilds();
    void labelsShowInTheQualitativeColours();
};

// The format numbers are those of QImage::Format. The 32-bit pixels are listed as they lie in
// memory on a little-endian machine, blue, green, red, alpha, while the 24-bit ones are red,
// green, blue. The colour ramp has 766 entries: red rises up to entry 255, green up to 510 and
// blue up to 765.
void TstColorBar::lookupAtTableEdges_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<double>("t");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<Bytes>("bytes");
    const double nan = std::nan("");
    QTest::newRow("rgb32 0") << 4 << 0.0 << true << Bytes{0, 0, 0, 255};
    // 0.5 * 766 = 383, which is 128 steps into the rise of green: red 255, green 128, blue 0.
    QTest::newRow("rgb32 0.5 = entry 383") << 4 << 0.5 << true << Bytes{0, 128, 255, 255};
    QTest::newRow("rgb32 1") << 4 << 1.0 << true << Bytes{255, 255, 255, 255};
    QTest::newRow("rgb32 invalid") << 4 << 0.5 << false << Bytes{200, 90, 30, 255};
    QTest::newRow("argb32 first red step") << 5 << 1 / 766.0 << true << Bytes{0, 0, 1, 255};
    QTest::newRow("rgb888 0.5") << 13 << 0.5 << true << Bytes{255, 128, 0};
    // Values outside 0 … 1 take the nearest end of the table instead of reading beyond it.
    QTest::newRow("rgb888 below 0") << 13 << -3.0 << true << Bytes{0, 0, 0};
    QTest::newRow("rgb888 above 1") << 13 << 7.0 << true << Bytes{255, 255, 255};
    // Aiming at the middle of an entry, 765.5 and not 765, keeps rounding from tipping the result
    // into its neighbour.
    QTest::newRow("rgb888 entry 765") << 13 << 765.5 / 766 << true << Bytes{255, 255, 255};
    // 511 is one step past the full yellow of entry 510, hence blue 1.
    QTest::newRow("rgb888 entry 511") << 13 << 511.5 / 766 << true << Bytes{255, 255, 1};
    QTest::newRow("rgb888 invalid") << 13 << 1.0 << false << Bytes{30, 90, 200};
    QTest::newRow("rgb888 NaN is entry 0") << 13 << nan << true << Bytes{0, 0, 0};
    // grey bytes are indexes of greyColors(): values 0 … 254, invalid 255
    QTest::newRow("grey 0.5") << 24 << 0.5 << true << Bytes{127};
    QTest::newRow("grey 1") << 24 << 1.0 << true << Bytes{254};
    // 0.999 * 256 = 255.7 would give 255, the byte kept for invalid pixels, so the highest grey
    // has to end at 254.
    QTest::newRow("grey just below 1") << 24 << 0.999 << true << Bytes{254};
    QTest::newRow("grey invalid") << 24 << 0.0 << false << Bytes{255};
    QTest::newRow("grey NaN is entry 0") << 24 << nan << true << Bytes{0};
}

void TstColorBar::lookupAtTableEdges() {
    QFETCH(int, format);
    QFETCH(double, t);
    QFETCH(bool, valid);
    QFETCH(Bytes, bytes);
    // The handles keep their defaults at the two ends, so t picks the table entry directly.
    ColorBar0 cb;
    cb.format = format;
    QCOMPARE(lookup(cb, t, valid), bytes);
}

// The lookup rescales t to (t - lo) / (hi - lo) and then clamps it to the table. Narrowed, crossed
// and equal handles all follow from that one formula.
void TstColorBar::handlesNarrowAndInvertTheRamp() {
    ColorBar0 cb;
    cb.format = 13;
    cb.lo = 0.25;
    cb.hi = 0.75;
    // At or below lo the rescaled value is 0 or less: 0.1 gives (0.1 - 0.25) / 0.5 = -0.3, which
    // ends at entry 0.
    for (double v : {-1.0, 0.0, 0.1, 0.25})
        QCOMPARE(lookup(cb, v, true), Bytes({0, 0, 0}));
    for (double v : {0.75, 0.9, 1.0, 2.0})
        QCOMPARE(lookup(cb, v, true), Bytes({255, 255, 255}));
    // (0.5 - 0.25) / 0.5 = 0.5, so the middle between the handles keeps the middle colour.
    QCOMPARE(lookup(cb, 0.5, true), Bytes({255, 128, 0}));
    cb.lo = 0.8; // handles crossed: high values dark
    cb.hi = 0.2;
    // (1.0 - 0.8) / (0.2 - 0.8) is about -0.33 and clamps to black; 0.0 gives about 1.33 and
    // clamps to white.
    QCOMPARE(lookup(cb, 1.0, true), Bytes({0, 0, 0}));
    QCOMPARE(lookup(cb, 0.0, true), Bytes({255, 255, 255}));
    cb.lo = cb.hi = 0.5; // equal handles: values on the handle are NaN, entry 0
    QCOMPARE(lookup(cb, 0.5, true), Bytes({0, 0, 0}));
    // 0.1 / 0 is plus infinity, which clamps to the last entry.
    QCOMPARE(lookup(cb, 0.6, true), Bytes({255, 255, 255}));
}

void TstColorBar::imageBufferSizes() {
    QCOMPARE(bytesPerPixel(4), 4);
    QCOMPARE(bytesPerPixel(5), 4);
    QCOMPARE(bytesPerPixel(13), 3);
    QCOMPARE(bytesPerPixel(24), 1);
    // Lines are padded to a multiple of 4 bytes, as QImage aligns its own: 5 * 3 = 15 becomes 16,
    // and 5 grey bytes become 8. Three 32-bit pixels already fit at 12.
    QCOMPARE(bytesPerLine(13, 5), 16);
    QCOMPARE(bytesPerLine(24, 5), 8);
    QCOMPARE(bytesPerLine(4, 3), 12);
    // A size without pixels yields null, not an empty buffer.
    QCOMPARE(allocImageBuffer(24, 0, 10), nullptr);
    QCOMPARE(allocImageBuffer(13, 10, 0), nullptr);
    uchar* buf = allocImageBuffer(13, 5, 3);
    QVERIFY(buf);
    // Three lines of 16 bytes make 48, and the buffer has 4 more zeroed bytes behind them.
    QVERIFY(std::all_of(buf, buf + 48 + 4, [](uchar b) { return b == 0; }));
    QImage* img = wrapImage(13, buf, 5, 3);
    QVERIFY(img);
    QCOMPARE(img->bytesPerLine(), 16);
    QCOMPARE(img->constBits(), buf); // shares the buffer
    // The image merely borrows the buffer: deleting it leaves the buffer alive, to be wrapped
    // again and freed separately below.
    delete img;
    // A format the program does not handle gives null and leaves the buffer with the caller.
    QCOMPARE(wrapImage(7, buf, 5, 3), nullptr);
    delete[] buf;
}

// The rgb column is the raw result of the parse, before any range check; valid tells whether a
// colour can be made of it.
void TstColorBar::styleSheetColours_data() {
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<Bytes>("rgb");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "background-color: rgb(255, 243, 162);" << Bytes{255, 243, 162}
                           << true;
    // The earlier "color: red" must not be taken for the background, and blanks after the commas
    // are optional.
    QTest::newRow("embedded, no blanks")
        << "QLabel { color: red; background-color: rgb(1,2,3) }" << Bytes{1, 2, 3} << true;
    QTest::newRow("missing piece reads 0")
        << "background-color: rgb(9, 8)" << Bytes{9, 8, 0} << true;
    QTest::newRow("unreadable piece reads 0")
        << "background-color: rgb(9, x, 7)" << Bytes{9, 0, 7} << true;
    // The parse passes 300 on unchanged; it is the colour built from it that turns out invalid,
    // since a channel ends at 255.
    QTest::newRow("out of range") << "background-color: rgb(300, 0, 0)" << Bytes{300, 0, 0}
                                  << false;
    QTest::newRow("negative") << "background-color: rgb(-1, 0, 0)" << Bytes{-1, 0, 0} << false;
    // When the property isn't found the result is three zeros, which is a valid black. A caller
    // can't tell that from a sheet that asks for black.
    QTest::newRow("case matters") << "Background-Color: rgb(5, 5, 5)" << Bytes{0, 0, 0} << true;
}

void TstColorBar::styleSheetColours() {
    QFETCH(QString, sheet);
    QFETCH(Bytes, rgb);
    QFETCH(bool, valid);
    QCOMPARE(rgbOfStyleSheet(sheet), rgb);
    const QColor c = colorOfStyleSheet(sheet);
    QCOMPARE(c.isValid(), valid);
    if (valid) QCOMPARE(c, QColor(rgb[0], rgb[1], rgb[2]));
}

// Marks are numbered 0 to 3, and a number outside gives an invalid QColor instead of an error.
void TstColorBar::markColours() {
    ColorBar0 cb;
    QCOMPARE(cb.markColor(0), QColor(255, 243, 162));
    QCOMPARE(cb.markColor(1), QColor(211, 255, 241));
    QCOMPARE(cb.markColor(2), QColor(255, 192, 192));
    QCOMPARE(cb.markColor(3), QColor(230, 192, 192));
    // Mark 3 keeps its colour when the format switches to grey.
    cb.format = 24;
    QCOMPARE(cb.markColor(3), QColor(230, 192, 192));
    QVERIFY(!cb.markColor(4).isValid());
    QVERIFY(!cb.markColor(-1).isValid());
}

// The expected handle is 1 for hi, 0 for lo and -1 for neither.
void TstColorBar::pressTakesNearerHandle_data() {
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<double>("v");
    QTest::addColumn<int>("handle");
    QTest::newRow("near hi") << 0.0 << 1.0 << 0.9 << 1;
    QTest::newRow("near lo") << 0.0 << 1.0 << 0.1 << 0;
    QTest::newRow("tie") << 0.0 << 1.0 << 0.5 << -1;
    // Both distances are 0.6 here, so once the handles meet, no press can choose between them.
    QTest::newRow("equal handles always tie") << 0.3 << 0.3 << 0.9 << -1;
    // The choice goes by distance, not by which handle is higher: 0.1 to lo against 0.5 to hi.
    QTest::newRow("crossed") << 0.8 << 0.2 << 0.7 << 0;
}

void TstColorBar::pressTakesNearerHandle() {
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(double, v);
    QFETCH(int, handle);
    QCOMPARE(pickHandle(lo, hi, v), handle);
}

void TstColorBar::dragPastTheEndsAndAcross() {
    ColorBar bar(nullptr);
    // With a height of 200 a row y stands for the value 1 - y / 200.
    bar.resize(20, 200);
    QStringList order;
    // Both signals write to one list, so their order can be checked and not just their number.
    connect(&bar, &ColorBar::cBarUpdated, &bar, [&] { order << "updated"; });
    connect(&bar, &ColorBar::cBarUpdating, &bar, [&] { order << "updating"; });

    pressAt(&bar, QPoint(10, 20), Qt::LeftButton); // v = 0.9: upper handle
    QVERIFY(bar.dragging);
    QVERIFY(!bar.draggingLow);
    // Forgets what the press recorded, so that the comparison below sees the signals of one move.
    order.clear();
    moveTo(&bar, QPoint(10, -40), Qt::NoModifier, Qt::LeftButton);
    QCOMPARE(bar.hi, 1.2); // above the top edge: above 1
    QCOMPARE(order, QStringList({"updated", "updating"}));
    moveTo(&bar, QPoint(10, 190), Qt::NoModifier, Qt::LeftButton);
    // Row 190 gives 1 - 190 / 200 = 0.05. The handle follows the pointer back into the range
    // without an offset kept from the overshoot.
    QCOMPARE(bar.hi, 0.05);
    QCOMPARE(bar.lo, 0.0);
    releaseAt(&bar, QPoint(10, 190), Qt::LeftButton);
    QVERIFY(!bar.dragging);

    // Now hi = 0.05 is nearer the bottom: the same press takes it again, not lo.
    pressAt(&bar, QPoint(10, 180), Qt::LeftButton); // v = 0.1
    // The press at 0.1 is 0.05 away from hi and 0.1 away from lo.
    QVERIFY(bar.dragging && !bar.draggingLow);
    moveTo(&bar, QPoint(10, 100), Qt::NoModifier, Qt::LeftButton);
    releaseAt(&bar, QPoint(10, 100), Qt::LeftButton);
    QCOMPARE(bar.hi, 0.5);

    // A move without a held button changes nothing.
    order.clear();
    moveTo(&bar, QPoint(10, 0));
    QCOMPARE(bar.hi, 0.5);
    QVERIFY(order.isEmpty());

    // A tie takes neither handle: lo 0, hi 0.5, press at 0.25.
    pressAt(&bar, QPoint(10, 150), Qt::LeftButton);
    // Row 150 is 0.25, equally far from 0 and 0.5. The move that follows has the button held, yet
    // it must change nothing because no drag began.
    QVERIFY(!bar.dragging);
    moveTo(&bar, QPoint(10, 20), Qt::NoModifier, Qt::LeftButton);
    QCOMPARE(bar.lo, 0.0);
    QCOMPARE(bar.hi, 0.5);
}

void TstColorBar::scaleShowsRampAndHandles() {
    ColorBar bar(nullptr);
    // At 600 rows the handle values 0.25 and 0.75 fall on whole rows.
    bar.resize(20, 600);
    bar.format = 24;
    bar.lo = 0.25;
    bar.hi = 0.75;
    // The fields were set directly, so the pixmap has to be redrawn before it is read.
    bar.paintCBar();
    const QImage px = bar.bar().toImage();
    QCOMPARE(px.size(), QSize(20, 600));
    // Rows away from the labels (x = 0 is outside the rotated text boxes).
    QCOMPARE(qGray(px.pixel(0, 599)), 0);   // bottom: value 0
    // Row 100 is the value 0.83, beyond hi at 0.75, and shows the last colour.
    QCOMPARE(qGray(px.pixel(0, 100)), 255); // above hi
    QCOMPARE(qGray(px.pixel(0, 299)), 128); // value 0.5, the middle between the handles
    QCOMPARE(px.pixelColor(1, 150), QColor(0, 192, 255)); // hi handle at (1 - 0.75) * 600
    // The lower handle is at (1 - 0.25) * 600 = 450.
    QCOMPARE(px.pixelColor(1, 450), QColor(0, 192, 255)); // lo handle
    QCOMPARE(qGray(px.pixel(0, 500)), 0);                 // below lo
}

void TstColorBar::limitsSetSpanTheBar() {
    // a robust range far inside the data's: the bar is drawn and labelled over it, not white
    ColorBar bar(nullptr);
    bar.resize(20, 600);
    bar.format = 24;
    // The data's own range is ten times wider than the limits set next.
    bar.vMin = 0;
    bar.vMax = 1000;
    bar.setLimits(100, 200);
    // The limits are the handles in data units, the shown values are the ends of the bar. Setting
    // limits moves both; dragging a handle moves just the former.
    QCOMPARE(bar.lowLimit(), 100.0);
    QCOMPARE(bar.highLimit(), 200.0);
    QCOMPARE(bar.shownLow(), 100.0);
    QCOMPARE(bar.shownHigh(), 200.0);
    // No paintCBar() call here: setLimits has to leave the pixmap up to date by itself.
    const QImage px = bar.bar().toImage();
    QCOMPARE(qGray(px.pixel(0, 599)), 0);
    // The middle row is a middle grey, so the ramp runs over 100 … 200 and not over 0 … 1000.
    QCOMPARE(qGray(px.pixel(0, 299)), 128);
    QCOMPARE(qGray(px.pixel(0, 2)), 254);
    QVERIFY2(bar.toolTip().contains("100") && bar.toolTip().contains("200"),
             qPrintable(bar.toolTip()));
    // the colour of invalid pixels
    QVERIFY(bar.toolTip().contains(QColor::fromRgb(greyInvalidColor()).name()));
    // a drag keeps the span; the handles move in the data's units
    pressAt(&bar, QPoint(10, 1), Qt::LeftButton);
    moveTo(&bar, QPoint(10, 300), Qt::NoModifier, Qt::LeftButton);
    releaseAt(&bar, QPoint(10, 300), Qt::LeftButton);
    QCOMPARE(bar.shownHigh(), 200.0);
    // The press near the top took the upper handle. Row 300 of 600 is the value 0.5, and 100 + 0.5
    // * (200 - 100) = 150; the tolerance allows for pixel rounding.
    QVERIFY(std::abs(bar.highLimit() - 150) < 0.5);
    bar.setLimits(0, 1000); // "Full" again
    QCOMPARE(bar.shownLow(), 0.0);
    QCOMPARE(bar.shownHigh(), 1000.0);
    // colour images name theirs
    bar.format = 4;
    // The format is a plain field, so the tool tip must be told of the change.
    bar.updateToolTip();
    QVERIFY(bar.toolTip().contains(QColor::fromRgb(invalidColor()).name()));
}

// A colour that occurs in an image kind's own table can't mark its invalid pixels, and the default
// blue takes its place. The decision is made separately for colour and grey images, so one setting
// can give two results.
void TstColorBar::invalidColourLiesOutsideEveryTable_data() {
    QTest::addColumn<QRgb>("set");  // the setting "InvalidColor"
    QTest::addColumn<QRgb>("heat"); // what colour images then use
    QTest::addColumn<QRgb>("grey"); // and grey ones
    const QRgb blue = defaultInvalidColor;
    QTest::newRow("the default") << blue << blue << blue;
    QTest::newRow("green, in neither") << qRgb(0, 200, 0) << qRgb(0, 200, 0) << qRgb(0, 200, 0);
    // The heat table passes from black through red and yellow to white and holds no middle grey,
    // so only grey images fall back.
    QTest::newRow("a grey") << qRgb(128, 128, 128) << qRgb(128, 128, 128) << blue;
    QTest::newRow("white, in both") << qRgb(255, 255, 255) << blue << blue;
    // This is entry 383 of the heat table; the greys don't contain it.
    QTest::newRow("an orange of the heat table") << qRgb(255, 128, 0) << blue << qRgb(255, 128, 0);
    // Neither of the two tables has this green, but the label table does, so label images have to
    // replace it.
    QTest::newRow("a colour of the labels")
        << qRgb(0x3c, 0xb4, 0x4b) << qRgb(0x3c, 0xb4, 0x4b) << qRgb(0x3c, 0xb4, 0x4b);
}

void TstColorBar::invalidColourLiesOutsideEveryTable() {
    QFETCH(QRgb, set);
    QFETCH(QRgb, heat);
    QFETCH(QRgb, grey);
    setInvalidColor(set);
    // All three results are taken before anything is checked, because a failing QCOMPARE leaves
    // the function at once.
    const QRgb gotHeat = invalidColor(), gotGrey = greyInvalidColor(),
               gotLabel = labelInvalidColor();
    // Restoring the default here, ahead of the checks, keeps a failure from passing the changed
    // setting on to later tests.
    setInvalidColor(defaultInvalidColor);
    QCOMPARE(gotHeat, heat);
    QCOMPARE(gotGrey, grey);
    // every colour of either table, searched through, differs from its invalid colour
    for (int i = 0; i < heatTableSize; ++i)
        QVERIFY((heatTable32()[i] & 0xffffffu) != (gotHeat & 0xffffffu));
    // The loop stops before the entry at greyInvalidIndex, which holds the invalid colour itself.
    // The mask leaves alpha out of the comparison.
    for (int i = 0; i < greyInvalidIndex; ++i)
        QVERIFY((greyColors()[i] & 0xffffffu) != (gotGrey & 0xffffffu));
    // Labels use the same invalid colour as the heat images unless that colour is this green, one
    // of their own.
    QCOMPARE(gotLabel == gotHeat, gotHeat != qRgb(0x3c, 0xb4, 0x4b));
    for (int i = 0; i < qualitativeTableSize; ++i)
        QVERIFY((qualitativeTable()[i] & 0xffffffu) != (gotLabel & 0xffffffu));
}

// Each row lists the full scan lines as bytes, so the layout and the padding are checked along
// with the colours. For t = 0.25 the entry is 0.25 * 766 = 191.5, cut to 191, a red of 191; t =
// 0.75 gives entry 574, which is yellow with a blue of 64.
void TstColorBar::makeImageMatchesLookup_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QList<Bytes>>("rows");
    // Values 1..5 over range [1, 5]: t = 0, .25, .5, .75, 1; second row has an invalid pixel.
    QTest::newRow("rgb32") << 4
                           << QList<Bytes>{{0,   0,   0,  255, 0,   0,   191, 255, 0,   128,
                                            255, 255, 64, 255, 255, 255, 255, 255, 255, 255},
                                           {200, 90,  30, 255, 0,   0,   191, 255, 0,   128,
                                            255, 255, 64, 255, 255, 255, 255, 255, 255, 255}};
    QTest::newRow("argb32") << 5
                            << QList<Bytes>{{0,   0,   0,  255, 0,   0,   191, 255, 0,   128,
                                             255, 255, 64, 255, 255, 255, 255, 255, 255, 255},
                                            {200, 90,  30, 255, 0,   0,   191, 255, 0,   128,
                                             255, 255, 64, 255, 255, 255, 255, 255, 255, 255}};
    // Five pixels take 15 bytes, and the 16th is padding that must stay 0.
    QTest::newRow("rgb888, padded")
        << 13
        << QList<Bytes>{{0, 0, 0, 191, 0, 0, 255, 128, 0, 255, 255, 64, 255, 255, 255, 0},
                        {30, 90, 200, 191, 0, 0, 255, 128, 0, 255, 255, 64, 255, 255, 255, 0}};
    // Five grey bytes are followed by three of padding. The first byte of the second row is 255,
    // the index of the invalid colour.
    QTest::newRow("grey8, padded")
        << 24 << QList<Bytes>{{0, 64, 127, 191, 254, 0, 0, 0}, {255, 64, 127, 191, 254, 0, 0, 0}};
}

void TstColorBar::makeImageMatchesLookup() {
    QFETCH(int, format);
    QFETCH(QList<Bytes>, rows);
    ColorBar bar(nullptr);
    bar.format = format;
    const double nan = std::nan("");
    // The display range comes from the valid values, 1 to 5; the NaN pixel must not disturb it.
    TDData* d = grid(5, 2, {1, 2, 3, 4, 5, nan, 2, 3, 4, 5});
    const QImage* img = d->makeImage(&bar);
    QVERIFY(img);
    // grey images are indexed, the invalid pixels' byte coloured outside the greys
    QCOMPARE(img->format(), format == 24 ? QImage::Format_Indexed8 : QImage::Format(format));
    QCOMPARE(img->size(), QSize(5, 2));
    if (format == 24) QCOMPARE(img->pixel(0, 1), greyInvalidColor());
    // The image has no pixels of its own but shows the data set's buffer. It belongs to d as well,
    // which is why the test never deletes it.
    QCOMPARE(img->constBits(), d->imgBuf);
    QCOMPARE(row(img, 0, rows[0].size()), rows[0]);
    QCOMPARE(row(img, 1, rows[1].size()), rows[1]);
    delete d;
}

void TstColorBar::makeImageAgreesWithPlainLookupOnRandomGrid_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    // With 601 pixels to a row, three-byte and one-byte lines both end in padding.
    QTest::newRow("rows longer than one rebuild chunk, odd tail") << 601 << 7;
    QTest::newRow("rows split over the pool") << 203 << 1301;
}

void TstColorBar::makeImageAgreesWithPlainLookupOnRandomGrid() {
    // The rebuild folds range and handles into one step; it must pick the same table entry
    // as the two-step lookup except where a value sits on an entry boundary.
    QFETCH(int, w);
    QFETCH(int, h);
    ColorBar bar(nullptr);
    bar.lo = 0.13;
    bar.hi = 0.91;
    // The fixed seed gives the same grid on every run, so a failing index can be looked up again.
    QRandomGenerator rng(7);
    QList<double> v(w * h);
    // About one pixel in twenty is invalid; the others lie between -3.3 and 16.7, negative values
    // included.
    for (double& x : v)
        x = rng.bounded(1.0) < 0.05 ? std::nan("") : rng.bounded(20.0) - 3.3;
    TDData* d = grid(w, h, v);
    d->setVal(5, std::nan(""), true); // a valid NaN takes entry 0
    double lo, hi;
    // The plain lookup below must normalise with the same range as makeImage.
    d->displayRange(lo, hi);
    for (int format : {4, 5, 13, 24}) {
        bar.format = format;
        const QImage* img = d->makeImage(&bar);
        const int bpp = bytesPerPixel(format);
        int mismatches = 0;
        for (int i = 0; i < w * h; ++i) {
            // First of the two steps: the value's place in the display range. writePixel then
            // applies the handles.
            const double t = (d->vals[i] - lo) / (hi - lo);
            uchar want[4];
            bar.writePixel(t, want, d->valids[i]);
            // Rows are found through constScanLine because they may end in padding, so i * bpp
            // would drift.
            const uchar* got = img->constScanLine(i / w) + (i % w) * bpp;
            if (std::memcmp(want, got, bpp) != 0) {
                // u is the table position before it is cut to a whole entry. For t = 0.52 it is
                // (0.52 - 0.13) / 0.78 * 766 = 383, right on a boundary, where the last bit of
                // rounding decides between entries 382 and 383.
                const double u = (t - bar.lo) / (bar.hi - bar.lo) * (format == 24 ? 256 : 766);
                // A difference at the valid NaN fails too, since a comparison with NaN is false.
                QVERIFY2(std::abs(u - std::round(u)) < 1e-9, qPrintable(QString::number(i)));
                ++mismatches;
            }
        }
        // Boundary hits are rare in random values, so more than one for a format means that the
        // two ways really disagree.
        QVERIFY(mismatches <= 1);
    }
    delete d;
}

void TstColorBar::makeImageZeroWidthRangeShowsMiddleColour() {
    ColorBar bar(nullptr);
    bar.format = 13;
    TDData* d = grid(3, 1, {2, 2, std::nan("")});
    // With both ends at 2 the normalising step would be 0 / 0. Such pixels count as t = 0.5
    // instead, and the invalid third one keeps its own colour.
    d->minW0 = d->maxW0 = d->minWO0 = d->maxWO0 = 2; // as read from a flat file
    const QImage* img = d->makeImage(&bar);
    QCOMPARE(row(img, 0, 9), Bytes({255, 128, 0, 255, 128, 0, 30, 90, 200}));
    // The middle still passes the handles: (0.5 - 0.75) / (1 - 0.75) = -1, which clamps to grey 0.
    bar.lo = 0.75; // the middle follows the handles
    bar.format = 24;
    img = d->makeImage(&bar);
    QCOMPARE(row(img, 0, 3), Bytes({0, 0, 255}));
    delete d;
}

void TstColorBar::labelsShowInTheQualitativeColours() {
    // labels 1, 2 and the 13th (the table's first again) whatever the handles; invalid blue
    ColorBar bar(nullptr);
    bar.format = 13;
    bar.lo = 0.3;
    bar.hi = 0.4;
    TDData* d = grid(4, 1, {1, 2, 13, std::nan("")});
    // The flag makes makeImage take colours by label number, past the range and the handles.
    d->labels = true;
    const QImage* img = d->makeImage(&bar);
    const QRgb c1 = qualitativeColor(1), c2 = qualitativeColor(2);
    QVERIFY(c1 != c2);
    // Labels start at 1 and the table has 12 colours, so 13 wraps round to the first.
    QCOMPARE(qualitativeColor(13), c1);
    auto rgb = [](QRgb c) { return Bytes({qRed(c), qGreen(c), qBlue(c)}); };
    QCOMPARE(row(img, 0, 12), rgb(c1) + rgb(c2) + rgb(c1) + Bytes({30, 90, 200}));
    // A label must never look like an invalid pixel.
    for (int i = 0; i < qualitativeTableSize; ++i)
        QVERIFY(qualitativeTable()[i] != invalidColor());
    bar.format = 4; // the same colours in the 32-bit layout
    img = d->makeImage(&bar);
    QCOMPARE(img->pixel(1, 0), c2);
    QCOMPARE(img->pixel(3, 0) & 0xffffffu, invalidColor() & 0xffffffu);
    // the bar of labels 1 … 3 shows their colours, bottom to top
    bar.labels = true;
    // Besides the flag the bar needs the label range, which its ends stand for.
    bar.vMin = 1;
    bar.vMax = 3;
    // colorOfH counts from the bottom of the bar: 0 is label 1 and the full height is label 3.
    QCOMPARE(bar.colorOfH(0).rgb(), qualitativeColor(1));
    QCOMPARE(bar.colorOfH(bar.height()).rgb(), qualitativeColor(3));
    delete d;
}

void TstColorBar::makeImageEmptyGridAndRebuilds() {
    ColorBar bar(nullptr);
    // Without columns there are no pixels, whatever the number of rows: makeImage returns null and
    // allocates nothing.
    TDData empty(0, 4);
    QCOMPARE(empty.makeImage(&bar), nullptr);
    QCOMPARE(empty.imgBuf, nullptr);

    TDData* d = grid(2, 1, {0, 1});
    bar.format = 4;
    d->makeImage(&bar);
    bar.format = 24; // a format change rebuilds in the new layout
    const QImage* img = d->makeImage(&bar);
    QCOMPARE(img->format(), QImage::Format_Indexed8);
    // Values 0 and 1 span the range, so they take the first and last grey; two bytes of padding
    // follow.
    QCOMPARE(row(img, 0, 4), Bytes({0, 254, 0, 0}));
    const uchar* buf = img->constBits();
    bar.hi = 0.5; // a handle move on the same layout, in the same buffer
    img = d->makeImage(&bar);
    // The upper value now lies beyond the handle and clamps to the same 254, so the bytes don't
    // change.
    QCOMPARE(row(img, 0, 4), Bytes({0, 254, 0, 0}));
    // An unchanged pointer shows that the pixels were rewritten in place, without a new
    // allocation.
    QCOMPARE(img->constBits(), buf);
    delete d;
}

QTEST_MAIN(TstColorBar)
#include "tst_colorbar.moc"
