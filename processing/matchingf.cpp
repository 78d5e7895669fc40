#include "processing/matchingf.h"

#include "data/tddata.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {
constexpr uint WorkerStack = 1024 * 1024; // a line needs little stack
constexpr int MaxPiece = 16;              // lines per piece while many are left

// Exec5's worker threads, kept from run to run (a run's start and end never wait for threads
// to be made or joined). Room for twice the largest run so far: workers of an ended run that
// are still finishing a piece never hold up the next run's.
QThreadPool& workerPool(int workers) {
    static QThreadPool pool;
    static bool configured = false;
    if (!configured) {
        pool.setExpiryTimeout(30000);
        pool.setStackSize(WorkerStack);
        configured = true;
    }
    if (pool.maxThreadCount() < 2 * workers) pool.setMaxThreadCount(2 * workers);
    return pool;
}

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

// A run's own input: shared copies of the data set's values and flags (the data set may change
// or go while lines are out; a change copies its own values then) and the plane on them.
struct MatchInput {
    MatchInput(const TDDataWL& d, std::vector<double> ref, int rw, int rh, int sx1, int sx2)
        : vals(d.vals), valids(d.valids), plane(vals.constData(), valids.constData(), d.width,
                                                d.height, std::move(ref), rw, rh, sx1, sx2) {}
    const QList<double> vals;
    const QList<bool> valids;
    const MatchPlane plane;
};

// Exec5's lines and their scores. The lines are cut into pieces, long ones first and pairs at
// the end; the workers take pieces in order from a counter and score each one as soon as they
// are free, while the GUI thread hands lines out and takes them in: a line handed out is
// usually scored already. So no worker waits for the GUI thread or for another worker. Once no
// piece is left, a free worker scores again a piece still out (once per piece) and whichever
// copy is done first is kept: on a busy machine a worker descheduled with the last piece delays
// nobody. Every line is scored alone, so the scores never depend on who scored it or when.
class LineBoard {
public:
    LineBoard(std::shared_ptr<const MatchInput> in_, int first_, int count_, int workers, int mode_,
              MatchingF* target_, quint64 run_)
        : in(std::move(in_)), first(first_), count(std::max(count_, 0)),
          length(in->plane.lineLength()), mode(mode_),
          scores(new double[size_t(count) * size_t(length)]), // first touched by the workers
          stats(size_t(count)), ready(new std::atomic<bool>[size_t(count)]()), target(target_),
          run(run_) {
        // Pieces of about a share of what is left per worker, in whole pairs.
        const int step = MatchPlane::LinesAtOnce;
        for (int k = 0; k < count;) {
            pieceStart.push_back(k);
            const int share = (count - k) / (2 * std::max(workers, 1)) / step * step;
            k += std::clamp(share, step, MaxPiece);
        }
        pieceStart.push_back(count);
        const size_t pieces = pieceStart.size() - 1;
        state.reset(new std::atomic<int>[pieces]());
        backedUp.reset(new std::atomic<bool>[pieces]());
    }

    // Worker: scores pieces until none is left or the board is closed.
    void work() {
        thread_local std::vector<double> buf;
        thread_local std::vector<MatchingF::LineStats> st;
        for (int p = claim(); p >= 0; p = claim()) {
            const int y = first + pieceStart[size_t(p)];
            const int k = pieceStart[size_t(p) + 1] - pieceStart[size_t(p)];
            buf.resize(size_t(k) * size_t(length));
            st.resize(size_t(k));
            in->plane.lines(y, k, buf.data(), length);
            for (int l = 0; l < k; ++l)
                st[size_t(l)] = toScores(mode, buf.data() + size_t(l) * size_t(length), length);
            int out = Out;
            if (!state[size_t(p)].compare_exchange_strong(out, Done, std::memory_order_acq_rel))
                continue; // the other copy was first
            for (int l = 0; l < k; ++l) {
                std::copy_n(buf.data() + size_t(l) * size_t(length), length, line(y + l));
                stats[size_t(y + l - first)] = st[size_t(l)];
                ready[size_t(y + l - first)].store(true, std::memory_order_release);
            }
            report(y, k);
        }
    }

    double* line(int y) { return scores.get() + size_t(y - first) * size_t(length); }
    // GUI thread: true once line y may be read (its scores and stats).
    bool isReady(int y) const { return ready[size_t(y - first)].load(std::memory_order_acquire); }
    const MatchingF::LineStats& lineStats(int y) const { return stats[size_t(y - first)]; }
    // GUI thread: no piece is handed out any more and no worker reports to the filter again.
    // A worker still scoring a piece finishes it and leaves; this never waits for one.
    void close() {
        closed.store(true, std::memory_order_relaxed);
        std::unique_lock<std::shared_mutex> lock(reporting);
        target = nullptr;
    }

private:
    enum { Open = 0, Out = 1, Done = 2 };

    // The next piece to score: a new one, else one still out that nobody has scored again.
    int claim() {
        if (closed.load(std::memory_order_relaxed)) return -1;
        const int pieces = int(pieceStart.size()) - 1;
        const int p = next.fetch_add(1, std::memory_order_relaxed);
        if (p < pieces) {
            int open = Open;
            state[size_t(p)].compare_exchange_strong(open, Out, std::memory_order_relaxed);
            return p;
        }
        for (int q = 0; q < pieces; ++q)
            if (state[size_t(q)].load(std::memory_order_relaxed) == Out &&
                !backedUp[size_t(q)].exchange(true, std::memory_order_relaxed))
                return q;
        return -1;
    }

    // Lines y ... y+k-1 are scored: one notice to the GUI thread, unless the run has ended.
    void report(int y, int k) {
        std::shared_lock<std::shared_mutex> lock(reporting);
        if (target) emit target->linesScored(run, y, k); // queued to the GUI thread
    }

    const std::shared_ptr<const MatchInput> in;
    const int first, count, length, mode;
    std::unique_ptr<double[]> scores;
    std::vector<MatchingF::LineStats> stats;
    std::unique_ptr<std::atomic<bool>[]> ready;
    std::vector<int>
        pieceStart; // piece p: lines first + pieceStart[p] ... first + pieceStart[p+1]-1
    std::unique_ptr<std::atomic<int>[]> state;
    std::unique_ptr<std::atomic<bool>[]> backedUp;
    std::atomic<int> next{0};
    std::atomic<bool> closed{false};
    std::shared_mutex reporting; // guards target against the run's end
    MatchingF* target;
    const quint64 run;
};

MatchingF::MatchingF(int mode_, int execution_, int threadCount_, QObject* parent)
    : Filter(parent), mode(mode_), execution(execution_), threadCount(threadCount_) {
    qRegisterMetaType<QList<double>>();
    connect(this, &MatchingF::doExec5Next, this, &MatchingF::exec5Next);
    connect(this, &MatchingF::linesScored, this, &MatchingF::takeLines, Qt::QueuedConnection);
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
    in = std::make_shared<const MatchInput>(*data, std::move(ref), rw, rh, sx1, sx2);
    a2 = in->plane.refEnergy();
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
        const int n = in->plane.lineLength();
        std::vector<double> lines(size_t(MatchPlane::LinesAtOnce) * size_t(n));
        for (int y = sy1; y < sy2; y += MatchPlane::LinesAtOnce) {
            const int k = std::min(MatchPlane::LinesAtOnce, sy2 - y);
            for (int l = 0; l < k; ++l)
                emit filteringLine(y + l);
            in->plane.lines(y, k, lines.data(), n);
            for (int l = 0; l < k; ++l) {
                double* s = lines.data() + size_t(l) * size_t(n);
                storeLine(y + l, s, n, toScores(mode, s, n));
            }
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
    const int workers = std::max(1, threadCount);
    board = std::make_shared<LineBoard>(in, sy1, sy2 - sy1, workers, mode, this, runId);
    taken.assign(size_t(std::max(sy2 - sy1, 0)), false);
    nextLine = sy1;
    linesDone = 0;
    linesOut = 0;
    exec5Workers(board, 0, workers);
    emit doExec5Next();
}

void MatchingF::exec5Workers(const std::shared_ptr<LineBoard>& board, int k, int workers) {
    if (k >= workers) return;
    workerPool(workers).start([board, k, workers] {
        exec5Workers(board, 2 * k + 1, workers);
        exec5Workers(board, 2 * k + 2, workers);
        board->work();
    });
}

void MatchingF::exec5Next() {
    if (!result || !board) return;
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
                    this, [this, id, y] { takeLines(id, y, 1); }, Qt::QueuedConnection);
            }
        }
    } else if (linesDone >= qint64(sy2) - sy1) {
        finishResult();
        emit filteringLine(-1);
        emit filterProcTime(timer->elapsed());
        endRun();
    }
}

void MatchingF::takeLines(quint64 run, int first, int count) {
    // Dropped: lines of a run that was ended, lines not handed out yet (taken when they are)
    // and lines already taken (scored before they were handed out, they come twice).
    for (int iy = first; iy < first + count; ++iy) {
        if (run != runId || !result || !board || iy >= nextLine) return;
        const size_t k = size_t(iy - sy1);
        if (taken[k] || !board->isReady(iy)) continue;
        taken[k] = true;
        lineIn(iy, board->line(iy), in->plane.lineLength(), board->lineStats(iy));
    }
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
    // Lines not taken are dropped; a worker still scoring finishes its piece on its own.
    if (board) board->close();
}

void MatchingF::endRun() {
    stopWorkers();
    board.reset();
    in.reset();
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
