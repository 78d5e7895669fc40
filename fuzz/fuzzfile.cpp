/*
 * Prepares the process for a fuzz target and puts each input where path-based readers can load it.
 * fuzzInitQt() runs once at start; fuzzWriteInput() then overwrites the same file for a given
 * suffix, in shared memory where that exists, with the process id keeping parallel runs apart.
 */
#include "fuzz/fuzzfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

void fuzzInitQt() {
    // Static because QCoreApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    qInstallMessageHandler(quiet);
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

QString fuzzWriteInput(const uint8_t* data, size_t size, const char* suffix) {
    const QString dir =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    const QString path = QStringLiteral("%1/tavrix-fuzz-%2%3")
                             .arg(dir)
                             .arg(QCoreApplication::applicationPid())
                             .arg(QString::fromLatin1(suffix));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(reinterpret_cast<const char*>(data), qint64(size));
        f.close();
    }
    return path;
}
