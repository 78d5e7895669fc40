// Tavrix entry point: configuration, data root, translation, then the main window.
#include "app/config.h"
#include "app/startup.h"
#include "widgets/colortables.h"
#include "workspace/body.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QTranslator>

int main(int argc, char** argv) {
    dataRoot = QString();
    initColorTables();

    // Options come from the argument vector as the process received it, before QApplication
    // takes out the arguments it knows.
    config.parseArgs(argc, argv);

    QApplication app(argc, argv);
    QTranslator translator;
    QTranslator qtTranslator;

    const QString appDir = QCoreApplication::applicationDirPath();
    config.loadFile(configFilePath(config, appDir));

    dataRoot = startDataRoot(config, QDir::currentPath());

    if (wantsTranslation(config)) {
        if (loadJapanese(translator, appDir)) QCoreApplication::installTranslator(&translator);
        // Qt's own dialogs and buttons in Japanese too, where Qt's translations are installed.
        if (loadQtJapanese(qtTranslator)) QCoreApplication::installTranslator(&qtTranslator);
    }

    auto* body = new Body(nullptr);
    QObject::connect(body, &Body::finishing, &app, &QApplication::closeAllWindows);
    body->setSizes();
    body->show();
    const int rc = app.exec();
    delete body;
    // The rows hand their data sets to deleteLater(); no loop runs any more to release them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return rc;
}
