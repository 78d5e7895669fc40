// Configuration store: command-line options and configuration-file entries in one place.
#pragma once

#include <QString>
#include <QStringList>

class Config {
public:
    QStringList keys;        // every distinct key as written, first-seen order
    QStringList values;      // value of keys[i]
    QStringList keysUpper;   // every distinct key in upper case
    QStringList valuesUpper; // value of keysUpper[i]
    QString configFile;      // file loadFile was last called with; empty when it failed to open

    // Registers every argument beginning with "-" as an option; the next argument is its
    // value unless it looks like an option itself ("-x", but not "-5" or "-.5").
    void parseArgs(int argc, char** argv);
    // The arguments after the program that are neither an option nor an option's value, in
    // order: the files to load.
    static QStringList fileArguments(int argc, char** argv);
    // Reads key/value lines (comments, quoting, INCLUDE); false when the file cannot be opened.
    bool loadFile(const QString& fname);
    void add(const QString& key, const QString& value);

    bool hasKey(const QString& key) const;
    QString value(const QString& key, const QString& def) const;
    QString valueCI(const QString& key, const QString& def) const;
    // def, then each present key in turn (case-insensitive): the last present key wins.
    QString lookup(const QString& def, const QString& key1, const QString& key2,
                   const QStringList& more = {}) const;

    // Text before the first "#" outside single or double quotes.
    static QString stripComment(const QString& line);
    // Splits off the first item (a word, or a double-quoted text) into item; returns the rest.
    static QString takeItem(const QString& text, QString& item);

private:
    bool loadFileChain(const QString& fname, QStringList& chain);
};

// The process-wide store, filled during start-up.
extern Config config;
// Directory in which file dialogs start; set during start-up.
extern QString dataRoot;
// The folder the user last chose a file in (or loaded a stack from); file dialogs start there,
// else in the data root.
extern QString lastFolder;
