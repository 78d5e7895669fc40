// Tavrix entry point: configuration, data root, translation, then the main window.
#include "app/config.h"
#include "app/startup.h"
#include "map/stackargs.h"
#include "widgets/colortables.h"
#include "widgets/onscreen.h"
#include "workspace/body.h"
#include "workspace/datactrl.h"

#include <QApplication>
#include <QColor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTranslator>

int main(int argc, char** argv) {
    dataRoot = QString();
    initColorTables();

    // Options come from the argument vector as the process received it, before QApplication
    // takes out the arguments it knows.
    config.parseArgs(argc, argv);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QFile::decodeName(argv[i]));
    const std::vector<StackArgument> stacks = stackArguments(args);
    QStringList files;
    for (const QString& f : Config::fileArguments(argc, argv))
        files.append(QFileInfo(f).absoluteFilePath());

    QApplication app(argc, argv);
    QTranslator translator;
    QTranslator qtTranslator;

    const QString appDir = QCoreApplication::applicationDirPath();
    config.loadFile(configFilePath(config, appDir));

    dataRoot = startDataRoot(config, QDir::currentPath());
    const QString invalid = config.valueCI(QStringLiteral("InvalidColor"), QString());
    if (!invalid.isEmpty()) {
        const QColor c = QColor::fromString(invalid);
        if (c.isValid())
            setInvalidColor(c.rgb());
        else
            qDebug() << "InvalidColor: not a colour:" << invalid;
    }

    if (wantsTranslation(config)) {
        if (loadJapanese(translator, appDir)) QCoreApplication::installTranslator(&translator);
        // Qt's own dialogs and buttons in Japanese too, where Qt's translations are installed.
        if (loadQtJapanese(qtTranslator)) QCoreApplication::installTranslator(&qtTranslator);
    }

    auto* body = new Body(nullptr);
    QObject::connect(body, &Body::finishing, &app, &QApplication::closeAllWindows);
    body->setSizes();
    body->show();
    placeBeside(&body->dataCtrls.imgBase, body);
    body->loadFilesSelected(files);
    QList<StackRequest> requests;
    for (const StackArgument& s : stacks) {
        if (s.error.isEmpty())
            requests.append(s.req);
        else
            body->showStackError(s.error);
    }
    body->openStacks(requests);
    // For install checks: the language in use and what was loaded, once the queued loads are
    // done; then the program ends.
    if (qEnvironmentVariableIsSet("TAVRIX_QUIT_AFTER_LOAD"))
        QMetaObject::invokeMethod(
            &app,
            [body] {
                printf("label Load=%s\n",
                       QCoreApplication::translate("Body", "Load").toUtf8().constData());
                for (DataCtrl* dc : std::as_const(body->dataCtrls.dcs))
                    if (const TDDataWL* d = dc->data(false))
                        printf("loaded %s %dx%d\n", d->dataId.toUtf8().constData(), d->width,
                               d->height);
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
    const int rc = app.exec();
    delete body;
    // The rows hand their data sets to deleteLater(); no loop runs any more to release them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return rc;
}
