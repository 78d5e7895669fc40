// Template matching by normalised inner product, in the GUI thread (Exec2) or line by line on
// worker threads kept from run to run (Exec5).
#pragma once

#include "processing/filter.h"
#include "processing/matchkernel.h"

#include <QList>
#include <QRect>
#include <memory>
#include <vector>

class QElapsedTimer;
class LineBoard;
struct MatchInput;

class MatchingF : public Filter {
    Q_OBJECT
public:
    // mode 1: cosine, 2: arc-cosine similarity; execution 1: exec2, 2: exec5.
    MatchingF(int mode, int execution, int threadCount, QObject* parent = nullptr);
    // Ends a run still under way: waits for the lines out, emits nothing.
    ~MatchingF() override;

    void exec2(TDDataWL* data, const QRect& searchRect);
    void exec5(TDDataWL* data, const QRect& searchRect);

    // With it set, the object releases itself (deleteLater) once its run is over.
    void setAutoDelete(bool f) { autoDelete = f; }
    bool running() const { return result != nullptr; }

    int mode;
    int execution;
    int threadCount;

    // Extremes of a line's scores (non-zero ones; zero apart), for the result's statistics.
    struct LineStats {
        double lo = 1e300, hi = -1e300;
        bool zero = false;
    };

signals:
    void doExec5Next();
    // From a worker: lines first ... first+count-1 of run `run` are scored (their scores wait in
    // the run's board).
    void linesScored(quint64 run, int first, int count);

private slots:
    double normalizedInnerP(TDDataWL* data, int ix, int iy, int rw, int rh, double* r, double a2);
    void exec5Next();
    void takeLines(quint64 run, int first, int count);
    void givenMachingALine(int iy, QList<double> vals);
    void abortRun();

private:
    bool startRun(TDDataWL* data, const QRect& searchRect);
    // Starts Exec5's workers k, 2k+1 and 2k+2 on: each starts two more before it works, so
    // the GUI thread starts one and the rest start side by side.
    static void exec5Workers(const std::shared_ptr<LineBoard>& board, int k, int workers);
    void lineIn(int iy, const double* scores, int n, const LineStats& st);
    void storeLine(int iy, const double* scores, int n, const LineStats& st);
    void finishResult();
    void stopWorkers();
    void endRun();

    // What the result takes from the input (name, overlays); the values live in `in`.
    // Both are the run's own: the caller may delete or change its data set while lines are out.
    TDDataWL* input = nullptr;
    std::shared_ptr<const MatchInput> in; // shared with Exec5's workers
    TDDataWL* result = nullptr;           // handed over by newFilteredData
    double a2 = 0;
    int sx1 = 0, sx2 = 0, sy1 = 0, sy2 = 0; // scored x in [sx1, sx2), y in [sy1, sy2)
    // Exec5's lines and their scores, shared with its workers: a worker still busy when the run
    // ends keeps it until it leaves, so ending a run never waits for one.
    std::shared_ptr<LineBoard> board;
    std::vector<bool> taken; // lines taken in, from sy1 on (GUI thread)
    int linesOut = 0;
    int nextLine = 0;
    qint64 linesDone = 0;
    quint64 runId = 0; // lines of an ended run that arrive late are dropped by it
    QElapsedTimer* timer = nullptr;
    bool autoDelete = false;
};
