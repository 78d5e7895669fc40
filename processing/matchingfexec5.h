// Worker of a multi-thread matching run: scores one line in its own thread.
#pragma once

#include <QList>
#include <QObject>

class QThread;
class TDDataWL;

class MatchingFExec5 : public QObject {
    Q_OBJECT
public:
    explicit MatchingFExec5(QThread* th, QObject* parent = nullptr);

signals:
    void calced(int iy, QList<double> vals);

public slots:
    QThread* th();
    // Raw cosines of the windows at x = wsx ... wex-1 of line iy (-2 where there is none);
    // only the first call is served.
    void calc(TDDataWL* data, int iy, int wsx, int wex, int rw, int rh, double* r, double a2);

private:
    QThread* th_; // not owned
    bool busy = false;
};
