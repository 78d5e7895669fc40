// One relation panel: the scatter plot of two channel rows over their kernel histogram, with a
// sector or square selection that the composite paints back into its picture.
#pragma once

#include "composite/channelmap.h"
#include "composite/relationdispctrloptions.h"
#include "composite/scattermap.h"
#include "widgets/chcoord.h"
#include "workspace/imgdisp.h"

#include <QButtonGroup>
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <vector>

class CompositeItem;
class QPainter;
class TDDataWL;
class Ui_RelationDispCtrl;

class RelationDispCtrl : public QFrame {
    Q_OBJECT
public:
    explicit RelationDispCtrl(QWidget* parent = nullptr);
    ~RelationDispCtrl() override;

    void setItems(CompositeItem* first, CompositeItem* second);
    void setPairName(const QString& name);
    void setCompDisp(ImgDisp* d);
    bool isSelected(int ix, int iy) const;
    // The selection of every pixel of the first row's grid as of the last makeMap; no flags
    // when that found no data.
    SelectionMask selectionMask(uint32_t color) const;

    Ui_RelationDispCtrl* ui; // the form, owned
    RelationDispCtrlOptions options;
    ChCoord mapFrame;
    std::vector<double> hist; // [row = y bin][column = x bin]
    ChCoord histFrame;
    QImage mapImg; // premultiplied ARGB32
    QImage histImg;
    ImgDisp imgDisp;
    bool histDirty = true;
    bool scaleResetPending = true;
    QPointer<CompositeItem> item1, item2;
    QPointer<ImgDisp> compDisp;
    double rIn = 0.0;
    bool dragging = false;
    bool dragged = false; // a selecting drag has happened: the outline has a position
    double outerX = 0.0, outerY = 0.0;
    double theta0 = 0.0;
    double rOut = 0.0;
    QRect square{QPoint(0, 0), QPoint(-1, -1)};
    double sectHw = 0.0;
    bool isSectorMode = true;
    bool isRegionMode = false;

signals:
    void composite();

public slots:
    void setSectHw();
    void setIsSectorMode();
    void setIsRegionMode();
    void dispScaleReset();
    void mMovedWithin(double rx, double ry);
    void mPressedWithin(double rx, double ry);
    void mReleasedWithin(double rx, double ry);
    void setNewData();
    void makeHistMap();
    void reMakeHistMap();
    void draw(QPainter* p);
    void makeMap();

private:
    // Everything the scatter map and the selection flags are built from.
    struct MapInputs {
        RelationInput in;
        RelationSelection sel;
        quint64 gen1 = 0, gen2 = 0;
        QRect region;
        bool regionOn = false;
        bool operator==(const MapInputs& o) const;
    };

    // Both rows' data sets with the axis maxima of now; false when a row or data set is missing.
    bool relationInput(RelationInput& in) const;
    RelationSelection selection() const;
    bool gestureCounts() const;

    QButtonGroup modeGroup;
    std::vector<uint8_t> selMask;
    MapInputs mapBuiltFrom; // what mapImg and selMask show
    bool mapBuilt = false;
    int maskW = 0, maskH = 0;
};
