// The LCF analysis window: its own data list of copied data sets, an energy field beside each,
// and the reference-spectrum row.
#pragma once

#include "data/tddata.h" // complete for the signal's meta-type
#include "stack/energystack.h"
#include "workspace/datactrls.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QPushButton>

#include <memory>

class AlignPanel;
class DataCtrl;
class LCFReference;
class LcfACtrl;
class MapPanel;
class Ui_LcfA;

// Memory the rows of a stack take in the window: values, valid flags and display image.
qint64 stackRowsBytes(const EnergyStack& s);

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
    // field; the values are s's floats, NaN becoming invalid with value 0.
    void addStack(const EnergyStack& s);
    // The same over passes of the event loop, a few images each, so that the program stays
    // responsive: stackProgress after every pass, stackAdded at the end (the image window
    // stays hidden until then). The window keeps s meanwhile; cancelStack stops (the rows
    // added so far stay).
    void addStackInSteps(EnergyStack s);
    void cancelStack();
    bool isAddingStack() const { return pending_ != nullptr; }
    // The rows as a stack in energy order (from their energy fields): values as floats, NaN
    // where invalid; out.name = stackName(). False with a message when a field is not a number,
    // two energies are equal, the rows differ in size, or there are fewer than two rows.
    bool stackSnapshot(EnergyStack& out, QString& error) const;
    // The rows, in the order stackSnapshot gives them, take the values of s (same sizes);
    // displays redrawn. Nothing happens when the rows do not form a stack of s's shape.
    void applyStack(const EnergyStack& s);
    // The loaded stack's base name; otherwise the first row's data set name.
    QString stackName() const;
    // The row shown for snapshot image k (energy order), or null.
    DataCtrl* rowForImage(int k) const;
    // A reference row below the others; taking one out (never the first).
    LCFReference* addReference();
    void removeReference(LCFReference* r);

    Ui_LcfA* ui;             // the form, owned
    QPushButton callButton;  // placed by the main window into its own panel; shows this window
    DataCtrls dcs;           // the window's own data list
    LCFReference* reference; // the first reference row, child of the form; it stays
    QList<LCFReference*> references; // every reference row in order, the first included
    MapPanel* analysis;              // settings, run into maps, the live spectrum
    QList<LcfACtrl*> ctrls;          // energy fields, one per row, in row order
    AlignPanel* alignPanel;          // registration of the rows' images, child of the window

signals:
    // Rows added or removed, an energy field edited.
    void rowsChanged();
    void stackProgress(int done, int total);
    void stackAdded();
    // A result map of the analysis as a new data set, for the main list (which takes it).
    void newMapData(TDDataWL* data);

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
    void addStackImage(const EnergyStack& s, int k);
    void setUpAnalysis(); // lcfanalysis.cpp
    void addAlignPanel();

    QPointer<QObject> buttonParent;
    QString stackName_;
    bool filling_ = false;                 // addStack runs: one rowsChanged at the end
    std::unique_ptr<EnergyStack> pending_; // addStackInSteps: the stack and its next image
    int pendingNext_ = 0;
};
