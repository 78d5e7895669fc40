// tavrix-map: its options refused with a line each, and --mut giving the loader's mu t.
#include "data/floattiff.h"
#include "map/mapoptions.h"
#include "map/stackargs.h"
#include "mapfixture.h"
#include "stack/stackload.h"
#include "stackfixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <tiffio.h>

#include <cmath>
#include <csignal>
#include <map>

namespace {

using Run = MapRun;

// Runs the built program as a child process, so the exit code and both output streams are the ones
// a shell user would get. TAVRIX_MAP is a string literal supplied by the build.
Run runMap(const QStringList& args) {
    return runProgram(QStringLiteral(TAVRIX_MAP), args, 60000);
}

// Every file of a folder (hidden ones too) with its bytes.
std::map<QString, QByteArray> folderContent(const QString& path) {
    // The map is ordered by name, so comparing two of them with == compares names and bytes
    // together. Subfolders are not entered, and a file that cannot be opened is left out.
    std::map<QString, QByteArray> out;
    const QDir dir(path);
    for (const QString& f : dir.entryList(QDir::Files | QDir::Hidden)) {
        QFile file(dir.filePath(f));
        if (file.open(QIODevice::ReadOnly)) out[f] = file.readAll();
    }
    return out;
}

} // namespace

// Option tests call the parser directly and need no files. The others run the program on small
// stacks in a temporary folder and judge it by its exit code, its stderr and the files it leaves.
class TstMapCli : public QObject {
    Q_OBJECT
private slots:
    void badOptionsRefused_data();
    void badOptionsRefused();
    void optionsParsed();
    void help();
    void mutMatchesTheLoader();
    void badInputExitsWithOneLine();
    void interruptedRerunKeepsTheOldResult_data();
    void interruptedRerunKeepsTheOldResult();
    void stacksOfTheWindowsCommandLine();
};

// Most rows add one fault to a base line that is otherwise complete, so the refusal can only come
// from that fault. The rows without the base leave out one required part instead. The second
// column is text that the message must contain: usually the option, sometimes the bad value
// itself.
void TstMapCli::badOptionsRefused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named");
    const QStringList base{"s.tif", "-o", "out", "--mut"};
    // 3 is refused although 2 and 4 are accepted in the tests below, so the factor is not just any
    // positive integer.
    QTest::newRow("bin 3") << base + QStringList{"--bin", "3"} << "--bin";
    QTest::newRow("bin word") << base + QStringList{"--bin", "two"} << "two";
    QTest::newRow("i0 negative") << base + QStringList{"--i0", "-5"} << "--i0";
    QTest::newRow("i0 not a number") << base + QStringList{"--i0", "x"} << "--i0";
    // Qt's number conversion accepts inf, so a finite value has to be asked for separately.
    QTest::newRow("i0 infinite") << base + QStringList{"--i0", "inf"} << "--i0";
    // The option stands last on the line, so there is nothing left to take as its value.
    QTest::newRow("value missing") << base + QStringList{"--energies"} << "--energies";
    QTest::newRow("unknown option") << base + QStringList{"--frobnicate"} << "--frobnicate";
    QTest::newRow("no stack") << QStringList{"-o", "out", "--mut"} << "STACK";
    QTest::newRow("no output") << QStringList{"s.tif", "--mut"} << "-o";
    QTest::newRow("nothing to do") << QStringList{"s.tif", "-o", "out"} << "--mut";
    QTest::newRow("ref and chain")
        << base + QStringList{"--align", "--align-ref", "2", "--align-chain"} << "--align-chain";
    QTest::newRow("rows reversed") << base + QStringList{"--rows", "5:2"} << "--rows";
    QTest::newRow("mode") << base + QStringList{"--mode", "best"} << "best";
    QTest::newRow("ref without name") << base + QStringList{"--ref", "=a.txt"} << "--ref";
    QTest::newRow("ref name with a path") << base + QStringList{"--ref", "../x=a.txt"} << "../x";
    QTest::newRow("range reversed") << base + QStringList{"--pre", "9000:8900"} << "--pre";
    QTest::newRow("region") << base + QStringList{"--align-region", "1,2,0,4"} << "--align-region";
    QTest::newRow("threads") << base + QStringList{"--threads", "0"} << "--threads";
    QTest::newRow("pca on a band") << base + QStringList{"--pca", "3", "--rows", "0:4"} << "--rows";
    QTest::newRow("clusters on a band")
        << base + QStringList{"--clusters", "3", "--rows", "0:4"} << "--rows";
    QTest::newRow("pca none") << base + QStringList{"--pca", "0"} << "--pca";
    QTest::newRow("unmix 7") << base + QStringList{"--unmix", "7"} << "--unmix";
    QTest::newRow("unmix tol") << base + QStringList{"--unmix-tol", "-1"} << "--unmix-tol";
    QTest::newRow("unmix iter") << base + QStringList{"--unmix-iter", "0"} << "--unmix-iter";
    QTest::newRow("cluster starts")
        << base + QStringList{"--cluster-starts", "0"} << "--cluster-starts";
    QTest::newRow("seed word") << base + QStringList{"--seed", "x"} << "--seed";
    QTest::newRow("pca range") << base + QStringList{"--pca-range", "9000:8900"} << "--pca-range";
    // The expected name is not among the arguments: the message has to point to the option that is
    // missing for this combination.
    QTest::newRow("align in a band")
        << base + QStringList{"--align", "--rows", "0:64"} << "--shifts-in";
    QTest::newRow("slices and rows")
        << base + QStringList{"--slices", "0:4", "--rows", "0:64"} << "--slices";
    // Equal ends are refused as well as reversed ones, since 4:4 would select nothing.
    QTest::newRow("slices reversed") << base + QStringList{"--slices", "4:4"} << "--slices";
    QTest::newRow("memory word") << base + QStringList{"--memory", "lots"} << "lots";
    QTest::newRow("memory unit") << base + QStringList{"--memory", "4X"} << "--memory";
    QTest::newRow("memory zero") << base + QStringList{"--memory", "0G"} << "--memory";
}

// The files named in the rows do not exist, so these refusals have to come from the arguments
// alone. The message must stay on one line because the program is held to a single line on stderr.
void TstMapCli::badOptionsRefused() {
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    MapOptions o;
    QString error;
    QVERIFY(!parseMapOptions(args, o, error));
    QVERIFY2(error.contains(named), qPrintable(error));
    QVERIFY(!error.contains('\n'));
}

void TstMapCli::optionsParsed() {
    MapOptions o;
    QString error;
    QVERIFY2(
        parseMapOptions({"a.h5",    "--h5-data", "/d",  "--h5-energy",     "/e", "--h5-flat",
                         "/f",      "--h5-dark", "/k",  "--h5-flat-index", "/i", "--flat-index",
                         "idx.txt", "--i0",      "1e4", "--bin",           "4",  "--mut",
                         "-o",      "out"},
                        o, error),
        qPrintable(error));
    QCOMPARE(o.stack, QStringList{"a.h5"});
    // Joined in a fixed order, the five paths give /d/e/f/k/i only if each option reached its own
    // field. A swap of any two would change the string.
    QCOMPARE(o.h5Data + o.h5Energy + o.h5Flat + o.h5Dark + o.h5FlatIndex, QString("/d/e/f/k/i"));
    QCOMPARE(o.flatIndex, QString("idx.txt"));
    // The value is optional and is dereferenced here only because the parse above succeeded. The
    // exponent form 1e4 has to be accepted.
    QCOMPARE(*o.i0, 1e4);
    QCOMPARE(o.bin, 4);
    QVERIFY(o.mut);
    QCOMPARE(o.outDir, QString("out"));
    MapOptions ex;
    QVERIFY(parseMapOptions({"a.tif",
                             "--pca",
                             "4",
                             "--pca-range",
                             "8900:9100",
                             "--pca-mut",
                             "--pca-uncentred",
                             "--clusters",
                             "5",
                             "--seed",
                             "7",
                             "--cluster-starts",
                             "3",
                             "--unmix",
                             "2",
                             "--unmix-sum1",
                             "--unmix-tol",
                             "1e-4",
                             "--unmix-iter",
                             "50",
                             "-o",
                             "x"},
                            ex, error));
    QCOMPARE(*ex.pca, 4);
    // The sums check two fields in one line: 8900 + 9100 = 18000 here, then 5 clusters + 2 unmixed
    // = 7, and 3 starts + 50 iterations = 53.
    QCOMPARE(ex.pcaRange->from + ex.pcaRange->to, 18000.0);
    QVERIFY(ex.pcaMut && ex.pcaUncentred && ex.unmixSum1);
    QCOMPARE(*ex.clusters + *ex.unmix, 7);
    QCOMPARE(ex.seed, quint64(7));
    QCOMPARE(ex.clusterStarts + ex.unmixIter, 53);
    QCOMPARE(ex.unmixTol, 1e-4);
    // several image files
    MapOptions several;
    QVERIFY(parseMapOptions({"a.tif", "b.tif", "c.tif", "--mut", "-o", "x"}, several, error));
    QCOMPARE(several.stack.size(), 3);
    // sizes in bytes with binary units; --print-size needs neither output nor work
    qint64 bytes = 0;
    // The units are powers of 1024 and their case does not matter: 1.5K is 1.5 × 1024 = 1536, and
    // 2g is 2 × 1024³.
    for (auto [text, want] : {std::pair<const char*, qint64>{"4096", 4096},
                              {"1.5K", 1536},
                              {"512M", qint64(512) << 20},
                              {"2g", qint64(2) << 30},
                              {"1T", qint64(1) << 40}}) {
        QVERIFY2(parseMemorySize(text, bytes), text);
        QCOMPARE(bytes, want);
    }
    MapOptions size;
    QVERIFY(parseMapOptions({"a.tif", "--print-size", "--memory", "3G", "--slices", "2:9"}, size,
                            error));
    QVERIFY(size.printSize);
    QCOMPARE(*size.memory, qint64(3) << 30);
    // The two ends are kept as typed, without shifting either by one.
    QCOMPARE(*size.slices, std::make_pair(2, 9));
}

// Help that was asked for is a success: it exits with 0 and goes to stdout, where it can be piped.
void TstMapCli::help() {
    const Run r = runMap({"--help"});
    QCOMPARE(r.code, 0);
    for (const char* opt : {"--energies", "--flat", "--dark", "--flat-index", "--i0", "--h5-data",
                            "--h5-energy", "--h5-flat", "--h5-dark", "--bin", "--mut", "-o"})
        QVERIFY2(r.out.contains(QLatin1String(opt)), opt);
}

// The same stack goes through loadEnergyStack in this process and through the program, and the two
// results must agree pixel by pixel. The expected numbers are thus never written out here, and a
// change to the loader moves both sides together.
void TstMapCli::mutMatchesTheLoader() {
    QTemporaryDir dir;
    std::vector<TiffPage> pages;
    for (int k = 0; k < 4; ++k) {
        // The counts run from 100 to 298, above the dark level of 20 and below the flat level of
        // 900, so pixel 7, set to 0 below, is the only one without a signal.
        std::vector<double> v(30);
        for (int i = 0; i < 30; ++i)
            v[size_t(i)] = 100 + 37 * k + 3 * i;
        v[7] = 0; // no counts: invalid
        pages.push_back(u16Page(6, 5, v));
    }
    QVERIFY(writeTiffPages(dir.filePath("Cu.tif"), pages));
    // The energies are in keV and out of order. Neither the request nor the command line names
    // this file, so both have to find it beside Cu.tif by its name.
    writeText(dir.filePath("Cu.txt"), "8.99\n8.97\n8.98\n8.9795\n");
    QVERIFY(
        writeTiffPages(dir.filePath("flat.tif"), {u16Page(6, 5, std::vector<double>(30, 900))}));
    QVERIFY(writeTiffPages(dir.filePath("dark.tif"), {u16Page(6, 5, std::vector<double>(30, 20))}));

    StackRequest req;
    req.files = {dir.filePath("Cu.tif")};
    req.flatFile = dir.filePath("flat.tif");
    req.darkFile = dir.filePath("dark.tif");
    req.bin = 2;
    EnergyStack want;
    QString error;
    QStringList notices;
    QVERIFY2(loadEnergyStack(req, want, error, notices), qPrintable(error));

    // Neither out nor sub exists yet, so the program has to create both levels.
    const QString out = dir.filePath("out/sub");
    const Run r = runMap({req.files[0], "--flat", req.flatFile, "--dark", req.darkFile, "--bin",
                          "2", "--mut", "-o", out});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.err.contains("keV"), qPrintable(r.err)); // notices go to stderr
    int w = 0, h = 0;
    const auto got = readFloatPages(out + "/mut.tif", w, h);
    // The page count and the binned size are taken from the loader's result and checked before the
    // pixels, because the loops below index by them.
    QCOMPARE(int(got.size()), want.count());
    QCOMPARE(w, want.width);
    QCOMPARE(h, want.height);
    for (int k = 0; k < want.count(); ++k)
        for (size_t i = 0; i < want.pixels(); ++i) {
            const float a = got[size_t(k)][i], b = want.image(k)[i];
            // Both sides must be invalid at the same pixels, and only valid pixels are then
            // compared as numbers.
            QVERIFY(std::isnan(a) == std::isnan(b));
            if (!std::isnan(b)) QCOMPARE(a, b);
        }
    QFile e(out + "/energies.txt");
    QVERIFY(e.open(QIODevice::ReadOnly));
    // Written in eV, in ascending order and without needless decimals: the input 8.99, 8.97, 8.98,
    // 8.9795 becomes 8970, 8979.5, 8980, 8990.
    QCOMPARE(e.readAll(), QByteArray("8970\n8979.5\n8980\n8990\n"));
}

void TstMapCli::badInputExitsWithOneLine() {
    QTemporaryDir dir;
    QVERIFY(writeTiffPages(dir.filePath("s.tif"), {u16Page(2, 2, {1, 2, 3, 4})}));
    writeText(dir.filePath("s.txt"), "8.97\n8.98\n"); // keV: no note before the refusal
    // a stack that loads and a reference that reads, but a pre-edge range outside the stack:
    // the readers' debug messages stay off the command's stderr
    const std::vector<TiffPage> four(4, u16Page(2, 2, {1, 2, 3, 4}));
    QVERIFY(writeTiffPages(dir.filePath("g.tif"), four));
    writeText(dir.filePath("g.txt"), "8970\n8979.5\n8980\n8990\n");
    // A plain step from 0.1 to 1.1 at 8980, sampled every 5 from 8800 to 9100, which covers the
    // energies of the stack.
    QByteArray ref;
    for (int e = 8800; e <= 9100; e += 5)
        ref += QByteArray::number(e) + ' ' + (e < 8980 ? "0.1" : "1.1") + '\n';
    writeText(dir.filePath("ref.txt"), ref);
    // The cases are one page against two energies, a pre-edge range of 8000 to 8100 below a stack
    // that starts at 8970, a file that does not exist, and a bin of 8 on an image of 2 × 2.
    for (const QStringList& args :
         {QStringList{dir.filePath("s.tif"), "--mut", "-o", dir.filePath("o")},
          QStringList{dir.filePath("g.tif"), "--i0", "10", "--ref", "Cu=" + dir.filePath("ref.txt"),
                      "--pre", "8000:8100", "-o", dir.filePath("o")},
          QStringList{dir.filePath("none.tif"), "--mut", "-o", dir.filePath("o")},
          QStringList{dir.filePath("s.tif"), "--bin", "8", "--mut", "-o", dir.filePath("o")}}) {
        const Run r = runMap(args);
        QVERIFY2(r.code > 0, qPrintable(r.err));
        // The prefix together with a count of one newline means that nothing else was printed
        // before or after the refusal.
        QVERIFY2(r.err.startsWith("tavrix-map: ") && r.err.count('\n') == 1, qPrintable(r.err));
        // The four commands share one output folder, so a result left by any of them would be
        // found here.
        QVERIFY(!QFile::exists(dir.filePath("o/mut.tif")));
    }
}

void TstMapCli::interruptedRerunKeepsTheOldResult_data() {
    QTest::addColumn<bool>("streamed");
    QTest::newRow("in memory") << false;
    // a stack above --memory, read and written band by band
    QTest::newRow("streamed") << true;
}

// Two complete results are made first, one for each argument list. The run with the new arguments
// is then interrupted at several points, and OUTDIR must hold exactly one of the two each time.
void TstMapCli::interruptedRerunKeepsTheOldResult() {
    QFETCH(bool, streamed);
    if (streamed && kUnderSanitizer)
        QSKIP("a sanitizer's own memory is far above the limit this row sets");
    QTemporaryDir dir;
    // As 4-byte floats the streamed stack takes 256 × 256 × 120 × 4 = 31,457,280 bytes. The small
    // one has only 96 × 96 × 40 pixels and runs without a limit.
    const int size = streamed ? 256 : 96, count = streamed ? 120 : 40;
    std::vector<TiffPage> pages;
    std::vector<double> v(size_t(size) * size);
    QByteArray energies;
    for (int k = 0; k < count; ++k) {
        // The counts stay between 200 and 499, below both I0 values used here, and the term in k
        // makes neighbouring pages differ.
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = 200 + double((i * 7 + size_t(k) * 13) % 300);
        pages.push_back(u16Page(size, size, v));
        energies += QByteArray::number(8900 + 2 * k) + '\n';
    }
    QVERIFY(writeTiffPages(dir.filePath("s.tif"), pages));
    writeText(dir.filePath("s.txt"), energies);
    const QString out = dir.filePath("out");
    QStringList oldArgs{dir.filePath("s.tif"), "--i0", "1000", "--mut", "-o", out};
    // the re-run gives other files: after it, OUTDIR holds either set whole, never a mix
    QStringList newArgs = QStringList{"--bin", "2"} + oldArgs;
    if (streamed) {
        // what the program holds with a tiny stack, and less beside it than this stack's
        // 31 MB; binned 2 × 2 it would fit: the re-run takes another I0
        const std::vector<double> tiny(16 * 16, 500.0);
        QVERIFY(
            writeTiffPages(dir.filePath("t.tif"), {u16Page(16, 16, tiny), u16Page(16, 16, tiny)}));
        writeText(dir.filePath("t.txt"), "8900\n8910\n");
        // The peak of a tiny run is measured on the spot because the program's own footprint
        // depends on the machine and its libraries. A fixed limit could be too low to start or too
        // high to force bands.
        const qint64 base =
            programPeak(QStringLiteral(TAVRIX_MAP), {dir.filePath("t.tif"), "--i0", "1000", "--mut",
                                                     "-o", dir.filePath("probe")});
        QVERIFY(base > 0);
        // 12 MiB above the measured base is room to work in, but less than the stack needs as a
        // whole.
        const QStringList memory{"--memory", QString::number(base + (qint64(12) << 20))};
        oldArgs += memory;
        newArgs = oldArgs;
        // Index 2 is the value after --i0. The list was just copied from oldArgs, so no --bin
        // stands in front to shift it.
        newArgs[2] = "900";
    }
    // The new arguments run first and the old ones second, so the old result is the one in OUTDIR
    // when the interruptions begin.
    const Run first = runMap(newArgs);
    QVERIFY2(first.code == 0, qPrintable(first.err));
    // The message has to appear exactly when the limit is set, which proves that each row really
    // takes the path it is named for.
    QVERIFY2(first.err.contains("in bands of") == streamed, qPrintable(first.err));
    const auto newer = folderContent(out);
    QVERIFY(runMap(oldArgs).code == 0);
    const auto old = folderContent(out);
    QCOMPARE(int(old.size()), 2);
    // If the two sets were equal, the comparisons below could not tell an old result from a new
    // one.
    QVERIFY(old != newer);

    // killed when its new folder appears, when the first file is in it, when the second is;
    // the new folder is beside OUTDIR, hidden
    const auto staged = [&]() {
        const QStringList f =
            QDir(dir.path()).entryList({".out.tavrix-*"}, QDir::Dirs | QDir::Hidden);
        // -1 means that no such folder exists, which is different from 0, a folder that is still
        // empty. The loop below relies on this to wait for the folder itself when files is 0.
        return f.isEmpty() ? -1 : int(QDir(dir.filePath(f.first())).entryList(QDir::Files).size());
    };
    // SIGKILL gives the program no chance to clean up, while SIGTERM can be caught. OUTDIR has to
    // survive both.
    for (int sig : {SIGKILL, SIGTERM})
        for (int files : {0, 1, 2}) {
            QProcess p;
            p.start(QStringLiteral(TAVRIX_MAP), newArgs);
            QVERIFY(p.waitForStarted());
            // Polls about every millisecond and stops when the count is reached or the process
            // ends, so a run that is too fast to catch cannot hang the test.
            while (p.state() == QProcess::Running && staged() < files)
                p.waitForFinished(1);
            // The state is checked first because processId() is 0 for a finished process, and kill
            // with pid 0 would signal the test's own process group.
            if (p.state() == QProcess::Running) ::kill(pid_t(p.processId()), sig);
            // it may have finished already while it was watched
            QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(60000));
            const auto now = folderContent(out);
            QVERIFY2(now == old || now == newer, qPrintable(QString::number(files)));
            // Puts the old result back, so that the next round again starts from a folder that
            // differs from what its run would write.
            if (now == newer) QVERIFY(runMap(oldArgs).code == 0); // it finished first: again
        }
    // the next run clears what the killed ones left
    QVERIFY(runMap(oldArgs).code == 0);
    QCOMPARE(staged(), -1);
    QCOMPARE(folderContent(out), old);

    // a folder that holds more than a result is not replaced
    QVERIFY(QDir().mkpath(out + "/keep"));
    // The refusal has to name the entry that is in the way, and the folder must still be there
    // afterwards: replacing OUTDIR would have taken it along.
    const Run r = runMap(oldArgs);
    QVERIFY2(r.code > 0 && r.err.contains("keep"), qPrintable(r.err));
    QVERIFY(QFileInfo(out + "/keep").isDir());
}

QTEST_GUILESS_MAIN(TstMapCli)
void TstMapCli::stacksOfTheWindowsCommandLine() {
    // tavrix's own options and files around them stay the program's
    const std::vector<StackArgument> got = stackArguments(
        {"-e", "--stack", "a.tif", "--energies", "e.txt", "--bin", "2", "--pixel-size", "0.65",
         "x.tif", "--stack", "b.h5", "--i0", "abc", "--stack"});
    // Each --stack opens an entry and the options after it belong to that entry, while -e and
    // x.tif are passed over. The last --stack has no file but still gives an entry, so its error
    // can be shown.
    QCOMPARE(int(got.size()), 3);
    QVERIFY2(got[0].error.isEmpty(), qPrintable(got[0].error));
    QCOMPARE(got[0].req.files, QStringList{"a.tif"});
    QCOMPARE(got[0].req.energyFile, QString("e.txt"));
    QCOMPARE(got[0].req.bin, 2);
    QCOMPARE(got[0].req.pixelSizeUm, 0.65);
    // A bad option spoils only its own stack: abc is no number for --i0, so b.h5 gets an error
    // naming both file and option, while a.tif before it stays usable.
    QVERIFY2(got[1].error.contains("b.h5") && got[1].error.contains("--i0"),
             qPrintable(got[1].error));
    QVERIFY2(got[2].error.contains("--stack"), qPrintable(got[2].error));
}

#include "tst_mapcli.moc"
