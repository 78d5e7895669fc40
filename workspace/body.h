// The main window: data list, processing panels, load and save, and the LCF buttons.
#pragma once

#include "composite/compositectrl.h"
#include "processing/calcctrl.h"
#include "processing/copyctrl.h"
#include "processing/filterctrl.h"
#include "workspace/datactrls.h"

#include "stack/stackload.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <functional>

class _FileDialog;
class LcfA;
class NoticeLog;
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
    // Rows made since start-up (results of the panels) that no save has written yet.
    int unsavedCount() const;
    // Asked on closing while rows are unsaved: true lets the window close. Tests replace it;
    // the default asks with a message box (and closes without asking where no screen is).
    std::function<bool(int unsaved)> askToClose;
    // The log window of notices, made on first use.
    NoticeLog* noticeLog();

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

    // Opens each stack in an LCF window as "Load Stack" would, one after another.
    void openStacks(const QList<StackRequest>& reqs);
    // A stack that cannot be opened: its reason in the stack dialog and the log.
    void showStackError(const QString& why);

public slots:
    // Loads each file in a pass of the event loop of its own, as when chosen in the load dialog;
    // HDF5 files open as stacks (openStacks).
    void loadFilesSelected(QStringList fnames);

signals:
    void finishing();
    void loadNextFile(QString fname);

protected:
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private slots:
    void setDefaultColorScale(bool f);
    void loadAFile(QString fname);
    void calculatedData(TDDataWL* d);
    void noticedFilteringLine(int iy);
    void noticedFilterProcTime(qlonglong time);
    void saveFile(QString fname);
    void execLcfA();
    void stackLoaded();
    // A saved analysis in a new LCF window (which the main window adopts), read in the
    // background; a refused file closes the window again, its reason in the notices.
    void openAnalysis(const QString& path);

private:
    // Own file first, then the importers; false with the reason.
    bool loadOne(const QString& fname, QString& reason);
    bool saveOne(TDDataWL* d, const QString& fname);
    void exportS1(const QString& fname, bool asTiff);
    void showNoticeLog();

    // An LCF window sized, numbered, its call button in this window's row; not yet shown.
    void adoptLcfA(LcfA* w);
    void showBeside(LcfA* w);

    void openNextStack();

    StackDialog* stackDialog = nullptr;
    QList<StackRequest> stackQueue;      // openStacks: the stacks still to load
    QList<QPointer<LcfA>> openingStacks; // windows still taking their stack's rows
    QButtonGroup* saveMode = nullptr;
    NoticeLog* noticeLog_ = nullptr;
    // Files of the multi-file load under way: how many are still to come, loaded, failed.
    int batchLeft = 0;
    int batchTotal = 0;
    int batchLoaded = 0;
    QStringList batchFailures;
    QList<QPointer<DataCtrl>> unsaved;
};

// fname with ".tvx" added when it has no suffix.
QString withTvxSuffix(const QString& fname);

// File of one selected row when saving several: folder and base of the chosen name, "-", the
// data set's file-name base, ".tvx".
QString selectedSaveName(const QString& chosen, const QString& fileNameBase);
