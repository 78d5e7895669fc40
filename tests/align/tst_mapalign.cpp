// The alignment stage of tavrix-map: shifts.csv written, the model's stack shifted, shifts
// read back with --shifts-in, and the refusals.
#include "align/bspline.h"
#include "align/shiftscsv.h"
#include "map/stages.h"
#include "tests/align/synthstack.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// The stage over a model holding s; s becomes the model's stack afterwards.
bool alignStage(const MapOptions& o, EnergyStack& s, QString& error) {
    analysis::AnalysisModel m;
    m.setStack(std::make_shared<EnergyStack>(s));
    const bool ok = mapAlignStack(o, m, error);
    s = *m.stack();
    return ok;
}

} // namespace

class TstMapAlign : public QObject {
    Q_OBJECT
private slots:
    void registersWritesAndShifts();
    void appliesShiftsFromFile();
    void refusals_data();
    void refusals();
};

void TstMapAlign::registersWritesAndShifts() {
    QTemporaryDir dir;
    const std::vector<std::pair<double, double>> drift{{0, 0}, {1.25, -0.5}, {2.5, 0.75}, {-1, 2}};
    EnergyStack s = makeStack(128, 128, drift, 0.003);
    MapOptions o;
    o.align = true;
    o.alignRef = 0;
    o.outDir = dir.path();
    QString error;
    QVERIFY2(alignStage(o, s, error), qPrintable(error));
    std::vector<double> e;
    std::vector<align::Shift> shifts;
    QVERIFY2(align::readShiftsCsv(dir.filePath("shifts.csv"), e, shifts, error), qPrintable(error));
    QCOMPARE(e, s.energies);
    // the accuracy itself is tst_align's; here a reference before the edge matches images
    // after it, which costs a few hundredths of a pixel on images this small
    for (size_t k = 0; k < drift.size(); ++k) {
        QVERIFY(std::abs(shifts[k].dx - drift[k].first) < 0.1);
        QVERIFY(std::abs(shifts[k].dy - drift[k].second) < 0.1);
    }
    // in place: registering the result again finds nothing left to correct
    o.outDir = dir.filePath("again");
    QVERIFY(QDir().mkpath(o.outDir));
    QVERIFY2(alignStage(o, s, error), qPrintable(error));
    QVERIFY(align::readShiftsCsv(dir.filePath("again/shifts.csv"), e, shifts, error));
    for (const align::Shift& sh : shifts)
        QVERIFY(std::hypot(sh.dx, sh.dy) < 0.05);
    // pixels that came from outside are invalid: image 3 moved right by -1 lost its left column
    QVERIFY(std::isnan(s.image(3)[0]));
    QVERIFY(!std::isnan(s.image(0)[0]));
}

void TstMapAlign::appliesShiftsFromFile() {
    QTemporaryDir dir;
    EnergyStack s = makeStack(64, 48, {{0, 0}, {0, 0}, {0, 0}}, 0.0);
    const EnergyStack original = s;
    std::vector<align::Shift> shifts(3);
    shifts[1].dx = 0.5;
    shifts[2].dy = -1.25;
    QString error;
    const QString file = dir.filePath("in.csv");
    QVERIFY(align::writeShiftsCsv(file, s.energies, shifts, error));
    MapOptions o;
    o.shiftsIn = file;
    o.outDir = dir.path();
    QVERIFY2(alignStage(o, s, error), qPrintable(error));
    std::vector<float> expect(s.pixels());
    for (int k = 0; k < 3; ++k) {
        align::shiftImage(original.image(k), s.width, s.height, shifts[size_t(k)].dx,
                          shifts[size_t(k)].dy, expect.data());
        for (size_t i = 0; i < s.pixels(); ++i) {
            const float v = s.image(k)[i];
            QVERIFY(std::isnan(v) ? std::isnan(expect[i]) : v == expect[i]);
        }
    }
    QVERIFY(QFile::exists(dir.filePath("shifts.csv")));
}

void TstMapAlign::refusals_data() {
    QTest::addColumn<QString>("csv"); // written as --shifts-in when not empty
    QTest::addColumn<QList<int>>("region");
    QTest::addColumn<int>("ref");
    QTest::addColumn<QString>("reason");
    QTest::newRow("region too small") << QString() << QList<int>{10, 10, 12, 40} << -1 << "16 × 16";
    QTest::newRow("no such reference") << QString() << QList<int>{} << 9 << "no image 9";
    QTest::newRow("shifts for other images") << "index,energy,dx,dy\n0,8950,0,0\n1,8952,0,0\n"
                                             << QList<int>{} << -1 << "for 2 images";
    QTest::newRow("shifts at other energies")
        << "index,energy,dx,dy\n0,8950,0,0\n1,8952,0,0\n2,8960,0,0\n"
        << QList<int>{} << -1 << "8960";
}

void TstMapAlign::refusals() {
    QFETCH(QString, csv);
    QFETCH(QList<int>, region);
    QFETCH(int, ref);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    EnergyStack s = makeStack(64, 64, {{0, 0}, {1, 0}, {0, 1}}, 0.003);
    MapOptions o;
    o.align = true;
    o.outDir = dir.path();
    if (ref >= 0) o.alignRef = ref;
    if (!region.isEmpty()) o.alignRegion = std::vector<int>(region.begin(), region.end());
    if (!csv.isEmpty()) {
        o.shiftsIn = dir.filePath("in.csv");
        QFile f(o.shiftsIn);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(csv.toUtf8());
    }
    const EnergyStack before = s;
    QString error;
    QVERIFY(!alignStage(o, s, error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(s.values == before.values); // the stack is left as it was
    QVERIFY(!QFile::exists(dir.filePath("shifts.csv")));
}

QTEST_GUILESS_MAIN(TstMapAlign)
#include "tst_mapalign.moc"
