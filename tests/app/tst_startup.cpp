// Start-up decisions: configuration file path, data root, translation switch, window sizes.
#include "app/config.h"
#include "app/startup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {

// Puts a program name in front, so that list holds just the options under test. The pointers are
// taken in a second pass, once store has stopped growing.
Config fromArgs(const QStringList& list) {
    std::vector<QByteArray> store;
    std::vector<char*> ptrs;
    store.push_back("tavrix");
    for (const QString& a : list)
        store.push_back(a.toUtf8());
    for (QByteArray& b : store)
        ptrs.push_back(b.data());
    Config c;
    c.parseArgs(int(ptrs.size()), ptrs.data());
    return c;
}

} // namespace

class TstStartup : public QObject {
    Q_OBJECT
private slots:
    void configFilePath_data();
    void configFilePath();
    void dataRoot_data();
    void dataRoot();
    void translationSwitch();
    void sizeFromText_data();
    void sizeFromText();
    void configuredSize();
};

void TstStartup::configFilePath_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("besideProgram");
    QTest::addColumn<QString>("path");
    // "@" stands for the canonical path of config.cfg in the program's folder.
    QTest::newRow("nothing beside the program") << QStringList{} << false << "";
    QTest::newRow("config.cfg beside the program") << QStringList{} << true << "@";
    QTest::newRow("-c") << QStringList{"-c", "a.cfg"} << true << "a.cfg";
    // With the next row this shows that the order on the command line does not matter: "-config"
    // decides in both.
    QTest::newRow("-config wins over -c")
        << QStringList{"-c", "a.cfg", "-config", "b.cfg"} << true << "b.cfg";
    QTest::newRow("-config before -c still wins")
        << QStringList{"-config", "b.cfg", "-c", "a.cfg"} << false << "b.cfg";
    // The option counts as given even without a value: the path is empty and the config.cfg beside
    // the program is not used instead.
    QTest::newRow("-config last, no value") << QStringList{"-config"} << true << "";
    QTest::newRow("-c without value") << QStringList{"-c", "-e"} << true << "";
    QTest::newRow("options are case-sensitive") << QStringList{"-C", "a.cfg"} << false << "";
}

void TstStartup::configFilePath() {
    QFETCH(QStringList, args);
    QFETCH(bool, besideProgram);
    QFETCH(QString, path);
    QTemporaryDir dir;
    QString canonical;
    // An empty file is enough, since only its path is compared. It has to exist first, because
    // canonicalFilePath() returns an empty string for a missing file; it also resolves links in
    // the temporary folder's path.
    if (besideProgram) {
        QFile f(dir.filePath("config.cfg"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        canonical = QFileInfo(f.fileName()).canonicalFilePath();
        QVERIFY(!canonical.isEmpty());
    }
    if (path == "@") path = canonical;
    // The leading :: is needed: inside the class the plain name means the test function itself.
    QCOMPARE(::configFilePath(fromArgs(args), dir.path()), path);
}

void TstStartup::dataRoot_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("fileLine");
    QTest::addColumn<QString>("root");
    QTest::newRow("default is the working directory") << QStringList{} << ""
                                                      << "/cwd";
    QTest::newRow("-d wins over DataRoot") << QStringList{"-d", "D:/data"} << "DataRoot E:/x"
                                           << "D:/data";
    QTest::newRow("DataRoot") << QStringList{} << "DataRoot E:/x"
                              << "E:/x";
    // DataRoot is matched with its exact case, unlike the window size keys, where configuredSize()
    // accepts "bodysize" for "BodySize".
    QTest::newRow("key in other case is not used") << QStringList{} << "dataroot E:/x"
                                                   << "/cwd";
    QTest::newRow("quoted DataRoot with blanks") << QStringList{} << "DataRoot \"/my data/x\""
                                                 << "/my data/x";
    // A "-d" without a value still wins, so the root is empty rather than E:/x or the working
    // directory.
    QTest::newRow("-d without value") << QStringList{"-d"} << "DataRoot E:/x"
                                      << "";
}

void TstStartup::dataRoot() {
    QFETCH(QStringList, args);
    QFETCH(QString, fileLine);
    QFETCH(QString, root);
    Config c = fromArgs(args);
    QTemporaryDir dir;
    QFile f(dir.filePath("t.cfg"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(fileLine.toUtf8() + "\n");
    // Closing writes the buffered line to disk; loadFile() opens the file by name and would
    // otherwise miss it.
    f.close();
    QVERIFY(c.loadFile(f.fileName()));
    QCOMPARE(startDataRoot(c, "/cwd"), root);
}

// The translation is on by default. The exact option "-e" turns it off wherever it stands, and
// "-E" does not.
void TstStartup::translationSwitch() {
    QVERIFY(wantsTranslation(fromArgs({})));
    QVERIFY(wantsTranslation(fromArgs({"-E"})));
    QVERIFY(!wantsTranslation(fromArgs({"-e"})));
    QVERIFY(!wantsTranslation(fromArgs({"-d", "/x", "-e"})));
}

void TstStartup::sizeFromText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("size");
    QTest::newRow("default") << "800x800" << QSize(800, 800);
    QTest::newRow("wide") << "1024x768" << QSize(1024, 768);
    QTest::newRow("blanks around the numbers") << " 1024 x 768 " << QSize(1024, 768);
    QTest::newRow("no x reads both from the text") << "500" << QSize(500, 500);
    // QSize() is the invalid size (-1, -1), which stands for refused text in this table.
    QTest::newRow("empty") << "" << QSize();
    QTest::newRow("not numbers") << "axb" << QSize();
    QTest::newRow("missing height") << "1024x" << QSize();
    QTest::newRow("zero width") << "0x700" << QSize();
    // The product of the two numbers is 25, so a check of the product alone would let this pair
    // through.
    QTest::newRow("both negative") << "-5x-5" << QSize();
    QTest::newRow("one negative") << "-5x700" << QSize();
    // The split is at the first x: the width is 10, but "20x30" is left for the height and is no
    // number.
    QTest::newRow("second x spoils the height") << "10x20x30" << QSize();
    QTest::newRow("upper-case X is no separator") << "10X20" << QSize();
    // The product, 10,000,000,000, does not fit a 32-bit int, yet each factor does, so the size
    // must be accepted.
    QTest::newRow("huge factors do not overflow") << "100000x100000" << QSize(100000, 100000);
    // 99999999999 is above 2147483647, the largest 32-bit int, so the conversion fails and the
    // whole size is refused.
    QTest::newRow("beyond int") << "99999999999x10" << QSize();
}

void TstStartup::sizeFromText() {
    QFETCH(QString, text);
    QFETCH(QSize, size);
    QCOMPARE(::sizeFromText(text), size);
}

void TstStartup::configuredSize() {
    Config c;
    QCOMPARE(::configuredSize(c, "BodySize", "-bs"), QSize(800, 800));
    c.add("bodysize", "1024x768");
    QCOMPARE(::configuredSize(c, "BodySize", "-bs"), QSize(1024, 768));
    c.add("-bs", "900x700");
    QCOMPARE(::configuredSize(c, "BodySize", "-bs"), QSize(900, 700));
    QCOMPARE(::configuredSize(c, "ImgBaseSize", "-ibs"), QSize(800, 800));
    // An empty option still beats the default: the empty text is parsed and gives the invalid
    // size, not 800x800.
    c.add("-ibs", "");
    QCOMPARE(::configuredSize(c, "ImgBaseSize", "-ibs"), QSize());
}

QTEST_GUILESS_MAIN(TstStartup)
#include "tst_startup.moc"
