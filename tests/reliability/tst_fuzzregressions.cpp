// Inputs that once crashed a reader or made it allocate far beyond the file, kept in crashes/.
// Every reader gets every file in a child process: no sanitizer report, bounded peak memory.
// Stacks are read as the window reads them, HDF5 files in tavrix-map --serve-stack.
#include "app/config.h"
#include "data/imgfile.h"
#include "data/tddata.h"
#include "stack/isolatedload.h"
#include "stack/stackload.h"
#include "tests/undersanitizer.h"
#include "xafs/xafsspectrum.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

namespace {

// Peak resident memory a reader may add for one of these small files, sanitizers included.
constexpr long kMaxGrowthKb = 64 * 1024;

long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Child side: every reader on one file; prints the growth of the peak resident size.
int readOne(const QString& path) {
    const long before = peakRssKb();
    bool consistent = true;
    TDDataHeader h;
    TDData0::readHeader(h, path);
    {
        TDDataWL own(0, 0);
        if (own.load(path))
            consistent &= own.vals.size() == qsizetype(own.width) * own.height &&
                          own.valids.size() == own.vals.size();
    }
    {
        ImgFile img;
        if (img.load(path)) {
            const qsizetype n = qsizetype(img.width) * img.height;
            QScopedPointer<TDDataWL> d(img.toData(true));
            consistent &= d && d->vals.size() == n;
        }
    }
    Config c;
    c.loadFile(path);
    XafsSpectrum s;
    if (s.load(path)) s.make(false);
    {
        // through the window's child reader: the HDF5 library dies on some of these files
        StackRequest req;
        req.files = {path};
        EnergyStack st;
        QString error;
        QStringList notices;
        if (loadEnergyStackIsolated(req, st, error, notices))
            consistent &= st.values.size() == size_t(st.width) * st.height * st.count();
        else
            consistent &= !error.isEmpty(); // refused with a reason
    }
    {
        std::vector<double> eV;
        QString error;
        QStringList notices;
        if (readEnergyList(path, eV, error, notices))
            for (double e : eV)
                consistent &= e > 0; // a list gives positive energies or none
    }
    printf("growth-kb %ld\n", peakRssKb() - before);
    return consistent ? 0 : 1;
}

} // namespace

class TstFuzzRegressions : public QObject {
    Q_OBJECT
private slots:
    void everyReaderSurvives_data();
    void everyReaderSurvives();
    void hdf5RefusedThroughTheChildReader_data();
    void hdf5RefusedThroughTheChildReader();
    void commandLineNamesTheFileTheLibraryDiesOn();
};

void TstFuzzRegressions::everyReaderSurvives_data() {
    QTest::addColumn<QString>("path");
    const QDir dir(QStringLiteral(TAVRIX_CRASHES_DIR));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    QVERIFY(!files.isEmpty());
    for (const QString& f : files)
        QTest::newRow(qPrintable(f)) << dir.filePath(f);
}

void TstFuzzRegressions::everyReaderSurvives() {
    QFETCH(QString, path);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--read-one"), path});
    QVERIFY(child.waitForFinished(120000));
    const QByteArray out = child.readAllStandardOutput();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, out.constData());
    const QList<QByteArray> words = out.trimmed().split(' ');
    QCOMPARE(words.value(0), QByteArray("growth-kb"));
    const long growth = words.value(1).toLong();
    QVERIFY2(growth < kMaxGrowthKb, qPrintable(QStringLiteral("%1 kB").arg(growth)));
}

// HDF5 files as the window reads them, in tavrix-map --serve-stack: refused with the reason
// (ours, or the library's own when it gives up), the window told which file.
void TstFuzzRegressions::hdf5RefusedThroughTheChildReader_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("named");
    // a flat index whose integer type claims more bits than its bytes hold (the library's
    // conversion once died on it with SIGBUS)
    QTest::newRow("flat index precision")
        << "hdf5-flat-index-precision-beyond-its-size.h5"
        << QStringList{"/exchange/flat_index", "65520 bits in 4 bytes"};
    // chunks wider than a dataset that cannot grow (a wild read of the pages once)
    QTest::newRow("chunks beyond the dataset")
        << "hdf5-chunks-larger-than-the-dataset.h5"
        << QStringList{"/exchange/data", "chunks (7000 in dimension 3)"};
    // object headers whose size the library allocates before reading them
    QTest::newRow("header of 2^63 bytes")
        << "hdf5-object-header-claims-2e63-bytes.h5" << QStringList{"/exchange/data", "/img_xanes"};
    QTest::newRow("header of 4 GB")
        << "hdf5-object-header-claims-4gb.h5" << QStringList{"/img_xanes", "not found"};
    QTest::newRow("header of 4 GB, another")
        << "hdf5-object-header-claims-4gb-b.h5" << QStringList{"/img_xanes", "not found"};
    // a group's symbol table whose heap the library reads into a null buffer: it dies
    QTest::newRow("the library dies") << "hdf5-symbol-table-heap-kills-the-library.h5"
                                      << QStringList{"the HDF5 library failed reading"};
}

void TstFuzzRegressions::hdf5RefusedThroughTheChildReader() {
    QFETCH(QString, file);
    QFETCH(QStringList, named);
    StackRequest req;
    req.files = {QDir(QStringLiteral(TAVRIX_CRASHES_DIR)).filePath(file)};
    EnergyStack s;
    QString error;
    QStringList notices;
    QVERIFY(!loadEnergyStackIsolated(req, s, error, notices));
    QVERIFY2(error.contains(req.files.first()), qPrintable(error));
    for (const QString& word : named)
        QVERIFY2(error.contains(word), qPrintable(error));
    QCOMPARE(s.count(), 0);
    // the reader never took memory by what the headers claim (4 GB, 2^63 bytes); a sanitizer's
    // shadow memory alone is above the bound
    if (kUnderSanitizer) return;
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    QVERIFY2(u.ru_maxrss < 512 * 1024, qPrintable(QStringLiteral("%1 kB").arg(u.ru_maxrss)));
}

// Run directly on a file the HDF5 library dies on, tavrix-map still dies (the library's fault
// cannot be undone in the process), but says which file the library failed on.
void TstFuzzRegressions::commandLineNamesTheFileTheLibraryDiesOn() {
    const QString file = QDir(QStringLiteral(TAVRIX_CRASHES_DIR))
                             .filePath("hdf5-symbol-table-heap-kills-the-library.h5");
    QTemporaryDir out;
    QProcess p;
    p.start(QStringLiteral(TAVRIX_MAP), {file, "--mut", "-o", out.filePath("run")});
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(p.exitStatus() == QProcess::CrashExit || p.exitCode() != 0, qPrintable(err));
    QVERIFY2(err.contains("tavrix-map: the HDF5 library failed reading " + file), qPrintable(err));
}

int main(int argc, char** argv) {
    // Under the address checker malloc refuses absurd sizes as it does without it: the HDF5
    // library asks for 2^63 bytes on one of these files and copes with the refusal. The
    // children (the reader below and tavrix-map) take it from the environment.
    if (qEnvironmentVariableIsSet("ASAN_OPTIONS"))
        qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":allocator_may_return_null=1");
    qputenv("TAVRIX_STACK_SERVER", TAVRIX_MAP);
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--read-one") == 0) {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return readOne(QString::fromLocal8Bit(argv[2]));
    }
    TstFuzzRegressions t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_fuzzregressions.moc"
