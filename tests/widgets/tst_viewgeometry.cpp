// Square pixels: the widened range, the mapping and its inverse, the drawn picture; windows
// kept on the screen.
#include "widgets/chcoord.h"
#include "widgets/onscreen.h"
#include "widgets/viewmath.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>

class TstViewGeometry : public QObject {
    Q_OBJECT
private slots:
    void squareRange_data();
    void squareRange();
    void mappingAndInverse_data();
    void mappingAndInverse();
    void zoomAboutThePointerCommutes();
    void squareImageDrawnSquareAndCentred();
    void fitRect_data();
    void fitRect();
    void placedBeside_data();
    void placedBeside();
    void scaleBarLength_data();
    void scaleBarLength();
};

// An image display's mapping: w x h widget, data range x 0..dw, y dh (bottom)..0 (top).
static void imageMapping(ChCoord& cc, int w, int h, double x0, double y0, double dw, double dh) {
    // The arguments run left, bottom, right, top. Coordinates go from the first to the last pixel,
    // so a widget 800 wide spans 799; the larger y goes to the bottom because image rows count
    // downwards.
    cc.setScreenArea(0, h - 1, w - 1, 0);
    cc.setDataRange(x0, y0 + dh, x0 + dw, y0);
}

void TstViewGeometry::squareRange_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<double>("dw");
    QTest::addColumn<double>("dh");
    // The spans are 800 and 400 pixels. The height needs 512 / 400 = 1.28 units per pixel, so x is
    // widened to 800 * 1.28 = 1024 units, from -256 to 768.
    QTest::newRow("square data, wide widget") << 801 << 401 << 512.0 << 512.0;
    QTest::newRow("square data, tall widget") << 301 << 901 << 512.0 << 512.0;
    QTest::newRow("wide data, square widget") << 601 << 601 << 2048.0 << 100.0;
    // The spans are 512 and 256 pixels, one pixel per unit on both axes, so neither range may
    // change.
    QTest::newRow("already square") << 513 << 257 << 512.0 << 256.0;
    // The height needs 40 / 300 units per pixel, which widens x from 10 to about 133.3 units.
    QTest::newRow("tall data, wide widget") << 1001 << 301 << 10.0 << 40.0;
}

// Equal pixels per unit on both axes, the given range in view and its centre kept.
void TstViewGeometry::squareRange() {
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(double, dw);
    QFETCH(double, dh);
    double x0 = 0, y0 = dh, x1 = dw, y1 = 0;
    // The last four arguments are both input and output: the call rewrites the range in place.
    squarePixelRange(0, h - 1, w - 1, 0, x0, y0, x1, y1);
    const double kx = (w - 1) / (x1 - x0), ky = (h - 1) / (y0 - y1);
    QVERIFY(std::abs(kx - ky) < 1e-9 * kx);
    QVERIFY(x0 <= 1e-9 && x1 >= dw - 1e-9 && y1 <= 1e-9 && y0 >= dh - 1e-9);
    QCOMPARE((x0 + x1) / 2, dw / 2);
    QCOMPARE((y0 + y1) / 2, dh / 2);
    // exactly one axis widened (or none)
    QVERIFY(std::abs(x1 - x0 - dw) < 1e-9 || std::abs(y0 - y1 - dh) < 1e-9);
}

void TstViewGeometry::mappingAndInverse_data() {
    QTest::addColumn<bool>("keep");
    QTest::newRow("square pixels") << true;
    QTest::newRow("stretched") << false;
}

void TstViewGeometry::mappingAndInverse() {
    QFETCH(bool, keep);
    ChCoord cc;
    cc.keepAspect = keep;
    imageMapping(cc, 800, 400, 10, 20, 512, 512);
    // Values outside the range 10..522 are included because the mapping has to stay linear beyond
    // the edges. QCOMPARE on doubles is relative and would reject a tiny rounding error next to 0,
    // hence the 1.0 added on both sides.
    for (const double v : {-3.0, 0.0, 10.0, 266.5, 522.0, 900.0}) {
        QCOMPARE(cc.toDataX(cc.toScreenX(v)) + 1.0, v + 1.0);
        QCOMPARE(cc.toDataY(cc.toScreenY(v)) + 1.0, v + 1.0);
    }
    for (const double s : {0.0, 17.0, 399.0, 799.0}) {
        QCOMPARE(cc.toScreenX(cc.toDataX(s)) + 1.0, s + 1.0);
        QCOMPARE(cc.toScreenY(cc.toDataY(s)) + 1.0, s + 1.0);
    }
    // Both distances are the pixels taken by 512 units. With square pixels the lower axis decides
    // and both are 399; stretched they are 799 and 399.
    const double sx = std::abs(cc.toScreenX(522) - cc.toScreenX(10));
    const double sy = std::abs(cc.toScreenY(532) - cc.toScreenY(20));
    if (keep) {
        QCOMPARE(sx, sy);                                            // square
        QCOMPARE((cc.toScreenX(10) + cc.toScreenX(522)) / 2, 399.5); // centred
    } else {
        QCOMPARE(sx, 799.0); // the Part's mapping: the range spans the widget
        QCOMPARE(sy, 399.0);
    }
    // the stored range is what owners set; only the conversions widen it
    QCOMPARE(cc.dataX0, 10.0);
    QCOMPARE(cc.dataX1, 522.0);
}

// Zooming the set range about a point keeps that point under the pointer with square pixels
// too, so the display's and its owner's zoom stay in step.
void TstViewGeometry::zoomAboutThePointerCommutes() {
    ChCoord cc;
    cc.keepAspect = true;
    imageMapping(cc, 640, 300, 0, 0, 100, 100);
    const double sx = 500, sy = 40;
    // The pointer is 180.5 pixels right of the middle at 2.99 pixels per unit, so px is about
    // 110.4. That lies in the widened margin, outside the set range 0..100, where zooming has to
    // work as well.
    const double px = cc.toDataX(sx), py = cc.toDataY(sy);
    for (const double f : {0.9, 1.1}) {
        // All four edges are computed from the old range before setDataRange stores them. Moving
        // every edge by the same factor about the point scales the centre offset and the width
        // alike, so the widening that follows keeps the point in place. The second factor works on
        // the result of the first.
        cc.setDataRange(zoomAbout(cc.dataX0, px, f), zoomAbout(cc.dataY0, py, f),
                        zoomAbout(cc.dataX1, px, f), zoomAbout(cc.dataY1, py, f));
        QCOMPARE(cc.toScreenX(px), sx);
        QCOMPARE(cc.toScreenY(py), sy);
    }
}

void TstViewGeometry::squareImageDrawnSquareAndCentred() {
    QImage src(8, 8, QImage::Format_RGB32);
    src.fill(Qt::red);
    ChCoord cc;
    cc.keepAspect = true;
    imageMapping(cc, 200, 100, 0, 0, 8, 8);
    QImage out(200, 100, QImage::Format_RGB32);
    out.fill(Qt::white);
    {
        // The block destroys the painter before the pixels of out are read.
        QPainter p(&out);
        drawImageInView(&p, cc, QRectF(0, 0, 200, 100), src, QRectF(0, 0, 8, 8));
    }
    // 100 pixels high, so 100 wide, centred: columns 50..149 red, the sides white
    QCOMPARE(out.pixel(49, 50), qRgb(255, 255, 255));
    // Columns 51 and 148 are one pixel inside the edges, which leaves room for rounding there.
    QCOMPARE(out.pixel(51, 50), qRgb(255, 0, 0));
    QCOMPARE(out.pixel(148, 50), qRgb(255, 0, 0));
    QCOMPARE(out.pixel(151, 50), qRgb(255, 255, 255));
    QCOMPARE(out.pixel(100, 0), qRgb(255, 0, 0));
    QCOMPARE(out.pixel(100, 99), qRgb(255, 0, 0));
    // stretched, the picture fills the widget
    cc.keepAspect = false;
    // Clearing the first picture makes sure that red found below comes from the stretched drawing.
    out.fill(Qt::white);
    {
        QPainter p(&out);
        drawImageInView(&p, cc, QRectF(0, 0, 200, 100), src, QRectF(0, 0, 8, 8));
    }
    QCOMPARE(out.pixel(1, 50), qRgb(255, 0, 0));
    QCOMPARE(out.pixel(198, 50), qRgb(255, 0, 0));
}

void TstViewGeometry::fitRect_data() {
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("fitted");
    QTest::newRow("inside stays") << QRect(100, 100, 800, 600) << QRect(100, 100, 800, 600);
    // A side is cut only when it exceeds the screen: the height drops from 1400 to 1200 and y to
    // 0, while x and the width stay.
    QTest::newRow("too tall") << QRect(50, 200, 988, 1400) << QRect(50, 0, 988, 1200);
    // The frame fits, so it is only moved: x = 1600 - 722 = 878.
    QTest::newRow("off to the right") << QRect(1200, 10, 722, 711) << QRect(878, 10, 722, 711);
    QTest::newRow("off to the top left") << QRect(-30, -20, 400, 300) << QRect(0, 0, 400, 300);
    QTest::newRow("larger both ways") << QRect(10, 10, 3000, 2000) << QRect(0, 0, 1600, 1200);
}

void TstViewGeometry::fitRect() {
    QFETCH(QRect, frame);
    QFETCH(QRect, fitted);
    QCOMPARE(fitRectInto(frame, QRect(0, 0, 1600, 1200)), fitted);
}

void TstViewGeometry::placedBeside_data() {
    // on a 1920 x 1080 screen; the new window is 700 x 500 unless said otherwise
    QTest::addColumn<QRect>("from");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("at");
    const QSize s(700, 500);
    QTest::newRow("right of it") << QRect(100, 100, 800, 600) << s << QPoint(900, 100);
    // On the right 1800 + 700 passes 1920, so the window goes to x = 1000 - 700 = 300.
    QTest::newRow("left when the right is short")
        << QRect(1000, 100, 800, 600) << s << QPoint(300, 100);
    QTest::newRow("below a wide one") << QRect(0, 0, 1900, 500) << s << QPoint(0, 500);
    // Neither side has 700 pixels and below 1060 there are only 20 left, so y = 560 - 500 = 60.
    QTest::newRow("above a wide low one") << QRect(100, 560, 1800, 500) << s << QPoint(100, 60);
    // The right side is taken although there is room above. Lined up at y = 800 the window would
    // end at 1300, so it moves up to 1080 - 500 = 580.
    QTest::newRow("lined up, kept on the screen")
        << QRect(100, 800, 400, 200) << s << QPoint(500, 580);
    // The gaps are 300 on the left, 120 on the right and none above or below. The left wins, and
    // the window starts at the screen edge and covers part of the other one.
    QTest::newRow("no room: flush on the roomiest side")
        << QRect(300, 0, 1500, 1080) << s << QPoint(0, 0);
    QTest::newRow("larger than the screen")
        << QRect(0, 0, 1920, 1080) << QSize(2500, 1500) << QPoint(0, 0);
}

void TstViewGeometry::placedBeside() {
    QFETCH(QRect, from);
    QFETCH(QSize, size);
    QFETCH(QPoint, at);
    const QRect screen(0, 0, 1920, 1080);
    const QPoint got = placeBeside(from, size, screen);
    QCOMPARE(got, at);
    const QRect placed(got, size.boundedTo(screen.size()));
    // QRect includes its last pixel: one at x = 100 with width 800 ends at 899, so a window at 900
    // touches it without intersecting.
    QVERIFY(screen.contains(placed));
    // where a side had room, nothing of `from` is covered
    if (!QString(QTest::currentDataTag()).startsWith("no room") &&
        !QString(QTest::currentDataTag()).startsWith("larger"))
        QVERIFY(!placed.intersects(from));
}

void TstViewGeometry::scaleBarLength_data() {
    QTest::addColumn<double>("umPerPixel"); // on the screen
    QTest::addColumn<double>("maxPixels");
    QTest::addColumn<double>("um");
    QTest::addColumn<QString>("label");
    // The bar is the longest 1, 2 or 5 times a power of ten that fits: the room is 0.65 * 200 =
    // 130 um, which gives 100.
    QTest::newRow("100 um") << 0.65 << 200.0 << 100.0 << QString("100 µm");
    // The room is exactly 1000 um, and rounding must not drop the bar to 500.
    QTest::newRow("exactly the room") << 10.0 << 100.0 << 1000.0 << QString("1 mm");
    QTest::newRow("a 2") << 0.13 << 200.0 << 20.0 << QString("20 µm");
    QTest::newRow("a 5") << 2.0 << 3.0 << 5.0 << QString("5 µm");
    QTest::newRow("below a micrometre") << 0.001 << 150.0 << 0.1 << QString("100 nm");
    QTest::newRow("size unknown") << 0.0 << 200.0 << 0.0 << QString();
}

void TstViewGeometry::scaleBarLength() {
    QFETCH(double, umPerPixel);
    QFETCH(double, maxPixels);
    QFETCH(double, um);
    QFETCH(QString, label);
    const ScaleBarLength bar = scaleBarFor(umPerPixel, maxPixels);
    // The tolerance scales with um, so for an unknown size the result has to be exactly 0. The
    // return below then skips the pixel and label checks.
    QVERIFY(std::abs(bar.um - um) <= 1e-9 * um);
    if (um == 0) return;
    QVERIFY(bar.pixels <= maxPixels * (1 + 1e-12));
    QVERIFY(std::abs(bar.pixels * umPerPixel - um) <= 1e-9 * um);
    QCOMPARE(scaleBarLabel(bar.um), label);
}

QTEST_MAIN(TstViewGeometry)
#include "tst_viewgeometry.moc"
