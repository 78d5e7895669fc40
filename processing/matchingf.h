// Template matching by normalised inner product, in the GUI thread (Exec2) or one worker
// thread per line (Exec5).
#pragma once

#include "processing/filter.h"

#include <QList>
#include <QRect>
#include <vector>

class MatchingFExec5;
class QElapsedTimer;
class QThread;

// Raw cosine between the rw x rh window with top-left (ix, iy) of a width x height grid and
// the reference r (rw x rh, row by row), or -2 when the window has no score (its sum of
// squares is not positive). masked holds the grid's values with 0 at invalid pixels; pixels
// outside the grid count as invalid.
double windowCosine(const double* masked, int width, int height, int ix, int iy, int rw, int rh,
                    const double* r, double a2);

// 1 - arccos(c)/pi; c is clamped to [-1, 1] first, so rounding never yields NaN.
double arcCosSimilarity(double c);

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

signals:
    void doExec5Next();
    void calcMatchingALine(TDDataWL* data, int iy, int wsx, int wex, int rw, int rh, double* r,
                           double a2);

private slots:
    double normalizedInnerP(TDDataWL* data, int ix, int iy, int rw, int rh, double* r, double a2);
    void exec5Next();
    void givenMachingALine(int iy, QList<double> vals);
    void deleteTh();
    void abortRun();

private:
    bool startRun(TDDataWL* data, const QRect& searchRect);
    void storeLine(int iy, const double* c, int n);
    void finishResult();
    void endRun();
    double scoreOf(double c) const { return mode == 2 ? arcCosSimilarity(c) : c; }

    // The run's own copy of the input (invalid pixels hold 0): the caller may delete or
    // change its data set while lines are out.
    TDDataWL* input = nullptr;
    TDDataWL* result = nullptr; // handed over by newFilteredData
    std::vector<double> ref;    // reference, W x H, invalid pixels 0
    int W = 0;
    int H = 0;
    double a2 = 0;
    QRect search;                           // as handed in
    int sx1 = 0, sx2 = 0, sy1 = 0, sy2 = 0; // scored x in [sx1, sx2), y in [sy1, sy2)
    QList<QThread*> ths;                    // threads with a line out, creation order
    QList<MatchingFExec5*> workers;         // their workers
    QList<QThread*> endingThs;              // lines back, not yet finished
    int nextLine = 0;
    qint64 linesDone = 0;
    QElapsedTimer* timer = nullptr;
    bool autoDelete = false;
};
