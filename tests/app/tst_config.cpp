// Configuration store: item splitting, comments, command line, files and includes.
#include "app/config.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {

// The file is closed, and so flushed, when f goes out of scope, so a loadFile() after this call
// reads the whole text.
void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Builds a mutable argv from a list of arguments.
struct Args {
    // Two passes: store is filled completely before the first data() call, so no later push_back
    // can disturb what ptrs refers to.
    explicit Args(const QStringList& list) {
        for (const QString& a : list)
            store.push_back(a.toUtf8());
        for (QByteArray& b : store)
            ptrs.push_back(b.data());
    }
    int argc() const { return int(ptrs.size()); }
    char** argv() { return ptrs.data(); }
    std::vector<QByteArray> store;
    // Points into the buffers of store, so store must live as long as these pointers and stay
    // unchanged. There is no terminating null entry: a reader has to stop at argc().
    std::vector<char*> ptrs;
};

} // namespace

class TstConfig : public QObject {
    Q_OBJECT
private slots:
    void takeItem_data();
    void takeItem();
    void stripComment_data();
    void stripComment();
    void parseArgs_data();
    void parseArgs();
    void addAndLookup();
    void loadFile_data();
    void loadFile();
    void laterLinesAndIncludesReplace();
    void missingFileLogsAndClearsName();
    void missingIncludeKeepsEntries();
    void includeCycleIsReadOnce();
};

void TstConfig::takeItem_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << "";
    QTest::newRow("white space only") << " \t "
                                      << ""
                                      << ""
                                      << "";
    // The blank before the second word stays in the rest. The "last word" row feeds such a rest
    // back in: " 1024x768" gives "1024x768" and an empty rest, so repeated calls can take a line
    // apart.
    QTest::newRow("word and rest") << "BodySize 1024x768"
                                   << "BodySize"
                                   << " 1024x768"
                                   << "";
    QTest::newRow("leading blanks") << "  \tkey  v"
                                    << "key"
                                    << "  v"
                                    << "";
    QTest::newRow("last word") << " 1024x768"
                               << "1024x768"
                               << ""
                               << "";
    // U+3000 is the ideographic space, so splitting at ASCII blanks alone would return the whole
    // text as one item. Like any other blank it stays at the front of the rest.
    QTest::newRow("unicode space ends a word")
        << QString::fromUtf8("a\u3000b") << "a" << QString::fromUtf8("\u3000b") << "";
    // The quotes themselves are dropped from the item, and the rest starts right after the closing
    // one.
    QTest::newRow("quoted keeps blanks and hash") << " \"C:/My Data/x # y\" extra"
                                                  << "C:/My Data/x # y"
                                                  << " extra"
                                                  << "";
    // An empty item does not mean the end of the line: here the rest still holds a word.
    QTest::newRow("empty quotes") << "\"\" x"
                                  << ""
                                  << " x"
                                  << "";
    // The item runs to the end of the text. The message quotes the text as it was passed in,
    // leading blank included.
    QTest::newRow("unclosed quote") << " \"unclosed value"
                                    << "unclosed value"
                                    << ""
                                    << "In a line [ \"unclosed value] item is started from "
                                       "quote but not ended by quote";
    // A quote that ends an unquoted word remains part of the item; the oddity is logged and
    // splitting goes on.
    QTest::newRow("ends with quote") << "abc\" d"
                                     << "abc\""
                                     << " d"
                                     << "In a line [abc\" d] item is started from not quote "
                                        "but ended by quote";
}

// The rest is the return value and the item comes back through the second argument. That argument
// starts as "junk", so a call that forgets to clear it fails the rows that expect an empty item.
void TstConfig::takeItem() {
    QFETCH(QString, text);
    QFETCH(QString, item);
    QFETCH(QString, rest);
    QFETCH(QString, message);
    // Must be registered before the call. Qt Test fails the row if the announced message never
    // arrives, so this checks the log text as well as silencing it.
    if (!message.isEmpty()) QTest::ignoreMessage(QtDebugMsg, message.toUtf8().constData());
    QString got = QStringLiteral("junk");
    QCOMPARE(Config::takeItem(text, got), rest);
    QCOMPARE(got, item);
}

void TstConfig::stripComment_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("content");
    QTest::newRow("no comment") << "a b"
                                << "a b";
    // The cut is made exactly at the hash, so the blank before it survives; nothing is trimmed
    // here.
    QTest::newRow("trailing comment") << "BodySize 1024x768 # main window"
                                      << "BodySize 1024x768 ";
    QTest::newRow("whole line") << "# note"
                                << "";
    QTest::newRow("hash in double quotes") << "Title \"a # b\" # c"
                                           << "Title \"a # b\" ";
    // The apostrophe opens a quote that nothing closes, so the hash counts as quoted and the line
    // comes back whole.
    QTest::newRow("single quote opens a quote") << "Note it's # here"
                                                << "Note it's # here";
    // Either quote character toggles the same flag: the double quote turns it on, the apostrophe
    // off, the second double quote on again. The flag is on at the hash, so nothing is cut.
    QTest::newRow("mixed quotes share one flag") << "a \"it's\" # c"
                                                 << "a \"it's\" # c";
    QTest::newRow("quote closed again") << "a 'b' # c"
                                        << "a 'b' ";
}

void TstConfig::stripComment() {
    QFETCH(QString, line);
    QFETCH(QString, content);
    QCOMPARE(Config::stripComment(line), content);
}

void TstConfig::parseArgs_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QStringList>("files"); // neither options nor their values
    // The program path in front is neither a key nor a file, even though it has no dash.
    QTest::newRow("no options") << QStringList{"/bin/tavrix", "file", "b.tif"} << QStringList{}
                                << QStringList{} << QStringList{"file", "b.tif"};
    QTest::newRow("option with value")
        << QStringList{"tavrix", "-bs", "900x700"} << QStringList{"-bs"} << QStringList{"900x700"}
        << QStringList{};
    QTest::newRow("option without value, then option")
        << QStringList{"tavrix", "-e", "-d", "/data"} << QStringList{"-e", "-d"}
        << QStringList{"", "/data"} << QStringList{};
    QTest::newRow("last option has no value")
        << QStringList{"tavrix", "-c", "a.cfg", "-config"} << QStringList{"-c", "-config"}
        << QStringList{"a.cfg", ""} << QStringList{};
    // A dash followed by a digit, or by a point and a digit, may be a value. "-5" becomes the
    // value of "-x" and is then read again as an option; the next word "-y" is no value, so "-5"
    // gets an empty one.
    QTest::newRow("negative number is a value, then an option of its own")
        << QStringList{"tavrix", "-x", "-5", "-y", "-.5"} << QStringList{"-x", "-5", "-y", "-.5"}
        << QStringList{"-5", "", "-.5", ""} << QStringList{};
    // U+0663 is the Arabic-Indic digit three, so the digit test must not be limited to 0 to 9.
    QTest::newRow("any unicode digit makes a value")
        << QStringList{"tavrix", "-x", QString::fromUtf8("-\u0663")}
        << QStringList{"-x", QString::fromUtf8("-\u0663")}
        << QStringList{QString::fromUtf8("-\u0663"), ""} << QStringList{};
    // Without a digit the dash cannot be the value of "-x", but it still becomes a key itself.
    QTest::newRow("lone dash is no value")
        << QStringList{"tavrix", "-x", "-"} << QStringList{"-x", "-"} << QStringList{"", ""}
        << QStringList{};
    QTest::newRow("extra words belong to the option")
        << QStringList{"tavrix", "-d", "a", "b", "-e"} << QStringList{"-d", "-e"}
        << QStringList{"a", ""} << QStringList{"b"};
    // Compare with the "-x" row below: both options record "a.tif" as their value, but after "-e"
    // the word is also listed as a file, while "-x" uses it up.
    QTest::newRow("a flag takes the next word as its value, which still loads as a file")
        << QStringList{"tavrix", "-e", "a.tif", "b.tif"} << QStringList{"-e"}
        << QStringList{"a.tif"} << QStringList{"a.tif", "b.tif"};
    QTest::newRow("an unknown option's value is no file")
        << QStringList{"tavrix", "-x", "a.tif", "b.tif"} << QStringList{"-x"}
        << QStringList{"a.tif"} << QStringList{"b.tif"};
    QTest::newRow("files first, then options")
        << QStringList{"tavrix", "a.tif", "x y.tvx", "-e", "-bs", "9x9"} << QStringList{"-e", "-bs"}
        << QStringList{"", "9x9"} << QStringList{"a.tif", "x y.tvx"};
    // The first argument is not skipped blindly: when it starts with a dash it is read like any
    // other option.
    QTest::newRow("program path may be an option")
        << QStringList{"-odd", "v"} << QStringList{"-odd"} << QStringList{"v"} << QStringList{};
    QTest::newRow("utf-8 value") << QStringList{"tavrix", "-d", QString::fromUtf8("/データ")}
                                 << QStringList{"-d"} << QStringList{QString::fromUtf8("/データ")}
                                 << QStringList{};
    QTest::newRow("utf-8 file") << QStringList{"tavrix", QString::fromUtf8("/データ/a.tif")}
                                << QStringList{} << QStringList{}
                                << QStringList{QString::fromUtf8("/データ/a.tif")};
    QTest::newRow("repeated option replaces")
        << QStringList{"tavrix", "-bs", "1x1", "-bs", "2x2"} << QStringList{"-bs"}
        << QStringList{"2x2"} << QStringList{};
}

// keys and values run in parallel, so comparing both whole lists also checks the order and that
// every key has an entry, if only an empty one. fileArguments() is static and reads the same argv
// again, independently of c.
void TstConfig::parseArgs() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, values);
    QFETCH(QStringList, files);
    Args a(args);
    Config c;
    c.parseArgs(a.argc(), a.argv());
    QCOMPARE(c.keys, keys);
    QCOMPARE(c.values, values);
    QCOMPARE(Config::fileArguments(a.argc(), a.argv()), files);
}

void TstConfig::addAndLookup() {
    Config c;
    c.add("BodySize", "600x500");
    c.add("BODYSIZE", "700x600");
    // Two spellings are two exact keys but one case-insensitive key with the later value.
    QCOMPARE(c.keys, (QStringList{"BodySize", "BODYSIZE"}));
    // keysUpper holds the upper-cased spelling once, however many exact spellings were added.
    QCOMPARE(c.keysUpper, QStringList{"BODYSIZE"});
    QCOMPARE(c.value("BodySize", "d"), QString("600x500"));
    QCOMPARE(c.valueCI("bodysize", "d"), QString("700x600"));
    QVERIFY(!c.hasKey("bodysize"));
    QCOMPARE(c.value("bodysize", "d"), QString("d"));
    // An option given without a value is still present: value() returns its empty text and not the
    // default.
    c.add("-e", "");
    QVERIFY(c.hasKey("-e"));
    QCOMPARE(c.value("-e", "d"), QString());

    QCOMPARE(c.lookup("800x800", "ImgBaseSize", "-ibs"), QString("800x800"));
    // Nothing was added for "-bs" yet, so the configuration key decides, found without regard to
    // case: the later "BODYSIZE" entry gives 700x600. Once "-bs" exists it takes precedence.
    QCOMPARE(c.lookup("800x800", "BodySize", "-bs"), QString("700x600"));
    c.add("-bs", "900x700");
    QCOMPARE(c.lookup("800x800", "BodySize", "-bs"), QString("900x700"));
    c.add("-BS2", "1x1");
    // The extra names rank above the main option and also ignore case: "-BS2" matches "-bs2" and
    // beats the 900x700 of "-bs".
    QCOMPARE(c.lookup("800x800", "BodySize", "-bs", {"-bs2"}), QString("1x1"));
}

void TstConfig::loadFile_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("comment after value")
        << QByteArray("BodySize 1024x768 # main window\n") << "BodySize"
        << "1024x768";
    QTest::newRow("quoted value, extra ignored")
        << QByteArray("DataRoot \"C:/My Data/x\" extra\n") << "DataRoot"
        << "C:/My Data/x";
    QTest::newRow("hash inside quotes") << QByteArray("Title \"a # b\"\n") << "Title"
                                        << "a # b";
    // The apostrophe protects the hash, so the line reaches the splitting uncut. The value is then
    // the second word, "it's", and "# here" is ignored as extra text.
    QTest::newRow("single quote keeps hash") << QByteArray("Note it's # here\n") << "Note"
                                             << "it's";
    QTest::newRow("key only") << QByteArray("  Lonely  \n") << "Lonely"
                              << "";
    // Blank lines, comment lines and the carriage returns must leave no trace: loadFile() compares
    // the complete key list with this one key.
    QTest::newRow("crlf and blank lines")
        << QByteArray("\r\n  \t\r\n# c\r\nImgBaseSize 640x480\r\n") << "ImgBaseSize"
        << "640x480";
    // The escaped bytes are the UTF-8 form of the expected text, which makes the file content
    // independent of the encoding of this source.
    QTest::newRow("utf-8") << QByteArray("DataRoot /\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf\n")
                           << "DataRoot" << QString::fromUtf8("/データ");
    QTest::newRow("unclosed quote is logged and used")
        << QByteArray("Key \"unclosed value\n") << "Key"
        << "unclosed value";
}

void TstConfig::loadFile() {
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    QFETCH(QString, value);
    // The row name selects the expected message, so a new row that logs this text needs a name
    // starting with "unclosed", and other rows must not have one.
    if (QByteArray(QTest::currentDataTag()).startsWith("unclosed"))
        QTest::ignoreMessage(QtDebugMsg, "In a line [ \"unclosed value] item is started from "
                                         "quote but not ended by quote");
    QTemporaryDir dir;
    const QString path = dir.filePath("t.cfg");
    writeFile(path, text);
    Config c;
    QVERIFY(c.loadFile(path));
    QCOMPARE(c.configFile, path);
    QCOMPARE(c.keys, QStringList{key});
    // The default "none" tells a missing key from one stored with an empty value, as in the "key
    // only" row.
    QCOMPARE(c.value(key, "none"), value);
}

// A repeated key keeps its first position and takes the latest value: BodySize goes from 600x500
// to 640x480 to 300x200 but stays second in the list. The include is read in place, so FromOther
// lands between DataRoot and After.
void TstConfig::laterLinesAndIncludesReplace() {
    QTemporaryDir dir;
    const QString main = dir.filePath("main.cfg");
    const QString other = dir.filePath("other.cfg");
    writeFile(other, "BodySize 300x200\nFromOther yes\n");
    writeFile(main, "BodySize 600x500\nBodySize 640x480\nDataRoot /a\ninclude " + other.toUtf8() +
                        "\nAfter 1\n");
    Config c;
    c.add("-bs", "900x700");
    QVERIFY(c.loadFile(main));
    QCOMPARE(c.keys, (QStringList{"-bs", "BodySize", "DataRoot", "FromOther", "After"}));
    QCOMPARE(c.value("BodySize", ""), QString("300x200"));
    // The include line, matched here in lower case, is a directive and must not become an entry.
    QVERIFY(!c.hasKey("include"));
    // The command-line option still wins for readers that ask for it last.
    QCOMPARE(c.lookup("800x800", "BodySize", "-bs"), QString("900x700"));
}

// A failed load returns false and leaves the name empty, but entries added earlier, here "-e",
// stay. An empty path takes the same route, with nothing after the colon in the message.
void TstConfig::missingFileLogsAndClearsName() {
    Config c;
    c.add("-e", "");
    QTest::ignoreMessage(QtDebugMsg, "Can't open config file : /nonexistent/x.cfg");
    QVERIFY(!c.loadFile("/nonexistent/x.cfg"));
    QCOMPARE(c.configFile, QString());
    QTest::ignoreMessage(QtDebugMsg, "Can't open config file : ");
    QVERIFY(!c.loadFile(""));
    QCOMPARE(c.keys, QStringList{"-e"});
}

// A missing include is logged but does not fail the outer load: it still returns true, and the
// line after the include is read.
void TstConfig::missingIncludeKeepsEntries() {
    QTemporaryDir dir;
    const QString main = dir.filePath("main.cfg");
    writeFile(main, "A 1\nINCLUDE \"" + dir.filePath("gone.cfg").toUtf8() + "\"\nB 2\n");
    Config c;
    QTest::ignoreMessage(QtDebugMsg,
                         ("Can't open config file : " + dir.filePath("gone.cfg")).toUtf8());
    QVERIFY(c.loadFile(main));
    QCOMPARE(c.keys, (QStringList{"A", "B"}));
}

void TstConfig::includeCycleIsReadOnce() {
    // a includes itself and b; b includes a again: each file is read once, the rest of every
    // file is still read, and each refused include names its file.
    QTemporaryDir dir;
    const QString a = dir.filePath("a.cfg");
    const QString b = dir.filePath("b.cfg");
    writeFile(a, "A1 x\nINCLUDE " + a.toUtf8() + "\nInclude " + b.toUtf8() + "\nA2 y\n");
    writeFile(b, "B1 x\nINCLUDE " + a.toUtf8() + "\nB2 y\n");
    const QByteArray msg = " is already being read (INCLUDE cycle); not read again";
    // Each ignoreMessage() call covers one message, so the two refusals need two calls: one for a
    // including itself, one for b including a.
    QTest::ignoreMessage(QtDebugMsg, ("Config file : " + a.toUtf8() + msg).constData());
    QTest::ignoreMessage(QtDebugMsg, ("Config file : " + a.toUtf8() + msg).constData());
    Config c;
    QVERIFY(c.loadFile(a));
    // The order shows the nesting: a gives A1, its own include is refused, b gives B1 and, after
    // its refused include, B2, and then a goes on with A2.
    QCOMPARE(c.keys, (QStringList{"A1", "B1", "B2", "A2"}));
    // A second, separate load reads the file again.
    c.add("A1", "changed");
    QTest::ignoreMessage(QtDebugMsg, ("Config file : " + a.toUtf8() + msg).constData());
    QTest::ignoreMessage(QtDebugMsg, ("Config file : " + a.toUtf8() + msg).constData());
    QVERIFY(c.loadFile(a));
    // The reload put "x" back over "changed", so the record of files being read does not outlast a
    // load.
    QCOMPARE(c.value("A1", ""), QString("x"));
}

QTEST_GUILESS_MAIN(TstConfig)
#include "tst_config.moc"
