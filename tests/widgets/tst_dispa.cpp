// Drawing surface, mouse record and coordinate mapping under synthetic events.
#include <QSignalSpy>
#include <QtTest>

#include "tests/widgets/sendevents.h"
#include "widgets/dispa.h"
#include "widgets/viewmath.h"

namespace {

// A 200 x 100 surface whose mapping has been laid out by one repaint.
struct Surface {
    DispA w{nullptr};
    // The order matters: grab() paints the widget without showing it, and that repaint gives the
    // mapping its screen area from the new size. With the range set afterwards, column x is data x
    // and row y is data 99 - y.
    Surface() {
        w.resize(200, 100);
        w.grab();
        w.chCoord()->setDataRange(0, 0, 199, 99); // data = pixel, y up
    }
    ChCoord* cc() { return w.chCoord(); }
    MouseC* mc() { return w.mouseC(); }
};

} // namespace

// Each test builds its own Surface, so a range, a pressed button or a frozen position left by one
// can't reach the next. The expected numbers rest on the one-to-one mapping that Surface sets up.
class TstDispA : public QObject {
    Q_OBJECT
private slots:
    void mapsDataRangeOntoPixelCentres();
    void buttonModifierCodes_data();
    void buttonModifierCodes();
    void recordsPressReleaseAndDoubleClick();
    void altFreezesMovesUntilNextButtonEvent();
    void wheelZoomsAboutPointer_data();
    void wheelZoomsAboutPointer();
    void shiftDragPansButShiftCtrlDoesNot();
    void rightDragZoomsToRubberBandOnlyWithoutModifiers();
    void detachedMappingIgnoresWheel();
    void paintLayersInOrder();
    void enterAndLeave();
};

void TstDispA::mapsDataRangeOntoPixelCentres() {
    Surface s;
    // Eight data units span 199 pixel steps, from the centre of the first column to that of the
    // last. The y axis is turned over: the lowest value is on the bottom row, 99.
    s.cc()->setDataRange(-1, 3, 7, 11);
    QCOMPARE(s.cc()->toScreenX(-1), 0.0);
    QCOMPARE(s.cc()->toScreenX(7), 199.0);
    QCOMPARE(s.cc()->toScreenY(3), 99.0);
    QCOMPARE(s.cc()->toScreenY(11), 0.0);
    QCOMPARE(s.cc()->toDataX(199), 7.0);
    QCOMPARE(s.cc()->toDataY(99), 3.0);
    // The screen area follows the widget size on the next repaint.
    s.w.resize(50, 40);
    // resize() alone isn't enough, as the mapping takes up the size when the widget paints. The
    // data range stays and 7 moves to the last column, 49.
    s.w.grab();
    QCOMPARE(s.cc()->toScreenX(7), 49.0);
    QCOMPARE(s.cc()->toScreenY(3), 39.0);
}

// The codes aren't bit sums of the modifiers: Alt alone is 3 and Shift with Control is 4. The
// right button adds 8 to the code of the left one.
void TstDispA::buttonModifierCodes_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("mods");
    QTest::addColumn<int>("code");
    const int S = Qt::ShiftModifier, C = Qt::ControlModifier, A = Qt::AltModifier;
    const int L = Qt::LeftButton, R = Qt::RightButton;
    QTest::newRow("left") << L << 0 << 0;
    QTest::newRow("left shift") << L << S << 1;
    QTest::newRow("left ctrl") << L << C << 2;
    QTest::newRow("left alt") << L << A << 3;
    QTest::newRow("left shift ctrl") << L << (S | C) << 4;
    QTest::newRow("left shift alt") << L << (S | A) << 5;
    QTest::newRow("left ctrl alt") << L << (C | A) << 6;
    QTest::newRow("left all") << L << (S | C | A) << 7;
    // Meta is dropped before the rest is matched, leaving plain Shift.
    QTest::newRow("left meta ignored") << L << int(Qt::MetaModifier | S) << 1;
    QTest::newRow("right") << R << 0 << 8;
    // Control with Alt is 6, and 8 + 6 = 14.
    QTest::newRow("right ctrl alt") << R << (C | A) << 14;
    // Shift does not add to the middle button's 16.
    QTest::newRow("middle") << int(Qt::MiddleButton) << S << 16;
}

void TstDispA::buttonModifierCodes() {
    QFETCH(int, button);
    QFETCH(int, mods);
    QFETCH(int, code);
    Surface s;
    pressAt(&s.w, QPoint(5, 5), Qt::MouseButton(button), Qt::KeyboardModifiers(mods));
    QCOMPARE(s.mc()->pressCode(), code);
}

void TstDispA::recordsPressReleaseAndDoubleClick() {
    Surface s;
    QSignalSpy pressed(s.mc(), &MouseC::mPressed), released(s.mc(), &MouseC::mReleased),
        dclicked(s.mc(), &MouseC::mDClicked);
    // Gives the record a position for the press to push into prevPos.
    moveTo(&s.w, QPoint(3, 4));
    pressAt(&s.w, QPoint(10, 20), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
    // A reference to the live record, so the checks below see what each later event changes.
    const MouseC& m = *s.mc();
    QCOMPARE(m.prevPos, QPoint(3, 4));
    QCOMPARE(m.pressPos, QPoint(10, 20));
    QVERIFY(m.pressed && m.pressLeft && !m.pressRight);
    // The whole modifier set is compared: Shift with Control is neither.
    QVERIFY(!m.pressShift && !m.pressCtrl && !m.pressAlt);
    sendMouse(&s.w, QEvent::MouseButtonDblClick, QPoint(11, 21), Qt::LeftButton);
    QCOMPARE(m.dClickPos, QPoint(11, 21));
    // The double click has its own position field and leaves pos at the press.
    QCOMPARE(m.pos, QPoint(10, 20));
    QVERIFY(m.pressed); // a double click neither sets nor clears it
    // Releases a button other than the one pressed: the pressed state is cleared all the same,
    // while pressButton still names the left one.
    releaseAt(&s.w, QPoint(30, 40), Qt::RightButton, Qt::AltModifier);
    QCOMPARE(m.releasePos, QPoint(30, 40));
    // This is the place of the press and not of the double click, which never became pos.
    QCOMPARE(m.prevPos, QPoint(10, 20));
    QVERIFY(!m.pressed && !m.pressLeft);
    QCOMPARE(m.releaseButton, Qt::RightButton);
    QCOMPARE(m.pressButton, Qt::LeftButton);
    QCOMPARE(m.releaseModifiers, Qt::KeyboardModifiers(Qt::AltModifier));
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(released.count(), 1);
    QCOMPARE(dclicked.count(), 1);
}

// The first move with Alt is recorded and then locks the position. Letting Alt go does not unlock
// it; a press does.
void TstDispA::altFreezesMovesUntilNextButtonEvent() {
    Surface s;
    QSignalSpy moved(s.mc(), &MouseC::mMoved);
    moveTo(&s.w, QPoint(10, 10));
    moveTo(&s.w, QPoint(20, 20), Qt::AltModifier); // first Alt move is recorded
    QCOMPARE(s.mc()->pos, QPoint(20, 20));
    QVERIFY(s.mc()->moveAlt);
    moveTo(&s.w, QPoint(30, 30), Qt::AltModifier);
    moveTo(&s.w, QPoint(40, 40)); // Alt let go: still frozen
    QCOMPARE(s.mc()->pos, QPoint(20, 20));
    // Just the plain move and the first Alt move were signalled; the two frozen ones emitted
    // nothing.
    QCOMPARE(moved.count(), 2);
    pressAt(&s.w, QPoint(50, 50), Qt::LeftButton);
    moveTo(&s.w, QPoint(60, 60), Qt::NoModifier, Qt::LeftButton);
    QCOMPARE(s.mc()->pos, QPoint(60, 60));
    // The press emits no move signal, so one more than before.
    QCOMPARE(moved.count(), 3);
}

// A factor below 1 narrows the range, which zooms in. Near the left or right edge the wheel acts
// on y alone, near the top on x alone, and in a corner on both.
void TstDispA::wheelZoomsAboutPointer_data() {
    QTest::addColumn<int>("delta");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<double>("fx"); // expected factor on the x extent
    QTest::addColumn<double>("fy");
    const double in = 1 / 1.1, out = 1.1;
    QTest::newRow("notch away narrows") << 120 << QPoint(100, 50) << in << in;
    QTest::newRow("notch toward widens") << -120 << QPoint(100, 50) << out << out;
    // 60 / 120 is 0 in whole steps, and 0 zooms in just like a step up, whichever way the wheel
    // turned. The next row shows this for -60.
    QTest::newRow("fine delta up is step 0") << 60 << QPoint(100, 50) << in << in;
    QTest::newRow("fine delta down is step 0") << -60 << QPoint(100, 50) << in << in;
    QTest::newRow("left band: y only") << 120 << QPoint(10, 50) << 1.0 << in;
    QTest::newRow("right band: y only") << 120 << QPoint(190, 50) << 1.0 << in;
    QTest::newRow("top band: x only") << 120 << QPoint(100, 5) << in << 1.0;
    QTest::newRow("corner: both") << -120 << QPoint(5, 95) << out << out;
}

void TstDispA::wheelZoomsAboutPointer() {
    QFETCH(int, delta);
    QFETCH(QPoint, pointer);
    QFETCH(double, fx);
    QFETCH(double, fy);
    Surface s;
    ChCoord& c = *s.cc();
    // Puts the pointer on record before the wheel turns.
    moveTo(&s.w, pointer);
    // Taken before the zoom changes the range, to be compared with the same screen point
    // afterwards.
    const double px = c.toDataX(pointer.x()), py = c.toDataY(pointer.y());
    QSignalSpy updated(&c, &ChCoord::updated);
    wheelAt(&s.w, pointer, delta);
    QCOMPARE(updated.count(), 1);
    // 199 and 99 are the extents that Surface sets.
    QCOMPARE(c.dataX1 - c.dataX0, 199 * fx);
    QCOMPARE(c.dataY1 - c.dataY0, 99 * fy);
    // The data point under the pointer stays where it was.
    QCOMPARE(c.toDataX(pointer.x()), px);
    QCOMPARE(c.toDataY(pointer.y()), py);
}

void TstDispA::shiftDragPansButShiftCtrlDoesNot() {
    Surface s;
    ChCoord& c = *s.cc();
    QSignalSpy updated(&c, &ChCoord::updated);
    const double grabbed = c.toDataX(50);
    moveTo(&s.w, QPoint(50, 50));
    pressAt(&s.w, QPoint(50, 50), Qt::LeftButton, Qt::ShiftModifier);
    moveTo(&s.w, QPoint(80, 30), Qt::ShiftModifier, Qt::LeftButton);
    QCOMPARE(c.toDataX(80), grabbed); // the point follows the pointer
    // The pointer went 30 columns right, so the range moves 30 to the left. It also went 20 rows
    // up, which lowers dataY0 by 20.
    QCOMPARE(c.dataX0, -30.0);
    QCOMPARE(c.dataY0, -20.0);
    QCOMPARE(updated.count(), 2); // press and pan
    releaseAt(&s.w, QPoint(80, 30), Qt::LeftButton, Qt::ShiftModifier);

    Surface t;
    moveTo(&t.w, QPoint(50, 50));
    pressAt(&t.w, QPoint(50, 50), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
    moveTo(&t.w, QPoint(80, 30), Qt::ShiftModifier | Qt::ControlModifier, Qt::LeftButton);
    // With both modifiers the drag is no pan, and the range stays as Surface set it.
    QCOMPARE(t.cc()->dataX0, 0.0);
    QCOMPARE(t.cc()->dataY1, 99.0);
}

void TstDispA::rightDragZoomsToRubberBandOnlyWithoutModifiers() {
    Surface s;
    // Dragged from bottom right to top left: both axes keep their orientation.
    dragFrom(&s.w, QPoint(150, 80), QPoint(50, 20), Qt::RightButton);
    QCOMPARE(s.cc()->dataX0, 50.0);
    QCOMPARE(s.cc()->dataX1, 150.0);
    // Row 80 is 99 - 80 = 19. The corners are sorted, so the drag's direction can't turn an axis
    // over.
    QCOMPARE(s.cc()->dataY0, 19.0); // data y of row 80
    QCOMPARE(s.cc()->dataY1, 79.0); // data y of row 20

    Surface t;
    QSignalSpy updated(t.cc(), &ChCoord::updated);
    dragFrom(&t.w, QPoint(150, 80), QPoint(50, 20), Qt::RightButton, Qt::ControlModifier);
    QCOMPARE(t.cc()->dataX0, 0.0);
    QCOMPARE(t.cc()->dataX1, 199.0);
    // The mapping still signals both button events, although the range did not change.
    QCOMPARE(updated.count(), 2); // press and release
}

void TstDispA::detachedMappingIgnoresWheel() {
    Surface s;
    // This cuts the mapping off from the mouse record; the widget goes on feeding the record.
    s.cc()->setMouseC(nullptr);
    QSignalSpy wheel(s.mc(), &MouseC::wMoved);
    moveTo(&s.w, QPoint(100, 50));
    wheelAt(&s.w, QPoint(100, 50), 120);
    QCOMPARE(wheel.count(), 1);
    // The signal carries the turn in whole steps, 120 / 120 = 1.
    QCOMPARE(wheel.at(0).at(0).toInt(), 1);
    QCOMPARE(s.cc()->dataX1, 199.0);
    // Re-attaching connects once, not twice.
    s.cc()->setMouseC(s.mc());
    s.cc()->setMouseC(s.mc());
    QSignalSpy updated(s.cc(), &ChCoord::updated);
    wheelAt(&s.w, QPoint(100, 50), 120);
    // A second connection would zoom twice for one notch and show up here as a second signal.
    QCOMPARE(updated.count(), 1);
}

void TstDispA::paintLayersInOrder() {
    // Surface is not used here, because its constructor paints before a test could connect to the
    // layers.
    DispA w(nullptr);
    w.resize(30, 20);
    QStringList order;
    connect(&w, &DispA::drawImage0, &w, [&](QPainter*) { order << "0"; });
    connect(&w, &DispA::drawImage1, &w, [&](QPainter* p) {
        order << "1";
        p->fillRect(0, 0, 5, 5, Qt::red);
    });
    connect(&w, &DispA::drawImage2, &w, [&](QPainter*) { order << "2"; });
    // grab() paints at once, so the list is complete on return; a second paint would show as extra
    // entries.
    const QImage img = w.grab().toImage();
    QCOMPARE(order, QStringList({"0", "1", "2"}));
    QCOMPARE(img.pixelColor(2, 2), QColor(Qt::red));
    // Where no layer draws, the white background shows.
    QCOMPARE(img.pixelColor(15, 10), QColor(255, 255, 255));
}

void TstDispA::enterAndLeave() {
    Surface s;
    QSignalSpy both(s.mc(), &MouseC::mEnterLeave), entered(s.mc(), &MouseC::mEntered),
        left(s.mc(), &MouseC::mLeaved);
    // An enter event carries positions, unlike the leave event below, which is a plain QEvent.
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), s.w.mapToGlobal(QPointF(3, 3)));
    QCoreApplication::sendEvent(&s.w, &enter);
    QVERIFY(s.mc()->inside);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&s.w, &leave);
    QVERIFY(!s.mc()->inside);
    QCOMPARE(entered.count(), 1);
    QCOMPARE(left.count(), 1);
    // The combined signal fires for both, with true on entering and false on leaving.
    QCOMPARE(both.count(), 2);
    QCOMPARE(both.at(0).at(0).toBool(), true);
    QCOMPARE(both.at(1).at(0).toBool(), false);
}

QTEST_MAIN(TstDispA)
#include "tst_dispa.moc"
