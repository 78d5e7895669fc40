// Composite panel and relation panels over a real data list: intake from set A, ranges,
// channel swaps, selections painted back, saving, zoom, and rows deleted under the panel.
#include "composite/compositectrl.h"
#include "composite/kernelhist.h"
#include "composite/relationdispctrl.h"
#include "data/tddata.h"
#include "tests/widgets/sendevents.h"
#include "widgets/dispa.h"
#include "workspace/datactrl.h"
#include "workspace/datactrls.h"
#include "workspace/filedialog.h"

#include <QCheckBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

namespace {

TDDataWL* grid(int w, int h, const std::function<double(int, int)>& f, const QString& id) {
    auto* d = new TDDataWL(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            d->setVal(y * w + x, f(x, y), true);
    d->dataId = id;
    return d;
}

template <class W = QLineEdit> W* child(QObject* o, const char* name) {
    W* w = o->findChild<W*>(QLatin1String(name));
    if (!w) qFatal("no widget %s", name);
    return w;
}

void finishEditing(QLineEdit* e, const QString& text) {
    e->setText(text);
    emit e->editingFinished();
}

// pixels of colour c in a grab of w
int pixelsOf(QWidget* w, const QColor& c) {
    const QImage shot = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            n += shot.pixelColor(x, y) == c;
    return n;
}

// shows d at w x h and returns its surface, painted once so that it knows its screen area
DispA* shownSurface(ImgDisp& d, int w, int h) {
    d.resize(w, h);
    d.show();
    if (!QTest::qWaitForWindowExposed(&d)) qWarning("display not exposed");
    d.dispA()->repaint();
    return d.dispA();
}

// releases rows and then the data sets they released in turn
void flushDeletes() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestCompositeCtrl : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void setTakesFirstThreeOfA();
    void zeroRowHasZeroRange();
    void twoRowsLeaveThirdInactive_data();
    void twoRowsLeaveThirdInactive();
    void rangeFollowsOnlyNewLabels();
    void colourChoiceSwapsRows_data();
    void colourChoiceSwapsRows();
    void relationSelectionPaintsComposite();
    void squareDragSelects();
    void sectorDragSelects_data();
    void sectorDragSelects();
    void readoutsShowIntegerPositions();
    void compositeRegionMarkedInPlots();
    void plotScaleResets();
    void histogramWaitsForReDraw();
    void sectorOutlineOnlyAfterDrag();
    void plotFollowsEveryInputChange();
    void histogramOptionsAndTitles();
    void mismatchedGridsStayInside();
    void savesPngAndJpegBySuffix();
    void compositePictureFollowsZoom();
    void deletedRowIsNeverRead();

private:
    DataCtrl* add(TDDataWL* d, bool inA = true) {
        auto* row = new DataCtrl(nullptr);
        row->setData(d);
        dcs->addDc(row);
        row->multiSelA()->setChecked(inA);
        return row;
    }
    void set() { child<QPushButton>(comp, "Set")->click(); }
    QRgb px(int x, int y) const { return comp->compImg.pixel(x, y); }
    // three 4 x 2 rows: a ramp, a constant and a checker
    void addThree();
    // two w x 1 rows with values 0.25 .. 0.25 w: points on the plot's diagonal
    void addDiagonal(int w) {
        for (const char* id : {"a", "b"})
            add(grid(
                w, 1, [](int x, int) { return 0.25 * (x + 1); }, id));
    }

    DataCtrls* dcs = nullptr;
    CompositeCtrl* comp = nullptr;
};

void TestCompositeCtrl::init() {
    dcs = new DataCtrls(nullptr);
    comp = new CompositeCtrl(nullptr);
    comp->setDcs(dcs);
}

void TestCompositeCtrl::cleanup() {
    delete comp;
    delete dcs;
    flushDeletes();
}

void TestCompositeCtrl::addThree() {
    add(grid(
        4, 2, [](int x, int) { return x; }, "ramp")); // 0..3
    add(grid(
        4, 2, [](int, int) { return 2.0; }, "flat")); // 2 only
    add(grid(
        4, 2, [](int x, int y) { return (x + y) % 2; }, "chk")); // 0 / 1
}

void TestCompositeCtrl::setTakesFirstThreeOfA() {
    addThree();
    add(grid(
        4, 2, [](int, int) { return 9.0; }, "fourth"));
    set();
    for (int k = 0; k < 3; ++k)
        QVERIFY(comp->items[k]->active);
    QCOMPARE(comp->items[0]->id(), QStringLiteral("1: ramp"));
    QCOMPARE(comp->items[2]->id(), QStringLiteral("3: chk"));
    // ramp: non-zero range 1..3; flat: one non-zero value, so the range includes 0
    QCOMPARE(child(comp->items[0], "ValMin")->text(), QStringLiteral("1"));
    QCOMPARE(child(comp->items[0], "ValMax")->text(), QStringLiteral("3"));
    QCOMPARE(child(comp->items[1], "ValMin")->text(), QStringLiteral("0"));
    QCOMPARE(comp->items[1]->rangeMax, 2.0);
    QCOMPARE(comp->compImg.size(), QSize(4, 2));
    QCOMPARE(comp->compImg.format(), QImage::Format_RGB32);
    // (3, 0): red trunc((3-1)/2*255) = 255, green 255 (2 of 0..2), blue 255 (checker 1)
    QCOMPARE(px(3, 0), qRgb(255, 255, 255));
    // (1, 0): red 0 (at the minimum), green 255, blue 255
    QCOMPARE(px(1, 0), qRgb(0, 255, 255));
}

void TestCompositeCtrl::zeroRowHasZeroRange() {
    add(grid(
        2, 1, [](int, int) { return 0.0; }, "zeros"));
    add(grid(
        2, 1, [](int x, int) { return 4.0 * x; }, "one value")); // 0 and 4
    set();
    QCOMPARE(child(comp->items[0], "ValMin")->text(), QStringLiteral("0"));
    QCOMPARE(child(comp->items[0], "ValMax")->text(), QStringLiteral("0"));
    QCOMPARE(child(comp->items[1], "ValMin")->text(), QStringLiteral("0"));
    QCOMPARE(child(comp->items[1], "ValMax")->text(), QStringLiteral("4"));
    QCOMPARE(px(0, 0), qRgb(0, 0, 0)); // the zero channel adds nothing: background
    QCOMPARE(px(1, 0), qRgb(0, 255, 0));
}

void TestCompositeCtrl::twoRowsLeaveThirdInactive_data() {
    QTest::addColumn<QString>("bg");
    QTest::addColumn<QRgb>("colour");
    QTest::newRow("W") << "BGW" << qRgb(255, 255, 255);
    QTest::newRow("G") << "BGG" << qRgb(192, 192, 192);
    QTest::newRow("B") << "BGB" << qRgb(0, 0, 0);
}

void TestCompositeCtrl::twoRowsLeaveThirdInactive() {
    QFETCH(QString, bg);
    QFETCH(QRgb, colour);
    add(grid(
        2, 1, [](int x, int) { return x; }, "a"));
    add(grid(
        2, 1, [](int x, int) { return x; }, "b"));
    add(grid(
            2, 1, [](int, int) { return 5.0; }, "not in A"),
        false);
    set();
    QVERIFY(!comp->items[2]->active);
    QVERIFY(comp->items[2]->id().isEmpty());
    comp->findChild<QRadioButton*>(bg)->setChecked(true); // rebuilds the picture
    QCOMPARE(px(0, 0), colour);                           // both channels 0
    QCOMPARE(px(1, 0), qRgb(255, 255, 0));
}

void TestCompositeCtrl::rangeFollowsOnlyNewLabels() {
    addThree();
    set();
    CompositeItem* it = comp->items[0];
    QSignalSpy updated(it, &CompositeItem::updated);
    finishEditing(child(it, "RangeMax"), "2");
    QCOMPARE(updated.size(), 1);
    QCOMPARE(it->rangeMax, 2.0);
    QCOMPARE(qRed(px(2, 0)), 255); // the picture was rebuilt with the new range
    set();                         // same labels: the edited range stays
    QCOMPARE(it->rangeMax, 2.0);
    finishEditing(child(it, "RangeMin"), "junk");
    QCOMPARE(it->rangeMin, 0.0);

    // another data set in row 0: its range is taken again
    dcs->dcs[0]->multiSelA()->setChecked(false);
    add(grid(
        4, 2, [](int x, int) { return 10.0 * (x + 1); }, "new"));
    set();
    QCOMPARE(it->id(), QStringLiteral("2: flat"));
    QCOMPARE(comp->items[2]->id(), QStringLiteral("4: new"));
    QCOMPARE(comp->items[2]->rangeMax, 40.0);
    QCOMPARE(comp->items[2]->rangeMin, 10.0);
}

void TestCompositeCtrl::colourChoiceSwapsRows_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("colour");
    QTest::addColumn<QList<int>>("after");
    QTest::newRow("red row takes green") << 0 << 1 << QList<int>{1, 0, 2};
    QTest::newRow("blue row takes red") << 2 << 0 << QList<int>{2, 1, 0};
    QTest::newRow("green row takes blue") << 1 << 2 << QList<int>{0, 2, 1};
    QTest::newRow("same colour again") << 1 << 1 << QList<int>{0, 1, 2};
}

void TestCompositeCtrl::colourChoiceSwapsRows() {
    QFETCH(int, row);
    QFETCH(int, colour);
    QFETCH(QList<int>, after);
    add(grid(
        1, 1, [](int, int) { return 1.0; }, "r"));
    add(grid(
        1, 1, [](int, int) { return 0.5; }, "g"));
    add(grid(
        1, 1, [](int, int) { return 0.0; }, "b"));
    set();
    for (CompositeItem* it : comp->items)
        it->setRangeMin(0), it->setRangeMax(1);
    comp->composite();
    comp->items[row]->colorButtons[colour]->click();
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(comp->items[k]->rgbSelect, after[k]);
        QVERIFY(comp->items[k]->colorButtons[after[k]]->isChecked());
    }
    // the picture follows: row 0 gives 255, row 1 127 in their channels
    int c[3] = {0, 0, 0};
    c[after[0]] = 255;
    c[after[1]] = 127;
    QCOMPARE(px(0, 0), qRgb(c[0], c[1], c[2]));
}

void TestCompositeCtrl::relationSelectionPaintsComposite() {
    // 3 x 1: values chosen so that pixel 0 falls in RG and GB, pixel 1 only in RB
    add(grid(
        3, 1, [](int x, int) { return x == 0 ? 1.0 : 0.5; }, "r"));
    add(grid(
        3, 1, [](int x, int) { return x == 0 ? 1.0 : 0.1; }, "g"));
    add(grid(
        3, 1, [](int x, int) { return x == 1 ? 1.0 : 0.3; }, "b"));
    set();
    auto selectAround = [](RelationDispCtrl* p, double mx, double my) {
        const double r = std::hypot(mx, my);
        p->rIn = r - 1;
        p->rOut = r + 1;
        p->theta0 = std::atan2(my, mx);
    };
    // map units are 1000 * value / axis maximum (1 for all three)
    selectAround(comp->rgCtrl(), 1000, 1000);
    selectAround(comp->gbCtrl(), 1000, 300);
    selectAround(comp->rbCtrl(), 500, 1000);
    QVERIFY(comp->rgCtrl()->isSelected(0, 0));
    QVERIFY(comp->gbCtrl()->isSelected(0, 0));
    QVERIFY(comp->rbCtrl()->isSelected(1, 0));
    QVERIFY(!comp->rgCtrl()->isSelected(3, 0)); // outside the grid
    comp->composite();
    QCOMPARE(px(0, 0), qRgb(255, 255, 0)); // RG wins over GB
    QCOMPARE(px(1, 0), qRgb(255, 0, 255));
    QVERIFY(px(2, 0) != qRgb(0, 255, 255));
    // switching the mode to "No" hides the selection without clearing it
    child<QRadioButton>(comp->rgCtrl(), "selNoRegion_")->setChecked(true);
    comp->composite();
    QCOMPARE(px(0, 0), qRgb(0, 255, 255)); // now GB's colour
    child<QRadioButton>(comp->rgCtrl(), "selSector_")->setChecked(true);
    comp->composite();
    QCOMPARE(px(0, 0), qRgb(255, 255, 0));
    // a sector width of "0" selects nothing; "20" is 10 degrees either side again
    finishEditing(child(comp->rgCtrl(), "sectorWDeg_"), "0");
    QCOMPARE(comp->rgCtrl()->sectHw, 0.0);
    comp->composite();
    QCOMPARE(px(0, 0), qRgb(0, 255, 255));
    finishEditing(child(comp->rgCtrl(), "sectorWDeg_"), "20");
    QCOMPARE(comp->rgCtrl()->sectHw, 10.0 / 180.0 * M_PI);
    comp->composite();
    QCOMPARE(px(0, 0), qRgb(255, 255, 0));
}

void TestCompositeCtrl::squareDragSelects() {
    // 4 x 1 with values 0.2, 0.4, 0.6, 0.8 on both axes (axis maxima 0.8)
    add(grid(
        4, 1, [](int x, int) { return 0.2 * (x + 1); }, "a"));
    add(grid(
        4, 1, [](int x, int) { return 0.2 * (x + 1); }, "b"));
    add(grid(
        4, 1, [](int, int) { return 0.0; }, "c"));
    set();
    RelationDispCtrl* rg = comp->rgCtrl();
    child<QRadioButton>(rg, "selRegion_")->setChecked(true);
    ImgDisp& d = rg->imgDisp;
    d.resize(600, 600);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    DispA* a = d.dispA();
    a->repaint(); // the surface sets its screen area while painting
    const ChCoord* cc = d.chCoord;
    auto at = [cc](double mx, double my) {
        return QPoint(int(cc->toScreenX(mx)), int(cc->toScreenY(my)));
    };
    // map points of the pixels: 250, 500, 750, 1000; drag a square over 400..800
    QSignalSpy done(rg, &RelationDispCtrl::composite);
    dragFrom(a, at(400, 400), at(800, 800), Qt::LeftButton);
    QCOMPARE(done.size(), 1);
    QVERIFY(rg->dragged);
    QVERIFY(!rg->isSelected(0, 0));
    QVERIFY(rg->isSelected(1, 0));
    QVERIFY(rg->isSelected(2, 0));
    QVERIFY(!rg->isSelected(3, 0));
    QCOMPARE(px(1, 0), qRgb(255, 255, 0));
    QCOMPARE(px(0, 0), qRgb(0, 0, 0)); // not selected, all channels 0

    // a drag with Shift is not a selection
    dragFrom(a, at(0, 0), at(1000, 1000), Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(done.size(), 1);
    QVERIFY(!rg->isSelected(3, 0));
}

void TestCompositeCtrl::sectorDragSelects_data() {
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<QList<bool>>("selected");
    // map points of the pixels: 250, 500, 750 on the diagonal (1000 is off the plot)
    QTest::newRow("outwards along the diagonal")
        << QPointF(400, 400) << QPointF(800, 800) << QList<bool>{false, true, true, false};
    QTest::newRow("towards the origin")
        << QPointF(800, 800) << QPointF(400, 400) << QList<bool>{false, false, false, false};
    QTest::newRow("20 degrees off the diagonal")
        << QPointF(100, 100)
        << QPointF(800 * std::cos(65 * M_PI / 180), 800 * std::sin(65 * M_PI / 180))
        << QList<bool>{false, false, false, false};
}

void TestCompositeCtrl::sectorDragSelects() {
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(QList<bool>, selected);
    addDiagonal(4);
    add(grid(
        4, 1, [](int, int) { return 1.0; }, "blue")); // so that no unselected pixel is yellow
    set();
    RelationDispCtrl* rg = comp->rgCtrl();
    QVERIFY(rg->isSectorMode);
    DispA* a = shownSurface(rg->imgDisp, 600, 600);
    const ChCoord* cc = rg->imgDisp.chCoord;
    auto at = [cc](QPointF m) {
        return QPoint(int(cc->toScreenX(m.x())), int(cc->toScreenY(m.y())));
    };
    QSignalSpy done(rg, &RelationDispCtrl::composite);
    dragFrom(a, at(from), at(to), Qt::LeftButton);
    QCOMPARE(done.size(), 1);
    QVERIFY(std::abs(rg->rIn - std::hypot(from.x(), from.y())) < 3);
    QVERIFY(std::abs(rg->rOut - std::hypot(to.x(), to.y())) < 3);
    QVERIFY(std::abs(rg->theta0 - std::atan2(to.y(), to.x())) < 0.01);
    for (int x = 0; x < 4; ++x) {
        QCOMPARE(rg->isSelected(x, 0), selected[x]);
        // the composite was rebuilt on the release
        QCOMPARE(px(x, 0) == qRgb(255, 255, 0), selected[x]);
    }
}

void TestCompositeCtrl::readoutsShowIntegerPositions() {
    // axis maxima 3 and 4: map unit 500 reads 1.5 -> 1, 250 reads 1
    add(grid(
        3, 1, [](int x, int) { return x + 1.0; }, "a"));
    add(grid(
        4, 1, [](int x, int) { return x + 1.0; }, "b"));
    set();
    comp->mMovedWithinComp(2.7, 1.2);
    QCOMPARE(comp->imgDisp.posLabel()->text(), QStringLiteral("-- (2, 1)"));
    RelationDispCtrl* rg = comp->rgCtrl();
    rg->mMovedWithin(500, 250);
    QCOMPARE(rg->imgDisp.posLabel()->text(), QStringLiteral("-- (1, 1)"));
    QVERIFY(!rg->dragging); // a move without a press selects nothing
}

void TestCompositeCtrl::compositeRegionMarkedInPlots() {
    // 4 x 1 on the diagonal at map units 250, 500, 750, 1000
    addDiagonal(4);
    set();
    RelationDispCtrl* rg = comp->rgCtrl();
    auto greenNear = [rg](int cx, int cy) {
        int n = 0;
        for (int y = cy - 3; y <= cy + 3; ++y)
            for (int x = cx - 3; x <= cx + 3; ++x)
                n += rg->mapImg.pixel(x, y) == qRgba(0, 255, 0, 255);
        return n;
    };
    QCOMPARE(greenNear(500, 500), 0);
    ImgDisp& d = comp->imgDisp;
    d.resize(200, 100);
    const QColor pen(255, 200, 0);
    QCOMPARE(pixelsOf(d.dispA(), pen), 0);
    d.setCurrentRegion(QRect(QPoint(1, 0), QPoint(1, 0))); // emits newRegion
    QVERIFY(greenNear(500, 500) > 0);
    QCOMPARE(greenNear(250, 250), 0);
    QCOMPARE(greenNear(750, 750), 0);
    QVERIFY(pixelsOf(d.dispA(), pen) > 0); // the composite display draws the region
}

void TestCompositeCtrl::plotScaleResets() {
    addDiagonal(2);
    set();
    ImgDisp& d = comp->rgCtrl()->imgDisp;
    // the first plot shows the whole 1000 x 1000 map, map row 0 at the top
    QCOMPARE(d.viewRect, QRectF(0, 0, kMapSize, kMapSize));
    QCOMPARE(d.imageSize, QSize(kMapSize, kMapSize));
    QCOMPARE(d.chCoord->dataY0, double(kMapSize));
    QCOMPARE(d.chCoord->dataY1, 0.0);
    wheelAt(shownSurface(d, 300, 300), QPoint(100, 100), 120);
    QVERIFY(d.viewRect.width() < kMapSize);
    d.findChild<QPushButton*>("ScaleReset")->click();
    QCOMPARE(d.viewRect, QRectF(0, 0, kMapSize, kMapSize));
    QCOMPARE(d.chCoord->dataX1, double(kMapSize));
}

void TestCompositeCtrl::histogramWaitsForReDraw() {
    addDiagonal(2);
    set();
    RelationDispCtrl* rg = comp->rgCtrl();
    const std::vector<double> first = rg->hist;
    const QImage firstMap = rg->mapImg.copy();
    QVERIFY(first != std::vector<double>(first.size(), 0.0));
    // new data sets rebuild the scatter map but keep the histogram until "ReDraw"
    dcs->dcs[0]->multiSelA()->setChecked(false);
    dcs->dcs[1]->multiSelA()->setChecked(false);
    add(grid(
        3, 1, [](int x, int) { return 3.0 - x; }, "c"));
    add(grid(
        3, 1, [](int x, int) { return x + 1.0; }, "d"));
    set();
    QCOMPARE(rg->imgDisp.windowTitle(), QStringLiteral("Relation [3: c]-[4: d]"));
    QVERIFY(rg->mapImg != firstMap);
    QCOMPARE(rg->hist, first);
    emit child<QPushButton>(&rg->options, "reDrawHistg_")->clicked();
    QVERIFY(rg->hist != first);
}

void TestCompositeCtrl::sectorOutlineOnlyAfterDrag() {
    add(grid(
        2, 1, [](int x, int) { return x + 1.0; }, "a"));
    add(grid(
        2, 1, [](int x, int) { return x + 1.0; }, "b"));
    set();
    RelationDispCtrl* rg = comp->rgCtrl();
    rg->imgDisp.resize(300, 300);
    const QColor pen(255, 220, 0);
    auto outlinePixels = [&] {
        const QImage shot = rg->imgDisp.dispA()->grab().toImage();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                n += shot.pixelColor(x, y) == pen;
        return n;
    };
    QCOMPARE(outlinePixels(), 0);
    rg->mMovedWithin(0, 0); // a move without a press changes nothing
    QVERIFY(!rg->dragged);
    QCOMPARE(outlinePixels(), 0);
    // a drag: the outline appears
    rg->imgDisp.mouseC->pressed = true;
    rg->imgDisp.mouseC->pressButton = Qt::LeftButton;
    rg->mPressedWithin(100, 100);
    rg->mMovedWithin(700, 500);
    rg->imgDisp.mouseC->pressed = false;
    rg->mReleasedWithin(700, 500);
    QVERIFY(outlinePixels() > 0);
}

void TestCompositeCtrl::plotFollowsEveryInputChange() {
    // 4 x 1, both rows 0.25 .. 1: four points on the diagonal
    add(grid(
        4, 1, [](int x, int) { return 0.25 * (x + 1); }, "a"));
    add(grid(
        4, 1, [](int x, int) { return 0.25 * (x + 1); }, "b"));
    set();
    RelationDispCtrl* rg = comp->rgCtrl();
    auto points = [rg] {
        int n = 0;
        for (int y = 0; y < kMapSize; ++y)
            for (int x = 0; x < kMapSize; ++x)
                n += qAlpha(rg->mapImg.pixel(x, y)) != 0;
        return n;
    };
    // the first is at both range minima (0.25), the fourth at the axis maxima (map unit 1000)
    QCOMPARE(points(), 2);
    // raising both range minima hides the points at or below them
    finishEditing(child(comp->items[0], "RangeMin"), "0.5");
    finishEditing(child(comp->items[1], "RangeMin"), "0.5");
    QCOMPARE(points(), 1);
    comp->composite(); // nothing changed: the same plot
    QCOMPARE(points(), 1);
    // a new data set in the first row
    dcs->dcs[0]->multiSelA()->setChecked(false);
    dcs->dcs[1]->multiSelA()->setChecked(false);
    add(grid(
        4, 1, [](int, int) { return 0.0; }, "zero"));
    add(grid(
        4, 1, [](int x, int) { return 0.25 * (x + 1); }, "b2"));
    set();
    // an all-zero row keeps the unset range (1e300, -1e300): its points sit in column 0
    QCOMPARE(points(), 2);
    QVERIFY(qAlpha(rg->mapImg.pixel(0, 500)) != 0);
    QCOMPARE(comp->items[1]->rangeMin, 0.25);
    QVERIFY(!rg->isSelected(0, 0));
}

void TestCompositeCtrl::histogramOptionsAndTitles() {
    add(grid(
        3, 2, [](int x, int) { return x + 1.0; }, "a"));
    add(grid(
        3, 2, [](int, int y) { return y + 1.0; }, "b"));
    set();
    QCOMPARE(child<QPushButton>(comp->rgCtrl(), "show_")->text(), QStringLiteral("Show RG"));
    RelationDispCtrl* rg = comp->rgCtrl();
    QCOMPARE(rg->imgDisp.windowTitle(), QStringLiteral("Relation [1: a]-[2: b]"));
    QCOMPARE(rg->options.windowTitle(), rg->imgDisp.windowTitle());

    auto total = [rg] {
        double s = 0;
        for (double v : rg->hist)
            s += v;
        return s;
    };
    // default half width 10: more than one weight per pixel; the plot stays until ReDraw
    const double spread = total();
    QVERIFY(spread > 2.0);
    struct Case {
        const char *hw, *b, *r;
    };
    for (const Case& c : {Case{"0", "0.01", "0.002"}, Case{"x", "0.01", "0"}, Case{"3", "-1", "-5"},
                          Case{"2", "abc", "junk"}}) {
        child(&rg->options, "kernelHW_")->setText(c.hw);
        child(&rg->options, "bVal_")->setText(c.b);
        child(&rg->options, "colorMaxRange_")->setText(c.r);
        emit child<QPushButton>(&rg->options, "reDrawHistg_")->clicked();
        // unspread counts, one per pixel; the pixels at an axis maximum land in bin 200, outside
        QCOMPARE(total(), 2.0);
        for (int y = 0; y < kHistSize; ++y)
            for (int x = 0; x < kHistSize; ++x) {
                const QRgb p = rg->histImg.pixel(x, y);
                QVERIFY(p == qRgb(255, 0, 0) || p == qRgb(255, 255, 0));
            }
    }
    child(&rg->options, "kernelHW_")->setText("-1");
    emit child<QPushButton>(&rg->options, "reDrawHistg_")->clicked();
    QCOMPARE(total(), 0.0);
    QCOMPARE(rg->histImg.pixel(0, 0), qRgb(255, 0, 0)); // empty histogram: all red
}

void TestCompositeCtrl::mismatchedGridsStayInside() {
    // the composite is built on the first row's 3 x 2 grid; the others are smaller or wider
    add(grid(
        3, 2, [](int, int) { return 1.0; }, "base"));
    add(grid(
        2, 1, [](int, int) { return 1.0; }, "small"));
    add(grid(
        5, 3, [](int x, int) { return x < 3 ? 0.0 : 1.0; }, "wide"));
    set();
    QCOMPARE(comp->compImg.size(), QSize(3, 2));
    QCOMPARE(px(0, 0), qRgb(255, 255, 0));
    QCOMPARE(px(2, 0), qRgb(255, 0, 0)); // outside the small grid: no green
    QCOMPARE(px(2, 1), qRgb(255, 0, 0)); // the wide grid is read with its own width
    for (RelationDispCtrl* p : {comp->rgCtrl(), comp->rbCtrl(), comp->gbCtrl()}) {
        p->rOut = 1e9;
        p->theta0 = 0.7;
        p->sectHw = 1.5;
        QVERIFY(!p->isSelected(4, 2));
    }
    QVERIFY(!comp->rgCtrl()->isSelected(2, 0)); // inside D1 only
    comp->composite();
    QCOMPARE(px(2, 1), qRgb(255, 0, 255)); // RB covers the whole base grid
}

void TestCompositeCtrl::savesPngAndJpegBySuffix() {
    QTemporaryDir dir;
    const QString png = dir.filePath("c.png"), jpg = dir.filePath("c.jpg");
    comp->saveCompositeImg(png); // no composite yet: nothing written
    QVERIFY(!QFile::exists(png));
    addThree();
    set();
    emit comp->saveDialog->fileSelected(png);
    comp->saveCompositeImg(jpg);
    QCOMPARE(QImageReader(png).format(), QByteArray("png"));
    QCOMPARE(QImageReader(jpg).format(), QByteArray("jpeg"));
    QCOMPARE(QImage(png).size(), QSize(4, 2));
    QCOMPARE(QImage(png).pixel(3, 0), px(3, 0));
}

void TestCompositeCtrl::compositePictureFollowsZoom() {
    addThree();
    set();
    ImgDisp& d = comp->imgDisp;
    d.resize(400, 300);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.dispA()->repaint();
    QCOMPARE(comp->srcRect, QRectF(0, 0, 4, 2));
    wheelAt(d.dispA(), QPoint(100, 80), 120);
    QCOMPARE(comp->srcRect, d.viewRect);
    QVERIFY(comp->srcRect.width() < 4);
    d.findChild<QPushButton*>("ScaleReset")->click();
    QCOMPARE(comp->srcRect, QRectF(0, 0, 4, 2));
    QCOMPARE(d.viewRect, QRectF(0, 0, 4, 2));
    QCOMPARE(d.chCoord->dataY0, 2.0);
}

void TestCompositeCtrl::deletedRowIsNeverRead() {
    addThree();
    set();
    QPointer<TDDataWL> gone = comp->items[1]->data;
    dcs->removeDc(dcs->dcs[1], true);
    flushDeletes();
    QVERIFY(gone.isNull());
    QVERIFY(comp->items[1]->data.isNull());
    QVERIFY(!comp->items[1]->active);
    QVERIFY(comp->items[1]->id().isEmpty());

    // every path that reads the rows, with the data set gone
    comp->composite();
    QCOMPARE(qGreen(px(3, 0)), 0);
    for (RelationDispCtrl* p : {comp->rgCtrl(), comp->rbCtrl(), comp->gbCtrl()}) {
        p->makeMap();
        p->reMakeHistMap();
        p->dispScaleReset();
        p->setNewData();
        QVERIFY(!p->isSelected(0, 0) || p == comp->rbCtrl());
        p->imgDisp.resize(200, 200);
        p->imgDisp.dispA()->grab();
        p->mMovedWithin(10, 10);
    }
    QVERIFY(!comp->rgCtrl()->selectionMask(0).flags);
    comp->items[0]->colorButtons[1]->click();
    finishEditing(child(comp->items[1], "RangeMax"), "3");
    comp->newRegionInComp();
    comp->imgDisp.resize(200, 200);
    comp->imgDisp.dispA()->grab();
    QTemporaryDir dir;
    comp->saveCompositeImg(dir.filePath("after.png"));
    QVERIFY(QFile::exists(dir.filePath("after.png")));

    // Set again takes the two rows that are left
    set();
    QCOMPARE(comp->items[1]->id(), QStringLiteral("3: chk"));
    QVERIFY(!comp->items[2]->active);
}

QTEST_MAIN(TestCompositeCtrl)
#include "tst_compositectrl.moc"
