// Linear mapping between data coordinates and widget pixels, with mouse pan and zoom.
#pragma once

#include <QObject>

class MouseC;
class QImage;
class QPainter;
class QRectF;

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
    // The data range the conversions use: the set range, widened to square pixels when
    // keepAspect is on (squarePixelRange).
    void shownRange(double& x0, double& y0, double& x1, double& y1) const;

    MouseC* mouseC = nullptr;
    bool wheelZoom = true;
    bool keepAspect = false; // data units as wide as high on screen
    int panCode = 1;         // left button with Shift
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

// Draws the src part of img (data pixel i covering i..i+1) into target, the widget rectangle
// the mapping spans: stretched over all of it, or, with keepAspect, the part of img in the
// widened range at square pixels.
void drawImageInView(QPainter* p, const ChCoord& cc, const QRectF& target, const QImage& img,
                     const QRectF& src);
