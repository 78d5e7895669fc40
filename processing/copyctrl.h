// Copy panel: cuts S1's current region out, or S2's region around every peak found on S1.
#pragma once

#include <QButtonGroup>
#include <QFrame>

class DataCtrls;
class TDDataWL;
class Ui_CopyCtrl;

class CopyCtrl : public QFrame {
    Q_OBJECT
public:
    explicit CopyCtrl(QWidget* parent = nullptr);
    ~CopyCtrl() override;

    void setDcs(DataCtrls* d) { dcs = d; }

    Ui_CopyCtrl* ui;          // the form, owned
    DataCtrls* dcs = nullptr; // the data list, not owned
    QButtonGroup modeGroup;   // SimpleCopy, AroundPeaks
    QButtonGroup orderGroup;  // OrderH, OrderV, OrderHV, OrderVH
    QButtonGroup lrGroup;     // OrderLR, OrderRL
    QButtonGroup tbGroup;     // OrderTB, OrderBT

    using QFrame::show;

signals:
    void copiedData(TDDataWL* data);

public slots:
    void show(bool f);

private slots:
    void execCopy();
    void simpleCopy();
    void aroundPeaks();

private:
    // Posts why the copy made nothing.
    void missing(const QString& what);
};
