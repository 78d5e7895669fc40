// Configuration store: command-line options and configuration-file entries in one place.
#include "app/config.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

Config config;
QString dataRoot;
QString lastFolder;

namespace {

// An argument that starts an option: "-" followed by anything but a digit or "." (so that
// negative numbers stay values).
bool looksLikeOption(const QString& a) {
    if (!a.startsWith(QLatin1Char('-'))) return false;
    // A lone "-" counts as an option too, so it is not taken as the value of the one before it.
    if (a.size() < 2) return true;
    const QChar c = a.at(1);
    return !(c.isNumber() || c == QLatin1Char('.'));
}

} // namespace

// Stores each option under its name with the dash kept, and with the argument after it as value,
// or an empty one when another option or the end follows. Further plain arguments are skipped:
// "-size 10 20 -v" gives "-size" the value "10" and "-v" an empty one.
void Config::parseArgs(int argc, char** argv) {
    int i = 0;
    while (i < argc) {
        const QString a = QString::fromUtf8(argv[i]);
        if (!a.startsWith(QLatin1Char('-'))) {
            ++i;
            continue;
        }
        const QString n = i + 1 < argc ? QString::fromUtf8(argv[i + 1]) : QString();
        add(a, looksLikeOption(n) ? QString() : n);
        ++i;
        while (i < argc && !QString::fromUtf8(argv[i]).startsWith(QLatin1Char('-')))
            ++i;
    }
}

// Collects the arguments that are neither options nor their values. For "prog -o out.txt a.h5 -e
// b.h5" the result is a.h5 and b.h5: out.txt is passed over as the value of "-o".
QStringList Config::fileArguments(int argc, char** argv) {
    QStringList files;
    for (int i = 0; i < argc; ++i) {
        const QString a = QString::fromUtf8(argv[i]);
        if (!a.startsWith(QLatin1Char('-'))) {
            if (i > 0) files.append(QFile::decodeName(argv[i])); // argv[0] is the program
        } else if (a != QLatin1String("-e") && i + 1 < argc &&
                   !looksLikeOption(QString::fromUtf8(argv[i + 1])))
            ++i; // its value; "-e" is a switch, so what follows it is a file all the same
    }
    return files;
}

bool Config::loadFile(const QString& fname) {
    QStringList chain;
    return loadFileChain(fname, chain);
}

bool Config::loadFileChain(const QString& fname, QStringList& chain) {
    // The chain holds the files being read higher up the INCLUDE nesting; reading one of them
    // again would never end.
    const QString canon = QFileInfo(fname).canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist; such a name goes on to the open
    // below, which reports it.
    if (!canon.isEmpty() && chain.contains(canon)) {
        qDebug().noquote() << "Config file : " + fname +
                                  " is already being read (INCLUDE cycle); not read again";
        return false;
    }
    configFile = fname;
    QFile f(fname);
    // An empty name is checked first only to keep Qt's own warning about it out of the log.
    if (fname.isEmpty() || !f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug().noquote() << "Can't open config file : " + fname;
        configFile.clear();
        return false;
    }
    chain.append(canon);
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    QString line;
    while (in.readLineInto(&line)) {
        const QString content = stripComment(line);
        if (content.simplified().isEmpty()) continue;
        QString key, val;
        // The first item is the key and the second the value; whatever follows on the line is
        // ignored.
        const QString rest = takeItem(content, key);
        takeItem(rest, val);
        // An included file is read at this point, so its entries replace earlier ones and are
        // replaced by later lines of this file. Its result is not looked at: an include that
        // cannot be read does not stop this file.
        if (key.toUpper() == QLatin1String("INCLUDE"))
            loadFileChain(val, chain);
        else
            add(key, val);
    }
    // Taken off again so that only nesting counts as a cycle; a file included twice in a row is
    // read twice.
    chain.removeLast();
    return true;
}

// Keeps two pairs of parallel lists, one by exact key and one by upper-case key; the same index
// must stay valid in both lists of a pair. The last value wins in each: after "Size" = 1 and
// "SIZE" = 2, value("Size") gives 1 but valueCI("Size") gives 2.
void Config::add(const QString& key, const QString& value) {
    const int i = keys.indexOf(key);
    if (i >= 0) {
        values[i] = value;
    } else {
        keys.append(key);
        values.append(value);
    }
    const QString up = key.toUpper();
    const int j = keysUpper.indexOf(up);
    if (j >= 0) {
        valuesUpper[j] = value;
    } else {
        keysUpper.append(up);
        valuesUpper.append(value);
    }
}

bool Config::hasKey(const QString& key) const {
    return keys.contains(key);
}

QString Config::value(const QString& key, const QString& def) const {
    const int i = keys.indexOf(key);
    return i >= 0 ? values.at(i) : def;
}

QString Config::valueCI(const QString& key, const QString& def) const {
    const int i = keysUpper.indexOf(key.toUpper());
    return i >= 0 ? valuesUpper.at(i) : def;
}

// Each result serves as the default of the next lookup, so the last key that is present wins: more
// over key2, key2 over key1, and def only when none is there.
QString Config::lookup(const QString& def, const QString& key1, const QString& key2,
                       const QStringList& more) const {
    QString r = valueCI(key1, def);
    r = valueCI(key2, r);
    for (const QString& k : more)
        r = valueCI(k, r);
    return r;
}

// A "#" inside quotes belongs to the value: name "a#1" # note is cut before the second "#" only.
QString Config::stripComment(const QString& line) {
    bool inQuote = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
            inQuote = !inQuote;
        else if (c == QLatin1Char('#') && !inQuote)
            return line.left(i);
    }
    return line;
}

// Puts the next item of text into item and returns what is left after it, so repeated calls walk
// along a line. Double quotes group words and are removed; with no closing quote the rest of the
// line becomes the item. At the end of the text both are empty.
QString Config::takeItem(const QString& text, QString& item) {
    int p = 0;
    while (p < text.size() && text.at(p).isSpace())
        ++p;
    if (p >= text.size()) {
        item.clear();
        return QString();
    }
    if (text.at(p) == QLatin1Char('"')) {
        const int q = text.indexOf(QLatin1Char('"'), p + 1);
        if (q >= 0) {
            item = text.mid(p + 1, q - p - 1);
            return text.mid(q + 1);
        }
        qDebug().noquote()
            << QStringLiteral("In a line [%1] item is started from quote but not ended by quote")
                   .arg(text);
        item = text.mid(p + 1);
        return QString();
    }
    int q = p + 1;
    while (q < text.size() && !text.at(q).isSpace())
        ++q;
    item = text.mid(p, q - p);
    const QString rest = text.mid(q);
    if (item.endsWith(QLatin1Char('"')))
        qDebug().noquote()
            << QStringLiteral("In a line [%1] item is started from not quote but ended by quote")
                   .arg(text);
    return rest;
}
