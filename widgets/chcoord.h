// Linear mapping between data coordinates and widget pixels, with mouse pan and zoom.
#pragma once

#include <QObject>

class MouseC;

class ChCoord : public QObject {
    Q_OBJECT
public:
    explicit ChCoord(QObject* parent = nullptr);

    void setScreenArea(double x0, double y0, double x1, double y1);
    void setDataRange(double x0, double y0, double x1, double y1);
    double toScreenX(double x) const;
    double toScreenY(double y) const;
    double toDataX(double sx) const;
    double toDataY(double sy) const;
    // Attaches the record (null: detach, the old pointer stays stored).
    void setMouseC(MouseC* m);

    MouseC* mouseC = nullptr;
    bool wheelZoom = true;
    int panCode = 1; // left button with Shift
    double screenX0 = 0, screenX1 = 1, screenY0 = 0, screenY1 = 1;
    double dataX0 = 0, dataX1 = 1, dataY0 = 0, dataY1 = 1;

signals:
    void updated();
    void nowPos(double x, double y);
    void newVLines();

public slots:
    void clearScale();
    void mMoved();
    void mPressed();
    void mReleased();
    void mDClicked();
    void wheelMoved(int step);

private:
    bool connected = false;
};
