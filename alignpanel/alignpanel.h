// The alignment panel of a stack window: registers the images on a worker, shows the shifts
// as a plot against energy and an editable table, saves and loads them, applies them.
#pragma once

#include "align/registration.h"
#include "parallel/parallelfor.h"
#include "stack/energystack.h"

#include <QFrame>
#include <QRect>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BackgroundJob;
class QChart;
class QChartView;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
class Ui_AlignPanel;

class AlignPanel : public QFrame {
    Q_OBJECT
public:
    explicit AlignPanel(QWidget* parent = nullptr);
    // A running job is cancelled and waited for.
    ~AlignPanel() override;

    // What the panel works on, set by the window that holds the stack. stack: the rows' stack in
    // energy order, shared and never changed (null with a reason); apply: the shifted stack,
    // new, becomes the rows'; imageCount: the number of rows; regionOf: the region drawn on the
    // display of image k, if any.
    std::function<std::shared_ptr<const EnergyStack>(QString&)> stack;
    std::function<int()> imageCount;
    std::function<void(std::shared_ptr<const EnergyStack>)> apply;
    std::function<std::optional<QRect>(int k)> regionOf;
    // Asked before the stack is changed (default: a question box).
    std::function<bool(const QString& question)> confirm;

    const std::vector<align::Shift>& shifts() const { return shifts_; }
    const std::vector<double>& energies() const { return energies_; }
    // How the shifts shown came about: the registration's settings (the reference image and
    // region it used), or the CSV file they were read from (empty otherwise).
    const align::AlignSettings& registration() const { return registration_; }
    const QString& shiftsFile() const { return shiftsFile_; }
    bool running() const { return bool(job); }
    QString message() const;

    // Shows shifts kept elsewhere (a reopened analysis) as the panel's own.
    void setShifts(const std::vector<align::Shift>& shifts, const std::vector<double>& energies);

    bool saveCsv(const QString& path, QString& error) const;
    bool loadCsv(const QString& path, QString& error);

signals:
    // A registration or an application ended (done, failed or cancelled).
    void jobEnded();
    // The shifts shown changed: registered, typed in, loaded or set.
    void shiftsChanged();

public slots:
    void startAlign();
    void cancel();
    void applyShifts();
    void saveCsvAs();
    void loadCsvFrom();
    // The rows changed: the region readout follows, the shifts stay until applied or replaced.
    void stackChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void cellEdited(int row, int column);

private:
    struct Job;
    void startJob(std::shared_ptr<Job> j);
    void finishJob(bool ok, bool cancelled, const QString& error);
    void showShifts();
    void redrawPlot();
    void setBusy(bool busy);
    void showMessage(const QString& text, bool error);
    void fitMessage(); // the message's lines all shown at the label's width
    // Reference and region the next run uses, from the spin box and the rows' regions.
    void settingsFor(int count, align::AlignSettings& s, QString& where) const;

    Ui_AlignPanel* ui;
    QChart* chart;
    QChartView* chartView;
    QLineSeries* dxSeries;
    QLineSeries* dySeries;
    QScatterSeries* marked;
    QValueAxis* axisX;
    QValueAxis* axisY;

    std::shared_ptr<Job> job; // the running job; the worker holds it too
    BackgroundJob* runner;
    std::vector<align::Shift> shifts_;
    std::vector<double> energies_;
    int reference = -1;
    align::AlignSettings registration_;
    QString shiftsFile_;
    bool filling = false; // the table is being filled: edits are not the user's
};
