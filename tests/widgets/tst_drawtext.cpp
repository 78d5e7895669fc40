// Text drawing: box normalisation, font fitting and the rotated box.
#include <QImage>
#include <QPainter>
#include <QtTest>

#include "widgets/drawtext.h"

namespace {

// Bounding rectangle of the pixels that are not white.
QRect ink(const QImage& img) {
    // A default QRect is null, and uniting it with a pixel gives just that pixel, so an all-white
    // image returns a null rectangle of height 0. Pale edge pixels of antialiased text count as
    // ink too.
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != qRgb(255, 255, 255)) r |= QRect(x, y, 1, 1);
    return r;
}

} // namespace

class TstDrawText : public QObject {
    Q_OBJECT
private slots:
    void negativeBoxIsNormalisedInPlace();
    void fittedPointSize_data();
    void fittedPointSize();
    void drawnTextFillsBoxUpToCap_data();
    void drawnTextFillsBoxUpToCap();
    void rotatedBoxAboutItsCentre();
    void painterStateIsRestored();
};

// The box goes in by reference and comes back with positive sides: x 50 - 40 = 10, y 40 - 20 = 20,
// size 40 x 20.
void TstDrawText::negativeBoxIsNormalisedInPlace() {
    QImage img(100, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    DrawText dt;
    QRectF box(50, 40, -40, -20);
    const QRectF at10 = dt.drawFitted(&p, box, QFont(), 129, true, "Wg", -1);
    QCOMPARE(box, QRectF(10, 20, 40, 20));
    QVERIFY(at10.width() > 0 && at10.height() > 0);
    QRectF plain(5, 5, -3, 4);
    // With the fifth argument false the returned rectangle is empty, yet the box is still
    // normalised: x becomes 5 - 3 = 2.
    QCOMPARE(dt.drawFitted(&p, plain, QFont(), 129, false, "x", 10), QRectF());
    QCOMPARE(plain, QRectF(2, 5, 3, 4));
}

void TstDrawText::fittedPointSize_data() {
    QTest::addColumn<QSizeF>("at10");
    QTest::addColumn<QSizeF>("box");
    QTest::addColumn<double>("maxSize");
    QTest::addColumn<double>("size");
    // The size is 10 times the smaller of the ratios box / at10, cut to maxSize when that is above
    // zero. Here 400 / 50 = 8 and 16 / 12 = 1.33, so the height decides and 13.33 stays under 16.
    QTest::newRow("height limits, below cap")
        << QSizeF(50, 12) << QSizeF(400, 16) << 16.0 << 10 * 16 / 12.0;
    QTest::newRow("cap limits") << QSizeF(50, 12) << QSizeF(400, 16) << 10.0 << 10.0;
    // The width ratio 25 / 50 = 0.5 decides. A cap of 0 means no cap, like -1; taken as a limit it
    // would push the 5 down to 0.
    QTest::newRow("width limits") << QSizeF(50, 12) << QSizeF(25, 100) << 0.0 << 5.0;
    QTest::newRow("no cap grows") << QSizeF(50, 12) << QSizeF(4000, 1600) << -1.0 << 800.0;
    QTest::newRow("nothing measured") << QSizeF(0, 0) << QSizeF(30, 30) << -1.0 << 10.0;
    // One zero side is enough to keep 10, although the width ratio alone would give 20.
    QTest::newRow("zero height measured") << QSizeF(50, 0) << QSizeF(100, 5) << -1.0 << 10.0;
}

void TstDrawText::fittedPointSize() {
    QFETCH(QSizeF, at10);
    QFETCH(QSizeF, box);
    QFETCH(double, maxSize);
    QFETCH(double, size);
    // The :: is needed because the slot has the same name and hides the free function.
    QCOMPARE(::fittedPointSize(at10, box, maxSize), size);
}

void TstDrawText::drawnTextFillsBoxUpToCap_data() {
    QTest::addColumn<QSizeF>("box");
    QTest::addColumn<double>("maxSize");
    QTest::addColumn<int>("minInk"); // bounds of the ink height, pixels
    QTest::addColumn<int>("maxInk");
    // The point label of a data-list row: its height fills the 16 pixels, or 16 points.
    QTest::newRow("row label, height limits") << QSizeF(400, 16) << 16.0 << 6 << 16;
    QTest::newRow("row label, small cap") << QSizeF(400, 16) << 3.0 << 1 << 5;
    QTest::newRow("no cap grows") << QSizeF(1500, 400) << -1.0 << 150 << 400;
    QTest::newRow("cap holds in a large box") << QSizeF(1500, 400) << 16.0 << 6 << 25;
}

// What the painter draws, not only the size arithmetic: fitting reaches the font.
void TstDrawText::drawnTextFillsBoxUpToCap() {
    QFETCH(QSizeF, box);
    QFETCH(double, maxSize);
    QFETCH(int, minInk);
    QFETCH(int, maxInk);
    // The margin of 10 pixels on each side lets ink outside the box show up in the image instead
    // of being clipped away.
    QImage img(box.toSize() + QSize(20, 20), QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(Qt::black);
    DrawText dt;
    QRectF r(QPointF(10, 10), box);
    dt.drawFitted(&p, r, QFont(), 129, true, "0:(14.5, 15.5)", maxSize);
    p.end();
    const QRect got = ink(img);
    QVERIFY2(got.height() >= minInk && got.height() <= maxInk,
             qPrintable(QString::number(got.height())));
    // QRect::bottom() is the last row inside, so a 16 high box may use rows 10 to 25 and the
    // comparison with 26 is strict.
    QVERIFY(got.top() >= 10 && got.bottom() < 10 + box.height());
}

void TstDrawText::rotatedBoxAboutItsCentre() {
    // The colour bar's upper label: centre (10, 50), 95 along the text, 20 across.
    QImage img(60, 140, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(Qt::black);
    DrawText dt;
    // For drawRotated x and y are the centre of the box, not its top left corner as in drawFitted.
    QRectF box(10, 50, 95, 20);
    dt.drawRotated(&p, 90, box, QFont(), 129, true, "123456789012", -1, true, Qt::red);
    p.end();
    const QRect r = ink(img);
    // The filled background is the box itself: x 0..20, y 2.5..97.5.
    QVERIFY2(
        r.left() >= 0 && r.right() <= 20 && r.top() >= 2 && r.bottom() <= 98,
        qPrintable(
            QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
    // The lower bounds show that the background was filled along the whole turned box, not just
    // behind the glyphs.
    QVERIFY(r.height() >= 90 && r.width() >= 18);
    QCOMPARE(img.pixel(10, 50) != qRgb(255, 255, 255), true);
}

void TstDrawText::painterStateIsRestored() {
    QImage img(50, 50, QImage::Format_RGB32);
    QPainter p(&img);
    QFont f;
    f.setPointSize(7);
    p.setFont(f);
    p.translate(3, 4);
    // Taken after the translation, so resetting the painter to the identity would not pass as
    // restoring it.
    const QTransform before = p.transform();
    DrawText dt;
    QRectF box(20, 20, 30, 10);
    dt.drawRotated(&p, 33, box, QFont(), 130, true, "abc", 40, false, QColor());
    QCOMPARE(p.transform(), before);
    QCOMPARE(p.font().pointSize(), 7);
    QRectF box2(0, 0, 30, 10);
    dt.drawFitted(&p, box2, QFont(), 130, true, "abc", 40);
    QCOMPARE(p.font().pointSize(), 7);
}

// QTEST_MAIN creates the application object, which fonts need before they can be measured or
// drawn.
QTEST_MAIN(TstDrawText)
#include "tst_drawtext.moc"
