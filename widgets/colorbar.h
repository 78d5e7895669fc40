// Colour bar with draggable handles, the colour lookup and image-buffer helpers.
#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>

#include "widgets/dispa.h"
#include "widgets/drawtext.h"

class QImage;
class QLineEdit;

int bytesPerPixel(int format);
int bytesPerLine(int format, int width);
// Zero-filled buffer of bytesPerLine * height (+4) bytes, null when empty; caller owns it.
uchar* allocImageBuffer(int format, int width, int height);
// QImage sharing data (formats 4, 5, 13, 24), null for any other format; caller owns it.
QImage* wrapImage(int format, uchar* data, int width, int height);
// (format 24, grey, is wrapped as an 8-bit indexed image with greyColors() as its table)
QList<int> rgbOfStyleSheet(const QString& ss);
QColor colorOfStyleSheet(const QString& ss);

class ColorBar0 {
public:
    ColorBar0();

    // v normalised to the data's display range; returns dst past the bytes written.
    uchar* writePixel(double v, uchar* dst, bool valid) const;
    QColor markColor(int i) const;

    int format = 4;      // QImage::Format: 4 RGB32, 5 ARGB32, 13 RGB888, 24 Grayscale8
    bool labels = false; // the data are labels 1, 2, ...: the bar shows their colours
    double lo = 0.0;
    double hi = 1.0;
    double vMin = 0.0;
    double vMax = 1.0;
    // The part of the scale the bar spans, in the handles' units: the whole scale until limits
    // are set, then the range they show, so that a narrow range is drawn and labelled in full.
    double viewLo = 0.0;
    double viewHi = 1.0;
    DrawText drawText;
    QPixmap barPixmap;
    bool dragging = false;
    bool draggingLow = true;
};

class ColorBar : public DispA, public ColorBar0 {
    Q_OBJECT
public:
    explicit ColorBar(QWidget* parent = nullptr);

    // Data values at the lower and upper handle.
    double lowLimit() const;
    double highLimit() const;
    // Puts the handles at the data values low and high, spans the bar over that range and
    // repaints (cBarUpdated follows); nothing when the scale has no width.
    void setLimits(double low, double high);
    // Data values at the bottom and the top of the bar (its labels).
    double shownLow() const;
    double shownHigh() const;
    // Says what the bar shows, the invalid pixels' colour among it.
    void updateToolTip();
    // The bar as painted: drawn afresh when paintCBar has changed it since.
    const QPixmap& bar();
    // Opens a field beside the bar holding the value of the upper (or lower) handle; Return
    // puts the handle at the value typed, Escape or a click elsewhere leaves it.
    QLineEdit* editLimit(bool upper);

signals:
    // The scale has changed (paintCBar); the bar is drawn when next painted.
    void cBarUpdated();
    void cBarUpdating();

public slots:
    void paintCBar();
    void draw1(QPainter* p);
    void onMouseMoved();
    void onMousePressed();
    void onMouseReleased();
    QColor colorOfH(int h);

private slots:
    void onMouseDClicked();
    void limitTyped();

private:
    // Pointer row on the bar to handle units, and back.
    double handleAtRow(int y) const;
    double rowOfHandle(double t, int h) const;
    QLineEdit* limitEdit = nullptr;
    bool editingUpper = true;
    bool barStale_ = true; // barPixmap is behind the scale
};
