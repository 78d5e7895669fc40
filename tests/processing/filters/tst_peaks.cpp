// Peak finding and peak comparison on small grids.
#include "filtertestutil.h"

#include "data/overlay.h"
#include "processing/comparepeaksf.h"
#include "processing/findpeaksf.h"

#include <QtTest>

using Rows = QList<QList<double>>;
using Points = QList<QPointF>;
// Grids travel through the data tables as Rows columns, so the meta-type system must know the type
// for QFETCH to hand them back.
Q_DECLARE_METATYPE(Rows)

namespace {
// Returns the first Points overlay in list order, or nullptr when the result carries none. The
// pointer belongs to the result, so it is valid only while the Catcher still holds that result.
const Overlay* peaksOf(const TDDataWL* d) {
    for (const Overlay* o : d->overlays)
        if (o->kind == Overlay::Points) return o;
    return nullptr;
}
} // namespace

// Each slot ending in _data fills the table for the slot of the same name, which then runs once
// per row. The other slots build their own grids.
class TstPeaks : public QObject {
    Q_OBJECT
private slots:
    void findPeaks_data();
    void findPeaks();
    void findPeaksSparseResult();
    void findPeaksOnImage();
    void findPeaksEmptyGrid();
    void comparePeaks();
    void comparePeaksOnImage();
    void comparePeaksOnImageWithoutS1DoesNothing();
    void comparePeaksLargerDataSetNeverWritesOutside();
};

// The rows share one 4 x 3 grid with two equal maxima of 9, at (1,0) and (2,1), so tie order and
// the exclusion radius both show in the peak list. Columns are the search region, the radius r,
// the number n of peaks wanted, and the sign.
void TstPeaks::findPeaks_data() {
    QTest::addColumn<Rows>("in");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<double>("r");
    QTest::addColumn<int>("n");
    QTest::addColumn<bool>("max");
    QTest::addColumn<Points>("peaks");
    const Rows g{{1, 9, 2, 0}, {3, 4, 9, 5}, {0, 8, 7, -6}};
    const QRect all(0, 0, 4, 3);
    // A pixel is shut out only when its distance to an earlier peak is below r. With r = 0 nothing
    // is, not even the peak itself, so (1,0) comes back three times.
    QTest::newRow("radius 0: same pixel every time")
        << g << all << 0.0 << 3 << true << Points{{1, 0}, {1, 0}, {1, 0}};
    // With r = 1 a peak excludes just itself. The second 9 at (2,1) lies about 1.41 from (1,0),
    // and the 8 at (1,2) lies about 1.41 from (2,1), so all three are taken in order of value.
    QTest::newRow("tie: lowest y first, then next outside the disc")
        << g << all << 1.0 << 3 << true << Points{{1, 0}, {2, 1}, {1, 2}};
    // With r = 2 the tie (2,1) lies inside the disc and is never taken; (1,2) lies at
    // distance exactly 2 and is allowed. Just beyond 2 it is excluded too.
    QTest::newRow("tie inside the disc, distance exactly r allowed")
        << g << all << 2.0 << 2 << true << Points{{1, 0}, {1, 2}};
    // The 8 at (1,2) is 2 away from the first peak and now too close. The next best is the 7 at
    // (2,2), at a distance of about 2.24.
    QTest::newRow("distance just below r excluded")
        << g << all << 2.01 << 2 << true << Points{{1, 0}, {2, 2}};
    // After -6 at (3,2) the lowest value left is 0, at (3,0) and (0,2). The tie again goes to the
    // smaller y.
    QTest::newRow("min") << g << all << 1.0 << 2 << false << Points{{3, 2}, {3, 0}};
    // The region's corner points are both inclusive here, unlike in the adaptive threshold, which
    // leaves out the last column and row. The only 5 sits in that corner.
    QTest::newRow("region includes last column and row")
        << Rows{{0, 0, 0}, {0, 0, 0}, {0, 0, 5}} << QRect(QPoint(1, 1), QPoint(2, 2)) << 0.0 << 1
        << true << Points{{2, 2}};
    // The list is always n long: the single valid pixel (1,1) is the first peak, its disc of
    // radius 5 covers the grid, and the missing second peak is filled in as (0,0).
    QTest::newRow("no pixel qualifies: (0,0)") << Rows{{NAN, NAN}, {NAN, 2}} << QRect(0, 0, 2, 2)
                                               << 5.0 << 2 << true << Points{{1, 1}, {0, 0}};
    QTest::newRow("invalid pixels skipped")
        << Rows{{NAN, 1}} << QRect(0, 0, 2, 1) << 0.0 << 1 << true << Points{{1, 0}};
    // Asking for no peaks still gives a result with a Points overlay, just an empty one;
    // findPeaks() checks that the overlay exists.
    QTest::newRow("no peaks") << g << all << 0.0 << 0 << true << Points{};
}

void TstPeaks::findPeaks() {
    QFETCH(Rows, in);
    QFETCH(QRect, region);
    QFETCH(double, r);
    QFETCH(int, n);
    QFETCH(bool, max);
    QFETCH(Points, peaks);
    std::unique_ptr<TDDataWL> s(gridOf(in));
    FindPeaksF f(r, n, max, false);
    Catcher c;
    // Listening has to come before exec, because the result is looked at straight after the call
    // without a turn of the event loop.
    c.listen(&f);
    f.exec(s.get(), region);
    QCOMPARE(c.results.size(), 1);
    const Overlay* o = peaksOf(c.results[0]);
    QVERIFY(o);
    QCOMPARE(o->name, max ? QStringLiteral("Peaks(+)") : QStringLiteral("Peaks(-)"));
    QCOMPARE(*o->points, peaks);
    QCOMPARE(c.results[0]->dataId,
             max ? QStringLiteral("img: PKs(+)") : QStringLiteral("img: PKs(-)"));
}

// The search covers columns 1 to 2 and rows 0 to 1, where 7 at (2,1) is the maximum. The pixel
// (1,0) lies inside the region but is invalid in the source, and must stay invalid rather than
// become 0.
void TstPeaks::findPeaksSparseResult() {
    std::unique_ptr<TDDataWL> s(gridOf({{1, NAN, 2}, {3, 4, 7}, {5, 6, 0}}));
    s->level = 1;
    FindPeaksF f(1.0, 1, true, false);
    Catcher c;
    c.listen(&f);
    f.exec(s.get(), QRect(QPoint(1, 0), QPoint(2, 1)));
    const TDDataWL* res = c.results[0];
    QCOMPARE(res->level, 2);
    // 0 at the valid pixels of the region, the peak value at the peak, invalid elsewhere.
    QVERIFY(sameRow(rowOf(res, 0), {NAN, NAN, 0}));
    QVERIFY(sameRow(rowOf(res, 1), {NAN, 0, 7}));
    QVERIFY(sameRow(rowOf(res, 2), {NAN, NAN, NAN}));
}

// With the last constructor argument true the result is a copy of the source values instead of the
// sparse grid. Its level is 0 although the source has 3, whereas the sparse result goes one level
// up.
void TstPeaks::findPeaksOnImage() {
    std::unique_ptr<TDDataWL> s(gridOf({{1, 2}, {3, 4}}));
    s->level = 3;
    s->addOverlay(new Overlay(Overlay::Rects, QString()));
    FindPeaksF f(0, 1, false, true);
    Catcher c;
    c.listen(&f);
    f.exec(s.get(), QRect(0, 0, 2, 2));
    const TDDataWL* res = c.results[0];
    QCOMPARE(res->level, 0);
    QCOMPARE(res->vals, s->vals);
    QCOMPARE(res->dataId, QStringLiteral("img: PKs(-)"));
    // The copy carries the regions once, then the peaks.
    QCOMPARE(res->overlays.size(), 2);
    QCOMPARE(res->overlays[0]->kind, int(Overlay::Rects));
    QCOMPARE(*res->overlays[1]->points, Points{QPointF(0, 0)});
}

// For a grid of width and height 0 the corners (0,0) and (width - 1, height - 1) give (0,0) and
// (-1,-1). No pixel may be read, yet both requested peaks must still be listed.
void TstPeaks::findPeaksEmptyGrid() {
    std::unique_ptr<TDDataWL> s(new TDDataWL(0, 0));
    FindPeaksF f(0, 2, true, false);
    Catcher c;
    c.listen(&f);
    f.exec(s.get(), QRect(QPoint(0, 0), QPoint(-1, -1)));
    QCOMPARE(c.results.size(), 1);
    QCOMPARE(peaksOf(c.results[0])->points->size(), 2);
}

// One peak is taken per data set, in the order of the list, within that set's own region if it has
// one. For the maximum, a1 gives 3 at (2,1), since its 9 at (0,0) is outside its region, and the
// all-zero top row of a2 gives (0,0). The level is one above the 4 set on a0.
void TstPeaks::comparePeaks() {
    std::unique_ptr<TDDataWL> a0(gridOf({{1, 5, 0}, {0, 0, 2}}));
    std::unique_ptr<TDDataWL> a1(gridOf({{9, 1, -1}, {0, 0, 3}}));
    a1->setRegion(QRect(QPoint(1, 0), QPoint(2, 1))); // its own region only
    std::unique_ptr<TDDataWL> a2(gridOf({{0, 0, 0}, {0, 0, -4}}));
    a0->level = 4;
    for (bool max : {true, false}) {
        ComparePeaksF f(max, false);
        Catcher c;
        c.listen(&f);
        f.exec({a0.get(), a1.get(), a2.get()}, nullptr);
        QCOMPARE(c.results.size(), 1);
        const TDDataWL* res = c.results[0];
        QCOMPARE(res->dataId, max ? QStringLiteral("CPKs(+)") : QStringLiteral("CPKs(-)"));
        QCOMPARE(res->level, 5);
        QCOMPARE(res->overlays.size(), 1);
        if (max) {
            QCOMPARE(*res->overlays[0]->points, (Points{{1, 0}, {2, 1}, {0, 0}}));
            // Every pixel valid and 0 except at the peaks.
            QVERIFY(sameRow(rowOf(res, 0), {0, 5, 0}));
            QVERIFY(sameRow(rowOf(res, 1), {0, 0, 3}));
        } else {
            // A pixel shared by two peaks keeps the later data set's value.
            QCOMPARE(*res->overlays[0]->points, (Points{{2, 0}, {2, 0}, {2, 1}}));
            QVERIFY(sameRow(rowOf(res, 0), {0, 0, -1}));
            QVERIFY(sameRow(rowOf(res, 1), {0, 0, -4}));
        }
    }
    // An empty list must emit nothing, even when an image is passed along.
    ComparePeaksF none(true, false);
    Catcher c;
    c.listen(&none);
    none.exec({}, a0.get());
    QCOMPARE(c.results.size(), 0);
}

// The values come from s1, not from the compared set a0. The level is 0 rather than s1's 2, and
// the name does not include s1's id.
void TstPeaks::comparePeaksOnImage() {
    std::unique_ptr<TDDataWL> a0(gridOf({{1, 5}}));
    std::unique_ptr<TDDataWL> s1(gridOf({{7, 8}}, QStringLiteral("s1")));
    s1->level = 2;
    ComparePeaksF f(true, true);
    Catcher c;
    c.listen(&f);
    f.exec({a0.get()}, s1.get());
    QCOMPARE(c.results.size(), 1);
    QCOMPARE(c.results[0]->vals, s1->vals);
    QCOMPARE(c.results[0]->level, 0);
    QCOMPARE(c.results[0]->dataId, QStringLiteral("CPKs(+)"));
}

void TstPeaks::comparePeaksOnImageWithoutS1DoesNothing() {
    std::unique_ptr<TDDataWL> a0(gridOf({{1, 5}}));
    ComparePeaksF f(true, true);
    Catcher c;
    c.listen(&f);
    f.exec({a0.get()}, nullptr);
    QCOMPARE(c.results.size(), 0);
}

// The first data set fixes the result at 2 x 2, while later peaks may lie beyond it. They stay in
// the point list, but their values must not be written. Checking only the flat index would not do:
// (3,0) gives 0 * 2 + 3 = 3, which is pixel (1,1), so the zeros expected in row 1 catch a wrapped
// write. At (0,0) the later 3 replaces a0's 1.
void TstPeaks::comparePeaksLargerDataSetNeverWritesOutside() {
    std::unique_ptr<TDDataWL> a0(gridOf({{1, 0}, {0, 0}}));
    std::unique_ptr<TDDataWL> big(gridOf({{0, 0, 0}, {0, 0, 0}, {0, 0, 9}}));
    std::unique_ptr<TDDataWL> wide(gridOf({{0, 0, 0, 6}}));
    std::unique_ptr<TDDataWL> small(gridOf({{3}}));
    ComparePeaksF f(true, false);
    Catcher c;
    c.listen(&f);
    f.exec({a0.get(), big.get(), wide.get(), small.get()}, nullptr);
    const TDDataWL* res = c.results[0];
    QCOMPARE(res->width, 2);
    QCOMPARE(res->height, 2);
    QCOMPARE(*res->overlays[0]->points, (Points{{0, 0}, {2, 2}, {3, 0}, {0, 0}}));
    QVERIFY(sameRow(rowOf(res, 0), {3, 0}));
    QVERIFY(sameRow(rowOf(res, 1), {0, 0}));
}

QTEST_MAIN(TstPeaks)
#include "tst_peaks.moc"
