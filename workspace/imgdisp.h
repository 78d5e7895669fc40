// One picture window: drawing surface, colour bar and a tool row for regions and zoom.
#pragma once

#include <QFrame>
#include <QPainter> // listeners of the paint signals need the full type
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>

class ChCoord;
class ColorBar;
class DispA;
class MouseC;
class QComboBox;
class QLabel;
class Ui_ImgDisp;

class ImgDisp : public QFrame {
    Q_OBJECT
public:
    explicit ImgDisp(QWidget* parent = nullptr);
    ~ImgDisp() override;

    static void setDefaultGrayScale(bool f);
    static bool defaultGrayScaleOn();

    void setDisplayMode(int mode);
    QRect currentRegion() const;
    void setCurrentRegion(const QRect& r);
    QRect regionScreenRect() const;
    void addSavedRegion(int index, const QRect& r);
    QRect savedRegionAt(int i) const;
    int savedRegionCount() const;

    // Form widgets the owners draw on or read.
    DispA* dispA() const;
    ColorBar* cBar() const;
    QComboBox* regions() const;
    QLabel* posLabel() const;
    QLabel* regionLabel() const;

    Ui_ImgDisp* ui;
    MouseC* mouseC;
    ChCoord* chCoord;
    QRectF viewRect{0, 0, 1, 1}; // top-left corner and extent, data coordinates
    QSize imageSize{1, 1};
    int regionState = 0; // 0 none, 1 being drawn, 2 finished
    QPointF cornerA, cornerB;

signals:
    void closing();
    void drawImage1(QPainter* p);
    void drawImage2(QPainter* p);
    void mPressedWithin(double rx, double ry);
    void mReleasedWithin(double rx, double ry);
    void mMovedWithin(double rx, double ry);
    void newRegion(QRect rR);
    void regionCleared();
    void wMoved(int step);
    void scaleReset();
    // "Robust" was clicked: the owner puts the colour limits at its data's robust range.
    void robustRangeRequested();

public slots:
    void showAdditional(bool f);
    void addAdditionalWidget(QWidget* w, int ix, int iy);
    // pixelUm > 0: the position in µm too
    void showPosVal(int ix, int iy, double val, bool valid, double pixelUm = 0);
    void resetScale();
    // "Full" and "Robust" beside the colour bar, for owners that answer robustRangeRequested;
    // hidden unless an owner asks for them.
    void showRangeButtons(bool f);
    // Square pixels (on) or the picture stretched over the surface (off).
    void setSquarePixels(bool f);

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private slots:
    void mMoved();
    void mPressed();
    void mReleased();
    void setCBarGrayScale(bool f);
    void setARegion();
    void delARegion();
    void clearRegions();
    void zoom(int step);

private:
    void updateRegionLabel();
    int mode_ = 0;
    bool rangeButtons_ = false;
    static bool defaultGrayScale;
};
