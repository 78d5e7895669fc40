// Tavrix entry point: configuration, data root, translation, then the main window.
#include "app/config.h"
#include "app/startup.h"
#include "widgets/colortables.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFrame>
#include <QTranslator>

int main(int argc, char** argv) {
    dataRoot = QString();
    initColorTables();

    // Options come from the argument vector as the process received it, before QApplication
    // takes out the arguments it knows.
    config.parseArgs(argc, argv);

    QApplication app(argc, argv);
    QTranslator translator;

    const QString appDir = QCoreApplication::applicationDirPath();
    config.loadFile(configFilePath(config, appDir));

    dataRoot = startDataRoot(config, QDir::currentPath());

    if (wantsTranslation(config) && loadJapanese(translator, appDir))
        QCoreApplication::installTranslator(&translator);

    // Stands in for the main window until it exists.
    auto* body = new QFrame;
    body->setWindowTitle(QCoreApplication::translate("Body", "Tavrix"));
    const QSize size = configuredSize(config, QStringLiteral("BodySize"), QStringLiteral("-bs"));
    if (!size.isEmpty()) body->resize(size);
    body->show();
    const int rc = app.exec();
    delete body;
    return rc;
}
