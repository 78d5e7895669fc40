// One row of the data list: a data set, its image display and the selection controls
// through which the processing panels pick their inputs.
#pragma once

#include "workspace/imgdisp.h"

#include <QFrame>
#include <QRectF>

class ImgFile;
class QCheckBox;
class QPainter;
class QRadioButton;
class TDDataWL;
class Ui_DataCtrl;

class DataCtrl : public QFrame {
    Q_OBJECT
public:
    explicit DataCtrl(QWidget* parent = nullptr);
    ~DataCtrl() override;

    // Takes ownership of d; the previous data set is released with deleteLater().
    void setData(TDDataWL* d);
    // Builds a data set from an imported image; the row does not keep img.
    void setDataFromImage(ImgFile* img);
    // The row's data set (null when none); withRegions attaches the display's current and
    // saved regions to it as overlays first.
    TDDataWL* data(bool withRegions);
    int number() const;
    void setNumber(int n);

    // Selection controls of the row (the form's SingleSel1, SingleSel2, MultiSelA, MultiSelB).
    QRadioButton* singleSel1() const;
    QRadioButton* singleSel2() const;
    QCheckBox* multiSelA() const;
    QCheckBox* multiSelB() const;
    bool inA() const;
    bool inB() const;
    // Whether Show is on.
    bool showsImg() const;

    Ui_DataCtrl* ui; // the form, owned
    ImgDisp imgDisp;
    QRectF srcRect;
    bool isFocused = false;
    int noticedX = -1;
    int noticedY = -1;

signals:
    void focused();
    void pointAt(int ix, int iy);
    void deleteMe();
    void comeMeBackToTab();
    void statBClicked();

public slots:
    void showImg(bool f);
    // Colour limits at the values between 0.5 % and 99.5 % of the valid pixels.
    void robustRange();
    // A bar of a round length in µm at the bottom left, when the data set's pixel size is known.
    void drawScaleBar(QPainter* p, int w, int h);
    void noticedAt(int ix, int iy);
    void setFocused(bool f);

private slots:
    void draw(QPainter* p);
    void cBarUpdated();
    void closingImgDisp();
    void mMovedWithin(double rx, double ry);
    void wMoved(int step);
    void newRegion(QRect rR);
    void regionCleared();
    void scaleReset();

private:
    void applySrcRect();

    TDDataWL* data_ = nullptr; // owned
    bool buildingData_ = false;
};
