#include "processing/matchingf.h"

#include "data/tddata.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {
constexpr uint WorkerStack = 1024 * 1024; // a line needs little stack

// Raw cosines of a line to scores in place (-2 stays: no score), with the extremes of the
// scores for the result's statistics, so that storing a line is a plain copy.
MatchingF::LineStats toScores(int mode, double* c, int n) {
    MatchingF::LineStats st;
    for (int i = 0; i < n; ++i) {
        if (!(c[i] > -2.0)) { // also NaN: no score
            c[i] = -2.0;
            continue;
        }
        const double v = mode == 2 ? arcCosSimilarity(c[i]) : c[i];
        c[i] = v;
        st.zero |= v == 0;
        if (v != 0 && v < st.lo) st.lo = v;
        if (v != 0 && v > st.hi) st.hi = v;
    }
    return st;
}
} // namespace

// Lines handed out by the GUI thread, taken by Exec5's workers, which stay for the run. A
// worker that finds none waits a little awake before it sleeps, because the next line
// usually follows within microseconds, once the GUI thread has taken in the last one: so a
// line costs no wake-up of a sleeping thread.
class LinePost {
public:
    void hand(int y) {
        bool wake;
        {
            std::lock_guard<std::mutex> lock(m);
            lines.push_back(y);
            waiting.fetch_add(1, std::memory_order_release);
            wake = sleepers > 0;
        }
        if (wake) cv.notify_one();
    }
    // The next line handed out, or -1 once the post is closed.
    int take() {
        using Clock = std::chrono::steady_clock;
        const auto until = Clock::now() + std::chrono::microseconds(200);
        while (waiting.load(std::memory_order_acquire) == 0 &&
               !closed.load(std::memory_order_acquire) && Clock::now() < until)
            std::this_thread::yield();
        std::unique_lock<std::mutex> lock(m);
        while (lines.empty() && !closed.load(std::memory_order_relaxed)) {
            ++sleepers;
            cv.wait(lock);
            --sleepers;
        }
        if (lines.empty()) return -1;
        const int y = lines.front();
        lines.pop_front();
        waiting.fetch_sub(1, std::memory_order_relaxed);
        return y;
    }
    // Lines not taken yet are dropped; every worker leaves after its current line.
    void close() {
        {
            std::lock_guard<std::mutex> lock(m);
            lines.clear();
            waiting.store(0, std::memory_order_relaxed);
            closed.store(true, std::memory_order_release);
        }
        cv.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::deque<int> lines;
    std::atomic<int> waiting{0};
    std::atomic<bool> closed{false};
    int sleepers = 0;
};

MatchingF::MatchingF(int mode_, int execution_, int threadCount_, QObject* parent)
    : Filter(parent), mode(mode_), execution(execution_), threadCount(threadCount_) {
    qRegisterMetaType<QList<double>>();
    connect(this, &MatchingF::doExec5Next, this, &MatchingF::exec5Next);
    connect(this, &MatchingF::lineScored, this, &MatchingF::takeLine, Qt::QueuedConnection);
    // Closing the application ends a run cleanly instead of leaving threads on freed data.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &MatchingF::abortRun);
}

MatchingF::~MatchingF() {
    autoDelete = false;
    abortRun();
}

bool MatchingF::startRun(TDDataWL* data, const QRect& searchRect) {
    if (!data || !data->regionSet || result) return false;
    ++runId;
    timer = new QElapsedTimer;
    timer->start();
    const int w = data->width, h = data->height;
    result = new TDDataWL(w, h);
    result->level = data->level + 1;

    input = new TDDataWL(0, 0);
    input->dataId = data->dataId;
    input->level = data->level;
    data->copyOverlaysTo(input);

    // Reference: the marked region, invalid pixels and pixels outside the grid as 0.
    const QRect rr = data->region;
    const int rw = std::max(0, rr.right() - rr.left() + 1);
    const int rh = std::max(0, rr.bottom() - rr.top() + 1);
    std::vector<double> ref(size_t(rw) * size_t(rh), 0.0);
    const double* v = data->vals.constData();
    const bool* ok = data->valids.constData();
    for (int j = 0; j < rh; ++j)
        for (int i = 0; i < rw; ++i) {
            const int x = rr.left() + i, y = rr.top() + j;
            if (x < 0 || x >= w || y < 0 || y >= h) continue;
            const qsizetype k = qsizetype(y) * w + x;
            if (ok[k]) ref[size_t(j) * rw + i] = v[k];
        }

    // Scored positions stay inside the grid even when the rectangle reaches past it.
    sx1 = std::max(searchRect.left(), 0);
    sx2 = std::min(searchRect.right(), w);
    sy1 = std::max(searchRect.top(), 0);
    sy2 = std::min(searchRect.bottom(), h);
    plane = std::make_unique<MatchPlane>(v, ok, w, h, std::move(ref), rw, rh, sx1, sx2);
    a2 = plane->refEnergy();
    return true;
}

double MatchingF::normalizedInnerP(TDDataWL* data, int ix, int iy, int rw, int rh, double* r,
                                   double a2_) {
    // One window straight from the data set's own values and flags.
    if (rh < 0) return -2.0;
    double ip = 0, b2 = 0;
    for (int j = 0; j < rh; ++j)
        for (int i = 0; i < rw; ++i) {
            const int x = ix + i, y = iy + j;
            if (x < 0 || x >= data->width || y < 0 || y >= data->height) continue;
            const qsizetype k = qsizetype(y) * data->width + x;
            if (!data->valids[k]) continue;
            const double d = data->vals[k];
            ip += d * r[qsizetype(j) * rw + i];
            b2 += d * d;
        }
    return b2 > 0 ? ip / std::sqrt(b2 * a2_) : -2.0;
}

void MatchingF::exec2(TDDataWL* data, const QRect& searchRect) {
    if (!startRun(data, searchRect)) return;
    if (a2 > 0 && sy1 < sy2) {
        std::vector<double> line(size_t(plane->lineLength()));
        for (int y = sy1; y < sy2; ++y) {
            emit filteringLine(y);
            plane->line(y, line.data());
            storeLine(y, line.data(), int(line.size()),
                      toScores(mode, line.data(), int(line.size())));
        }
    }
    finishResult();
    emit filterProcTime(timer->elapsed());
    endRun();
}

void MatchingF::exec5(TDDataWL* data, const QRect& searchRect) {
    if (!startRun(data, searchRect)) return;
    if (!(a2 > 0)) {
        delete result;
        result = nullptr;
        endRun();
        return;
    }
    pool = std::make_unique<QThreadPool>();
    post = std::make_unique<LinePost>();
    const int workers = std::max(1, threadCount);
    pool->setMaxThreadCount(workers);
    pool->setExpiryTimeout(-1); // the workers stay until the run ends
    pool->setStackSize(WorkerStack);
    nextLine = sy1;
    linesDone = 0;
    linesOut = 0;
    const MatchPlane* pl = plane.get();
    LinePost* lp = post.get();
    const quint64 id = runId;
    const int m = mode;
    for (int k = 0; k < workers; ++k) {
        tasksRunning.fetch_add(1, std::memory_order_relaxed);
        pool->start([this, pl, lp, id, m] {
            for (int y = lp->take(); y >= 0; y = lp->take()) {
                QList<double> vals(pl->lineLength());
                pl->line(y, vals.data());
                const LineStats st = toScores(m, vals.data(), int(vals.size()));
                emit lineScored(id, y, vals, st.lo, st.hi, st.zero); // queued to the GUI thread
            }
            // Last: whoever waits for the pool sees everything this worker did.
            tasksRunning.fetch_sub(1, std::memory_order_acq_rel);
        });
    }
    emit doExec5Next();
}

void MatchingF::exec5Next() {
    if (!result || !pool) return;
    const int maxOut = std::max(1, threadCount);
    if (nextLine < sy2) {
        while (linesOut < maxOut && nextLine < sy2) {
            const int y = nextLine++;
            emit filteringLine(y);
            ++linesOut;
            post->hand(y);
        }
    } else if (linesDone >= qint64(sy2) - sy1) {
        finishResult();
        emit filteringLine(-1);
        emit filterProcTime(timer->elapsed());
        endRun();
    }
}

void MatchingF::takeLine(quint64 run, int iy, QList<double> scores, double lo, double hi,
                         bool zero) {
    if (run != runId) return; // from a run that was ended
    lineStats = {lo, hi, zero};
    givenMachingALine(iy, scores);
}

void MatchingF::givenMachingALine(int iy, QList<double> vals) {
    if (!result || linesOut <= 0) return; // a run that was ended
    storeLine(iy, vals.constData(), int(std::min<qsizetype>(vals.size(), sx2 - sx1)), lineStats);
    --linesOut;
    ++linesDone;
    emit doExec5Next();
}

void MatchingF::storeLine(int iy, const double* scores, int n, const LineStats& st) {
    // Scores of the windows at x = sx1 ... sx1+n-1 into row iy; -2 means no score.
    const qsizetype row = qsizetype(iy) * result->width + sx1;
    double* v = result->vals.data() + row; // one detach check for the whole line
    bool* ok = result->valids.data() + row;
    for (int i = 0; i < n; ++i) {
        const bool scored = scores[i] > -2.0;
        v[i] = scored ? scores[i] : v[i];
        ok[i] = scored || ok[i];
    }
    if (st.zero) result->takeStat(0.0);
    if (st.lo <= st.hi) {
        result->takeStat(st.lo);
        result->takeStat(st.hi);
    }
}

void MatchingF::finishResult() {
    result->dataId = tr("%1: PM").arg(input->dataId);
    input->copyOverlaysTo(result);
    TDDataWL* res = result;
    result = nullptr;
    emit newFilteredData(res);
}

void MatchingF::stopWorkers() {
    if (!pool) return;
    // Lines not taken are dropped; each worker computes at most the line it has.
    post->close();
    pool->waitForDone();
    // The pool's own locks are not seen by the thread checker: this load pairs with each
    // worker's last decrement, so everything the workers did happens before what follows.
    tasksRunning.load(std::memory_order_acquire);
}

void MatchingF::endRun() {
    // Every line is back: the workers are waiting for the next or just returning.
    stopWorkers();
    pool.reset();
    post.reset();
    plane.reset();
    delete timer;
    timer = nullptr;
    delete input;
    input = nullptr;
    if (autoDelete) deleteLater();
}

void MatchingF::abortRun() {
    stopWorkers();
    ++runId; // results already posted are dropped when they arrive
    linesOut = 0;
    if (!result && !input) return;
    delete result;
    result = nullptr;
    endRun();
}
