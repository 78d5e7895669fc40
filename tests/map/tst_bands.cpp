// tavrix-map beyond one band of memory: bands that read only their rows and apply shifts, equal
// to those rows of a whole run bit for bit.
#include "mapfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <hdf5.h>

#include <cmath>

namespace {

QString map() {
    return QStringLiteral(TAVRIX_MAP);
}

// Every map of `a` equals the one of the same name in `b`, bit for bit.
void sameMaps(const QString& a, const QString& b) {
    const QStringList maps = QDir(a).entryList({"*.tif"});
    QVERIFY(maps.size() >= 4);
    for (const QString& name : maps) {
        int w = 0, h = 0, w2 = 0, h2 = 0;
        const auto x = readFloatPages(a + '/' + name, w, h);
        const auto y = readFloatPages(b + '/' + name, w2, h2);
        QString why;
        QVERIFY2(!x.empty() && w == w2 && h == h2 && sameBits(x, y, why),
                 qPrintable(name + ": " + why));
    }
}

// The files `names` of `a` and `b` hold the same bytes.
void sameFiles(const QString& a, const QString& b, const QStringList& names) {
    for (const QString& name : names) {
        QFile x(a + '/' + name), y(b + '/' + name);
        QVERIFY2(x.open(QIODevice::ReadOnly) && y.open(QIODevice::ReadOnly), qPrintable(name));
        QVERIFY2(x.readAll() == y.readAll(), qPrintable(name + " differs"));
    }
}

// Every map of the volume run in `volume` equals, page by page, the 2-D run of that slice
// ("sliceZ.tif" in DIR, as writeFitVolume writes them).
void volumeEqualsSliceRuns(const QString& dirPath, const FitStackFiles& vol, const QString& volume,
                           int depth) {
    const QDir dir(dirPath);
    for (int z = 0; z < depth; ++z) {
        FitStackFiles slice = vol;
        slice.fitArgs.removeLast(); // the slice's own energies beside it
        slice.fitArgs.removeLast();
        const MapRun r = runProgram(
            map(), QStringList{dir.filePath(QStringLiteral("slice%1.tif").arg(z))} + slice.fitArgs +
                       QStringList{"-o", dir.filePath(QStringLiteral("z%1").arg(z))});
        QVERIFY2(r.code == 0, qPrintable(r.err));
    }
    const QStringList maps = QDir(dir.filePath("z0")).entryList({"*.tif"});
    QVERIFY(maps.size() >= 4);
    for (const QString& name : maps) {
        int w = 0, h = 0;
        const auto pages = readFloatPages(volume + '/' + name, w, h);
        QCOMPARE(int(pages.size()), depth);
        for (int z = 0; z < depth; ++z) {
            const auto slice =
                readFloatPages(dir.filePath(QStringLiteral("z%1/").arg(z) + name), w, h);
            QString why;
            QVERIFY2(sameBits({pages[size_t(z)]}, slice, why),
                     qPrintable(QStringLiteral("%1, slice %2: %3").arg(name).arg(z).arg(why)));
        }
    }
}

// shifts-in.csv for the stack "Cu stack.tif" in DIR: fractional and whole-pixel shifts, up and
// down; empty when it cannot be written.
QString writeShifts(const QString& dir) {
    QFile energies(QDir(dir).filePath("Cu stack.txt"));
    if (!energies.open(QIODevice::ReadOnly)) return QString();
    const QList<QByteArray> lines = energies.readAll().trimmed().split('\n');
    QByteArray csv = "index,energy,dx,dy\n";
    for (int k = 0; k < lines.size(); ++k) {
        const double dy = k % 7 == 3 ? 2.0 : std::sin(0.7 * k) * 2.6;
        csv += QByteArray::number(k) + ',' + lines[k] + ',' +
               QByteArray::number(std::cos(0.3 * k) * 0.8) + ',' + QByteArray::number(dy) + '\n';
    }
    const QString path = QDir(dir).filePath("shifts-in.csv");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(csv) != csv.size()) return QString();
    return path;
}

} // namespace

class TstBands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void shiftedBandsEqualTheWholeRun();
    void streamedRunEqualsTheInMemoryRun();
    void streamedAlignmentReadsTheRegionsRows();
    void volumeMapsEqualPerSliceRuns();
    void volumeInBandsStaysWithinTheMemory();
    void volumeAnalysisFileRerunsTheMaps();
    void sliceJoinRefusesBandsItCannotTrust_data();
    void sliceJoinRefusesBandsItCannotTrust();

private:
    // The peak of a run on the small stack, into OUTDIR: what the program holds beside a stack.
    qint64 heldWithoutAStack(const QString& outdir) const {
        return programPeak(map(),
                           QStringList{files.stack} + files.fitArgs + QStringList{"-o", outdir});
    }

    QTemporaryDir tmp;
    FitStackFiles files;
};

void TstBands::initTestCase() {
    QVERIFY(tmp.isValid());
    files = writeFitStack(tmp.path(), 13, 70);
}

// Bands with --shifts-in read their rows and the ones the shifts move into them, and give the
// rows of the whole run with the same shifts: fractional and whole-pixel shifts, up and down.
void TstBands::shiftedBandsEqualTheWholeRun() {
    const QString shifts = writeShifts(tmp.path());
    QVERIFY(!shifts.isEmpty());

    const QStringList common =
        QStringList{files.stack, "--shifts-in", shifts, "--threads", "3"} + files.fitArgs;
    const QString whole = tmp.filePath("whole"), bands = tmp.filePath("bands");
    MapRun r = runProgram(map(), common + QStringList{"-o", whole});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    for (const char* rows : {"0:9", "9:40", "40:41", "41:80"}) {
        r = runProgram(map(), common + QStringList{"--rows", rows, "-o", bands});
        QVERIFY2(r.code == 0, qPrintable(r.err));
    }
    r = runProgram(QStringLiteral(TAVRIX_MAPJOIN), {bands});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    sameMaps(whole, bands);
}

// A stack larger than --memory runs band by band within it, shifted and with a reference's dE,
// giving the in-memory run's maps, mu t, summary and shifts.csv; --align without a region is
// refused, naming the way out.
void TstBands::streamedRunEqualsTheInMemoryRun() {
    if (kUnderSanitizer) QSKIP("a sanitizer's own memory is far above the limits this test sets");
    QTemporaryDir dir;
    const FitStackFiles big = writeFitStack(dir.path(), 256, 300, 7);
    // what the program holds without a stack, then a limit below the stack's 30 MB (with the
    // threads fixed, as their scratch counts)
    const qint64 base = heldWithoutAStack(dir.filePath("tiny"));
    QVERIFY(base > 0);
    const qint64 limit = base + (qint64(24) << 20);
    // shifted bands with their margins, and a reference shifted as a band would be given it
    const QString shifts = writeShifts(dir.path());
    QVERIFY(!shifts.isEmpty());
    const QStringList args = QStringList{big.stack,     "--mut",    "--shifts-in", shifts,
                                         "--ref-shift", "Cu2O=0.7", "--threads",   "4"} +
                             big.fitArgs;
    const QStringList streamed =
        args + QStringList{"--memory", QString::number(limit), "-o", dir.filePath("streamed")};
    MapRun r = runProgram(map(), streamed);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.err.contains("in bands of"), qPrintable(r.err));
    const qint64 peak = programPeak(map(), streamed);
    QVERIFY2(peak > 0 && peak <= limit,
             qPrintable(QStringLiteral("peak %1 above the limit %2").arg(peak).arg(limit)));
    r = runProgram(map(), args + QStringList{"-o", dir.filePath("whole")});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY(!r.err.contains("in bands of"));
    sameMaps(dir.filePath("whole"), dir.filePath("streamed"));
    sameFiles(dir.filePath("whole"), dir.filePath("streamed"),
              {"summary.csv", "energies.txt", "shifts.csv"});
    QCOMPARE(QDir(dir.filePath("streamed")).entryList(QDir::Files),
             QDir(dir.filePath("whole")).entryList(QDir::Files));

    r = runProgram(map(), args + QStringList{"--align", "--memory", QString::number(limit), "-o",
                                             dir.filePath("aligned")});
    QVERIFY(r.code != 0);
    QVERIFY2(r.err.contains("--align-region") && r.err.contains("does not fit"), qPrintable(r.err));
}

// --align --align-region in a run larger than --memory: the first step reads the rows of the
// region and its search, within the limit, and finds the in-memory run's shifts, which the bands
// apply as found, to the in-memory run's maps; it
// names the region in the stack's rows; a region whose rows do not fit either is refused.
void TstBands::streamedAlignmentReadsTheRegionsRows() {
    if (kUnderSanitizer) QSKIP("a sanitizer's own memory is far above the limits this test sets");
    QTemporaryDir dir;
    const FitStackFiles big = writeFitStack(dir.path(), 256, 400, 9);
    // drifting images, so that shifts rounded as shifts.csv holds them would show in the maps
    const QString drift = writeShifts(dir.path());
    QVERIFY(!drift.isEmpty());
    MapRun r =
        runProgram(map(), {big.stack, "--shifts-in", drift, "--mut", "-o", dir.filePath("d")});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QStringList stack{dir.filePath("d/mut.tif"), "--energies",
                            dir.filePath("d/energies.txt")};
    const qint64 base = heldWithoutAStack(dir.filePath("tiny"));
    QVERIFY(base > 0);
    // below the stack's 40 MB with its maps beside what the program holds, above the rows of
    // the region and its search (a third of them)
    const QString limit = QString::number(base + (qint64(36) << 20));
    const QStringList args =
        stack + QStringList{"--align", "--align-region", "40,200,128,32", "--threads", "4"} +
        big.fitArgs;
    const QStringList streamed = args + QStringList{"--memory", limit, "-o", dir.filePath("s")};
    r = runProgram(map(), streamed);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.err.contains("in bands of") && r.err.contains("region 40,200,128,32"),
             qPrintable(r.err));
    const qint64 peak = programPeak(map(), streamed);
    QVERIFY2(peak > 0 && peak <= limit.toLongLong(),
             qPrintable(QStringLiteral("peak %1 above the limit %2").arg(peak).arg(limit)));
    r = runProgram(map(), args + QStringList{"-o", dir.filePath("whole")});
    QVERIFY2(r.code == 0 && !r.err.contains("in bands of"), qPrintable(r.err));
    QVERIFY2(r.err.contains("region 40,200,128,32"), qPrintable(r.err));
    sameMaps(dir.filePath("whole"), dir.filePath("s"));
    sameFiles(dir.filePath("whole"), dir.filePath("s"), {"summary.csv", "shifts.csv"});

    // every row of the stack, with less memory than those rows
    r = runProgram(map(), stack +
                              QStringList{"--align", "--align-region", "0,0,256,400", "--memory",
                                          QString::number(base + (qint64(30) << 20)), "-o",
                                          dir.filePath("refused")} +
                              big.fitArgs);
    QVERIFY(r.code != 0);
    QVERIFY2(r.err.contains("alignment step") && r.err.contains("--bin"), qPrintable(r.err));
    QVERIFY(!QFileInfo::exists(dir.filePath("refused/shifts.csv")));
}

// A volume stack: every map a volume with a page per slice, equal to the 2-D runs of the
// slices; --slices bands joined as rows are; what volumes refuse.
void TstBands::volumeMapsEqualPerSliceRuns() {
    QTemporaryDir dir;
    const int depth = 3;
    const FitStackFiles vol = writeFitVolume(dir.path(), 11, 9, depth);
    MapRun r = runProgram(map(), QStringList{vol.stack} + vol.fitArgs +
                                     QStringList{"-o", dir.filePath("volume")});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    volumeEqualsSliceRuns(dir.path(), vol, dir.filePath("volume"), depth);

    // bands of slices, joined
    for (const char* slices : {"0:2", "2:3"}) {
        r = runProgram(map(), QStringList{vol.stack, "--slices", slices} + vol.fitArgs +
                                  QStringList{"-o", dir.filePath("bands")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
    }
    QVERIFY(QFile::exists(dir.filePath("bands/jump.slices0-2.tif")));
    r = runProgram(QStringLiteral(TAVRIX_MAPJOIN), {dir.filePath("bands")});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    sameMaps(dir.filePath("volume"), dir.filePath("bands"));

    // refused for volumes
    for (const QStringList& extra :
         {QStringList{"--mut"}, QStringList{"--rows", "0:4"}, QStringList{"--i0", "1000"}}) {
        r = runProgram(map(), QStringList{vol.stack} + vol.fitArgs + extra +
                                  QStringList{"-o", dir.filePath("refused")});
        QVERIFY2(r.code != 0 && r.err.contains("volume"),
                 qPrintable(extra.join(' ') + ": " + r.err));
    }
}

// A volume whose slices do not fit in --memory: each slice read and fitted in bands of rows,
// within the limit, with the maps of the 2-D runs of its slices.
void TstBands::volumeInBandsStaysWithinTheMemory() {
    if (kUnderSanitizer) QSKIP("a sanitizer's own memory is far above the limits this test sets");
    QTemporaryDir dir;
    const FitStackFiles vol = writeFitVolume(dir.path(), 256, 120, 2);
    // what the program holds with a small stack, then less than a slice's 12 MB beside it
    const qint64 base = heldWithoutAStack(dir.filePath("tiny"));
    QVERIFY(base > 0);
    const QString limit = QString::number(base + (qint64(10) << 20));
    const QStringList args =
        QStringList{vol.stack, "--threads", "4", "--memory", limit} + vol.fitArgs;
    const MapRun r = runProgram(map(), args + QStringList{"-o", dir.filePath("volume")});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QRegularExpression bands(QStringLiteral("in bands of (\\d+) rows"));
    const int rows = bands.match(r.err).captured(1).toInt();
    QVERIFY2(rows > 0 && rows < 120, qPrintable(r.err));
    const qint64 peak = programPeak(map(), args + QStringList{"-o", dir.filePath("again")});
    QVERIFY2(peak > 0 && peak <= limit.toLongLong(),
             qPrintable(QStringLiteral("peak %1 above the limit %2").arg(peak).arg(limit)));
    volumeEqualsSliceRuns(dir.path(), vol, dir.filePath("volume"), 2);
}

// A volume run saved as an analysis: each map a (z, y, x) dataset equal to its volume file, the
// volume referred to by its files; --analysis runs it again, slice by slice, to the same maps bit
// for bit, and refuses what a volume cannot do and a volume that changed.
void TstBands::volumeAnalysisFileRerunsTheMaps() {
    QTemporaryDir dir;
    const QDir d(dir.path());
    const FitStackFiles vol = writeFitVolume(dir.path(), 11, 9, 3);
    const QString file = d.filePath("volume.h5");
    MapRun r = runProgram(map(), QStringList{vol.stack} + vol.fitArgs +
                                     QStringList{"--save-analysis", file, "-o", d.filePath("v")});
    QVERIFY2(r.code == 0, qPrintable(r.err));

    int w = 0, h = 0;
    const auto jump = readFloatPages(d.filePath("v/jump.tif"), w, h);
    QCOMPARE(int(jump.size()), 3);
    const hid_t f = H5Fopen(QFile::encodeName(file).constData(), H5F_ACC_RDONLY, H5P_DEFAULT);
    QVERIFY(f >= 0);
    const hid_t data = H5Dopen2(f, "/entry/maps/jump/data", H5P_DEFAULT);
    const hid_t space = H5Dget_space(data);
    hsize_t dims[3] = {};
    const int rank = H5Sget_simple_extent_dims(space, dims, nullptr);
    std::vector<float> saved(size_t(3) * 9 * 11);
    const herr_t read =
        H5Dread(data, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, saved.data());
    int slices = 0;
    const hid_t stack = H5Oopen(f, "/entry/stack", H5P_DEFAULT);
    const hid_t attr = H5Aopen(stack, "slices", H5P_DEFAULT);
    H5Aread(attr, H5T_NATIVE_INT, &slices);
    H5Aclose(attr);
    H5Oclose(stack);
    H5Sclose(space);
    H5Dclose(data);
    H5Fclose(f);
    QCOMPARE(rank, 3);
    QCOMPARE(QList<hsize_t>({dims[0], dims[1], dims[2]}), QList<hsize_t>({3, 9, 11}));
    QVERIFY(read >= 0);
    QCOMPARE(slices, 3);
    std::vector<std::vector<float>> pages;
    for (int z = 0; z < 3; ++z)
        pages.emplace_back(saved.begin() + z * 99, saved.begin() + (z + 1) * 99);
    QString why;
    QVERIFY2(sameBits(pages, jump, why), qPrintable(why));

    r = runProgram(map(), {"--analysis", file, "-o", d.filePath("rerun")});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    sameMaps(d.filePath("v"), d.filePath("rerun"));
    QFile a(d.filePath("v/summary.csv")), b(d.filePath("rerun/summary.csv"));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), a.readAll());

    // refused: a band of rows, mu t, a band of slices saved; a volume changed since
    const struct {
        QStringList args;
        const char* message;
    } refused[] = {
        {{"--analysis", file, "--rows", "0:4"}, "not for the analysis of a volume"},
        {{"--analysis", file, "--mut"}, "not for the analysis of a volume"},
        {QStringList{vol.stack, "--slices", "0:2", "--save-analysis", d.filePath("band.h5")} +
             vol.fitArgs,
         "whole volume"},
    };
    for (const auto& c : refused) {
        r = runProgram(map(), c.args + QStringList{"-o", d.filePath("refused")});
        QVERIFY2(r.code != 0 && r.err.contains(c.message), qPrintable(r.err));
    }
    QFile e1(d.filePath("e001.tif"));
    QVERIFY(e1.open(QIODevice::ReadWrite));
    QVERIFY(e1.seek(e1.size() - 4) && e1.write("\x01\x02\x03\x04", 4) == 4);
    e1.close();
    r = runProgram(map(), {"--analysis", file, "-o", d.filePath("changed")});
    QVERIFY2(r.code != 0 && r.err.contains("has changed") && r.err.contains("e001.tif"),
             qPrintable(r.err));
}

void TstBands::sliceJoinRefusesBandsItCannotTrust_data() {
    // the second band, slices 2:3, is made or changed as the row says
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    QTest::newRow("other settings") << "--mode free"
                                    << "slices 0 … 1 and slices 2 … 2 differ in their settings "
                                       "(mode)";
    QTest::newRow("other reference file") << "reference"
                                          << "differ in their references";
    QTest::newRow("other energies") << "energies"
                                    << "differ in their energies";
    QTest::newRow("record altered") << "altered"
                                    << "incomplete or altered";
    QTest::newRow("no record: did not finish") << "no record"
                                               << "no record";
    QTest::newRow("volume of other pages") << "pages"
                                           << "no float32 volume of 1 slices of 11 × 9";
}

void TstBands::sliceJoinRefusesBandsItCannotTrust() {
    QFETCH(QString, change);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QDir d(dir.path());
    const FitStackFiles vol = writeFitVolume(dir.path(), 11, 9, 3);
    const QString bands = dir.filePath("bands");
    MapRun r = runProgram(map(), QStringList{vol.stack, "--slices", "0:2"} + vol.fitArgs +
                                     QStringList{"-o", bands});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QStringList args = QStringList{vol.stack, "--slices", "2:3"} + vol.fitArgs;
    if (change.startsWith("--")) args << change.split(' ');
    if (change == "reference") { // the same spectrum from another file
        const int at = int(args.indexOf("--ref")) + 1;
        QVERIFY(QFile::copy(args[at].section('=', 1), d.filePath("copy.dat")));
        args[at] = args[at].section('=', 0, 0) + '=' + d.filePath("copy.dat");
    }
    if (change == "energies") { // the last energy half an eV higher
        QFile f(d.filePath("volume-energies.txt"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = f.readAll().trimmed().split('\n');
        lines.back() = QByteArray::number(lines.back().toDouble() + 0.5, 'g', 17);
        QFile g(d.filePath("other-energies.txt"));
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.write(lines.join('\n') + '\n');
        args[int(args.indexOf("--energies")) + 1] = g.fileName();
    }
    r = runProgram(map(), args + QStringList{"-o", bands});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QDir b(bands);
    const QString record = b.filePath("summary.slices2-3.csv");
    if (change == "altered") {
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const QByteArray text = f.readAll().replace("mode,both", "mode,free");
        QVERIFY(f.seek(0) && f.write(text) == text.size());
    } else if (change == "no record") {
        QVERIFY(QFile::remove(record));
    } else if (change == "pages") {
        QVERIFY(QFile::remove(b.filePath("jump.slices2-3.tif")));
        QVERIFY(QFile::copy(b.filePath("jump.slices0-2.tif"), b.filePath("jump.slices2-3.tif")));
    }
    r = runProgram(QStringLiteral(TAVRIX_MAPJOIN), {bands});
    QVERIFY(r.code != 0);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // nothing written, no temporaries left
    QVERIFY(!QFile::exists(b.filePath("summary.csv")));
    QVERIFY(!QFile::exists(b.filePath("jump.tif")));
    QVERIFY(b.entryList({".*"}, QDir::Files | QDir::Hidden).isEmpty());
}

QTEST_GUILESS_MAIN(TstBands)
#include "tst_bands.moc"
