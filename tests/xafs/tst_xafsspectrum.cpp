// Spectrum files (9809 and plain two-column) and the edge: lines, half-height energy, jump.
#include "xafs/xafsspectrum.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// Cases are data-driven: a row gives the bytes of a file, write() puts them into the shared
// temporary directory, and load() and make() of a new XafsSpectrum are checked against the row's
// numbers. The later cases skip the file and append points directly, so they test make() alone.
class TstXafsSpectrum : public QObject {
    Q_OBJECT
private slots:
    // When this check fails, Qt Test runs none of the test functions, so they may rely on the
    // directory.
    void initTestCase() { QVERIFY(dir.isValid()); }
    void readers_data();
    void readers();
    void loadWritesDebugLines_data();
    void loadWritesDebugLines();
    void syntheticEdge_data();
    void syntheticEdge();
    void neverRisingSpectrum();
    void postLineBelowPreLineIsLiftedNotLowered();
    void remakeIsRepeatable();
    void makeOnEmptyKeepsResults();

private:
    QString write(const QString& name, const QByteArray& content);
    QTemporaryDir dir;
};

// Returns the full path, or an empty string if the file can't be opened. Truncating lets the rows
// reuse one name without leftovers of a longer file, and f closes on return, so the content is on
// disk before the caller loads it.
QString TstXafsSpectrum::write(const QString& name, const QByteArray& content) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
    f.write(content);
    return path;
}

namespace {
const double kHc = 12398.424360742056;

// Bragg's law solved for the angle in degrees: 9000 eV at a spacing of 3.1356 gives sin = 0.21967,
// about 12.69°. Below hc/2d, about 1977 eV for that spacing, the sine would exceed 1 and the
// result is NaN.
double angleFor(double E, double d) {
    return std::asin(kHc / (2 * d * E)) * 180.0 / M_PI;
}

// A 9809 data line for energy E with absorption mu, angles for spacing d.
QByteArray line9809(double E, double mu, double d) {
    // Nine decimals of the angle matter: a rounding of 5e-10° near 9000 eV moves the energy by
    // about 3.5e-7 eV, still inside the 1e-6 that readers() allows.
    const double th = angleFor(E, d);
    // The transmitted intensity is chosen so that ln(i0/i1) gives back mu.
    const double i0 = 123456.0, i1 = i0 * std::exp(-mu);
    return QString("  %1  %2  1.00  %3  %4\r\n")
        .arg(th, 0, 'f', 9)
        .arg(th, 0, 'f', 9)
        .arg(i0, 0, 'E', 10)
        .arg(i1, 0, 'E', 10)
        .toLatin1();
}

// The spacing field goes into the Mono line. With an empty dField the header states no spacing,
// and the rows that do this expect energies worked out with 3.13553.
QByteArray header9809(const QByteArray& dField) {
    return "9809     SYNTH     BL-0\r\n"
           "sample    2026.12.18 10:00\r\n"
           "Mono :   Si(111)     " +
           dField +
           "  Angle(c)\r\n"
           "Points=   5\r\n"
           "  Mode    Angle(c)  Angle(o)  Time  I0  I\r\n"
           "  Offset      0.0       0.0      0.0     0.0\r\n";
}
} // namespace

void TstXafsSpectrum::readers_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("x0");
    QTest::addColumn<double>("y0");

    // From 9000 eV to the angle and back with the same spacing, so 9000 up to rounding. It is what
    // a reader using the default spacing must find.
    const double e9000 = kHc / (2 * 3.13553 * std::sin(angleFor(9000, 3.13553) * M_PI / 180));
    QTest::newRow("plain, comments, blank lines, tabs, CRLF, trailing word")
        << QByteArray("# sample\r\n# energy  mut\r\n\r\n8979.0\t1.25 word\r\n  8980.5e0 \t "
                      "1.5E-1\r\n\t\r\n8981 2")
        << true << 3 << 8979.0 << 1.25;
    // A first number close to 9809 must not be taken for the format mark, nor must a 9809 that
    // comes on the second line; both lines count as points.
    QTest::newRow("plain, first line 9808")
        << QByteArray("9808 1.0\n9809 2.0\n") << true << 2 << 9808.0 << 1.0;
    QTest::newRow("plain, column titles skipped")
        << QByteArray("Energy  Mu\n8000 0.5\n") << true << 1 << 8000.0 << 0.5;
    QTest::newRow("plain, prose is no spectrum")
        << QByteArray("This is a letter,\nnot a spectrum at all.\n") << false << 0 << 0.0 << 0.0;
    QTest::newRow("plain, declared columns: energy and mutrans")
        << QByteArray("# XDI/1.0\n# Column.1: energy eV\n# Column.2: i0\n# Column.3: itrans\n"
                      "# Column.4: mutrans\n#----\n# energy i0 itrans mutrans\n"
                      "  8779.0  149013.7  550643.089065  -1.3070486\n8789 1 2 -1.25\n")
        << true << 2 << 8779.0 << -1.3070486;
    // The columns stand in reverse order on purpose: ln(i0/itrans) = ln(2.5/1) = 0.916, while
    // reading them by position would give -0.916.
    QTest::newRow("plain, declared columns: mu from i0 and itrans")
        << QByteArray("#Column.1: energy\n#Column.2: itrans\n#Column.3: i0\n8000 1 2.5\n") << true
        << 1 << 8000.0 << std::log(2.5);
    QTest::newRow("plain, declared columns without mu: second column")
        << QByteArray("# Column.1: energy\n# Column.2: signal\n8000 0.5 7\n") << true << 1 << 8000.0
        << 0.5;
    QTest::newRow("plain header names the columns")
        << QByteArray(
               "# measured 2026\n# energy i0 itrans mutrans\n8779 149013.7 550643.1 -1.307\n")
        << true << 1 << 8779.0 << -1.307;
    QTest::newRow("plain header without mu: from i0 and itrans")
        << QByteArray("# e itrans i0\n8000 1 2.5\n") << true << 1 << 8000.0 << std::log(2.5);
    // Four titles over two values can't be matched to columns, so the second value is taken as it
    // is.
    QTest::newRow("plain header of another column count names nothing")
        << QByteArray("# energy i0 itrans mutrans\n8000 0.5\n") << true << 1 << 8000.0 << 0.5;
    // the window's exported spectrum: energy and mut up to the first blank line, whatever follows
    QTest::newRow("exported spectrum, empty cells and region table skipped")
        << QByteArray("# stack: s\n# region: x 1..3, y 2..4 (mean of 9 valid pixels)\n"
                      "energy,mut,normalised,fit,\"Cu, foil\"\n8979,1.25,0.1,,\n8980,,0.2,,\n"
                      "8981,1.5,0.3,0.29,0.29\n\n# per saved region\n"
                      "region,x0,y0,x1,y1,pixels\n1,0,0,3,3,16\n")
        << true << 2 << 8979.0 << 1.25;
    QTest::newRow("exported spectrum, mut in another column")
        << QByteArray("energy,normalised,mut\r\n8000,0.5,2.5\r\n8001,0.6,2.6") << true << 2
        << 8000.0 << 2.5;
    // The blank line right after the titles already ends the spectrum, so the 8000,1 below it must
    // not be read and the load fails.
    QTest::newRow("exported spectrum without energies")
        << QByteArray("# stack: s\nenergy,mut\n\n8000,1\n") << false << 0 << 0.0 << 0.0;
    QTest::newRow("plain, empty file") << QByteArray() << false << 0 << 0.0 << 0.0;
    // The explicit length keeps the zero bytes; without it the array would end at the first one
    // and this would repeat the empty-file row.
    QTest::newRow("plain, binary")
        << QByteArray("\x00\x01\xff\xfe\x89PNG\x00\x00", 10) << false << 0 << 0.0 << 0.0;
    QTest::newRow("plain, over-long line skipped") << QByteArray(200000, 'x') + "\n8000 0.5\n"
                                                   << true << 1 << 8000.0 << 0.5;
    QTest::newRow("9809, leading blanks, default spacing")
        << "   9809 text\n" + header9809("") + line9809(9000, 0.5, 3.13553) << true << 1 << e9000
        << 0.5;
    // The two spacings differ enough to tell apart: the default 3.13553 would turn this 9000 eV
    // into about 9000.2, far outside the tolerance.
    QTest::newRow("9809, D= spacing used")
        << "9809\n" + header9809("D=  3.1356 A") + line9809(9000, 0.5, 3.1356) +
               line9809(9010, 0.6, 3.1356)
        << true << 2 << 9000.0 << 0.5;
    QTest::newRow("9809, D= on the Offset line")
        << QByteArray("9809\n  Offset 0.0 0.0 D= 3.1356\n") + line9809(9000, 0.5, 3.1356) << true
        << 1 << 9000.0 << 0.5;
    // The products are 0 and -15, for which the logarithm of the ratio has no finite value. The
    // points are kept with mu 1, so the count is 2.
    QTest::newRow("9809, I0*I <= 0 gives 1")
        << header9809("") + "  14.2 14.2 1.0 0 5\n  14.2 14.2 1.0 -3 5\n"
        << true << 2 << kHc / (2 * 3.13553 * std::sin(14.2 * M_PI / 180)) << 1.0;
    // The first extra line has four numbers instead of five; the second has enough words but no
    // numbers. Neither may add a point.
    QTest::newRow("9809, short and text lines skipped")
        << header9809("") + "  14.2 14.2 1.0 7\nend of data x y z w\n" +
               line9809(9000, 0.5, 3.13553)
        << true << 1 << e9000 << 0.5;
    // A recognised 9809 header without data loads successfully with no points, unlike the empty
    // plain file above, which fails.
    QTest::newRow("9809, header only") << header9809("") << true << 0 << 0.0 << 0.0;
    QTest::newRow("9809 with UTF-8 mark")
        << "\xEF\xBB\xBF" + header9809("") + line9809(9000, 0.5, 3.13553) << true << 1 << e9000
        << 0.5;
}

// Compares the outcome, the number of points and the first point. The x0 and y0 of rows without
// points are fillers and stay unchecked.
void TstXafsSpectrum::readers() {
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(int, count);
    QFETCH(double, x0);
    QFETCH(double, y0);
    const QString path = write("r.dat", content);
    XafsSpectrum sp;
    sp.append(1, 1); // readers start afresh
    QCOMPARE(sp.load(path), ok);
    QCOMPARE(sp.count(), count);
    if (count > 0) {
        QVERIFY2(std::fabs(sp.points[0].x() - x0) < 1e-6,
                 qPrintable(QString::number(sp.points[0].x(), 'f', 9)));
        QVERIFY(std::fabs(sp.points[0].y() - y0) < 1e-9);
    }
    sp.make(true); // must not crash on whatever was read
    XafsSpectrum missing;
    QVERIFY(!missing.load(dir.filePath("does-not-exist.dat")));
    QCOMPARE(missing.count(), 0);
}

void TstXafsSpectrum::loadWritesDebugLines_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("format");
    QTest::newRow("9809") << header9809("") + line9809(9000, 0.5, 3.13553) << "9809";
    QTest::newRow("plain") << QByteArray("8979.0 1.25\n") << "mute";
    QTest::newRow("exported") << QByteArray("energy,mut\n8979.0,1.25\n") << "exported spectrum";
    QTest::newRow("missing file") << QByteArray() << "mute";
}

// Both messages must be registered before load() runs, since Qt Test fails the case if an expected
// one does not come. A row with empty content stands for a file that does not exist, and the lines
// are expected even then.
void TstXafsSpectrum::loadWritesDebugLines() {
    QFETCH(QByteArray, content);
    QFETCH(QString, format);
    const QString path = content.isEmpty() ? dir.filePath("absent.dat") : write("log.dat", content);
    QTest::ignoreMessage(QtDebugMsg, qPrintable("loading in xafs spectrum " + path));
    QTest::ignoreMessage(QtDebugMsg, qPrintable(format));
    XafsSpectrum sp;
    sp.load(path);
}

void TstXafsSpectrum::syntheticEdge_data() {
    QTest::addColumn<bool>("is9809");
    QTest::addColumn<bool>("linear");
    QTest::newRow("plain, straight lines") << false << true;
    QTest::newRow("plain, Victoreen lines") << false << false;
    QTest::newRow("9809, straight lines") << true << true;
    QTest::newRow("9809, Victoreen lines") << true << false;
}

// At E0 the arctan is 0, so the step has reached exactly J/2 there: the half-height energy must
// come out as E0 and the jump as J. The background is a straight line or a λ³ curve to match the
// model that make() is told to use, so the fitted lines can follow it.
void TstXafsSpectrum::syntheticEdge() {
    QFETCH(bool, is9809);
    QFETCH(bool, linear);
    // an arctan step of height J at E0 on a sloping background of the model's own shape
    const double E0 = 8980.0, J = 1.2, w = 0.2, d = 3.1356;
    auto mu = [&](double E) {
        const double l = kHc / E;
        const double bg = linear ? 0.4 - 2e-4 * (E - E0) : 0.1 + 0.08 * l * l * l;
        return bg + J * (0.5 + std::atan((E - E0) / w) / M_PI);
    };
    QByteArray content = is9809 ? header9809("D= 3.1356") : QByteArray("# synthetic edge\n");
    // Steps of 0.5 eV from 8830 to 9180 eV, both ends included, which makes the 701 points checked
    // below.
    for (int i = -300; i <= 400; ++i) {
        const double E = E0 + 0.5 * i;
        content += is9809
                       ? line9809(E, mu(E), d)
                       : QString("%1\t%2\r\n").arg(E, 0, 'f', 3).arg(mu(E), 0, 'E', 12).toLatin1();
    }
    XafsSpectrum sp;
    QVERIFY(sp.load(write("edge.dat", content)));
    QCOMPARE(sp.count(), 701);
    sp.make(linear);
    QVERIFY(sp.pre.ok && sp.post.ok);
    QVERIFY2(std::fabs(sp.midx - E0) < 0.1, qPrintable(QString::number(sp.midx, 'f', 4)));
    QVERIFY2(std::fabs(sp.dMut - J) < 0.02 * J, qPrintable(QString::number(sp.dMut, 'f', 5)));

    // the shift moves the whole analysis to shifted energies
    sp.shiftOn = true;
    sp.dE = 2.5;
    sp.make(linear);
    // dE is subtracted from the energies, so 8980 becomes 8977.5, while the jump must not change.
    QVERIFY2(std::fabs(sp.midx - (E0 - 2.5)) < 0.1, qPrintable(QString::number(sp.midx, 'f', 4)));
    QVERIFY(std::fabs(sp.dMut - J) < 0.02 * J);
}

void TstXafsSpectrum::neverRisingSpectrum() {
    XafsSpectrum sp;
    // The values fall steadily from 2.00 to 1.51, so there is no rise to find and the first energy
    // is the expected result.
    for (int i = 0; i < 50; ++i)
        sp.append(8900 + i, 2.0 - 0.01 * i);
    sp.make(true);
    // edge index 0: no pre-edge points, and no crossing of the half-height level
    QVERIFY(!sp.pre.ok);
    QCOMPARE(sp.midx, 8900.0);
    QVERIFY(std::isfinite(sp.dMut));
}

void TstXafsSpectrum::postLineBelowPreLineIsLiftedNotLowered() {
    // a sharp rise followed by a fall well below the pre-edge level
    XafsSpectrum sp;
    for (int i = 0; i <= 100; ++i) {
        const double E = 9000 + i;
        double y = 1.0;
        if (i >= 50) y = i == 50 ? 3.0 : 0.5;
        sp.append(E, y);
    }
    sp.make(true);
    const double edge = sp.pre.to + 10; // pre-edge range ends 10 eV before the edge
    // The plain levels are 0.5 after the edge and 1.0 before it, a gap of -0.5. Moving both by
    // 0.55 × 0.5 = 0.275 gives 0.775 and 0.725, so the gap becomes +0.05 and the jump stays
    // positive.
    QVERIFY(std::fabs(sp.post.a - (0.5 + 0.55 * 0.5)) < 1e-9);
    QVERIFY(std::fabs(sp.pre.a - (1.0 - 0.55 * 0.5)) < 1e-9);
    QVERIFY(std::fabs((sp.post.value(edge) - sp.pre.value(edge)) - 0.05) < 1e-9);
    QVERIFY(sp.dMut > 0);
}

void TstXafsSpectrum::remakeIsRepeatable() {
    // lines that approach each other get correction curves; remaking must not reuse them
    XafsSpectrum sp;
    for (int i = -100; i <= 100; ++i) {
        const double E = 9000 + i;
        sp.append(E, i < 0 ? 0.004 * i + 0.8 : 1.0 + 0.0005 * i);
    }
    sp.make(true);
    // Without a correction curve in use the comparison below would prove nothing.
    QVERIFY(sp.pre.useCorr || sp.post.useCorr);
    const double midx = sp.midx, dMut = sp.dMut;
    // Making with the other line model in between would expose anything carried over from an
    // earlier make().
    sp.make(false);
    sp.make(true);
    QCOMPARE(sp.midx, midx);
    QCOMPARE(sp.dMut, dMut);
}

// With no points make() must leave earlier results alone, here the 7 and 3 set by hand, and the
// range limits at their defaults of -10 and 10.
void TstXafsSpectrum::makeOnEmptyKeepsResults() {
    XafsSpectrum sp;
    sp.midx = 7;
    sp.dMut = 3;
    sp.make(false);
    QCOMPARE(sp.midx, 7.0);
    QCOMPARE(sp.dMut, 3.0);
    QCOMPARE(sp.preEnd, -10.0);
    QCOMPARE(sp.postStart, 10.0);
}

QTEST_GUILESS_MAIN(TstXafsSpectrum)
#include "tst_xafsspectrum.moc"
