// Start-up decisions taken from the configuration store, kept apart from main() for testing.
#pragma once

#include <QSize>
#include <QString>

class Config;
class QTranslator;

// Configuration file to read: "config.cfg" beside the program (empty when it does not exist),
// replaced by "-c" and then by "-config"; an option without a value gives an empty path.
QString configFilePath(const Config& cfg, const QString& appDir);

// Data root: cwd, replaced by the key "DataRoot" (exact case) and then by "-d".
QString startDataRoot(const Config& cfg, const QString& cwd);

// The Japanese interface is used unless "-e" is given.
bool wantsTranslation(const Config& cfg);

// "WxH": w is the integer before the first "x", h the one after it (without an "x", both are
// read from the whole text); a text that is not an integer counts as 0. An empty QSize when the
// text gives no positive width and height.
QSize sizeFromText(const QString& text);

// Window size from the configuration key (any case) and, winning over it, the option;
// "800x800" when neither is given. An empty QSize means: leave the window as it is.
QSize configuredSize(const Config& cfg, const QString& key, const QString& option);

// Loads the embedded catalogue ":Tavrix_ja_JP" into tr; false when it is not found.
bool loadJapanese(QTranslator& tr, const QString& appDir);

// Loads Qt's own Japanese texts ("qtbase_ja": the file dialog, standard buttons) from Qt's
// translations folder into tr; false when they are not installed.
bool loadQtJapanese(QTranslator& tr);
