// The RGB composite panel: three channel rows taken from set A, the composite picture in its
// own display, and the three relation panels whose selections it paints in highlight colours.
#pragma once

#include "composite/compositeitem.h"
#include "workspace/imgdisp.h"

#include <QButtonGroup>
#include <QFrame>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QSize>

class DataCtrls;
class QPainter;
class RelationDispCtrl;
class Ui_CompositeCtrl;
class _FileDialog;

class CompositeCtrl : public QFrame {
    Q_OBJECT
public:
    explicit CompositeCtrl(QWidget* parent = nullptr);
    ~CompositeCtrl() override;

    // The three relation panels (the form's rgCtrl_, rbCtrl_, gbCtrl_).
    RelationDispCtrl* rgCtrl() const;
    RelationDispCtrl* rbCtrl() const;
    RelationDispCtrl* gbCtrl() const;

    static constexpr int nItems = 3;
    Ui_CompositeCtrl* ui; // the form, owned
    QList<CompositeItem*> items;
    QPointer<DataCtrls> dcs; // not owned
    QImage compImg;
    ImgDisp imgDisp;
    QRectF srcRect;
    QSize dataSize;
    _FileDialog* saveDialog = nullptr;

public slots:
    void dCSelsChanged();
    void compDraw(QPainter* p);
    void saveCompositeImg(QString fname);
    void rgbChanged(int rgbSelect, int oRgbSelect);
    void newRegionInComp();
    void mMovedWithinComp(double rx, double ry);
    void composite();
    void show(bool f);
    void setDcs(DataCtrls* dcs);

private slots:
    void compWMoved(int step);
    void compScaleReset();

private:
    // Shows the whole picture of w x h pixels and makes the display's mapping follow it.
    void resetView(int w, int h);
    void applySrcRect();
    void makeMaps();

    QButtonGroup bgGroup;
};
