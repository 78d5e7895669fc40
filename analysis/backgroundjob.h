// One job of a window on a worker thread: stack loading, alignment, fits. Progress is polled
// from the job's par::Control, Cancel goes through it, every exception the work throws is
// caught on the worker (out of memory becomes a message), and every failure is posted to the
// notices with its reason before finished() is emitted. Widget-free: windows adapt it.
#pragma once

#include "parallel/parallelfor.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class BackgroundJob : public QObject {
    Q_OBJECT
public:
    // The work, run on the worker thread: true when done, false with the reason in error
    // (a cancelled work may return false with an empty reason). It must not touch widgets.
    using Work = std::function<bool(par::Control& control, QString& error)>;

    explicit BackgroundJob(QObject* parent = nullptr);
    // A running job is cancelled and waited for; finished() is then not emitted.
    ~BackgroundJob() override;

    // Starts work named `what` ("Alignment", "Fit") unless one runs. resultBytes, what the
    // results will take, is checked with the memory guard first. False with the reason (posted
    // as well) when a job runs already or the results do not fit.
    bool start(const QString& what, qint64 resultBytes, Work work, QString* why = nullptr);
    void cancel();
    bool running() const { return bool(state_); }
    // The running job's counters (null when none runs).
    const par::Control* control() const;

    // For tests: called on the worker with the job's name and counters before each work; what
    // it throws stands for what the work would throw, and it may wait for a Cancel. Empty (the
    // default): nothing is called.
    using Fault = std::function<void(const QString& what, par::Control& control)>;
    static void setFaultForTests(Fault fault);

signals:
    // While running, about ten times a second: items done and in all.
    void progress(qint64 done, qint64 total);
    // On the thread of this object, once the work has ended: ok, cancelled, and the reason
    // of a failure (already posted).
    void finished(bool ok, bool cancelled, const QString& error);

private:
    struct State;
    void poll();

    std::shared_ptr<State> state_;
    QTimer poll_;
};
