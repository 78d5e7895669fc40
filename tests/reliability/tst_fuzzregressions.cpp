// Inputs that once crashed a reader under fuzzing, kept in crashes/ and named after the fault.
// Every reader gets every file: each must answer (true or false) without a sanitizer report.
#include "app/config.h"
#include "data/imgfile.h"
#include "data/tddata.h"
#include "xafs/xafsspectrum.h"

#include <QDir>
#include <QTest>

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
    TDDataHeader h;
    TDData0::readHeader(h, path);
    TDDataWL own(0, 0);
    if (own.load(path)) {
        QCOMPARE(own.vals.size(), qsizetype(own.width) * own.height);
        QCOMPARE(own.valids.size(), own.vals.size());
    }
    ImgFile img;
    if (img.load(path)) {
        QScopedPointer<TDDataWL> d(img.toData(true));
        QVERIFY(d);
        QCOMPARE(d->vals.size(), qsizetype(img.width) * img.height);
    }
    Config c;
    c.loadFile(path);
    XafsSpectrum s;
    if (s.load(path)) s.make(false);
}

QTEST_GUILESS_MAIN(TstFuzzRegressions)
#include "tst_fuzzregressions.moc"
