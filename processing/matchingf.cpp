#include "processing/matchingf.h"

#include "data/tddata.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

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

// Exec5's lines and their scores. The workers take lines in order from a counter and score
// each one as soon as they are free, into the run's own buffer, while the GUI thread hands lines
// out and takes them in: a line handed out is usually scored already. So no worker waits for
// the GUI thread to be scheduled, and on a busy machine a descheduled thread delays only its
// own line. Every line is scored alone, so the scores never depend on who took it or when.
class LineBoard {
public:
    LineBoard(int first_, int count_, int length_)
        : first(first_), count(std::max(count_, 0)), length(std::max(length_, 0)),
          scores(new double[size_t(count) * size_t(length)]), // first touched by the workers
          stats(size_t(count)), ready(new std::atomic<bool>[size_t(count)]()) {}
    // Worker: the next line to score, or -1 once every line is taken or the board is closed.
    int claim() {
        if (closed.load(std::memory_order_relaxed)) return -1;
        const int k = next.fetch_add(1, std::memory_order_relaxed);
        return k < count ? first + k : -1;
    }
    double* line(int y) { return scores.get() + size_t(y - first) * size_t(length); }
    // Worker: line y's scores are in place.
    void publish(int y, const MatchingF::LineStats& st) {
        stats[size_t(y - first)] = st;
        ready[size_t(y - first)].store(true, std::memory_order_release);
    }
    // GUI thread: true once line y may be read (its scores and stats).
    bool isReady(int y) const { return ready[size_t(y - first)].load(std::memory_order_acquire); }
    const MatchingF::LineStats& lineStats(int y) const { return stats[size_t(y - first)]; }
    // Lines not taken yet stay unscored; every worker leaves after its current line.
    void close() { closed.store(true, std::memory_order_relaxed); }

private:
    const int first, count, length;
    std::unique_ptr<double[]> scores;
    std::vector<MatchingF::LineStats> stats;
    std::unique_ptr<std::atomic<bool>[]> ready;
    std::atomic<int> next{0};
    std::atomic<bool> closed{false};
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
    board = std::make_unique<LineBoard>(sy1, sy2 - sy1, plane->lineLength());
    taken.assign(size_t(std::max(sy2 - sy1, 0)), false);
    const int workers = std::max(1, threadCount);
    pool->setMaxThreadCount(workers);
    pool->setExpiryTimeout(-1); // the workers stay until the run ends
    pool->setStackSize(WorkerStack);
    nextLine = sy1;
    linesDone = 0;
    linesOut = 0;
    const MatchPlane* pl = plane.get();
    LineBoard* lb = board.get();
    const quint64 id = runId;
    const int m = mode;
    for (int k = 0; k < workers; ++k) {
        tasksRunning.fetch_add(1, std::memory_order_relaxed);
        pool->start([this, pl, lb, id, m] {
            const int n = pl->lineLength();
            for (int y = lb->claim(); y >= 0; y = lb->claim()) {
                double* s = lb->line(y);
                pl->line(y, s);
                lb->publish(y, toScores(m, s, n));
                emit lineScored(id, y); // queued to the GUI thread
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
            // Scored before it was handed out: it comes back at once, through the event loop
            // like any other line.
            if (board->isReady(y)) {
                const quint64 id = runId;
                QMetaObject::invokeMethod(
                    this, [this, id, y] { takeLine(id, y); }, Qt::QueuedConnection);
            }
        }
    } else if (linesDone >= qint64(sy2) - sy1) {
        finishResult();
        emit filteringLine(-1);
        emit filterProcTime(timer->elapsed());
        endRun();
    }
}

void MatchingF::takeLine(quint64 run, int iy) {
    // Dropped: lines of a run that was ended, lines not handed out yet (taken when they are)
    // and lines already taken (scored before they were handed out, they come twice).
    if (run != runId || !result || !board || iy >= nextLine) return;
    const size_t k = size_t(iy - sy1);
    if (taken[k] || !board->isReady(iy)) return;
    taken[k] = true;
    lineIn(iy, board->line(iy), plane->lineLength(), board->lineStats(iy));
}

// Raw cosines of line iy (-2: no score), as a worker would give them.
void MatchingF::givenMachingALine(int iy, QList<double> vals) {
    const int n = int(std::min<qsizetype>(vals.size(), std::max(sx2 - sx1, 0)));
    const LineStats st = toScores(mode, vals.data(), n);
    lineIn(iy, vals.constData(), n, st);
}

void MatchingF::lineIn(int iy, const double* scores, int n, const LineStats& st) {
    if (!result || linesOut <= 0) return; // a run that was ended
    storeLine(iy, scores, n, st);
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
    board->close();
    pool->waitForDone();
    // The pool's own locks are not seen by the thread checker: this load pairs with each
    // worker's last decrement, so everything the workers did happens before what follows.
    tasksRunning.load(std::memory_order_acquire);
}

void MatchingF::endRun() {
    // Every line is back: the workers are waiting for the next or just returning.
    stopWorkers();
    pool.reset();
    board.reset();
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
