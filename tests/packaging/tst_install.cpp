// The program installed under a prefix: files in their places, the desktop entry and the MIME
// type by magic, and both programs run from there with no source or build tree in reach.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// A failed check returns from this helper alone, so the caller still runs on with the failure
// recorded. Leaving the function closes the file, so its bytes are on disk before another process
// reads them.
void writeAll(const QString& fname, const QByteArray& b) {
    QFile f(fname);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(b), b.size());
}

// An own 2D data file of 2 x 1 pixels named "own", written byte by byte.
QByteArray ownFile() {
    // The first line is padded with spaces to 64 bytes and the whole header with NUL bytes to 256,
    // the size that the first line states. leftJustified does not cut longer text, so header
    // fields added here must still fit in 256 bytes or the values would start too late.
    QByteArray head = QByteArray("Gridat-V0.0 HeaderSize: 256").leftJustified(64, ' ');
    head += "\nWIDTH: 2\nHEIGHT: 1\nDATA_ID: own\nEND_OF_HEADER:\n";
    head = head.leftJustified(256, '\0');
    const double v[2] = {1.5, -2};
    // The doubles go in as they lie in memory, 16 bytes in the machine's own byte order. With the
    // two closing bytes the file is 256 + 16 + 2 = 274 bytes long.
    head.append(reinterpret_cast<const char*>(v), sizeof v);
    return head + QByteArray("\1\1", 2);
}

} // namespace

// initTestCase installs the build once into one temporary folder and writes the input files into a
// second one. The tests after it look at that single installation, first as files on disk, then
// through the MIME database, and at last by starting the installed programs. They change nothing
// under the prefix, so they do not depend on each other, but none of them works without
// initTestCase.
class TstInstall : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void layout_data();
    void layout();
    void desktopEntry();
    void mimeTypeByMagic();
    void commandHelp_data();
    void commandHelp();
    void filesOnTheCommandLine_data();
    void filesOnTheCommandLine();

private:
    QString installed(const QString& rel) const { return prefix.filePath(rel); }
    QTemporaryDir prefix;
    QTemporaryDir work;
};

// A failure here makes Qt Test skip the remaining tests, which would have nothing to look at. The
// environment has to change before the first QMimeDatabase lookup, because Qt may keep the types
// it has already read.
void TstInstall::initTestCase() {
    QVERIFY(prefix.isValid() && work.isValid());
    QProcess install;
    // Merged channels put the installer's error output into the message shown when its exit code
    // is not 0.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(TAVRIX_CMAKE),
                  {"--install", QStringLiteral(TAVRIX_BUILD_DIR), "--prefix", prefix.path()});
    QVERIFY(install.waitForFinished(300000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());
    // this process's MIME database: the installed types first
    qputenv("XDG_DATA_DIRS", (installed("share") + ":/usr/local/share:/usr/share").toUtf8());
    // Four points with x and y of 0 or 1, which filesOnTheCommandLine expects to be reported as
    // 2x2.
    writeAll(work.filePath("grid.txt"),
             "## 240301\n# X-NUM 3\n# Y-NUM 3\n0 0 1\n1 0 2\n0 1 3\n1 1 4\n");
    writeAll(work.filePath("own.tvx"), ownFile());
}

void TstInstall::layout_data() {
    QTest::addColumn<QString>("path");
    // Each path is a row of its own, so one missing file does not hide the state of the others.
    for (const char* p :
         {"bin/tavrix", "bin/tavrix-map", "bin/tavrix-mapjoin", "share/applications/tavrix.desktop",
          "share/icons/hicolor/scalable/apps/tavrix.svg",
          "share/icons/hicolor/48x48/apps/tavrix.png",
          "share/icons/hicolor/256x256/apps/tavrix.png", "share/mime/packages/tavrix.xml",
          "share/doc/tavrix/README.md", "share/doc/tavrix/copyright"})
        QTest::newRow(p) << QString::fromLatin1(p);
}

void TstInstall::layout() {
    QFETCH(QString, path);
    const QFileInfo fi(installed(path));
    QVERIFY2(fi.isFile() && fi.size() > 0, qPrintable(fi.filePath()));
    if (path.startsWith("bin/")) QVERIFY(fi.isExecutable());
    if (path.endsWith(".png")) { // the size its folder names
        QFile f(fi.filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // A PNG starts with an 8-byte signature, then the length and type of the IHDR chunk, 4
        // bytes each. Width and height follow at offsets 16 and 20 as big-endian 32-bit numbers,
        // so 24 bytes are enough.
        const QByteArray h = f.read(24);
        // A PNG outside the 48x48 folder is taken as 256 pixels wide; an icon of a third size
        // needs its own case here.
        const int side = path.contains("/48x48/") ? 48 : 256;
        QCOMPARE(qFromBigEndian<quint32>(h.constData() + 16), quint32(side));
        QCOMPARE(qFromBigEndian<quint32>(h.constData() + 20), quint32(side));
    }
}

void TstInstall::desktopEntry() {
    QFile f(installed("share/applications/tavrix.desktop"));
    QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Text));
    QMap<QString, QString> e;
    // The key is the text before the first '=' and the value keeps later ones. Group headings have
    // no '=' and drop out, so a key repeated in a second group would overwrite the first.
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n'))
        if (line.contains('=')) e[line.section('=', 0, 0)] = line.section('=', 1);
    QCOMPARE(e.value("Type"), QString("Application"));
    QCOMPARE(e.value("Name"), QString("Tavrix"));
    QVERIFY(!e.value("GenericName").isEmpty());
    QVERIFY(!e.value("GenericName[ja]").isEmpty());
    QCOMPARE(e.value("Exec"), QString("tavrix %F"));
    QCOMPARE(e.value("Icon"), QString("tavrix"));
    // The order counts in this comparison; skipping empty parts allows for the semicolon that ends
    // a list.
    const QStringList cats = e.value("Categories").split(';', Qt::SkipEmptyParts);
    QCOMPARE(cats, (QStringList{"Science", "Physics", "Graphics"}));
    const QStringList types = e.value("MimeType").split(';', Qt::SkipEmptyParts);
    QCOMPARE(types,
             (QStringList{"image/tiff", "image/png", "image/jpeg", "application/x-tavrix-data",
                          "application/x-hdf", "application/x-nexus"}));
    const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
    // Without the validator on the machine this check is passed over. A validator that cannot
    // start or crashes gives a negative result and fails the comparison.
    if (!validate.isEmpty()) QCOMPARE(QProcess::execute(validate, {f.fileName()}), 0);
}

void TstInstall::mimeTypeByMagic() {
    // by content alone: the own file under a name that says nothing, and a near miss
    QFile::copy(work.filePath("own.tvx"), work.filePath("own.dat"));
    // Differs from the real first line in the sixth letter alone, so a magic rule that matched
    // just "Grid" would be caught.
    writeAll(work.filePath("other.dat"), "Gridal-V0.0 HeaderSize: 256\n");
    const QMimeDatabase db;
    QCOMPARE(db.mimeTypeForFile(work.filePath("own.dat"), QMimeDatabase::MatchContent).name(),
             QString("application/x-tavrix-data"));
    QVERIFY(db.mimeTypeForFile(work.filePath("other.dat"), QMimeDatabase::MatchContent).name() !=
            "application/x-tavrix-data");
    // Matching by extension looks at the name, so x.tvx does not have to exist.
    QCOMPARE(db.mimeTypeForFile("x.tvx", QMimeDatabase::MatchExtension).name(),
             QString("application/x-tavrix-data"));
}

void TstInstall::commandHelp_data() {
    QTest::addColumn<QString>("program");
    QTest::newRow("tavrix-map") << "tavrix-map";
    QTest::newRow("tavrix-mapjoin") << "tavrix-mapjoin";
}

void TstInstall::commandHelp() {
    QFETCH(QString, program);
    QProcess p;
    p.start(installed("bin/" + program), {"--help"});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    // The usage text must come on standard output; the same text on standard error would fail.
    QVERIFY(p.readAllStandardOutput().startsWith("Usage: " + program.toUtf8()));
}

void TstInstall::filesOnTheCommandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("output");
    // The label line comes first in each expected output: Japanese by default, English in the rows
    // with -e.
    const QString ja = QString::fromUtf8("label Load=読込");
    QTest::newRow("one file") << QStringList{"grid.txt"} << QStringList{ja, "loaded grid 2x2"};
    QTest::newRow("two files in order") << QStringList{"own.tvx", "grid.txt"}
                                        << QStringList{ja, "loaded own 2x1", "loaded grid 2x2"};
    QTest::newRow("files, then an option")
        << QStringList{"grid.txt", "-e"} << QStringList{"label Load=Load", "loaded grid 2x2"};
    QTest::newRow("files after -e")
        << QStringList{"-e", "grid.txt", "own.tvx"}
        << QStringList{"label Load=Load", "loaded grid 2x2", "loaded own 2x1"};
    // Here grid.txt is the value of -d, so it must not be loaded although it exists in the working
    // folder.
    QTest::newRow("an option's value is no file")
        << QStringList{"-d", "grid.txt", "own.tvx"} << QStringList{ja, "loaded own 2x1"};
    QTest::newRow("absolute path, then an option with its value")
        << QStringList{"@/own.tvx", "-bs", "500x400"} << QStringList{ja, "loaded own 2x1"};
    // The missing file adds no line to standard output, and the exit code must still be 0.
    QTest::newRow("a file that does not load leaves the others")
        << QStringList{"missing.txt", "grid.txt"} << QStringList{ja, "loaded grid 2x2"};
    QTest::newRow("no files") << QStringList{} << QStringList{ja};
}

void TstInstall::filesOnTheCommandLine() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, output);
    // Turns "@/own.tvx" into an absolute path in the work folder; the other rows contain no "@".
    args.replaceInStrings("@", work.path());
    QProcess tavrix;
    tavrix.setWorkingDirectory(work.path()); // relative names are taken from here
    // The copy carries the XDG_DATA_DIRS set in initTestCase on to the program.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TAVRIX_QUIT_AFTER_LOAD", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    tavrix.setProcessEnvironment(env);
    tavrix.start(installed("bin/tavrix"), args);
    QVERIFY(tavrix.waitForFinished(120000));
    // Checked before the exit code, which means something only after a normal exit.
    QCOMPARE(tavrix.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tavrix.exitCode(), 0);
    const QString out = QString::fromUtf8(tavrix.readAllStandardOutput());
    // The whole of standard output is compared, so one extra line fails the row; blank lines are
    // ignored.
    QCOMPARE(out.split('\n', Qt::SkipEmptyParts), output);
}

QTEST_GUILESS_MAIN(TstInstall)
#include "tst_install.moc"
