// tavrix-map --pca, --clusters and --unmix: the files the core's results make, as a script runs it.
#include "domains.h"

#include "data/floattiff.h"
#include "stack/stackload.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>

namespace {

struct Run {
    int code = -1;
    QString err;
};

Run runMap(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(TAVRIX_MAP), args);
    p.waitForFinished(120000);
    Run r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QStringList lines(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// A float TIFF (any number of pages) read back as a stack of made-up energies.
EnergyStack readPages(const QString& path, int pages) {
    QByteArray text;
    for (int k = 0; k < pages; ++k)
        text += QByteArray::number(1000 + k) + '\n';
    const QString energies = path + ".energies";
    QFile f(energies);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    f.close();
    StackRequest req;
    req.files = {path};
    req.energyFile = energies;
    EnergyStack st;
    QString error;
    QStringList notices;
    if (!loadEnergyStack(req, st, error, notices)) qWarning("%s", qPrintable(error));
    return st;
}

void writeReference(const QString& path, const xanes::Reference& r) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    for (size_t i = 0; i < r.energies.size(); ++i)
        f.write(QByteArray::number(r.energies[i], 'g', 10) + ' ' +
                QByteArray::number(r.mu[i], 'g', 12) + '\n');
}

// The fixture's stack as DIR/s.tif with its energies beside it in s.txt; empty when it fails.
QString writeStack(const QTemporaryDir& dir, const Fixture& f) {
    std::vector<const float*> pages;
    for (int k = 0; k < f.stack.count(); ++k)
        pages.push_back(f.stack.image(k));
    QString error;
    const QString stackFile = dir.filePath("s.tif");
    if (!writeFloatTiff(stackFile, f.stack.width, f.stack.height, pages, error)) return {};
    QFile ef(dir.filePath("s.txt"));
    if (!ef.open(QIODevice::WriteOnly)) return {};
    for (double e : f.stack.energies)
        ef.write(QByteArray::number(e, 'g', 10) + '\n');
    return stackFile;
}

QByteArray contents(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

class TstMapExplore : public QObject {
    Q_OBJECT
private slots:
    void writesTheCoresResults();
    void savedExplorationRunsAgain();
};

void TstMapExplore::writesTheCoresResults() {
    QTemporaryDir dir;
    // two species in halves: the third reference is not there
    Fixture f = makeFixture(30, 16, false, 0.002, 2);
    f.in.mask.clear();
    QString error;
    const QString stackFile = writeStack(dir, f);
    QVERIFY(!stackFile.isEmpty());
    const auto refs = threeReferences();
    writeReference(dir.filePath("cu.txt"), refs[0]);
    writeReference(dir.filePath("cuo.txt"), refs[2]);
    const QString out = dir.filePath("out");
    const Run r = runMap({stackFile, "--pca", "3", "--clusters", "2", "--unmix", "2",
                          "--unmix-sum1", "--ref", "Cu=" + dir.filePath("cu.txt"), "--ref",
                          "CuO=" + dir.filePath("cuo.txt"), "--threads", "2", "-o", out});
    QVERIFY2(r.code == 0, qPrintable(r.err));

    // the same analysis through the core, with the defaults the command takes from the stack
    EnergyStack loaded;
    {
        StackRequest req;
        req.files = {stackFile};
        QStringList notices;
        QVERIFY(loadEnergyStack(req, loaded, error, notices));
    }
    explore::Input in;
    QVERIFY(explore::defaultInput(loaded, in, error));
    explore::Pca pca;
    QVERIFY(explore::pca(loaded, in, 3, true, pca, nullptr, error, 2));
    explore::KMeansSettings ks;
    ks.clusters = 2;
    explore::Clusters cl;
    QVERIFY(explore::clusters(loaded, in, pca, 3, ks, cl, nullptr, error));

    const QStringList eigen = lines(out + "/pca-eigen.csv");
    QCOMPARE(eigen.value(0), QString("# significant: %1").arg(pca.significant));
    QCOMPARE(eigen.value(1), QString("index,eigenvalue,explained"));
    QCOMPARE(eigen.size(), 2 + int(pca.eigenvalues.size()));
    QVERIFY(eigen.value(2).startsWith("1,"));
    const QStringList spectra = lines(out + "/cluster-spectra.csv");
    QCOMPARE(spectra.value(0), QString("# pixels: %1,%2").arg(cl.counts[0]).arg(cl.counts[1]));
    QCOMPARE(spectra.value(1), QString("energy,C1,C2"));
    QCOMPARE(lines(out + "/pca-components.csv").value(1), QString("energy,C1,C2,C3"));
    QCOMPARE(lines(out + "/unmix-spectra.csv").value(1), QString("energy,C1,C2"));

    const EnergyStack labels = readPages(out + "/clusters.tif", 1);
    QCOMPARE(labels.values.size(), cl.labels.size());
    QVERIFY(std::memcmp(labels.values.data(), cl.labels.data(), cl.labels.size() * sizeof(float)) ==
            0);
    const EnergyStack scores = readPages(out + "/pca-scores.tif", 3);
    QCOMPARE(scores.count(), 3);
    QVERIFY(std::memcmp(scores.image(2), pca.scores[2].data(), pca.scores[2].size() * 4) == 0);
    const EnergyStack ab = readPages(out + "/unmix-abundances.tif", 2);
    QCOMPARE(ab.count(), 2);
    for (size_t p = 30; p < ab.pixels(); ++p)
        QVERIFY(std::abs(ab.image(0)[p] + ab.image(1)[p] - 1) < 1e-5);
    QVERIFY(std::isnan(ab.image(0)[0])); // the invalid first row
    QCOMPARE(readPages(out + "/unmix-residual.tif", 1).count(), 1);

    const QStringList target = lines(out + "/target-test.csv");
    QCOMPARE(target.value(0), QString("reference,residual,present"));
    QVERIFY2(target.value(1).startsWith("Cu,") && target.value(1).endsWith(",yes"),
             qPrintable(target.join(" | ")));
    QVERIFY2(target.value(2).startsWith("CuO,") && target.value(2).endsWith(",no"),
             qPrintable(target.join(" | ")));

    // a re-run whose exploration fails after its μt is written leaves the old result whole:
    // the exploration's files belong to the run's new folder, not to OUTDIR after the exchange
    const QStringList before = QDir(out).entryList(QDir::Files, QDir::Name);
    const QStringList oldEigen = lines(out + "/pca-eigen.csv");
    const Run failed = runMap({stackFile, "--mut", "--pca", "500", "-o", out});
    QCOMPARE(failed.code, 1);
    QVERIFY2(failed.err.contains("500 components"), qPrintable(failed.err));
    QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name), before);
    QCOMPARE(lines(out + "/pca-eigen.csv"), oldEigen);

    // an output's name is no reference's name
    const Run taken =
        runMap({stackFile, "--pca", "2", "--ref", "clusters=" + dir.filePath("cu.txt"), "-o", out});
    QCOMPARE(taken.code, 1);
    QVERIFY2(taken.err.contains("clusters") && taken.err.contains("taken"), qPrintable(taken.err));
}

void TstMapExplore::savedExplorationRunsAgain() {
    QTemporaryDir dir;
    Fixture f = makeFixture(24, 12, false, 0.002, 2);
    f.in.mask.clear();
    const QString stackFile = writeStack(dir, f);
    QVERIFY(!stackFile.isEmpty());
    writeReference(dir.filePath("cu.txt"), threeReferences()[0]);
    const QString out = dir.filePath("out"), saved = dir.filePath("a.h5");
    // settings away from the defaults, so that each must come back from the file
    const Run first = runMap(
        QStringList{stackFile} +
        QStringLiteral("--pca 3 --pca-uncentred --clusters 2 --seed 7 "
                       "--cluster-starts 3 --unmix 2 --unmix-sum1 "
                       "--unmix-iter 40")
            .split(' ') +
        QStringList{"--ref", "Cu=" + dir.filePath("cu.txt"), "-o", out, "--save-analysis", saved});
    QVERIFY2(first.code == 0, qPrintable(first.err));

    // the saved analysis runs again to the same files, bit for bit, and saves the same results
    const QString again = dir.filePath("again"), resaved = dir.filePath("b.h5");
    const Run second =
        runMap({"--analysis", saved, "--threads", "3", "-o", again, "--save-analysis", resaved});
    QVERIFY2(second.code == 0, qPrintable(second.err));
    const QStringList files = QDir(out).entryList(QDir::Files, QDir::Name);
    for (const char* name :
         {"pca-eigen.csv", "pca-components.csv", "pca-scores.tif", "clusters.tif",
          "cluster-spectra.csv", "unmix-abundances.tif", "unmix-residual.tif", "unmix-spectra.csv",
          "target-test.csv", "Cu.tif"})
        QVERIFY2(files.contains(name), name);
    QCOMPARE(QDir(again).entryList(QDir::Files, QDir::Name), files);
    for (const QString& name : files)
        QVERIFY2(contents(out + '/' + name) == contents(again + '/' + name), qPrintable(name));
    const QString third = dir.filePath("third");
    const Run rerun = runMap({"--analysis", resaved, "-o", third});
    QVERIFY2(rerun.code == 0, qPrintable(rerun.err));
    for (const QString& name : files)
        QVERIFY2(contents(out + '/' + name) == contents(third + '/' + name), qPrintable(name));

    // a band of a saved exploration fits its rows and leaves the exploration out, said
    const Run band = runMap({"--analysis", saved, "--rows", "2:6", "-o", dir.filePath("band")});
    QVERIFY2(band.code == 0, qPrintable(band.err));
    QVERIFY2(band.err.contains("--rows"), qPrintable(band.err));
    QVERIFY(!QFile::exists(dir.filePath("band/clusters.tif")));
}

QTEST_GUILESS_MAIN(TstMapExplore)
#include "tst_mapexplore.moc"
