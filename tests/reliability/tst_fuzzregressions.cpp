// Inputs that once crashed a reader or made it allocate far beyond the file, kept in crashes/.
// Every reader gets every file in a child process: no sanitizer report, bounded peak memory.
#include "app/config.h"
#include "data/imgfile.h"
#include "data/tddata.h"
#include "stack/stackload.h"
#include "xafs/xafsspectrum.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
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

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--read-one") == 0) {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return readOne(QString::fromLocal8Bit(argv[2]));
    }
    TstFuzzRegressions t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_fuzzregressions.moc"
