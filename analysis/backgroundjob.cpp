/*
 * Runs one piece of work at a time on a std::thread and reports its outcome on the owner's thread.
 * start() makes a State that the object and the worker's lambda share; the worker fills in ok and
 * error and sets done last. A 100 ms timer drives poll(), which emits progress and, once done is
 * set, joins the thread, posts a failure and emits finished(). A non-null state_ is what counts as
 * a running job.
 */
#include "analysis/backgroundjob.h"

#include "app/notices.h"
#include "data/memoryguard.h"

#include <QCoreApplication>

#include <atomic>
#include <exception>
#include <new>
#include <thread>

// What the worker and the owner share; the worker keeps it alive until it has written.
struct BackgroundJob::State {
    QString what;
    par::Control control;
    std::thread thread;
    std::atomic<bool> done{false};
    bool ok = false;
    QString error;
};

namespace {

BackgroundJob::Fault& testFault() {
    static BackgroundJob::Fault f;
    return f;
}

} // namespace

void BackgroundJob::setFaultForTests(Fault fault) {
    testFault() = std::move(fault);
}

BackgroundJob::BackgroundJob(QObject* parent) : QObject(parent) {
    poll_.setInterval(100);
    connect(&poll_, &QTimer::timeout, this, &BackgroundJob::poll);
}

BackgroundJob::~BackgroundJob() {
    if (!state_) return;
    state_->control.cancel();
    // The join is required: destroying a std::thread that is still joinable ends the program.
    if (state_->thread.joinable()) state_->thread.join();
}

const par::Control* BackgroundJob::control() const {
    return state_ ? &state_->control : nullptr;
}

bool BackgroundJob::start(const QString& what, qint64 resultBytes, Work work, QString* why) {
    QString reason;
    // state_ stays set until poll() has collected the outcome, so a start() just after the work
    // returned can still be refused for up to one timer interval.
    if (state_)
        reason =
            QCoreApplication::translate("BackgroundJob", "%1: another job is running").arg(what);
    else if (QString need; !memoryFits(resultBytes, &need))
        reason =
            QCoreApplication::translate("BackgroundJob", "%1: the results do not fit in memory: %2")
                .arg(what, need);
    if (!reason.isEmpty()) {
        Notices::post(reason, Notices::Error);
        if (why) *why = reason;
        return false;
    }
    auto s = std::make_shared<State>();
    s->what = what;
    state_ = s;
    s->thread = std::thread([s, work = std::move(work), fault = testFault()] {
        try {
            if (fault) fault(s->what, s->control);
            s->ok = work(s->control, s->error);
        } catch (const std::bad_alloc&) {
            s->ok = false;
            s->error = QCoreApplication::translate("BackgroundJob", "out of memory");
        } catch (const std::exception& e) {
            s->ok = false;
            s->error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            s->ok = false;
            s->error = QCoreApplication::translate("BackgroundJob", "an unknown error");
        }
        // The release store pairs with the acquire load in poll(): ok and error are plain fields,
        // and the owner may read them only after seeing done true.
        s->done.store(true, std::memory_order_release);
    });
    poll_.start();
    return true;
}

void BackgroundJob::cancel() {
    if (state_) state_->control.cancel();
}

void BackgroundJob::poll() {
    if (!state_) {
        poll_.stop();
        return;
    }
    emit progress(state_->control.done(), state_->control.total());
    if (!state_->done.load(std::memory_order_acquire)) return;
    poll_.stop();
    // state_ is emptied before finished() is emitted, so a slot connected to it sees running()
    // false and may start the next job at once.
    std::shared_ptr<State> s = std::move(state_);
    state_.reset();
    s->thread.join();
    const bool cancelled = s->control.cancelled();
    if (!s->ok && !cancelled) {
        if (s->error.isEmpty())
            s->error = QCoreApplication::translate("BackgroundJob", "it failed without a reason");
        Notices::post(
            QCoreApplication::translate("BackgroundJob", "%1 failed: %2").arg(s->what, s->error),
            Notices::Error);
    }
    emit finished(s->ok && !cancelled, cancelled, s->error);
}
