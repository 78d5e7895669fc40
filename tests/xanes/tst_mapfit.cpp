// tavrix-map's analysis stage: options into settings, the files of a whole run and of bands,
// bands joined into the whole run's maps, refused names and bands.
#include "data/floattiff.h"
#include "map/mapfit.h"
#include "map/stages.h"
#include "synthetic.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <tiffio.h>

#include <cmath>

namespace {

// A file that can't be opened gives the same empty array as an empty file, so check for emptiness
// before comparing two results.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes the spectrum as a two-column file named after the reference. Seventeen significant digits
// bring back the same doubles when read, so the files lose nothing against the references in
// memory.
QString writeReference(const QDir& dir, const xanes::Reference& r) {
    const QString path = dir.filePath(r.name + ".dat");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write("# energy mu\n");
    for (size_t i = 0; i < r.energies.size(); ++i)
        f.write(QByteArray::number(r.energies[i], 'g', 17) + ' ' +
                QByteArray::number(r.mu[i], 'g', 17) + '\n');
    return path;
}

// Returns -1 if the file can't be opened. The buffer has one float per column, which suits maps
// with a single float32 sample per pixel; x and y must lie inside the map.
float readPixel(const QString& path, int x, int y) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) return -1;
    uint32_t w = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    std::vector<float> row(w);
    TIFFReadScanline(tif, row.data(), uint32_t(y), 0);
    TIFFClose(tif);
    return row[size_t(x)];
}

} // namespace

// The stack and the reference arguments are made once in initTestCase() and shared. Each test
// sends them through run() into folders of its own, and a test that changes refArgs has to restore
// them for those that follow.
class TstMapFit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void bandsJoinIntoTheWholeRun();
    void refused_data();
    void refused();
    void joinNeedsEveryRowOnce();
    void joinRefusesBandsItCannotTrust_data();
    void joinRefusesBandsItCannotTrust();
    void fittedShiftRecoversAShiftedReference();

private:
    bool run(const QStringList& extra, const QString& out, QString& error,
             const EnergyStack* other = nullptr, const QString& shifts = QString());
    QTemporaryDir tmp;
    QStringList refArgs;
    EnergyStack stack;
};

void TstMapFit::initTestCase() {
    QVERIFY(tmp.isValid());
    // This model serves to generate the stack; the runs under test set up their own from the
    // options and the reference files.
    xanes::XanesModel model;
    QString error;
    QVERIFY(model.prepare(stackEnergies(), baseSettings(false, true, xanes::FitMode::Both),
                          threeReferences(), error));
    // Leaves the list as --ref, Cu=path, --ref, Cu2O=path, --ref, CuO=path. Later tests replace
    // entries 1 and 3 by position, so the order matters.
    for (const xanes::Reference& r : threeReferences())
        refArgs << "--ref" << r.name + '=' + writeReference(QDir(tmp.path()), r);
    // 23 × 7 = 161 pixels with a little noise and a fixed seed.
    stack = makeStack(model, 23, 7, 0.003, 4);
    stack.name = "Cu stack";
    stack.pixelSizeUm = 1.3;           // the maps' scale, which joined bands keep as well
    // Row 3, column 5 in a single energy image: one value that is not finite is enough to make the
    // pixel invalid, which leaves 160 valid ones.
    stack.image(40)[3 * 23 + 5] = NAN; // one invalid pixel
}

// Runs the stages from options to committed output and returns false with the reason in error at
// the first that fails. The stack comes from memory, the member or other, and is not loaded here
// from the stack.tif in the arguments. shifts goes into the run as given.
bool TstMapFit::run(const QStringList& extra, const QString& out, QString& error,
                    const EnergyStack* other, const QString& shifts) {
    MapOptions o;
    QStringList args{"stack.tif", "--pre",     "8800:8950", "--post", "9030:9200",
                     "--fit",     "8960:9060", "-o",        out};
    // extra comes last, so an option repeated there, such as --fit, follows the default one.
    if (!parseMapOptions(args + refArgs + extra, o, error)) return false;
    analysis::AnalysisModel m;
    m.setStack(std::make_shared<EnergyStack>(other ? *other : stack));
    MapRun r;
    r.shifts = shifts;
    // The order is fixed: output is begun before the fit and committed after it, and && keeps a
    // failed run from reaching commit. Bands are written in place because several runs share their
    // folder, while a whole run makes a folder of its own.
    return r.out.begin(out, o.rows ? OutputWriter::Kind::InPlace : OutputWriter::Kind::Folder,
                       error) &&
           mapSetUpFit(o, m, error) && mapFitStack(o, r, m, error) && r.out.commit(error);
}

// Fits the stack once as a whole and once as three bands, joins the bands, and expects the same
// maps and the same summary.
void TstMapFit::bandsJoinIntoTheWholeRun() {
    const QString whole = tmp.filePath("whole"), bands = tmp.filePath("bands");
    QString error;
    QVERIFY2(run({}, whole, error), qPrintable(error));
    const QStringList maps{"Cu", "Cu2O", "CuO", "sum", "rfactor", "jump", "e0", "whiteline"};
    for (const QString& m : maps)
        QVERIFY2(QFile::exists(QDir(whole).filePath(m + ".tif")), qPrintable(m));
    // The invalid pixel must be NaN in the map, and its right-hand neighbour must be untouched by
    // it.
    QVERIFY(std::isnan(readPixel(QDir(whole).filePath("jump.tif"), 5, 3)));
    QVERIFY(std::isfinite(readPixel(QDir(whole).filePath("Cu2O.tif"), 6, 3)));
    {
        TIFF* tif = TIFFOpen(QFile::encodeName(QDir(whole).filePath("Cu.tif")).constData(), "r");
        QVERIFY(tif);
        // The scale is read back from the TIFF itself; the small tolerance allows for the rounding
        // of the stored resolution.
        const double um = tiffPixelSizeUm(tif);
        TIFFClose(tif);
        QVERIFY2(std::abs(um - 1.3) < 1e-6, qPrintable(QString::number(um)));
    }
    const QString summary = QString::fromUtf8(readAll(QDir(whole).filePath("summary.csv")));
    for (const char* line :
         {"stack,Cu stack", "rows,0:7", "mode,both", "e0,per pixel", "e0 rule,half", "mask k,3",
          "max rfactor,none", "valid pixels,160",
          "mask,kept 160,not finite 1,no jump 0,jump below k x noise 0,rfactor above the limit 0",
          "mean Cu2O,"})
        QVERIFY2(summary.contains(line), line);

    // the last band reaches past the end, as the last job of an array of equal bands does
    for (const char* rows : {"0:3", "3:5", "5:10"})
        QVERIFY2(run({"--rows", rows, "--threads", "2"}, bands, error), qPrintable(error));
    // The band asked for as 5:10 is cut to the stack's seven rows, and its file name gives the
    // rows really done.
    QVERIFY(QFile::exists(QDir(bands).filePath("Cu.rows5-7.tif")));
    QVERIFY(QFile::exists(QDir(bands).filePath("summary.rows3-5.csv")));
    QStringList written;
    QVERIFY2(joinFitBands(bands, written, error), qPrintable(error));
    // The mask marks the invalid pixel with 1, so unlike in the other maps it has a finite value
    // there.
    QCOMPARE(readPixel(QDir(whole).filePath("mask.tif"), 5, 3), 1.0f);
    for (const QString& m : maps + QStringList{"whiteline-energy", "noise", "rms", "mask"}) {
        const QByteArray a = readAll(QDir(whole).filePath(m + ".tif"));
        // Two files that can't be read would compare as equal, so the first must have content.
        QVERIFY(!a.isEmpty());
        // Compares whole files, so the tags, such as the pixel size, must agree as well as the
        // pixel values.
        QVERIFY2(a == readAll(QDir(bands).filePath(m + ".tif")), qPrintable(m));
    }
    const QStringList a = summary.split('\n'),
                      b = QString::fromUtf8(readAll(QDir(bands).filePath("summary.csv")))
                              .split('\n');
    QCOMPARE(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].startsWith("checksum,")) continue; // of the lines above, means included
        if (a[i].startsWith("mean ")) {
            const double x = a[i].section(',', 1).toDouble(), y = b[i].section(',', 1).toDouble();
            // Means joined from bands are added up in another order than in one run, so their last
            // digits may differ.
            QVERIFY(std::abs(x - y) <= 1e-12 * (1 + std::abs(x)));
        } else {
            QCOMPARE(b[i], a[i]);
        }
    }
}

// Each row adds arguments that must stop the run, with a piece of the message the user should see.
void TstMapFit::refused_data() {
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("message");
    QTest::newRow("reference named like a map") << QStringList{"--ref", "sum=x.dat"} << "is taken";
    QTest::newRow("two references of one name") << QStringList{"--ref", "Cu=x.dat"} << "is taken";
    QTest::newRow("missing file") << QStringList{"--ref", "Ni=/nonexistent/ni.dat"}
                                  << "Cannot read";
    // Rows count from 0, so row 7 is already past the last one, 6. A band that starts inside the
    // stack and runs over its end, like 5:10 above, is accepted instead.
    QTest::newRow("band beyond the stack") << QStringList{"--rows", "7:9"} << "beyond the stack";
    // The grid has just two energies in this range, 8971 and 8972, too few for three references.
    QTest::newRow("fit range too short") << QStringList{"--fit", "8971:8972"} << "fit range";
    QTest::newRow("fitted shifts in a band")
        << QStringList{"--fit-shifts", "--rows", "0:3"} << "--ref-shift";
    QTest::newRow("shift of no reference") << QStringList{"--ref-shift", "Ni=1"} << "no --ref";
    QTest::newRow("R-factor limit of 0") << QStringList{"--max-rfactor", "0"} << "positive";
    QTest::newRow("unknown E0 rule") << QStringList{"--e0-rule", "peak"} << "half or derivative";
}

void TstMapFit::refused() {
    QFETCH(QStringList, extra);
    QFETCH(QString, message);
    QString error;
    QVERIFY(!run(extra, tmp.filePath("refused"), error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

// A folder without bands, a gap and an overlap must each be refused.
void TstMapFit::joinNeedsEveryRowOnce() {
    const QString dir = tmp.filePath("gap");
    QString error;
    QStringList written;
    QVERIFY(!joinFitBands(tmp.filePath("nothing"), written, error));
    for (const char* rows : {"0:3", "5:7"})
        QVERIFY2(run({"--rows", rows}, dir, error), qPrintable(error));
    QVERIFY(!joinFitBands(dir, written, error));
    QVERIFY2(error.contains("rows 3 … 4 are in no band"), qPrintable(error));
    // Rows 2:5 close the gap at 3 and 4 but repeat row 2 of the first band, so the complaint
    // changes from a missing row to an overlap.
    QVERIFY(run({"--rows", "2:5"}, dir, error));
    QVERIFY(!joinFitBands(dir, written, error));
    QVERIFY2(error.contains("overlap"), qPrintable(error));
}

void TstMapFit::joinRefusesBandsItCannotTrust_data() {
    // the second band, rows 3:7, is made or changed as the row says
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    QTest::newRow("other settings") << "--mode free"
                                    << "differ in their settings (mode)";
    QTest::newRow("other reference file") << "reference"
                                          << "differ in their references";
    QTest::newRow("other energies") << "energies"
                                    << "differ in their energies";
    QTest::newRow("other shifts") << "shifts"
                                  << "differ in their shifts";
    QTest::newRow("record altered") << "altered"
                                    << "incomplete or altered";
    QTest::newRow("record cut short") << "cut"
                                      << "incomplete or altered";
    QTest::newRow("no record: did not finish") << "no record"
                                               << "no record";
    QTest::newRow("map of another size") << "small map"
                                         << "no float32 map of 23 × 4";
    QTest::newRow("forged size, resealed") << "forged"
                                           << "no float32 map of 40000 × 3";
}

// The first band is made normally. The change then goes either into the run of the second band,
// through its options, references, energies or shifts, or into the files after both runs have
// finished.
void TstMapFit::joinRefusesBandsItCannotTrust() {
    QFETCH(QString, change);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QDir d(dir.path());
    QString error;
    QVERIFY2(run({"--rows", "0:3"}, dir.path(), error), qPrintable(error));
    QStringList extra{"--rows", "3:7"};
    EnergyStack shifted = stack;
    QString shifts;
    if (change.startsWith("--")) extra << change.split(' ');
    // The arguments are put back before made is checked, because a failing QVERIFY2 returns at
    // once and would leave the changed list to later tests.
    const QStringList refs = refArgs;
    if (change == "reference") { // the same spectrum from another file
        // The content is identical and the name before the = stays, so what differs is the path.
        QVERIFY(QFile::copy(refArgs[1].section('=', 1), d.filePath("copy.dat")));
        refArgs[1] = refArgs[1].section('=', 0, 0) + '=' + d.filePath("copy.dat");
    }
    if (change == "energies") shifted.energies.back() += 0.5;
    if (change == "shifts") shifts = QStringLiteral("0123abcd");
    const bool made = run(extra, dir.path(), error, &shifted, shifts);
    refArgs = refs;
    QVERIFY2(made, qPrintable(error));
    const QString record = d.filePath("summary.rows3-7.csv");
    QByteArray text = readAll(record);
    QFile f(record);
    if (change == "altered") {
        // The checksum line keeps its old value, so it no longer fits the changed setting.
        text.replace("mode,both", "mode,free");
    } else if (change == "cut") {
        // Twenty bytes from the end fall within the closing checksum line, whose digest alone has
        // 64 hex digits.
        text.chop(20);
    } else if (change == "no record") {
        QVERIFY(QFile::remove(record));
    } else if (change == "small map") {
        QVERIFY(QFile::remove(d.filePath("Cu.rows3-7.tif")));
        // The copied map has three rows where rows 3:7 need four, while the record itself stays
        // intact.
        QVERIFY(QFile::copy(d.filePath("Cu.rows0-3.tif"), d.filePath("Cu.rows3-7.tif")));
    } else if (change == "forged") {
        // both records claim a width of 40000, sealed again as a forger would
        for (const QString& band : {QStringLiteral("0-3"), QStringLiteral("3-7")}) {
            const QString path = d.filePath("summary.rows" + band + ".csv");
            QByteArray t = readAll(path);
            // Keeps the text before the checksum line, changes the width, then hashes the result
            // again. Both records now agree with each other and with their checksums, so the
            // refusal has to come from comparing the claimed size with the map file.
            t = t.left(t.lastIndexOf("checksum,")).replace("width,23", "width,40000");
            t += "checksum," + QCryptographicHash::hash(t, QCryptographicHash::Sha256).toHex() +
                 '\n';
            QFile g(path);
            QVERIFY(g.open(QIODevice::WriteOnly | QIODevice::Truncate));
            g.write(t);
        }
        text.clear();
    }
    if ((change == "altered" || change == "cut")) {
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
    }
    QStringList written;
    QVERIFY(!joinFitBands(dir.path(), written, error));
    QVERIFY2(error.contains(message), qPrintable(error));
    // nothing written, no temporaries left
    QVERIFY(!QFile::exists(d.filePath("summary.csv")));
    QVERIFY(!QFile::exists(d.filePath("Cu.tif")));
    // Names that start with a dot are looked for as hidden files, which is how a leftover
    // temporary would show up here.
    QVERIFY(d.entryList({".*"}, QDir::Files | QDir::Hidden).isEmpty());
}

void TstMapFit::fittedShiftRecoversAShiftedReference() {
    // Cu2O measured 1.5 eV high: its fractions go wrong until the fitted shift takes it back
    xanes::Reference moved = threeReferences()[1];
    for (double& e : moved.energies)
        e += 1.5;
    // The new name gives the file a path of its own; otherwise it would overwrite the Cu2O.dat
    // that refArgs still points to.
    moved.name = "Cu2O-moved";
    const QString file = writeReference(QDir(tmp.path()), moved);
    QStringList args = refArgs;
    // Entry 3 is the value of the second --ref. The reference keeps the name Cu2O, so the maps of
    // the three runs can be compared by file name.
    args[3] = "Cu2O=" + file;
    const QString truth = tmp.filePath("truth"), wrong = tmp.filePath("wrong"),
                  fitted = tmp.filePath("fitted");
    QString error;
    QVERIFY2(run({}, truth, error), qPrintable(error));
    // run() reads the member, so the changed list is swapped in for two runs and swapped out
    // before the check that might return early.
    std::swap(refArgs, args);
    const bool ok = run({}, wrong, error) && run({"--fit-shifts"}, fitted, error);
    std::swap(refArgs, args);
    QVERIFY2(ok, qPrintable(error));
    double dE[3] = {};
    for (const QString& l :
         QString::fromUtf8(readAll(QDir(fitted).filePath("summary.csv"))).split('\n'))
        if (l.startsWith("reference,")) {
            const QStringList f = l.split(',');
            // Sorts the shift, the sixth field of a reference line, by name: Cu to 0, Cu2O to 1,
            // CuO to 2.
            dE[f[1] == "Cu" ? 0 : f[1] == "Cu2O" ? 1 : 2] = f[5].toDouble();
        }
    // The shift has the sign of the error: a reference measured 1.5 eV high must give about +1.5,
    // and the two correct ones about 0.
    QVERIFY2(std::abs(dE[1] - 1.5) < 0.1 && std::abs(dE[0]) < 0.1 && std::abs(dE[2]) < 0.1,
             qPrintable(QString("%1 %2 %3").arg(dE[0]).arg(dE[1]).arg(dE[2])));
    // Root mean square difference of the Cu2O map from the run with correct references. Pixels
    // that are not finite in either map are left out, and the divisor is at least 1, so a map
    // without usable pixels gives 0 rather than NaN.
    auto rmsOff = [&](const QString& dir) {
        double s = 0;
        int n = 0;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 23; ++x) {
                const float a = readPixel(QDir(dir).filePath("Cu2O.tif"), x, y),
                            b = readPixel(QDir(truth).filePath("Cu2O.tif"), x, y);
                if (std::isfinite(a) && std::isfinite(b)) s += (a - b) * (a - b), ++n;
            }
        return std::sqrt(s / std::max(n, 1));
    };
    const double before = rmsOff(wrong), after = rmsOff(fitted);
    // The first limit shows that the moved reference really spoils the fractions, without which a
    // small error after the fit would mean little.
    QVERIFY2(before > 0.015 && after < 0.005, qPrintable(QString("%1 %2").arg(before).arg(after)));
}

// Starts the tests with a QCoreApplication and no GUI, so they run without a display.
QTEST_GUILESS_MAIN(TstMapFit)
#include "tst_mapfit.moc"
