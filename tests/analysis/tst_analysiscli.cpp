// tavrix-map and the analysis file: a saved run, run again from the file (whole or in bands),
// writes the same maps bit for bit; what may not come with --analysis is refused.
#include "analysis/analysisfile.h"
#include "analysis/settingsrecord.h"
#include "fixture.h"
#include "map/mapfit.h"
#include "map/mapoptions.h"
#include "synthetic.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

namespace {

// Runs the program and returns an empty string on success, otherwise a reason that the caller can
// print.
QString runMap(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(TAVRIX_MAP), args);
    // This is also false when the program could not be started, not only after 60 seconds.
    if (!p.waitForFinished(60000)) return QStringLiteral("did not finish");
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return QString();
    return QString::fromLocal8Bit(p.readAllStandardError());
}

// A file that cannot be opened reads as empty, so callers must rule out empty data before they
// compare two files.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstAnalysisCli : public QObject {
    Q_OBJECT
private slots:
    void optionsWithAnalysis_data();
    void optionsWithAnalysis();
    void savedRunRunsAgainBitForBit_data();
    void savedRunRunsAgainBitForBit();
    void windowOpensInTheChildReader_data();
    void windowOpensInTheChildReader();
};

// Each row holds a command line and the word its refusal must mention. The list a is a valid base
// to which most rows add one thing.
void TstAnalysisCli::optionsWithAnalysis_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named"); // empty: accepted
    const QStringList a{"--analysis", "a.h5", "-o", "out"};
    QTest::newRow("outputs and bands")
        << a + QStringList{"--rows", "0:4", "--threads", "2", "--mut"} << "";
    QTest::newRow("saved again") << a + QStringList{"--save-analysis", "b.h5", "--save-stack",
                                                    "refer"}
                                 << "";
    QTest::newRow("an input option") << a + QStringList{"--energies", "e.txt"} << "--energies";
    QTest::newRow("a reference") << a + QStringList{"--ref", "Cu=cu.dat"} << "--ref";
    QTest::newRow("a setting") << a + QStringList{"--mode", "free"} << "--mode";
    QTest::newRow("alignment") << a + QStringList{"--align"} << "--align";
    QTest::newRow("and a stack") << QStringList{"s.tif"} + a << "STACK";
    // This row has no --analysis: it is an ordinary run limited to some rows, which may not be
    // saved as an analysis.
    QTest::newRow("save a band") << QStringList{"s.tif",  "--ref", "Cu=cu.dat",       "-o",  "out",
                                                "--rows", "0:4",   "--save-analysis", "b.h5"}
                                 << "--rows";
    // The option itself is accepted two rows up with another value, so here the error must name
    // the value.
    QTest::newRow("stack storage") << a + QStringList{"--save-stack", "copy"} << "copy";
}

void TstAnalysisCli::optionsWithAnalysis() {
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    MapOptions o;
    QString error;
    QCOMPARE(parseMapOptions(args, o, error), named.isEmpty());
    // Each string contains the empty one, so this line tests only the refused rows.
    QVERIFY2(error.contains(named), qPrintable(error));
}

void TstAnalysisCli::savedRunRunsAgainBitForBit_data() {
    QTest::addColumn<QString>("storage");
    QTest::newRow("embedded") << "embed";
    QTest::newRow("referred") << "refer";
}

// Runs the program from the input files while saving the analysis, then from that file whole, then
// in two bands. The maps of the first run are the standard for the other two.
void TstAnalysisCli::savedRunRunsAgainBitForBit() {
    QFETCH(QString, storage);
    QTemporaryDir tmp;
    AnalysisFixture files;
    QString error;
    QVERIFY2(files.make(QDir(tmp.path()), error), qPrintable(error));
    const QDir dir(tmp.path());
    QStringList args{files.stack,
                     "--pre",
                     "8800:8950",
                     "--post",
                     "9030:9200",
                     "--fit",
                     "8960:9060",
                     "--mask-k",
                     "0.5",
                     "-o",
                     dir.filePath("first"),
                     "--save-analysis",
                     dir.filePath("a.h5"),
                     "--save-stack",
                     storage};
    // Arguments go to the process as a list without a shell, so the space in the stack's name
    // needs no quotes.
    for (const auto& [name, file] : files.refs)
        args << "--ref" << name + '=' + file;
    QString why = runMap(args);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    why = runMap({"--analysis", dir.filePath("a.h5"), "-o", dir.filePath("again")});
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // The second band starts where the first ends. Its end of 20 lies past the 17 rows of the
    // stack, and the run must still succeed. Both write to one directory, where the join looks for
    // them.
    for (const char* rows : {"0:6", "6:20"}) {
        why = runMap({"--analysis", dir.filePath("a.h5"), "--rows", rows, "--threads", "2", "-o",
                      dir.filePath("bands")});
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    QStringList written;
    // The bands have to be joined before the comparison, which expects whole maps under the names
    // of the first run.
    QVERIFY2(joinFitBands(dir.filePath("bands"), written, error), qPrintable(error));
    const QStringList maps = QDir(dir.filePath("first")).entryList({"*.tif"});
    // Without this count an empty directory would pass, as the loop below would have nothing to
    // compare.
    QCOMPARE(maps.size(), 3 + fixedMapNames().size());
    for (const QString& m : maps) {
        const QByteArray want = readAll(dir.filePath("first/" + m));
        // Two missing files would both read as empty and compare equal, so the expected one must
        // have content.
        QVERIFY(!want.isEmpty());
        // The whole files are compared, so the TIFF structure has to match as well as the pixels.
        QVERIFY2(readAll(dir.filePath("again/" + m)) == want, qPrintable(m));
        QVERIFY2(readAll(dir.filePath("bands/" + m)) == want, qPrintable(m));
    }
}

void TstAnalysisCli::windowOpensInTheChildReader_data() {
    // The same two storage rows serve here, so the stack is read back once from inside the
    // analysis file and once by reference.
    savedRunRunsAgainBitForBit_data();
}

// The window opens analysis files in tavrix-map --serve-analysis: the same model as opened here,
// the stack mapped from the child's file; refusals pass through; a dead child names the file.
void TstAnalysisCli::windowOpensInTheChildReader() {
    QFETCH(QString, storage);
    QTemporaryDir tmp;
    AnalysisFixture files;
    QString error;
    QVERIFY2(files.make(QDir(tmp.path()), error), qPrintable(error));
    const QDir dir(tmp.path());
    const QString path = dir.filePath("a.h5");
    // Alignment and a pixel size are switched on so that the shifts and the size compared below
    // are there to be carried over.
    QStringList args{files.stack,       "--align", "--mask-k",     "0.5",
                     "--pixel-size",    "0.65",    "-o",           dir.filePath("out"),
                     "--save-analysis", path,      "--save-stack", storage};
    for (const auto& [name, file] : files.refs)
        args << "--ref" << name + '=' + file;
    const QString why = runMap(args);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // openAnalysisIsolated starts the program named by this variable, which lets the test swap in
    // a failing one later.
    qputenv("TAVRIX_STACK_SERVER", TAVRIX_MAP);

    // here is filled in this process and there through the child; all that follows compares the
    // two.
    analysis::AnalysisModel here, there;
    QStringList notesHere, notesThere;
    QVERIFY2(analysis::openAnalysis(path, here, error, notesHere), qPrintable(error));
    QVERIFY2(analysis::openAnalysisIsolated(path, there, error, notesThere), qPrintable(error));
    QCOMPARE(notesThere, notesHere);
    const EnergyStack &a = *here.stack(), &b = *there.stack();
    QCOMPARE(b.name, a.name);
    QCOMPARE(b.energies, a.energies);
    QCOMPARE(b.pixelSizeUm, 0.65);
    QVERIFY(b.values == a.values);
    QCOMPARE(there.source().files, here.source().files);
    QCOMPARE(there.alignment().applied, here.alignment().applied);
    // The sizes are checked before the loop indexes both lists.
    QCOMPARE(there.alignment().shifts.size(), a.energies.size());
    for (size_t k = 0; k < a.energies.size(); ++k)
        QVERIFY(there.alignment().shifts[k].dx == here.alignment().shifts[k].dx &&
                there.alignment().shifts[k].dy == here.alignment().shifts[k].dy);
    QVERIFY(analysis::settingsRecord(there.settings()) ==
            analysis::settingsRecord(here.settings()));
    QCOMPARE(there.references().size(), here.references().size());
    for (size_t k = 0; k < here.references().size(); ++k)
        QVERIFY(there.references()[k].spectrum.mu == here.references()[k].spectrum.mu);
    QVERIFY(there.results().fit && here.results().fit);
    const auto mapsHere = allMaps(here.results().fit->maps),
               mapsThere = allMaps(there.results().fit->maps);
    QCOMPARE(mapsThere.size(), mapsHere.size());
    // memcmp is used because a NaN never equals itself under ==. The sizes are compared first,
    // which keeps it within both buffers.
    for (size_t k = 0; k < mapsHere.size(); ++k) // bit for bit, NaN included
        QVERIFY(mapsThere[k]->size() == mapsHere[k]->size() &&
                std::memcmp(mapsThere[k]->data(), mapsHere[k]->data(),
                            mapsHere[k]->size() * sizeof(float)) == 0);

    // a refusal passes through as it reads here
    QFile cut(path);
    // Half of an HDF5 file cannot be opened, so both ways must fail, and with the same words.
    QVERIFY(cut.resize(cut.size() / 2));
    QString plain;
    QVERIFY(!analysis::openAnalysis(path, here, plain, notesHere));
    QVERIFY(!analysis::openAnalysisIsolated(path, there, error, notesThere));
    QCOMPARE(error, plain);
    QVERIFY(there.stack()); // the model as it was

    // a reader that dies as the library does on a hostile file
    const QString server = dir.filePath("crash.sh");
    QFile sh(server);
    QVERIFY(sh.open(QIODevice::WriteOnly));
    // The script sends a segmentation fault to its own shell, so the child ends by a signal
    // without an answer.
    sh.write("#!/bin/sh\nkill -SEGV $$\n");
    // Closing flushes the script, and Linux refuses to execute a file that is still open for
    // writing.
    sh.close();
    sh.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("TAVRIX_STACK_SERVER", QFile::encodeName(server));
    QVERIFY(!analysis::openAnalysisIsolated(path, there, error, notesThere));
    // The dead child could report nothing, so this message is made on the parent's side.
    QCOMPARE(error, "the HDF5 library failed reading " + path);
    qunsetenv("TAVRIX_STACK_SERVER");
}

QTEST_GUILESS_MAIN(TstAnalysisCli)
#include "tst_analysiscli.moc"
