// Data-list rows and the list: numbering, selections, focus, cross-hair, regions, tab moves.
#include "data/overlay.h"
#include "data/tddata.h"
#include "tests/widgets/sendevents.h"
#include "widgets/chcoord.h"
#include "widgets/colorbar.h"
#include "widgets/dispa.h"
#include "workspace/datactrl.h"
#include "workspace/datactrls.h"
#include "workspace/filedialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

namespace {

// w x h grid with value ix + 10 * iy, every pixel valid.
TDDataWL* ramp(int w, int h, const QString& name, int level = 0) {
    auto* d = new TDDataWL(w, h);
    // Pixels are stored row by row, so column 2 of row 1 in a 4-wide grid is index 6 and holds 12.
    // Reading the value back thus tells both coordinates.
    for (int iy = 0; iy < h; ++iy)
        for (int ix = 0; ix < w; ++ix)
            d->setVal(iy * w + ix, ix + 10.0 * iy, true);
    d->dataId = name;
    d->level = level;
    return d;
}

// The data set goes in before the row joins the list, so the row has its name when its page is
// added. The tests do not delete the returned row; the pointer holds until the list or its Del
// button disposes of it.
DataCtrl* addRow(DataCtrls& list, TDDataWL* d) {
    auto* dc = new DataCtrl(nullptr);
    dc->setData(d);
    list.addDc(dc);
    return dc;
}

// An unknown object name stops a build with assertions here, at the lookup, and not later at the
// use of a null pointer.
template <class T> T* child(QObject* o, const char* name) {
    T* c = o->findChild<T*>(QLatin1String(name));
    Q_ASSERT(c);
    return c;
}

// Processing events alone does not reliably carry out deleteLater() outside a running event loop,
// so the deferred deletes are sent explicitly first. Objects whose deletion is posted while this
// runs may need a second call.
void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

// Each test makes its own list, or a lone row, and acts on it by clicking named child widgets or
// by emitting the display's signals in place of real pointer moves. Results are read from the
// list, the signal spies and the display. The default folder of the file dialog is static and
// outlives a test, so the test that sets it also clears it.
class TstDataCtrls : public QObject {
    Q_OBJECT
private slots:
    void rowNumbersAreNeverReused();
    void deletedRowReleasesItsData();
    void selsChangedTwiceWhenS1Moves();
    void selsChangedListsEveryRow();
    void removingTheS1RowReportsNone();
    void pointerPositionToPixel_data();
    void pointerPositionToPixel();
    void crossHairSharedAndFocusFollowsPointer();
    void dataWithRegionsAttachesOverlays();
    void deletedRegionsDoNotLingerOnTheData();
    void setDataRestoresRegionsAndIndents();
    void marksDrawnOverThePicture();
    void greySwitchRebuildsTheImage();
    void wheelZoomKeepsPictureAndMappingTogether();
    void closedWindowComesBackToTab();
    void pagesAddedInOnePassPaintOnceTheLoopIsBack();
    void destroyedListLeavesPagesOfRowsOwnedElsewhere();
    void rowsWithoutPagesGetThemWhenTheWindowShows();
    void fileDialogStartsInDefaultDir();
    void shortNamesOfRows_data();
    void shortNamesOfRows();
};

void TstDataCtrls::rowNumbersAreNeverReused() {
    DataCtrls list(nullptr);
    DataCtrl* r1 = addRow(list, ramp(4, 3, "a"));
    DataCtrl* r2 = addRow(list, ramp(4, 3, "b"));
    DataCtrl* r3 = addRow(list, ramp(4, 3, "c"));
    QCOMPARE(list.imgBase.tabWidget()->count(), 3);
    QCOMPARE(list.imgBase.tabWidget()->tabText(2), QString("c"));

    // Removal shifts the indices but not the numbers: the third row moves to index 1 and keeps
    // number 3, and looking up number 2 gives null from then on.
    child<QPushButton>(r2, "Del")->click();
    QCOMPARE(list.dcs.size(), 2);
    QCOMPARE(list.dcs.indexOf(r1), 0);
    QCOMPARE(list.dcs.indexOf(r3), 1);
    QCOMPARE(r1->number(), 1);
    QCOMPARE(r3->number(), 3);
    QVERIFY(list.dcByNumber(2) == nullptr);
    QCOMPARE(list.dcByNumber(3), r3);

    DataCtrl* r4 = new DataCtrl(nullptr);
    // The return value matches the count of rows after adding, 3, and not the new number, 4. The
    // row is added without data, which the list accepts.
    QCOMPARE(list.addDc(r4), 3);
    QCOMPARE(r4->number(), 4);
    // Runs the pending delete of the removed row, to show that it takes no page of the remaining
    // rows with it.
    flushDeletes();
    QCOMPARE(list.imgBase.tabWidget()->count(), 3);
}

void TstDataCtrls::deletedRowReleasesItsData() {
    DataCtrls list(nullptr);
    TDDataWL* d = ramp(2, 2, "x");
    // QPointer turns null when its object is destroyed, which makes the moment of release visible.
    QPointer<TDDataWL> data(d);
    QPointer<DataCtrl> row(addRow(list, d));
    QSignalSpy removed(&list, &DataCtrls::dcRemoved);

    child<QPushButton>(row, "Del")->click();
    QCOMPARE(removed.size(), 1);
    QVERIFY(data); // still alive while the removal is announced
    // The row goes in this pass. Its data set may be posted for deletion only while the row is
    // being destroyed, hence the second flush before the data is checked.
    flushDeletes();
    QVERIFY(!row);
    flushDeletes();
    QVERIFY(!data);

    // Replacing a row's data set releases the old one too.
    DataCtrl* r = addRow(list, ramp(2, 2, "y"));
    QPointer<TDDataWL> old(r->data(false));
    // The old data set is released by a deferred delete too, so the flush must come before the
    // check.
    r->setData(ramp(3, 3, "z"));
    flushDeletes();
    QVERIFY(!old);
    QCOMPARE(r->data(false)->dataId, QString("z"));
}

void TstDataCtrls::selsChangedTwiceWhenS1Moves() {
    DataCtrls list(nullptr);
    for (int i = 0; i < 3; ++i)
        addRow(list, ramp(2, 2, QString::number(i)));
    list.dcs[0]->singleSel1()->click();
    QCOMPARE(list.selS1(), 0);

    QSignalSpy spy(&list, &DataCtrls::selsChanged);
    // Moving S1 toggles two radio buttons, row 0 off and row 2 on, and each toggle emits the
    // signal. Both emissions already carry the final choice, so a receiver never sees a moment
    // without S1.
    list.dcs[2]->singleSel1()->click();
    QCOMPARE(spy.size(), 2);
    for (const QList<QVariant>& args : std::as_const(spy)) {
        QCOMPARE(args.at(0).toInt(), 2);
        QCOMPARE(args.at(1).toInt(), -1);
    }
    QCOMPARE(list.selS1(), 2);
    QCOMPARE(list.selS2(), -1);

    // S2 is a group of its own: a row may hold both.
    spy.clear();
    list.dcs[2]->singleSel2()->click();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 2);
    QCOMPARE(spy.at(0).at(1).toInt(), 2);
    QVERIFY(list.dcs[2]->singleSel1()->isChecked());
}

void TstDataCtrls::selsChangedListsEveryRow() {
    DataCtrls list(nullptr);
    for (int i = 0; i < 3; ++i)
        addRow(list, ramp(2, 2, QString::number(i)));
    QSignalSpy spy(&list, &DataCtrls::selsChanged);

    list.dcs[1]->multiSelB()->click();
    QCOMPARE(spy.size(), 1);
    // Arguments 0 and 1 are the indices of S1 and S2, with -1 for none; 2 and 3 are the flags for
    // sets A and B, one per row in list order. A change in B still sends the flags of A.
    QCOMPARE(spy.at(0).at(2).value<QList<bool>>(), QList<bool>({false, false, false}));
    QCOMPARE(spy.at(0).at(3).value<QList<bool>>(), QList<bool>({false, true, false}));

    list.dcs[2]->multiSelA()->click();
    list.dcs[0]->multiSelA()->click();
    QCOMPARE(spy.size(), 3);
    // The third emission carries the sum of the clicks so far: rows 0 and 2 in A, although the
    // last click changed row 0 alone.
    QCOMPARE(spy.at(2).at(2).value<QList<bool>>(), QList<bool>({true, false, true}));
    QCOMPARE(list.selectedA(), QList<int>({0, 2}));
    QCOMPARE(list.selectedB(), QList<int>({1}));
}

void TstDataCtrls::removingTheS1RowReportsNone() {
    DataCtrls list(nullptr);
    addRow(list, ramp(2, 2, "a"));
    DataCtrl* r = addRow(list, ramp(2, 2, "b"));
    r->singleSel1()->click();
    r->multiSelA()->click();
    QSignalSpy spy(&list, &DataCtrls::selsChanged);
    // The row is both S1 and in set A, yet its removal gives one signal, sent when the list is
    // already shorter: the flags have a single entry.
    list.removeDc(r, true);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), -1);
    QCOMPARE(spy.at(0).at(2).value<QList<bool>>(), QList<bool>({false}));
    QCOMPARE(list.selS1(), -1);
    // The removed row no longer reaches the list.
    spy.clear();
    // The object still exists here, as no deferred delete has run in between, so it can be clicked
    // to show that its signals are disconnected from the list.
    r->multiSelB()->click();
    QCOMPARE(spy.size(), 0);
    list.removeDc(r, true); // absent: nothing
    QCOMPARE(spy.size(), 0);
}

// The grid has columns 0 to 3 and rows 0 to 4. Positions are cut towards zero, not rounded down:
// -0.5 becomes column 0 and -1.5 becomes -1. Position 4.0 becomes column 4, one past the last.
// Outside the grid the indices are still reported, but the position label stays empty.
void TstDataCtrls::pointerPositionToPixel_data() {
    QTest::addColumn<double>("rx");
    QTest::addColumn<double>("ry");
    QTest::addColumn<int>("ix");
    QTest::addColumn<int>("iy");
    QTest::addColumn<QString>("pos");
    QTest::newRow("inside") << 2.7 << 1.2 << 2 << 1 << "12 (2, 1)";
    QTest::newRow("just left of 0 truncates to 0") << -0.5 << 3.2 << 0 << 3 << "30 (0, 3)";
    QTest::newRow("left of the grid") << -1.5 << 3.2 << -1 << 3 << "";
    QTest::newRow("beyond last column") << 4.0 << 1.0 << 4 << 1 << "";
    QTest::newRow("below last row") << 1.0 << 5.5 << 1 << 5 << "";
}

void TstDataCtrls::pointerPositionToPixel() {
    QFETCH(double, rx);
    QFETCH(double, ry);
    QFETCH(int, ix);
    QFETCH(int, iy);
    QFETCH(QString, pos);
    DataCtrls list(nullptr);
    DataCtrl* r = addRow(list, ramp(4, 5, "p"));
    DataCtrl* other = addRow(list, ramp(4, 5, "q"));
    QSignalSpy spy(r, &DataCtrl::pointAt);

    // Emitted as the display does for a pointer move, in data coordinates. For 2.7 and 1.2 the
    // label shows the value of pixel (2, 1), which is 2 + 10 * 1 = 12, ahead of the indices.
    emit r->imgDisp.mMovedWithin(rx, ry);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), ix);
    QCOMPARE(spy.at(0).at(1).toInt(), iy);
    QCOMPARE(r->imgDisp.posLabel()->text(), pos);
    // Every row marks the same pixel, the sender included; a negative one marks nothing.
    QCOMPARE(r->noticedX, ix);
    QCOMPARE(other->noticedX, ix);
    QCOMPARE(other->noticedY, iy);
}

void TstDataCtrls::crossHairSharedAndFocusFollowsPointer() {
    DataCtrls list(nullptr);
    DataCtrl* a = addRow(list, ramp(4, 4, "a"));
    DataCtrl* b = addRow(list, ramp(4, 4, "b"));
    QVERIFY(b->isFocused); // its page came to the front last
    QVERIFY(!a->isFocused);

    // The pointer over a's display moves the focus to a, and the shared cross-hair lands on pixel
    // (1, 2) in both rows.
    emit a->imgDisp.mMovedWithin(1.5, 2.5);
    QVERIFY(a->isFocused);
    QVERIFY(!b->isFocused);
    // The focus shows in the button's background: one colour for the row that has it, another for
    // the rest.
    QVERIFY(child<QPushButton>(a, "Stat")->styleSheet().contains("249, 240, 107"));
    QVERIFY(child<QPushButton>(b, "Stat")->styleSheet().contains("190, 190, 160"));
    QCOMPARE(b->noticedX, 1);
    QCOMPARE(b->noticedY, 2);
    // Focusing shows the row's display: its page comes to the front.
    QCOMPARE(list.imgBase.tabWidget()->currentWidget(), &a->imgDisp);

    // Stat brings the page to the front, which focuses the row.
    child<QPushButton>(b, "Stat")->click();
    QCOMPARE(list.imgBase.tabWidget()->currentWidget(), &b->imgDisp);
    QVERIFY(b->isFocused);
    QVERIFY(!a->isFocused);
}

void TstDataCtrls::dataWithRegionsAttachesOverlays() {
    DataCtrls list(nullptr);
    DataCtrl* r = addRow(list, ramp(20, 20, "r"));
    QVERIFY(r->data(true)->overlays.isEmpty()); // no regions: nothing attached

    // The corners of a QRect made from two points are both inside, so this one spans columns 2 to
    // 7 and rows 3 to 9.
    r->imgDisp.setCurrentRegion(QRect(QPoint(2, 3), QPoint(7, 9)));
    r->imgDisp.addSavedRegion(0, QRect(QPoint(1, 1), QPoint(4, 4)));
    // Inserting at index 0 again puts this region ahead of the first one; the attached list below
    // keeps that order.
    r->imgDisp.addSavedRegion(0, QRect(QPoint(5, 6), QPoint(8, 9)));
    // Drawing a region updates region and regionSet on the data at once, but overlays are attached
    // only when data(true) asks for them.
    QVERIFY(r->data(false)->overlays.isEmpty());
    QVERIFY(r->data(false)->regionSet);
    QCOMPARE(r->data(false)->region, QRect(QPoint(2, 3), QPoint(7, 9)));

    TDDataWL* d = r->data(true);
    // One overlay holds the current region and a single second one holds the saved regions
    // together, so two are attached for three rectangles.
    QCOMPARE(d->overlays.size(), 2);
    QCOMPARE(d->overlays[0]->kind, int(Overlay::Rect));
    QCOMPARE(*d->overlays[0]->rect, QRect(QPoint(2, 3), QPoint(7, 9)));
    QCOMPARE(d->overlays[1]->kind, int(Overlay::Rects));
    QCOMPARE(*d->overlays[1]->rects,
             QList<QRect>({QRect(QPoint(5, 6), QPoint(8, 9)), QRect(QPoint(1, 1), QPoint(4, 4))}));
    // Asking again attaches no second copy of the same marks.
    QCOMPARE(r->data(true)->overlays.size(), 2);

    // A row that was never given data returns null, even when regions are asked for.
    DataCtrl empty(nullptr);
    QVERIFY(empty.data(true) == nullptr);
}

// Regression: every data(true) used to add its region marks to the ones attached before, so a
// saved region the user deleted, or a cleared current region, came back on every derived row.
void TstDataCtrls::deletedRegionsDoNotLingerOnTheData() {
    DataCtrls list(nullptr);
    DataCtrl* r = addRow(list, ramp(20, 20, "r"));
    // Peaks attached to the data directly, not drawn on the display, let the test tell region
    // marks from other overlays.
    auto* peaks = new Overlay(Overlay::Points, "Peaks(+)");
    peaks->points->append(QPointF(3, 4));
    r->data(false)->addOverlay(peaks);
    r->imgDisp.setCurrentRegion(QRect(QPoint(2, 3), QPoint(7, 9)));
    r->imgDisp.addSavedRegion(0, QRect(QPoint(1, 1), QPoint(4, 4)));
    r->imgDisp.addSavedRegion(0, QRect(QPoint(5, 6), QPoint(8, 9)));
    // The peaks, the current region and the group of saved regions make three.
    QCOMPARE(r->data(true)->overlays.size(), 3);

    // Index 0 is the region added last, as both were inserted at the front.
    r->imgDisp.regions()->setCurrentIndex(0);
    child<QPushButton>(&r->imgDisp, "DelARegion")->click();     // deletes (5,6)-(8,9)
    pressAt(r->imgDisp.dispA(), QPoint(5, 5), Qt::RightButton); // clears the current region
    releaseAt(r->imgDisp.dispA(), QPoint(5, 5), Qt::RightButton);
    QCOMPARE(r->imgDisp.regionState, 0);

    // Asking again has to rebuild the region marks from the display: the current region is gone,
    // and the group shrinks to the one saved region left.
    TDDataWL* d = r->data(true);
    QCOMPARE(d->overlays.size(), 2);
    QCOMPARE(d->overlays[0]->kind, int(Overlay::Points)); // peaks are not regions: kept
    QCOMPARE(d->overlays[1]->kind, int(Overlay::Rects));
    QCOMPARE(*d->overlays[1]->rects, QList<QRect>({QRect(QPoint(1, 1), QPoint(4, 4))}));

    // A derived row shows only what is left.
    auto* derived = new TDDataWL(20, 20);
    // The overlays are copied before the row is made, because setData() reads them to fill the new
    // display with regions.
    d->copyOverlaysTo(derived);
    DataCtrl* r2 = addRow(list, derived);
    QCOMPARE(r2->imgDisp.savedRegionCount(), 1);
    QCOMPARE(r2->imgDisp.regionState, 0);
}

void TstDataCtrls::setDataRestoresRegionsAndIndents() {
    // Level 2 makes the label in front of the name 16 pixels wide; the equal minimum and maximum
    // keep a layout from changing that.
    TDDataWL* d = ramp(30, 20, "n", 2);
    auto* rects = new Overlay(Overlay::Rects, QString());
    rects->rects->append(QRect(QPoint(1, 2), QPoint(3, 4)));
    rects->rects->append(QRect(QPoint(5, 6), QPoint(7, 8)));
    d->addOverlay(rects);
    auto* cur = new Overlay(Overlay::Rect, QString());
    *cur->rect = QRect(QPoint(10, 11), QPoint(12, 13));
    d->addOverlay(cur);

    DataCtrl r(nullptr);
    // The overlays have to be attached before this call, which takes the saved regions and the
    // current one from them.
    r.setData(d);
    QCOMPARE(child<QLineEdit>(&r, "FName")->text(), QString("n"));
    QCOMPARE(r.imgDisp.windowTitle(), QString("n"));
    QCOMPARE(child<QLabel>(&r, "Padding")->minimumWidth(), 16);
    QCOMPARE(child<QLabel>(&r, "Padding")->maximumWidth(), 16);
    QCOMPARE(r.imgDisp.savedRegionCount(), 2);
    QCOMPARE(r.imgDisp.savedRegionAt(1), QRect(QPoint(5, 6), QPoint(7, 8)));
    // The region list selects the last of the restored regions.
    QCOMPARE(r.imgDisp.regions()->currentIndex(), 1);
    QCOMPARE(r.imgDisp.regionState, 2);
    QCOMPARE(r.imgDisp.currentRegion(), QRect(QPoint(10, 11), QPoint(12, 13)));
    QVERIFY(d->regionSet);
    QVERIFY(d->img != nullptr);
    QCOMPARE(d->img->size(), QSize(30, 20));
    QCOMPARE(r.srcRect, QRectF(0, 0, 30, 20));
    const ChCoord* cc = r.imgDisp.chCoord;
    QCOMPARE(cc->dataX0, 0.0);
    // The y axis is turned round: dataY0 is the lower edge, 20, and dataY1 the upper edge, 0, so
    // row 0 of the data is at the top.
    QCOMPARE(cc->dataY0, 20.0);
    QCOMPARE(cc->dataX1, 30.0);
    QCOMPARE(cc->dataY1, 0.0);
    // Colour scale from the display range (non-zero values 1 .. 219).
    QCOMPARE(r.imgDisp.cBar()->vMin, 1.0);
    // The largest value is at the last pixel, 29 + 10 * 19 = 219. Pixel (0, 0) holds 0 and is left
    // out, which makes 1 the lowest.
    QCOMPARE(r.imgDisp.cBar()->vMax, 219.0);
}

void TstDataCtrls::marksDrawnOverThePicture() {
    TDDataWL* d = ramp(20, 20, "m");
    auto* peaks = new Overlay(Overlay::Points, QStringLiteral("Peaks"));
    peaks->points->append(QPointF(14.5, 15.5));
    d->addOverlay(peaks);
    DataCtrl r(nullptr);
    r.setData(d);
    r.imgDisp.resize(500, 500);
    r.imgDisp.show();
    // The probes below use the mapping from data to screen, which depends on the size the surface
    // really got, so they wait for the window.
    QVERIFY(QTest::qWaitForWindowExposed(&r.imgDisp));
    r.imgDisp.setCurrentRegion(QRect(QPoint(2, 2), QPoint(5, 5)));
    r.imgDisp.addSavedRegion(0, QRect(QPoint(8, 3), QPoint(12, 9)));
    // The horizontal line at row 6 crosses the left edge of the saved region at (8, 6). The probe
    // there expects the colour of the marks, so they have to be painted over the cross-hair.
    r.noticedAt(16, 6);

    const QImage g = r.imgDisp.dispA()->grab().toImage();
    const ChCoord* cc = r.imgDisp.chCoord;
    auto sx = [&](double x) { return int(cc->toScreenX(x)); };
    auto sy = [&](double y) { return int(cc->toScreenY(y)); };
    const QColor crossHair(240, 255, 240), marks(190, 190, 240), finished(211, 255, 241);
    // cross-hair through the pixel's corner, across the whole surface
    QCOMPARE(g.pixelColor(sx(16), sy(18)), crossHair);
    // Column 1 lies left of both regions and away from the peak, so only the horizontal line can
    // colour this point.
    QCOMPARE(g.pixelColor(sx(1), sy(6)), crossHair);
    // saved region: edges through its inclusive corners
    QCOMPARE(g.pixelColor(sx(8), sy(6)), marks);
    // Row 9 is the last row inside the region, and the line goes through that coordinate, not
    // through the one after it.
    QCOMPARE(g.pixelColor(sx(10), sy(9)), marks);
    // the peak's cross is centred on the mapped point
    QCOMPARE(g.pixelColor(sx(14.5), sy(15.5)), marks);
    // the finished current region
    const QRect cur = r.imgDisp.regionScreenRect();
    QCOMPARE(g.pixelColor(cur.left(), cur.center().y()), finished);
    // elsewhere the picture shows
    const QColor inside = g.pixelColor(sx(3.5), sy(3.5));
    QVERIFY(inside != crossHair && inside != marks && inside != finished);

    // A pointer left of the grid (column -1) marks nothing, not even its row.
    r.noticedAt(-1, 6);
    // The same two probes as before, now without the cross-hair, although row 6 by itself would be
    // valid.
    const QImage none = r.imgDisp.dispA()->grab().toImage();
    QVERIFY(none.pixelColor(sx(1), sy(6)) != crossHair);
    QVERIFY(none.pixelColor(sx(16), sy(18)) != crossHair);
}

void TstDataCtrls::greySwitchRebuildsTheImage() {
    DataCtrls list(nullptr);
    DataCtrl* r = addRow(list, ramp(6, 4, "g"));
    QCOMPARE(r->data(false)->img->format(), QImage::Format_RGB888);
    // The click alone must replace the image: the data set is not given to the row again. The
    // format changes from three bytes per pixel to one index per pixel.
    r->imgDisp.findChild<QCheckBox*>(QStringLiteral("GrayScale"))->click();
    QCOMPARE(r->data(false)->img->format(), QImage::Format_Indexed8);
}

void TstDataCtrls::wheelZoomKeepsPictureAndMappingTogether() {
    DataCtrls list(nullptr);
    DataCtrl* r = addRow(list, ramp(100, 50, "z"));
    list.imgBase.resize(600, 500);
    list.imgBase.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list.imgBase));
    DispA* a = r->imgDisp.dispA();
    // A point off the centre, so that a zoom about the middle of the picture would give another
    // rectangle and fail.
    const QPoint at(a->width() / 4, a->height() / 3);
    QTest::mouseMove(a, at); // the wheel zooms about the last pointer position
    const ChCoord* cc = r->imgDisp.chCoord;
    // Read before the first step, as each step changes the mapping. The data point under the
    // pointer stays put while zooming, so one pair serves the three steps.
    const double px = cc->toDataX(at.x()), py = cc->toDataY(at.y());

    for (int delta : {120, 120, -120}) {
        // An angle of 120 is one notch of a common wheel; positive zooms in here and negative
        // zooms out.
        QWheelEvent ev(QPointF(at), QPointF(a->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(a, &ev);
    }
    // Two steps in (0.9) and one out (1.1) about the pointer's data point.
    const double f = 0.9 * 0.9 * 1.1;
    QCOMPARE(r->srcRect.width(), 100 * f);
    QCOMPARE(r->srcRect.height(), 50 * f);
    QCOMPARE(r->srcRect.x(), (0 - px) * f + px);
    QCOMPARE(r->srcRect.y(), (0 - py) * f + py);
    // The picture's source rectangle and the axis mapping are separate values and must agree after
    // each step, or the marks would drift from the pixels. Top and bottom are swapped because the
    // y axis runs downwards.
    QCOMPARE(cc->dataX0, r->srcRect.left());
    QCOMPARE(cc->dataX1, r->srcRect.right());
    QCOMPARE(cc->dataY1, r->srcRect.top());
    QCOMPARE(cc->dataY0, r->srcRect.bottom());

    emit r->imgDisp.scaleReset();
    QCOMPARE(r->srcRect, QRectF(0, 0, 100, 50));
    QCOMPARE(cc->dataY0, 50.0);
}

void TstDataCtrls::closedWindowComesBackToTab() {
    DataCtrls list(nullptr);
    // Set before the row is added, so its display opens as a window of its own and no tab is made.
    list.inTab(false);
    DataCtrl* r = addRow(list, ramp(4, 4, "w"));
    QTabWidget* tab = list.imgBase.tabWidget();
    QCOMPARE(tab->count(), 0);
    QVERIFY(r->imgDisp.isWindow());
    QVERIFY(r->imgDisp.isVisible());

    // Closing the window does not destroy the display: it goes back into the tabs as the current
    // page, and the row's Show box goes off with it.
    r->imgDisp.close();
    QCOMPARE(tab->count(), 1);
    QCOMPARE(tab->currentWidget(), &r->imgDisp);
    QVERIFY(!r->imgDisp.isWindow());
    QVERIFY(!child<QCheckBox>(r, "Show")->isChecked());

    // Show on again shows the page.
    child<QCheckBox>(r, "Show")->click();
    // A page is visible only if the tab window around it is, so the click has to bring that window
    // up as well.
    QVERIFY(r->imgDisp.isVisible());
}

// Pages added without a pass of the event loop in between are all there at once, the last in
// front; a page closed into its own window before the loop comes back still paints there.
void TstDataCtrls::pagesAddedInOnePassPaintOnceTheLoopIsBack() {
    DataCtrls list(nullptr);
    QTabWidget* tab = list.imgBase.tabWidget();
    QList<DataCtrl*> rows;
    for (int i = 0; i < 3; ++i) {
        rows << addRow(list, ramp(3, 3, QString::number(i)));
        // No events are processed in this loop, so the count, the front page and the focus have to
        // be right straight after each call.
        QCOMPARE(tab->count(), i + 1);
        QCOMPARE(tab->currentWidget(), &rows.last()->imgDisp);
        QVERIFY(rows.last()->isFocused);
    }
    // Closing a tab turns its page into a window. Painting may still be held back for new pages at
    // this point, and a page that leaves must have its updates switched on again, or its window
    // would stay blank.
    emit tab->tabCloseRequested(0);
    QVERIFY(rows[0]->imgDisp.isWindow());
    QVERIFY(rows[0]->imgDisp.updatesEnabled());
    // One pass of the event loop ends the hold, for the tab window and for the pages.
    QCoreApplication::processEvents();
    QVERIFY(tab->updatesEnabled());
    for (DataCtrl* r : std::as_const(rows))
        QVERIFY(r->imgDisp.updatesEnabled());
    // a later row is held and released in the same way
    rows << addRow(list, ramp(3, 3, "late"));
    QCoreApplication::processEvents();
    QVERIFY(rows.last()->imgDisp.updatesEnabled());
    QCOMPARE(tab->currentWidget(), &rows.last()->imgDisp);
}

// A row taken out without deleting it belongs to its taker: its page, still in the tab window,
// must survive the list, whatever the order of the tabs.
void TstDataCtrls::destroyedListLeavesPagesOfRowsOwnedElsewhere() {
    auto* list = new DataCtrls(nullptr);
    addRow(*list, ramp(3, 3, "a"));
    DataCtrl* kept = addRow(*list, ramp(3, 3, "kept"));
    addRow(*list, ramp(3, 3, "c"));
    // The second argument says whether the row is deleted too. With false it leaves the list but
    // its page stays among the tabs.
    list->removeDc(kept, false);
    // Without this the row could still be destroyed as a child of the list, which would hide what
    // the test is after.
    kept->setParent(nullptr); // the taker holds it now
    QTabWidget* tab = list->imgBase.tabWidget();
    // Puts the kept page first, so the list's clean-up meets a page it does not own before its own
    // ones.
    tab->tabBar()->moveTab(1, 0);
    QCOMPARE(tab->widget(0), &kept->imgDisp);
    QPointer<DataCtrl> alive(kept);
    delete list;
    QVERIFY(alive);
    // The list has to detach the foreign page before its tab window goes; otherwise Qt would
    // destroy the page as a child while the row still uses it.
    QCOMPARE(kept->imgDisp.parent(), nullptr);
    QCOMPARE(kept->data(false)->dataId, QString("kept"));
    delete kept;
    flushDeletes();
}

// Rows of a long stack come without pages: Show opens no window of their own, and the pages
// come when the tab window is shown, at the rows' places between pages given at once, the last
// of them in front. A row taken out before that, and the list going, leave its display alone.
void TstDataCtrls::rowsWithoutPagesGetThemWhenTheWindowShows() {
    auto* list = new DataCtrls(nullptr);
    QTabWidget* tab = list->imgBase.tabWidget();
    auto add = [&](const QString& name, bool page) {
        auto* dc = new DataCtrl(nullptr);
        dc->setData(ramp(3, 3, name));
        // The second argument decides whether the page is made now or put off. Rows a and d get
        // one at once, which leaves gaps that have to be filled in the right places later.
        list->addDc(dc, page);
        return dc;
    };
    DataCtrl* a = add("a", true);
    DataCtrl* b = add("b", false);
    DataCtrl* kept = add("kept", false);
    DataCtrl* c = add("c", false);
    DataCtrl* d = add("d", true);
    QCOMPARE(tab->count(), 2);
    for (DataCtrl* r : {b, c}) {
        QVERIFY(!r->imgDisp.isWindow() && !r->imgDisp.isVisible());
        // Two clicks take the box through both states and back to where it started, and neither
        // may open a window.
        child<QCheckBox>(r, "Show")->click();
        child<QCheckBox>(r, "Show")->click();
        QVERIFY(!r->imgDisp.isWindow() && !r->imgDisp.isVisible());
    }
    // Taken out while its page is still pending: it must not turn up among the tabs when they are
    // filled.
    list->removeDc(kept, false);
    kept->setParent(nullptr);
    // Showing the tab window makes the pages of b and c, which brings the count from 2 to 4.
    list->showImgBase(true);
    QCOMPARE(tab->count(), 4);
    const QList<DataCtrl*> order{a, b, c, d};
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(tab->widget(i), &order[i]->imgDisp);
    // The current page is c, the last one made just now, and not d, which stands behind it in the
    // tabs but had its page before.
    QCOMPARE(tab->currentWidget(), &c->imgDisp);
    QVERIFY(c->imgDisp.isVisible());
    QPointer<DataCtrl> alive(kept);
    delete list;
    QVERIFY(alive);
    // The display of the row taken out was never put into the tabs, so the end of the list leaves
    // it without a parent.
    QCOMPARE(kept->imgDisp.parent(), nullptr);
    delete kept;
    flushDeletes();
}

void TstDataCtrls::fileDialogStartsInDefaultDir() {
    // The default folder is static and shared by the dialogs, so it is cleared before the first
    // check and again at the end. When empty, a dialog starts in the current directory.
    _FileDialog::defaultDir.clear();
    _FileDialog first(QStringLiteral("first"), nullptr);
    QCOMPARE(QDir(first.directory()).canonicalPath(), QDir::current().canonicalPath());
    QVERIFY(first.testOption(QFileDialog::DontUseNativeDialog));
    QVERIFY(!first.isModal());
    QCOMPARE(first.windowTitle(), QString("first"));

    QTemporaryDir tmp;
    _FileDialog::defaultDir = tmp.path();
    _FileDialog second(QString(), nullptr);
    // Canonical paths are compared because a temporary folder may be reached through a symbolic
    // link.
    QCOMPARE(QDir(second.directory()).canonicalPath(), QDir(tmp.path()).canonicalPath());
    // The default is read when a dialog is made: changing it later does not move the first one.
    QCOMPARE(QDir(first.directory()).canonicalPath(), QDir::current().canonicalPath());
    _FileDialog::defaultDir.clear();
}

// What follows the colon and space is kept, including a run's "#2", and a stack image keeps its
// energy with the unit. If nothing follows the colon, the whole name is used, so a tab never ends
// up blank. A name with neither form passes through as it is.
void TstDataCtrls::shortNamesOfRows_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("tab");
    QTest::newRow("a result") << "Cu stack: LCF[Cu2O]"
                              << "LCF[Cu2O]";
    QTest::newRow("a second run's") << "Cu stack: LCF[Cu2O] #2"
                                    << "LCF[Cu2O] #2";
    QTest::newRow("a stack image") << "Cu stack 8979.5 eV"
                                   << "8979.5 eV";
    QTest::newRow("a file") << "scan-0001.tif"
                            << "scan-0001.tif";
    QTest::newRow("a name ending in a colon") << "odd: "
                                              << "odd: ";
}

void TstDataCtrls::shortNamesOfRows() {
    QFETCH(QString, id);
    QFETCH(QString, tab);
    QCOMPARE(rowShortName(id), tab);
}

// Runs the slots above with a widget application; the moc output is included because the class
// with Q_OBJECT has no header.
QTEST_MAIN(TstDataCtrls)
#include "tst_datactrls.moc"
