// The LCF analysis window: its own data list with an energy field beside each row, the
// reference rows, alignment and the per-pixel analysis. A loaded stack is held once; its rows are
// views of its images that hold values and a display image only while they are shown. Rows
// copied from the main list hold their own data sets.
#pragma once

#include "analysis/analysisfile.h"
#include "analysis/analysismodel.h"
#include "analysis/backgroundjob.h"
#include "data/tddata.h" // complete for the signal's meta-type
#include "stack/energystack.h"
#include "workspace/datactrls.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <memory>

class AlignPanel;
class DataCtrl;
class EnergyView;
class ExplorePanel;
class LCFReference;
class LcfACtrl;
class MapPanel;
class QProgressBar;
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

    // One row per image of s, in its order, named "<name> <energy> eV", the energy in the
    // field. The window keeps s (no copy); a row shows s's floats, NaN as invalid with value 0.
    // source: where the stack came from (kept with the analysis).
    void addStack(std::shared_ptr<const EnergyStack> s, const StackRequest& source = {});
    void addStack(const EnergyStack& s) { addStack(std::make_shared<const EnergyStack>(s)); }
    // The same over passes of the event loop, a few rows each, so that the program stays
    // responsive: stackProgress after every pass, stackAdded at the end (the image window
    // stays hidden until then). cancelStack stops (the rows added so far stay).
    void addStackInSteps(std::shared_ptr<const EnergyStack> s, const StackRequest& source = {});
    void addStackInSteps(EnergyStack s, const StackRequest& source = {}) {
        addStackInSteps(std::make_shared<const EnergyStack>(std::move(s)), source);
    }
    void cancelStack();
    bool isAddingStack() const { return adding_; }
    // The rows as a stack in energy order (from their energy fields), NaN where invalid, named
    // stackName(); shared, not copied: a loaded stack itself once its energies are the fields'.
    // Null with a message when a field is not a number, two energies are equal, the rows differ
    // in size, or there are fewer than two rows.
    std::shared_ptr<const EnergyStack> stack(QString& error) const;
    // A copy of stack(); false with its message.
    bool stackSnapshot(EnergyStack& out, QString& error) const;
    // The rows, in the order stack() gives them, take the images of s (same shape and count),
    // which becomes the window's stack; displays redrawn. Nothing happens when the rows do not
    // form a stack of s's shape.
    void applyStack(std::shared_ptr<const EnergyStack> s);
    void applyStack(const EnergyStack& s) { applyStack(std::make_shared<const EnergyStack>(s)); }
    // Rows that hold values and a display image now (the shown ones, and every copied row).
    int rowsHoldingValues() const;

    // The whole analysis (the stack, its source, shifts, references, settings, last maps) into
    // one file, through the model; false with the reason.
    bool saveAnalysis(const QString& path, QString& error);
    // A saved analysis in place of what the window holds: rows, references, settings, shifts and
    // maps (which become rows of the main list again); false with the reason, the window then
    // unchanged.
    bool openAnalysis(const QString& path, QString& error);
    // What reads the file: in a child process, as every HDF5 file the window opens (a test of
    // the window alone may read it here).
    using AnalysisOpener = bool (*)(const QString&, analysis::AnalysisModel&, QString&,
                                    QStringList&, par::Control*);
    AnalysisOpener analysisOpener = &analysis::openAnalysisIsolated;
    // The same in the background, with progress and Cancel beside the buttons; the end is
    // told by analysisSaved / analysisOpened and in the notices (a failure with its reason).
    void startSaveAnalysis(const QString& path);
    void startOpenAnalysis(const QString& path);
    bool fileJobRunning() const;
    // The model from what the window shows now (references, settings, shifts, last maps). The
    // window's edits reach the model as they are made; this catches up on anything else.
    void updateModel();

    // The analysis the window shows: the stack its rows view (null for a window of copied rows
    // until they form one), replaced, never changed in place, so runs and the plot share it.
    mutable analysis::AnalysisModel model;
    // The loaded stack's base name; otherwise the first row's data set name.
    QString stackName() const;
    // The row shown for snapshot image k (energy order), or null.
    DataCtrl* rowForImage(int k) const;
    // A reference row below the others; taking one out (never the first).
    LCFReference* addReference();
    void removeReference(LCFReference* r);
    // A spectrum of the stack (a region's, a cluster's mean mu t) as a reference row named
    // `name`, kept with the analysis like a file's: the first row while it is empty, else a
    // new one. Points that are not finite are left out.
    LCFReference* addSpectrumReference(const QString& name, const std::vector<double>& energies,
                                       const std::vector<double>& mu);

    Ui_LcfA* ui;             // the form, owned
    QPushButton callButton;  // placed by the main window into its own panel; shows this window
    DataCtrls dcs;           // the window's own data list
    LCFReference* reference; // the first reference row, child of the form; it stays
    QList<LCFReference*> references; // every reference row in order, the first included
    MapPanel* analysis;              // settings, run into maps, the live spectrum
    QList<LcfACtrl*> ctrls;          // energy fields, one per row, in row order
    AlignPanel* alignPanel;          // registration of the rows' images, child of the window
    // The stack in one display with an energy slider (a window of its own, shown in place of
    // the tabs unless "Energy Tabs" is on), and the exploration before any reference.
    EnergyView* energyView;
    ExplorePanel* explorePanel;
    // The image window of the window: the one display (a loaded stack, "Energy Tabs" off) or
    // the tabs.
    QWidget* imageWindow();
    bool oneDisplay() const;

signals:
    // Rows added or removed, an energy field edited.
    void rowsChanged();
    void stackProgress(int done, int total);
    void stackAdded();
    // A result map of the analysis as a new data set, for the main list (which takes it).
    void newMapData(TDDataWL* data);
    // A save or an open started with startSaveAnalysis / startOpenAnalysis has ended.
    void analysisSaved(const QString& path, bool ok);
    void analysisOpened(const QString& path, bool ok);

public slots:
    void showImgBase(bool f);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void rowRemoved(DataCtrl* dc);
    void addStackStep();

private:
    // The rows in energy order with their energies; false with a message as stackSnapshot.
    bool energyOrder(QList<DataCtrl*>& rows, std::vector<double>& energies, QString& error) const;
    void announceRows();
    void addStackImage(int k);
    void addRow(DataCtrl* dc, bool withPage);
    LcfACtrl* ctrlOfDisplay(QObject* display) const;
    // A view row's values and display image from its image, and their release.
    void fillView(LcfACtrl* c);
    static void releaseView(LcfACtrl* c);
    void setUpAnalysis(); // lcfanalysis.cpp
    void setUpExplore();  // lcfexplore.cpp
    void addAlignPanel();
    void removeRows();
    void chooseSaveFile();
    void chooseOpenFile();
    // lcfafile.cpp: the model follows the window's edits; the file jobs' progress and Cancel
    void connectModel();
    std::vector<analysis::ReferenceEntry> windowReferences() const;
    void syncReferences();
    // The reference rows show the model's references when they were set elsewhere (a script,
    // a reopened analysis); rows that show them already stay.
    void showModelReferences();
    void showReferences(const std::vector<analysis::ReferenceEntry>& refs);
    void syncSettings();
    void syncShifts();
    void syncResults();
    bool showAnalysis(const analysis::AnalysisModel& opened, const QString& path,
                      const QStringList& notices, QString& error);
    void startFileJob(const QString& what, BackgroundJob::Work work,
                      std::function<void(bool ok)> done);

    QPointer<QObject> buttonParent;
    QString stackName_;
    bool filling_ = false; // addStack runs: one rowsChanged at the end
    bool adding_ = false;  // addStackInSteps: rows still to come
    int pendingNext_ = 0;
    bool tearingDown_ = false; // the destructor runs: displays that hide are not views any more
    bool writingReferences_ = false;   // the rows' references go into the model, or come from it
    BackgroundJob* fileJob_ = nullptr; // saving or opening the analysis
    QProgressBar* fileProgress_ = nullptr;
    QPushButton* fileCancel_ = nullptr;
    QString fileWhat_;
    std::function<void(bool ok)> fileDone_;
    std::shared_ptr<analysis::AnalysisModel> fileModel_; // what the file job reads or fills
};
