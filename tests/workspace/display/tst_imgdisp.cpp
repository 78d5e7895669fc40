// Image display and tab window under synthetic mouse and wheel events.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QtTest>

#include "tests/widgets/sendevents.h"
#include "widgets/colorbar.h"
#include "workspace/imgbase.h"
#include "workspace/imgdisp.h"

namespace {

// A shown display whose mapping puts data coordinate x at widget pixel 10 x (y likewise,
// row 0 at the top), so a pixel position reads as a data point with one decimal.
struct ShownDisplay {
    ImgDisp d{nullptr};
    // Borrowed from d, which must outlive any use of it; the tests send their mouse and wheel
    // events straight to this surface.
    DispA* a;
    // The order matters: resize and show give the surface its size, grab lays out the mapping, and
    // only then is the data range computed from the real width and height. The first and last
    // pixels lie width - 1 steps apart, hence the minus one: a surface 501 pixels wide gets the x
    // range 0 to 50, so pixel 200 reads as 20.0.
    ShownDisplay() {
        d.resize(1000, 711); // wider than the tool row needs
        d.show();
        a = d.dispA();
        a->grab(); // lays out the mapping's screen area
        d.chCoord->setDataRange(0, (a->height() - 1) / 10.0, (a->width() - 1) / 10.0, 0);
    }
    // Finds the button by its object name and does not check the result, so the name must belong
    // to a button inside the display.
    void click(const char* button) {
        QTest::mouseClick(d.findChild<QPushButton*>(button), Qt::LeftButton);
    }
    QString label() const { return d.regionLabel()->text(); }
};

} // namespace

// Each test builds its own displays, so regions, saved lists and zoom do not carry over from one
// test to the next; the default grey setting is static and does. A slot ending in _data supplies
// rows to the slot of the same name, which Qt Test runs once per row.
class TstImgDisp : public QObject {
    Q_OBJECT
private slots:
    void formAtStart();
    void regionGestures_data();
    void regionGestures();
    void modifiedPressThenPlainReleaseFinishesFromOldCorner();
    void rightClickClearsRegionButKeepsSaved();
    void setAndDelSavedRegions();
    void savedRegionTextFitsTheList();
    void longReadoutsKeepTheWindowWidth();
    void setCurrentRegionRoundTrip();
    void wheelZoomsAboutPointerBeforeOwnerHearsIt();
    void scaleResetShowsWholePicture();
    void displayModes_data();
    void displayModes();
    void greySwitchSetsBarFormat();
    void positionReadout();
    void extraWidgets();
    void closingHidesButKeepsDisplay();
    void tabWindowStartsEmptyAndClosedTabBecomesWindow();
};

// Looks at a display that is constructed but not shown. That is why isHidden is asked: it reads
// the widget's own flag, whereas isVisible is false for every child of a window that is not shown.
void TstImgDisp::formAtStart() {
    ImgDisp d(nullptr);
    QCOMPARE(d.windowTitle(), QStringLiteral("Frame"));
    QCOMPARE(d.size(), QSize(722, 711));
    QCOMPARE(d.findChild<QCheckBox*>("GrayScale")->text(), QStringLiteral("Grey"));
    QCOMPARE(d.findChild<QPushButton*>("SetARegion")->text(), QStringLiteral("Set"));
    QCOMPARE(d.findChild<QPushButton*>("DelARegion")->text(), QStringLiteral("Del"));
    QCOMPARE(d.findChild<QPushButton*>("ScaleReset")->text(), QStringLiteral("Scale Reset"));
    QVERIFY(d.findChild<QFrame*>("AdditionalLayoutFrame")->isHidden());
    QCOMPARE(d.cBar()->minimumWidth(), 20);
    QCOMPARE(d.chCoord->dataY0, 1.0); // row 0 at the top
    QCOMPARE(d.chCoord->dataY1, 0.0);
    // The states are 0 for no region, 1 while a drag is in progress and 2 once a region is
    // finished.
    QCOMPARE(d.regionState, 0);
    QVERIFY(d.posLabel()->text().isEmpty());
    // The display's mapping is detached: a wheel turn zooms by 0.9 only, not also by 1/1.1.
    QCOMPARE(d.chCoord->mouseC, d.mouseC); // stored but disconnected
}

// Positions are divided by 10 and cut to whole numbers, the smaller corner is included and the
// larger one is not. In the first row x runs from 3.1 to 10.7, so the columns are 3 to 9 (width
// 7), and y from 5.2 to 9.9 gives rows 5 to 8 (height 4). Without movement both corners are 5, so
// the rectangle is empty and its label ends one before its start.
void TstImgDisp::regionGestures_data() {
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QString>("label");
    QTest::newRow("drag up and left")
        << QPoint(107, 52) << QPoint(31, 99) << QRect(3, 5, 7, 4) << "(3, 5)-(9, 8)";
    QTest::newRow("click without moving")
        << QPoint(55, 55) << QPoint(55, 55) << QRect(5, 5, 0, 0) << "(5, 5)-(4, 4)";
    QTest::newRow("10.0 to 20.0 is columns 10..19")
        << QPoint(100, 30) << QPoint(200, 50) << QRect(10, 3, 10, 2) << "(10, 3)-(19, 4)";
}

// Plays one press, move and release and checks state, label and signals after each step. The
// pressed and released signals carry the exact data position as doubles, while the region holds
// whole pixels.
void TstImgDisp::regionGestures() {
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QRect, region);
    QFETCH(QString, label);
    ShownDisplay s;
    QSignalSpy regions(&s.d, &ImgDisp::newRegion), released(&s.d, &ImgDisp::mReleasedWithin),
        pressed(&s.d, &ImgDisp::mPressedWithin);
    moveTo(s.a, from);
    pressAt(s.a, from, Qt::LeftButton);
    QCOMPARE(s.d.regionState, 1);
    QCOMPARE(pressed.count(), 1);
    QVERIFY(qAbs(pressed.at(0).at(0).toDouble() - from.x() / 10.0) < 1e-9);
    // The left button is passed as held, which makes this move part of the drag and not a hover.
    moveTo(s.a, to, Qt::NoModifier, Qt::LeftButton);
    QCOMPARE(s.label(), label); // follows the drag
    releaseAt(s.a, to, Qt::LeftButton);
    QCOMPARE(s.d.regionState, 2);
    QCOMPARE(s.d.currentRegion(), region);
    QCOMPARE(regions.count(), 1);
    QCOMPARE(regions.at(0).at(0).toRect(), region);
    QCOMPARE(s.label(), label);
    QCOMPARE(released.count(), 1);
    QVERIFY(qAbs(released.at(0).at(1).toDouble() - to.y() / 10.0) < 1e-9);
    // The rectangle on screen follows the pointer, not the whole-pixel region: in the first row it
    // is about 76 pixels wide, from 31 to 107, although the region's 7 columns cover 70. One pixel
    // of rounding is allowed.
    const QRect sr = s.d.regionScreenRect();
    QVERIFY(qAbs(sr.left() - qMin(from.x(), to.x())) <= 1);
    QVERIFY(qAbs(sr.width() - qAbs(to.x() - from.x())) <= 1);
}

// The start corner outlives a finished drag. A Shift press neither replaces it nor leaves state 2,
// and a later plain release does not look at how the press was made, so it finishes a region from
// the old corner.
void TstImgDisp::modifiedPressThenPlainReleaseFinishesFromOldCorner() {
    ShownDisplay s;
    dragFrom(s.a, QPoint(20, 20), QPoint(40, 40), Qt::LeftButton);
    QSignalSpy regions(&s.d, &ImgDisp::newRegion);
    moveTo(s.a, QPoint(300, 300));
    pressAt(s.a, QPoint(300, 300), Qt::LeftButton, Qt::ShiftModifier);
    moveTo(s.a, QPoint(310, 310), Qt::ShiftModifier, Qt::LeftButton);
    QCOMPARE(s.d.regionState, 2); // a Shift press starts nothing
    QCOMPARE(s.label(), QStringLiteral("(2, 2)-(3, 3)"));
    releaseAt(s.a, QPoint(90, 70), Qt::LeftButton); // Shift let go before the release
    QCOMPARE(regions.count(), 1);
    // From the old corner 2.0 to the release at (9.0, 7.0): columns 2 to 8 and rows 2 to 6. A
    // start at the Shift press would have given columns 9 to 29.
    QCOMPARE(s.d.currentRegion(), QRect(2, 2, 7, 5));
}

// The plain right press itself clears the region, before the release arrives; with Control held it
// does nothing to it. The saved list is separate state and stays as it was.
void TstImgDisp::rightClickClearsRegionButKeepsSaved() {
    ShownDisplay s;
    dragFrom(s.a, QPoint(20, 20), QPoint(40, 40), Qt::LeftButton);
    s.click("SetARegion");
    QSignalSpy cleared(&s.d, &ImgDisp::regionCleared);
    pressAt(s.a, QPoint(50, 50), Qt::RightButton, Qt::ControlModifier);
    QCOMPARE(cleared.count(), 0);
    QCOMPARE(s.d.regionState, 2);
    releaseAt(s.a, QPoint(50, 50), Qt::RightButton, Qt::ControlModifier);
    pressAt(s.a, QPoint(50, 50), Qt::RightButton);
    QCOMPARE(cleared.count(), 1);
    QCOMPARE(s.d.regionState, 0);
    QVERIFY(s.label().isEmpty());
    releaseAt(s.a, QPoint(50, 50), Qt::RightButton);
    QCOMPARE(s.d.regionState, 0); // a right release finishes nothing
    QCOMPARE(s.d.savedRegionCount(), 1);
    QCOMPARE(s.d.savedRegionAt(0), QRect(2, 2, 2, 2));
}

// Walks the saved list through its cases: nothing to save, nothing to delete, insertion on top, an
// index past the end, and deletion of the last and of the first entry. The list text has no spaces
// after the commas, unlike the region label.
void TstImgDisp::setAndDelSavedRegions() {
    ShownDisplay s;
    QComboBox* box = s.d.regions();
    s.click("SetARegion"); // nothing drawn yet
    s.click("DelARegion"); // empty list
    QCOMPARE(box->count(), 0);

    dragFrom(s.a, QPoint(107, 52), QPoint(31, 99), Qt::LeftButton);
    s.click("SetARegion");
    QCOMPARE(box->count(), 1);
    QCOMPARE(box->itemText(0), QStringLiteral("(3,5)-(9,8)"));
    QCOMPARE(box->itemData(0).toRect(), QRect(3, 5, 7, 4));

    dragFrom(s.a, QPoint(10, 10), QPoint(60, 30), Qt::LeftButton);
    moveTo(s.a, QPoint(200, 200));
    // This press puts the display in state 1, so Set has no finished region to take and the count
    // stays at 1. The drag before it, (1, 1)-(5, 2), was never saved and is replaced by the new
    // one.
    pressAt(s.a, QPoint(200, 200), Qt::LeftButton); // a region in progress is not saved
    s.click("SetARegion");
    releaseAt(s.a, QPoint(250, 250), Qt::LeftButton);
    QCOMPARE(box->count(), 1);
    s.click("SetARegion");
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->itemText(0), QStringLiteral("(20,20)-(24,24)")); // newest on top
    QCOMPARE(box->currentIndex(), 0);

    s.d.addSavedRegion(9, QRect(0, 0, 1, 1)); // past the end: appended and selected
    QCOMPARE(box->count(), 3);
    QCOMPARE(box->currentIndex(), 2);
    s.click("DelARegion"); // the last one goes, the new last is selected
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->currentIndex(), 1);
    QCOMPARE(box->currentText(), QStringLiteral("(3,5)-(9,8)"));
    box->setCurrentIndex(0);
    s.click("DelARegion");
    QCOMPARE(box->count(), 1);
    QCOMPARE(s.d.savedRegionAt(0), QRect(3, 5, 7, 4));
    // savedRegionAt reads the item's data and not its text, so an entry whose data is no rectangle
    // gives a null QRect, the same answer as for an index outside the list.
    box->addItem("other", QStringLiteral("not a rectangle"));
    QCOMPARE(s.d.savedRegionAt(1), QRect());
    QCOMPARE(s.d.savedRegionAt(7), QRect());
}

// Regression: the list sized itself while empty, so a saved region read "(19,21)-(" in it.
void TstImgDisp::savedRegionTextFitsTheList() {
    ShownDisplay s;
    QComboBox* box = s.d.regions();
    s.d.addSavedRegion(0, QRect(QPoint(100, 200), QPoint(999, 999)));
    // Lets the pending layout requests run, so the box has its new width before it is measured.
    QCoreApplication::processEvents();
    QStyleOptionComboBox opt;
    opt.initFrom(box);
    // The style knows how much of the box is left for text beside the frame and the arrow; the
    // box's full width would let a cut-off text pass.
    const QRect field =
        box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
    QVERIFY(field.width() >= box->fontMetrics().horizontalAdvance(box->itemText(0)));
}

// A narrow display must not widen while the pointer readout or the region label grows: a
// wider window would move the mapping under a drag in progress.
void TstImgDisp::longReadoutsKeepTheWindowWidth() {
    ShownDisplay s;
    // Taken while both labels are still short, so the comparison below shows whether the long
    // texts raised the minimum.
    const int least = s.d.minimumSizeHint().width();
    s.d.resize(least, 400);
    // Applies the narrow layout at once; otherwise the surface width read next could still be that
    // of the wide window.
    s.d.layout()->activate();
    const int surface = s.a->width();
    s.d.showPosVal(1234, 5678, -1.23456e-300, true);
    s.d.regionLabel()->setText(QStringLiteral("(12345, 67890)-(12345, 67890)"));
    QCoreApplication::processEvents();
    s.d.layout()->activate();
    QCOMPARE(s.d.minimumSizeHint().width(), least);
    QCOMPARE(s.d.width(), least);
    QCOMPARE(s.a->width(), surface);
    // At the display's usual size the readouts still have room for detector-sized texts.
    s.d.resize(QSize(722, 711).expandedTo(s.d.minimumSizeHint()));
    s.d.showPosVal(2047, 2047, 65535.5, true);
    s.d.regionLabel()->setText(QStringLiteral("(1024, 1024)-(2047, 2047)"));
    QCoreApplication::processEvents();
    s.d.layout()->activate();
    for (QLabel* l : {s.d.posLabel(), s.d.regionLabel()})
        QVERIFY2(l->width() >= l->fontMetrics().horizontalAdvance(l->text()),
                 qPrintable(l->text()));
}

// Setting a region from code ends in state 2 and emits newRegion as a drag does. QRect's corner
// points are inclusive, so r is 6 columns by 7 rows and its drawn edges lie at 8 and 10, one past
// the last column and row.
void TstImgDisp::setCurrentRegionRoundTrip() {
    ShownDisplay s;
    QSignalSpy regions(&s.d, &ImgDisp::newRegion);
    const QRect r(QPoint(2, 3), QPoint(7, 9));
    s.d.setCurrentRegion(r);
    QCOMPARE(s.d.currentRegion(), r);
    QCOMPARE(s.d.regionState, 2);
    QCOMPARE(regions.count(), 1);
    QCOMPARE(regions.at(0).at(0).toRect(), r);
    QVERIFY(s.label().isEmpty());            // the label is left alone
    const QRect sr = s.d.regionScreenRect(); // corners (2, 3) and (8, 10) at 10 px per unit
    QVERIFY(qAbs(sr.left() - 20) <= 1 && qAbs(sr.top() - 30) <= 1);
    QVERIFY(qAbs(sr.width() - 60) <= 1 && qAbs(sr.height() - 70) <= 1);
}

// The zoom keeps the data point under the pointer fixed: each edge moves to (edge - point) * 0.9 +
// point. With the pointer at (20, 10) the left edge goes from 0 to 2 and the top edge from 0 to 1.
void TstImgDisp::wheelZoomsAboutPointerBeforeOwnerHearsIt() {
    ShownDisplay s;
    ChCoord& c = *s.d.chCoord;
    const double x1 = c.dataX1, y0 = c.dataY0;
    double seenX1 = 0;
    int seenStep = 99;
    // Records the right edge at the moment of the signal, which shows that the mapping is already
    // zoomed when a listener hears of the step.
    connect(&s.d, &ImgDisp::wMoved, &s.d, [&](int step) {
        seenX1 = c.dataX1;
        seenStep = step;
    });
    moveTo(s.a, QPoint(200, 100)); // data point (20, 10)
    wheelAt(s.a, QPoint(200, 100), 120);
    QCOMPARE(seenStep, 1);
    QCOMPARE(c.dataX0, (0 - 20) * 0.9 + 20);
    QCOMPARE(c.dataX1, (x1 - 20) * 0.9 + 20);
    QCOMPARE(c.dataY0, (y0 - 10) * 0.9 + 10);
    QCOMPARE(c.dataY1, (0 - 10) * 0.9 + 10);
    QCOMPARE(seenX1, c.dataX1);
    // y starts at dataY1 because row 0 is at the top and dataY1 is the smaller bound; that keeps
    // the height positive.
    QCOMPARE(s.d.viewRect, QRectF(c.dataX0, c.dataY1, c.dataX1 - c.dataX0, c.dataY0 - c.dataY1));
    wheelAt(s.a, QPoint(200, 100), -120); // out by 1.1: not back where it was
    QCOMPARE(c.dataX1 - c.dataX0, x1 * 0.99);
    // The step is a whole number, so a turn of 50, less than the 120 of one notch, gives 0. Only a
    // negative step zooms out, so the width becomes 0.99 * 0.9 = 0.891 of the first one.
    wheelAt(s.a, QPoint(200, 100), 50); // step 0 zooms in
    QCOMPARE(seenStep, 0);
    QCOMPARE(c.dataX1 - c.dataX0, x1 * 0.99 * 0.9);
}

void TstImgDisp::scaleResetShowsWholePicture() {
    ShownDisplay s;
    s.d.imageSize = QSize(640, 480);
    // No mapping here has a right edge of -1, so the value would remain if the signal never came.
    double x1AtSignal = -1;
    connect(&s.d, &ImgDisp::scaleReset, &s.d, [&] { x1AtSignal = s.d.chCoord->dataX1; });
    const double before = s.d.chCoord->dataX1;
    s.click("ScaleReset");
    QCOMPARE(x1AtSignal, before); // the owner hears it first
    const ChCoord& c = *s.d.chCoord;
    QCOMPARE(QList<double>({c.dataX0, c.dataY0, c.dataX1, c.dataY1}),
             QList<double>({0, 480, 640, 0}));
    QCOMPARE(s.d.viewRect, QRectF(0, 0, 640, 480));
}

void TstImgDisp::displayModes_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<bool>>("shown"); // GrayScale, Regions, Set, Del, CBar
    QTest::newRow("0") << 0 << QList<bool>{true, true, true, true, true};
    QTest::newRow("1") << 1 << QList<bool>{false, true, true, true, false};
    QTest::newRow("2") << 2 << QList<bool>{false, false, false, false, false};
    QTest::newRow("other keeps 2") << 7 << QList<bool>{false, false, false, false, false};
}

void TstImgDisp::displayModes() {
    QFETCH(int, mode);
    QFETCH(QList<bool>, shown);
    ImgDisp d(nullptr);
    // Mode 2 goes first so that the row for mode 7 can tell an ignored mode from one that falls
    // back to 0: everything must still be hidden afterwards.
    if (mode > 2) d.setDisplayMode(2);
    d.setDisplayMode(mode);
    const QList<QWidget*> ws{d.findChild<QWidget*>("GrayScale"), d.regions(),
                             d.findChild<QWidget*>("SetARegion"),
                             d.findChild<QWidget*>("DelARegion"), d.cBar()};
    QList<bool> got;
    for (QWidget* w : ws)
        got << !w->isHidden();
    QCOMPARE(got, shown);
}

// The default is static and read at construction, so the display built between the two calls stays
// grey after the default is turned off again. Unticking its box changes the format from 24 to 13
// and updates the bar once.
void TstImgDisp::greySwitchSetsBarFormat() {
    ImgDisp::setDefaultGrayScale(true);
    ImgDisp grey(nullptr);
    ImgDisp::setDefaultGrayScale(false);
    ImgDisp colour(nullptr);
    QVERIFY(grey.findChild<QCheckBox*>("GrayScale")->isChecked());
    QCOMPARE(grey.cBar()->format, 24);
    QCOMPARE(colour.cBar()->format, 13);
    QSignalSpy updated(grey.cBar(), &ColorBar::cBarUpdated);
    grey.findChild<QCheckBox*>("GrayScale")->setChecked(false);
    QCOMPARE(grey.cBar()->format, 13);
    QCOMPARE(updated.count(), 1);
}

// The value comes first with six significant digits, so 123456789 reads 1.23457e+08. When the last
// argument is false the value is replaced by two dashes and the position is still shown.
void TstImgDisp::positionReadout() {
    ImgDisp d(nullptr);
    d.showPosVal(3, 4, 1.5, true);
    QCOMPARE(d.posLabel()->text(), QStringLiteral("1.5 (3, 4)"));
    d.showPosVal(3, 4, 123456789, true);
    QCOMPARE(d.posLabel()->text(), QStringLiteral("1.23457e+08 (3, 4)"));
    d.showPosVal(0, 12, 7, false);
    QCOMPARE(d.posLabel()->text(), QStringLiteral("-- (0, 12)"));
}

void TstImgDisp::extraWidgets() {
    ImgDisp d(nullptr);
    auto* b = new QPushButton("x");
    // The arguments are column, then row, the reverse of QGridLayout's order: 2, 1 is found at row
    // 1, column 2. The grid gives the button a parent, which then owns it.
    d.addAdditionalWidget(b, 2, 1);
    auto* grid = d.findChild<QGridLayout*>("AdditionalLayout");
    QCOMPARE(grid->itemAtPosition(1, 2)->widget(), b);
    auto* frame = d.findChild<QFrame*>("AdditionalLayoutFrame");
    d.showAdditional(true);
    QVERIFY(!frame->isHidden());
    d.showAdditional(false);
    QVERIFY(frame->isHidden());
}

void TstImgDisp::closingHidesButKeepsDisplay() {
    ImgDisp d(nullptr);
    d.show();
    QSignalSpy closing(&d, &ImgDisp::closing);
    // Closing must hide the display and not delete it; it lives on the stack here and is shown
    // again below.
    QVERIFY(d.close());
    QCOMPARE(closing.count(), 1);
    QVERIFY(!d.isVisible());
    d.show(); // still usable
    QVERIFY(d.isVisible());
}

void TstImgDisp::tabWindowStartsEmptyAndClosedTabBecomesWindow() {
    ImgBase b(nullptr);
    QTabWidget* tabs = b.tabWidget();
    QCOMPARE(tabs->objectName(), QStringLiteral("ImgBaseTab"));
    QCOMPARE(b.windowTitle(), QStringLiteral("Tavrix Image Base"));
    QCOMPARE(b.size(), QSize(988, 1010));
    QCOMPARE(tabs->count(), 0);
    QVERIFY(tabs->tabsClosable() && tabs->isMovable());
    b.show();
    QSignalSpy current(&b, &ImgBase::currentChanged);
    ImgDisp one(nullptr), two(nullptr);
    tabs->addTab(&one, "1");
    tabs->addTab(&two, "2");
    QCOMPARE(current.count(), 1); // the first page came to the front
    QCOMPARE(current.at(0).at(0).value<QWidget*>(), &one);
    b.setCurrentWidget(&two);
    QCOMPARE(current.last().at(0).value<QWidget*>(), &two);
    // Stands for a click on the first tab's close button. The page leaves the tabs as a visible
    // window of its own, and the second page moves to index 0.
    emit tabs->tabCloseRequested(0);
    QCOMPARE(tabs->count(), 1);
    QVERIFY(one.isWindow());
    QVERIFY(one.isVisible());
    QCOMPARE(tabs->widget(0), &two);
    tabs->removeTab(0); // the test owns the pages
}

QTEST_MAIN(TstImgDisp)
#include "tst_imgdisp.moc"
