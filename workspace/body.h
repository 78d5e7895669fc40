// The main window: data list, processing panels, load and save, and the LCF buttons.
#pragma once

#include "composite/compositectrl.h"
#include "processing/calcctrl.h"
#include "processing/copyctrl.h"
#include "processing/filterctrl.h"
#include "workspace/datactrls.h"

#include <QFrame>
#include <QList>

class _FileDialog;
class LcfA;
class StackDialog;
class QButtonGroup;
class TDDataWL;
class Ui_Body;

class Body : public QFrame {
    Q_OBJECT
public:
    explicit Body(QWidget* parent = nullptr);
    ~Body() override;

    // Window sizes from "BodySize"/"-bs" and "ImgBaseSize"/"-ibs".
    void setSizes();

    Ui_Body* ui; // the form, owned
    int lcfCount = 0;
    QList<LcfA*> lcfAs; // top-level windows, released with the main window
    _FileDialog* loadDialog = nullptr;
    _FileDialog* saveDialog = nullptr;
    DataCtrls dataCtrls;
    CopyCtrl copyCtrl;
    CalcCtrl calcCtrl;
    FilterCtrl filterCtrl;
    CompositeCtrl compositeCtrl;

public slots:
    // Loads each file in a pass of the event loop of its own, as when chosen in the load dialog.
    void loadFilesSelected(QStringList fnames);

signals:
    void finishing();
    void loadNextFile(QString fname);

protected:
    void closeEvent(QCloseEvent* e) override;

private slots:
    void setDefaultColorScale(bool f);
    void loadAFile(QString fname);
    void calculatedData(TDDataWL* d);
    void noticedFilteringLine(int iy);
    void noticedFilterProcTime(qlonglong time);
    void saveFile(QString fname);
    void execLcfA();
    void stackLoaded();

private:
    // A new LCF window, sized, numbered, its call button in this window's row; not yet shown.
    LcfA* newLcfA();

    StackDialog* stackDialog = nullptr;
    QButtonGroup* saveMode = nullptr;
};

// File of one selected row when saving several: folder and base of the chosen name, "-", the
// data set's file-name base, ".tvx".
QString selectedSaveName(const QString& chosen, const QString& fileNameBase);
