#include "processing/workereventdispatcher.h"

#include <QCoreApplication>
#include <QDebug>

WorkerEventDispatcher::WorkerEventDispatcher(QObject* parent) : QAbstractEventDispatcher(parent) {}

bool WorkerEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    emit awake();
    {
        // Cleared before sending: a call posted while the others are sent sets it again.
        std::lock_guard<std::mutex> lock(m);
        woken = false;
    }
    QCoreApplication::sendPostedEvents();
    if (!(flags & QEventLoop::WaitForMoreEvents)) return false;
    std::unique_lock<std::mutex> lock(m);
    if (!woken) {
        emit aboutToBlock();
        cv.wait(lock, [this] { return woken; });
    }
    return true;
}

void WorkerEventDispatcher::registerSocketNotifier(QSocketNotifier*) {
    qWarning("WorkerEventDispatcher: socket notifiers are not served");
}

void WorkerEventDispatcher::unregisterSocketNotifier(QSocketNotifier*) {}

void WorkerEventDispatcher::registerTimer(int, qint64, Qt::TimerType, QObject*) {
    qWarning("WorkerEventDispatcher: timers are not served");
}

bool WorkerEventDispatcher::unregisterTimer(int) {
    return false;
}

bool WorkerEventDispatcher::unregisterTimers(QObject*) {
    return false;
}

QList<QAbstractEventDispatcher::TimerInfo> WorkerEventDispatcher::registeredTimers(QObject*) const {
    return {};
}

int WorkerEventDispatcher::remainingTime(int) {
    return -1;
}

void WorkerEventDispatcher::wakeUp() {
    {
        std::lock_guard<std::mutex> lock(m);
        woken = true;
    }
    cv.notify_one();
}

void WorkerEventDispatcher::interrupt() {
    wakeUp();
}
