// Event loop of a matching worker thread: it only ever receives posted calls and the quit,
// so it waits on a condition variable instead of building a poll loop for each short thread.
#pragma once

#include <QAbstractEventDispatcher>

#include <condition_variable>
#include <mutex>

class WorkerEventDispatcher : public QAbstractEventDispatcher {
public:
    explicit WorkerEventDispatcher(QObject* parent = nullptr);
    ~WorkerEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    // A worker thread has no sockets or timers; registering one is refused with a warning.
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

private:
    std::mutex m;
    std::condition_variable cv;
    bool woken = false; // guarded by m
};
