// The LCF analysis window: its own data list of copied data sets, an energy field beside each,
// and the reference-spectrum row.
#pragma once

#include "workspace/datactrls.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QPushButton>

class DataCtrl;
class LCFReference;
class LcfACtrl;
class Ui_LcfA;

class LcfA : public QFrame {
    Q_OBJECT
public:
    explicit LcfA(QWidget* parent = nullptr);
    ~LcfA() override;

    // Adds a row (the window's list takes it) with an energy field beside it.
    void addData(DataCtrl* dc);
    // Window and image-window sizes from "LCFASize"/"-lcfs" and "ImgBaseSize"/"-ibs".
    void setSizes();

    Ui_LcfA* ui;             // the form, owned
    QPushButton callButton;  // placed by the main window into its own panel; shows this window
    DataCtrls dcs;           // the window's own data list
    LCFReference* reference; // the reference row, child of the form
    QList<LcfACtrl*> ctrls;  // energy fields, one per row, in row order

public slots:
    void showImgBase(bool f);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void rowRemoved(DataCtrl* dc);

private:
    QPointer<QObject> buttonParent;
};
