// Texts shown through the translation, as lupdate finds them in the sources and forms, must all
// be messages of the catalogue: a text that is not would stay English in the Japanese interface.
#include "tsfile.h"

#include <QDir>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

QSet<QString> messages(const QString& path) {
    QSet<QString> out;
    for (const TsMessage& m : readTsFile(path))
        out.insert(m.context + QStringLiteral(": ") + m.source);
    return out;
}

} // namespace

class TstUiTexts : public QObject {
    Q_OBJECT
private slots:
    void everyShownTextIsInTheCatalogue();
};

void TstUiTexts::everyShownTextIsInTheCatalogue() {
    QTemporaryDir dir;
    const QString found = dir.filePath("found.ts");
    QStringList args{"-silent", "-no-obsolete"};
    // every library folder of the program; tests, benchmarks and fuzz targets show no texts
    const QDir src(QStringLiteral(TAVRIX_SOURCE_DIR));
    const QStringList skipped{"tests", "bench", "fuzz", "cmake", "scripts", "resources"};
    for (const QString& folder : src.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (!skipped.contains(folder) && !folder.startsWith("build") &&
            QFile::exists(src.filePath(folder + "/CMakeLists.txt")))
            args << src.filePath(folder);
    args << "-ts" << found;
    QProcess lupdate;
    lupdate.start(QStringLiteral(TAVRIX_LUPDATE), args);
    QVERIFY(lupdate.waitForFinished(120000));
    QCOMPARE(lupdate.exitCode(), 0);

    const QSet<QString> catalogue = messages(QStringLiteral(TAVRIX_TS_FILE));
    QVERIFY(!catalogue.isEmpty());
    QStringList missing = (messages(found) - catalogue).values();
    missing.sort();
    QVERIFY2(missing.isEmpty(), qPrintable("not in the catalogue: " + missing.join(" | ")));
}

QTEST_GUILESS_MAIN(TstUiTexts)
#include "tst_uitexts.moc"
