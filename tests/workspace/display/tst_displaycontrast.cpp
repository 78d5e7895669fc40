// A row's display: square pixels by default with a switch, the robust and full colour range,
// colour limits typed into the bar.
#include "app/notices.h"
#include "data/tddata.h"
#include "widgets/chcoord.h"
#include "widgets/colorbar.h"
#include "widgets/dispa.h"
#include "workspace/datactrl.h"
#include "workspace/imgdisp.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <QToolButton>
#include <cmath>

namespace {

// 64 x 64 ramp 0..63 along x with one hot pixel.
TDDataWL* hotRamp() {
    auto* d = new TDDataWL(64, 64);
    for (int i = 0; i < 64 * 64; ++i)
        d->setVal(i, i % 64, true);
    d->setVal(64 * 10 + 7, 1e6, true);
    d->dataId = "hot";
    return d;
}

template <class T> T* child(QObject* o, const char* name) {
    return o->findChild<T*>(QLatin1String(name));
}

} // namespace

class TstDisplayContrast : public QObject {
    Q_OBJECT
private slots:
    void squareByDefaultWithASwitch();
    void robustAndFullRange();
    void typedLimits();
};

void TstDisplayContrast::squareByDefaultWithASwitch() {
    DataCtrl row;
    row.setData(hotRamp());
    ImgDisp& disp = row.imgDisp;
    disp.resize(900, 500);
    disp.show();
    QVERIFY(QTest::qWaitForWindowExposed(&disp));
    const QImage shot = disp.dispA()->grab().toImage();
    const int w = shot.width(), h = shot.height();
    // square and centred: the image spans the height, white stays on both sides
    QCOMPARE(shot.pixelColor(3, h / 2), QColor(Qt::white));
    QCOMPARE(shot.pixelColor(w - 4, h / 2), QColor(Qt::white));
    QVERIFY(shot.pixelColor(w / 2, h / 2) != QColor(Qt::white));
    // a pointer at the picture's centre reads the centre pixel
    const ChCoord* cc = disp.chCoord;
    QCOMPARE(int(cc->toDataX((w - 1) / 2.0)), 32);
    QCOMPARE(int(cc->toDataY((h - 1) / 2.0)), 32);

    // a drag draws the region of the data pixels under it, and the wheel zooms about the
    // pointer, with square pixels as stretched
    auto at = [cc](double x, double y) {
        return QPoint(int(std::lround(cc->toScreenX(x))), int(std::lround(cc->toScreenY(y))));
    };
    QTest::mousePress(disp.dispA(), Qt::LeftButton, Qt::NoModifier, at(10.2, 20.2));
    QTest::mouseRelease(disp.dispA(), Qt::LeftButton, Qt::NoModifier, at(30.6, 40.6));
    QCOMPARE(disp.currentRegion(), QRect(QPoint(10, 20), QPoint(29, 39)));
    const QPoint p = at(16.5, 48.5);
    QWheelEvent wheel(p, disp.dispA()->mapToGlobal(p), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QTest::mouseMove(disp.dispA(), p);
    QCoreApplication::sendEvent(disp.dispA(), &wheel);
    QVERIFY(cc->dataX1 - cc->dataX0 < 64 * 0.95);        // zoomed in
    QVERIFY(std::abs(cc->toDataX(p.x()) - 16.5) < 0.05); // about the point under the pointer
    QVERIFY(std::abs(cc->toDataY(p.y()) - 48.5) < 0.05);
    child<QPushButton>(&disp, "ScaleReset")->click();

    child<QCheckBox>(&disp, "SquarePixels")->setChecked(false);
    QVERIFY(!cc->keepAspect);
    const QImage stretched = disp.dispA()->grab().toImage();
    QVERIFY(stretched.pixelColor(3, h / 2) != QColor(Qt::white));
    QCOMPARE(cc->toDataX(0), 0.0);
    // relation plots have no pixels to keep square
    ImgDisp plot;
    plot.setDisplayMode(2);
    QVERIFY(!plot.chCoord->keepAspect);
    QVERIFY(child<QCheckBox>(&plot, "SquarePixels")->isHidden());
}

void TstDisplayContrast::robustAndFullRange() {
    DataCtrl row;
    row.setData(hotRamp());
    ColorBar* cb = row.imgDisp.cBar();
    QCOMPARE(cb->highLimit(), 1e6); // the hot pixel takes the whole scale
    child<QToolButton>(&row.imgDisp, "RobustRange")->click();
    QCOMPARE(cb->lowLimit(), 0.0);
    QCOMPARE(cb->highLimit(), 63.0);
    // and the image follows: the ramp's middle is no longer black
    const QImage* img = row.data(false)->img;
    QVERIFY(QColor(img->pixel(32, 0)).red() > 100);
    child<QToolButton>(&row.imgDisp, "FullRange")->click();
    QCOMPARE(cb->lo, 0.0);
    QCOMPARE(cb->hi, 1.0);
}

void TstDisplayContrast::typedLimits() {
    DataCtrl row;
    row.setData(hotRamp());
    ColorBar* cb = row.imgDisp.cBar();
    QLineEdit* e = cb->editLimit(true);
    QCOMPARE(e->text(), QString("1e+06"));
    e->setText("40");
    QMetaObject::invokeMethod(e, "returnPressed");
    QCOMPARE(cb->highLimit(), 40.0);
    QVERIFY(e->isHidden());
    e = cb->editLimit(false);
    e->setText("10");
    QMetaObject::invokeMethod(e, "returnPressed");
    QCOMPARE(cb->lowLimit(), 10.0);
    QCOMPARE(cb->highLimit(), 40.0);
    // not a number: the handle stays, the user is told
    Notices::instance().clear();
    e = cb->editLimit(false);
    e->setText("ten");
    QMetaObject::invokeMethod(e, "returnPressed");
    QCOMPARE(cb->lowLimit(), 10.0);
    QCOMPARE(Notices::instance().last().level, Notices::Warning);
}

QTEST_MAIN(TstDisplayContrast)
#include "tst_displaycontrast.moc"
