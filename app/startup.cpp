// Start-up decisions taken from the configuration store, kept apart from main() for testing.
#include "app/startup.h"

#include "app/config.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

QString configFilePath(const Config& cfg, const QString& appDir) {
    QString path =
        QFileInfo(QDir(appDir).filePath(QStringLiteral("config.cfg"))).canonicalFilePath();
    if (cfg.hasKey(QStringLiteral("-c"))) path = cfg.value(QStringLiteral("-c"), path);
    if (cfg.hasKey(QStringLiteral("-config")))
        path = cfg.value(QStringLiteral("-config"), QStringLiteral("config.cfg"));
    return path;
}

QString startDataRoot(const Config& cfg, const QString& cwd) {
    QString root = cfg.value(QStringLiteral("DataRoot"), cwd);
    if (cfg.hasKey(QStringLiteral("-d"))) root = cfg.value(QStringLiteral("-d"), root);
    return root;
}

bool wantsTranslation(const Config& cfg) {
    return !cfg.hasKey(QStringLiteral("-e"));
}

QSize sizeFromText(const QString& text) {
    const int x = text.indexOf(QLatin1Char('x'));
    const int w = (x >= 0 ? text.left(x) : text).toInt();
    const int h = (x >= 0 ? text.mid(x + 1) : text).toInt();
    // Both factors positive rather than a positive product: "-5x-5" is no window size, and
    // the product of two large numbers would overflow.
    if (w <= 0 || h <= 0) return QSize();
    return QSize(w, h);
}

QSize configuredSize(const Config& cfg, const QString& key, const QString& option) {
    return sizeFromText(cfg.lookup(QStringLiteral("800x800"), key, option));
}

bool loadJapanese(QTranslator& tr, const QString& appDir) {
    return tr.load(QStringLiteral(":Tavrix_ja_JP"), appDir);
}

bool loadQtJapanese(QTranslator& tr) {
    return tr.load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}
