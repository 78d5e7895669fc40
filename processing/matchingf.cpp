#include "processing/matchingf.h"

#include "data/tddata.h"
#include "processing/matchingfexec5.h"
#include "processing/workereventdispatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cmath>

namespace {
constexpr double Pi = 3.141592653589793;
constexpr int Lanes = 4; // independent partial sums, so the line loop vectorises
constexpr uint WorkerStack = 512 * 1024;

// Adds one window line's products into the lane sums.
inline void addLine(const double* d, const double* r, int n, double* ip, double* b2) {
    int i = 0;
    for (; i + Lanes <= n; i += Lanes)
        for (int k = 0; k < Lanes; ++k) {
            ip[k] += d[i + k] * r[i + k];
            b2[k] += d[i + k] * d[i + k];
        }
    for (; i < n; ++i) {
        ip[0] += d[i] * r[i];
        b2[0] += d[i] * d[i];
    }
}
} // namespace

double windowCosine(const double* masked, int width, int height, int ix, int iy, int rw, int rh,
                    const double* r, double a2) {
    if (rh < 0) return -2.0;
    const int c0 = std::max(ix, 0), c1 = std::min(ix + rw, width);
    const int r0 = std::max(iy, 0), r1 = std::min(iy + rh, height);
    double ip[Lanes] = {}, b2[Lanes] = {};
    if (c1 > c0)
        for (int y = r0; y < r1; ++y)
            addLine(masked + qsizetype(y) * width + c0, r + qsizetype(y - iy) * rw + (c0 - ix),
                    c1 - c0, ip, b2);
    const double sip = (ip[0] + ip[1]) + (ip[2] + ip[3]);
    const double sb2 = (b2[0] + b2[1]) + (b2[2] + b2[3]);
    if (sb2 <= 0) return -2.0;
    return sip / std::sqrt(sb2 * a2);
}

double arcCosSimilarity(double c) {
    return 1.0 - std::acos(std::clamp(c, -1.0, 1.0)) / Pi;
}

MatchingF::MatchingF(int mode_, int execution_, int threadCount_, QObject* parent)
    : Filter(parent), mode(mode_), execution(execution_), threadCount(threadCount_) {
    // Arguments of the queued connections to and from the workers.
    qRegisterMetaType<QList<double>>();
    qRegisterMetaType<TDDataWL*>();
    qRegisterMetaType<double*>();
    connect(this, &MatchingF::doExec5Next, this, &MatchingF::exec5Next);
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
    timer = new QElapsedTimer;
    timer->start();
    const int w = data->width, h = data->height;
    result = new TDDataWL(w, h);
    result->level = data->level + 1;

    input = new TDDataWL(0, 0);
    input->width = w;
    input->height = h;
    input->dataId = data->dataId;
    input->level = data->level;
    input->region = data->region;
    input->regionSet = true;
    data->copyOverlaysTo(input);
    input->valids = data->valids;
    input->vals = data->vals;
    double* m = input->vals.data(); // detaches: the run's own values from here on
    const bool* ok = input->valids.constData();
    for (qsizetype i = 0, n = input->vals.size(); i < n; ++i)
        if (!ok[i]) m[i] = 0.0;

    const QRect rr = data->region;
    W = std::max(0, rr.right() - rr.left() + 1);
    H = std::max(0, rr.bottom() - rr.top() + 1);
    ref.assign(size_t(W) * size_t(H), 0.0);
    a2 = 0;
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) {
            const int x = rr.left() + i, y = rr.top() + j;
            if (x < 0 || x >= w || y < 0 || y >= h) continue; // outside the grid: invalid
            const double d = m[qsizetype(y) * w + x];
            ref[size_t(j) * W + i] = d;
            a2 += d * d;
        }

    // Scored positions stay inside the grid even when the rectangle reaches past it.
    search = searchRect;
    sx1 = std::max(searchRect.left(), 0);
    sx2 = std::min(searchRect.right(), w);
    sy1 = std::max(searchRect.top(), 0);
    sy2 = std::min(searchRect.bottom(), h);
    return true;
}

double MatchingF::normalizedInnerP(TDDataWL* data, int ix, int iy, int rw, int rh, double* r,
                                   double a2_) {
    return windowCosine(data->vals.constData(), data->width, data->height, ix, iy, rw, rh, r, a2_);
}

void MatchingF::exec2(TDDataWL* data, const QRect& searchRect) {
    if (!startRun(data, searchRect)) return;
    if (a2 > 0 && sy1 < sy2) {
        std::vector<double> line(size_t(std::max(0, sx2 - sx1)));
        for (int y = sy1; y < sy2; ++y) {
            emit filteringLine(y);
            for (int x = sx1; x < sx2; ++x)
                line[x - sx1] = normalizedInnerP(input, x, y, W, H, ref.data(), a2);
            storeLine(y, line.data(), sx2 - sx1);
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
    nextLine = sy1;
    linesDone = 0;
    emit doExec5Next();
}

void MatchingF::exec5Next() {
    if (!result) return;
    const int maxThreads = std::max(1, threadCount);
    if (nextLine < sy2) {
        while (ths.size() < maxThreads && nextLine < sy2) {
            emit filteringLine(nextLine);
            auto* th = new QThread;
            // A line needs little stack; small stacks are reused by the C library instead of
            // being mapped afresh for each of the many short-lived threads.
            th->setStackSize(WorkerStack);
            th->setEventDispatcher(new WorkerEventDispatcher);
            auto* w = new MatchingFExec5(th);
            ths.append(th);
            workers.append(w);
            connect(th, &QThread::finished, this, &MatchingF::deleteTh);
            // Single shot: the line is posted to this worker only; later lines need not be
            // posted to it (busy) too.
            connect(this, &MatchingF::calcMatchingALine, w, &MatchingFExec5::calc,
                    Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
            connect(w, &MatchingFExec5::calced, this, &MatchingF::givenMachingALine,
                    Qt::QueuedConnection);
            w->moveToThread(th);
            th->start(QThread::InheritPriority);
            emit calcMatchingALine(input, nextLine, sx1, sx2, W, H, ref.data(), a2);
            ++nextLine;
        }
    } else if (linesDone >= qint64(sy2) - sy1) {
        finishResult();
        emit filteringLine(-1);
        emit filterProcTime(timer->elapsed());
        endRun();
    }
}

void MatchingF::givenMachingALine(int iy, QList<double> vals) {
    auto* w = static_cast<MatchingFExec5*>(sender());
    const qsizetype k = workers.indexOf(w);
    if (!result || k < 0) return; // a run that was ended
    storeLine(iy, vals.constData(), int(std::min<qsizetype>(vals.size(), sx2 - sx1)));
    ++linesDone;
    QThread* th = ths.at(k);
    workers.removeAt(k);
    ths.removeAt(k);
    w->deleteLater(); // processed when its thread finishes
    endingThs.append(th);
    th->quit();
    emit doExec5Next();
}

void MatchingF::storeLine(int iy, const double* c, int n) {
    // Raw cosines of the windows at x = sx1 ... sx1+n-1 into row iy; -2 means no score.
    const qsizetype row = qsizetype(iy) * result->width;
    double* v = result->vals.data() + row; // one detach check for the whole line
    bool* ok = result->valids.data() + row;
    for (int i = 0; i < n; ++i) {
        if (!(c[i] > -2.0)) continue;
        const double s = scoreOf(c[i]);
        v[sx1 + i] = s;
        ok[sx1 + i] = true;
        result->takeStat(s);
    }
}

void MatchingF::deleteTh() {
    auto* th = static_cast<QThread*>(sender());
    if (!endingThs.removeOne(th)) return; // already ended with the run
    th->deleteLater();
}

void MatchingF::finishResult() {
    result->dataId = tr("%1: PM").arg(input->dataId);
    input->copyOverlaysTo(result);
    TDDataWL* res = result;
    result = nullptr;
    emit newFilteredData(res);
}

void MatchingF::endRun() {
    delete timer;
    timer = nullptr;
    delete input;
    input = nullptr;
    if (autoDelete) deleteLater();
}

void MatchingF::abortRun() {
    // Each worker computes at most one line, so these waits are short.
    for (QThread* th : std::as_const(ths)) {
        disconnect(th, nullptr, this, nullptr);
        th->quit();
    }
    for (QThread* th : std::as_const(endingThs)) {
        disconnect(th, nullptr, this, nullptr);
        th->quit();
    }
    for (QThread* th : std::as_const(ths))
        th->wait();
    for (QThread* th : std::as_const(endingThs))
        th->wait();
    qDeleteAll(workers); // their threads have finished
    workers.clear();
    qDeleteAll(ths);
    ths.clear();
    qDeleteAll(endingThs);
    endingThs.clear();
    if (!result && !input) return;
    delete result;
    result = nullptr;
    endRun();
}
