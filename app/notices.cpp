// One process-wide list of notices; posts from other threads are handed to its thread.
#include "app/notices.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

Notices::Notices(QObject* parent) : QObject(parent) {
    qRegisterMetaType<Notice>();
}

Notices& Notices::instance() {
    // Lives to the end of the process, like its listeners, on the application's thread even
    // when a worker posts first.
    static Notices* one = [] {
        auto* n = new Notices;
        if (QCoreApplication::instance() != nullptr)
            n->moveToThread(QCoreApplication::instance()->thread());
        return n;
    }();
    return *one;
}

void Notices::post(const QString& text, Level level) {
    Notices& n = instance();
    if (QThread::currentThread() == n.thread()) {
        n.record(text, level);
        return;
    }
    QMetaObject::invokeMethod(
        &n, [&n, text, level] { n.record(text, level); }, Qt::QueuedConnection);
}

void Notices::record(const QString& text, Level level) {
    Notice note;
    note.time = QDateTime::currentDateTime();
    note.text = text;
    note.level = level;
    notices.append(note);
    emit posted(note);
}

Notice Notices::last() const {
    return notices.isEmpty() ? Notice() : notices.constLast();
}

void Notices::clear() {
    notices.clear();
}
