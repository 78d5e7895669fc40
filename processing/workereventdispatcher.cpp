#include "processing/workereventdispatcher.h"

#include <QCoreApplication>

WorkerEventDispatcher::WorkerEventDispatcher(QObject* parent) : QAbstractEventDispatcher(parent) {}

WorkerEventDispatcher::~WorkerEventDispatcher() {
    // The thread deletes its dispatcher as it ends, after a quit from another thread whose
    // wake-up may just have let go of the lock (a quit before the loop ever ran takes no
    // lock here otherwise): taking it once orders that call before the members go.
    std::lock_guard<std::mutex> lock(m);
}

bool WorkerEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    emit awake();
    QCoreApplication::sendPostedEvents();
    if (!(flags & QEventLoop::WaitForMoreEvents)) return false;
    // A wake-up is taken only here, never cleared ahead: one that came in at any moment since
    // the last pass (a call posted, or the quit between two passes) ends this pass at once.
    std::unique_lock<std::mutex> lock(m);
    if (!woken) {
        lock.unlock(); // a slot of aboutToBlock may post, which takes the lock
        emit aboutToBlock();
        lock.lock();
        cv.wait(lock, [this] { return woken; });
    }
    woken = false;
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
    // Notified under the lock: the thread may end and destroy this dispatcher as soon as it
    // sees the flag, so nothing here may touch the condition variable after the unlock.
    std::lock_guard<std::mutex> lock(m);
    woken = true;
    cv.notify_one();
}

void WorkerEventDispatcher::interrupt() {
    wakeUp();
}
