// The per-pixel analysis of an LCF window: settings, the whole-stack run into maps (on a worker
// with progress and Cancel), and the live spectrum of the pixel or region under the pointer.
#pragma once

#include "analysis/analysismodel.h"
#include "mappanel/spectrumview.h"
#include "xanes/xanesmaps.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <future>
#include <memory>
#include <vector>

class DataCtrl;
class QFileDialog;
class QMenu;
class DataCtrls;
class BackgroundJob;
class SpectrumPlot;
class TDDataWL;
class Ui_MapPanel;

// A map as a data set of the main list (the caller takes it): NaN (masked) pixels invalid with
// value 0.
TDDataWL* mapData(const QString& name, int w, int h, const std::vector<float>& v);

// A reference spectrum taking part, with the index of its row in the window.
struct MapReference {
    int row = 0;
    xanes::Reference ref;
    QString file;           // where it was read from
    bool victoreen = false; // the row's own line model
};

class MapPanel : public QFrame {
    Q_OBJECT
public:
    explicit MapPanel(QWidget* parent = nullptr);
    ~MapPanel() override;

    // What the panel asks of its window (set once by the window): the stack in energy order
    // (shared: runs and the plot hold it, never change it; null with the reason when the rows
    // do not form one), the stack's name and the references taking part.
    std::function<std::shared_ptr<const EnergyStack>(QString& error)> stack;
    std::function<QString()> name;
    std::function<std::vector<MapReference>()> references;
    // Shows a pixel's or region's values in the reference rows; empty fractions clear them.
    std::function<void(const std::vector<int>& rows, const std::vector<double>& fractions,
                       double jump)>
        showReferenceValues;
    // Sets the dE field of reference row `row` (as typed there).
    std::function<void(int row, double dE)> setReferenceShift;

    // The analysis the panel works on (set once by the window, which owns it): the settings'
    // fields write its settings and show them when they change elsewhere; the runs, the plot and
    // the defaults read its stack, settings and references.
    void setModel(analysis::AnalysisModel* model);
    // The fields into the model when they were changed since they last showed it (typed, or set
    // by code); false with the reason when a field does not read. Fields that show the model's
    // settings leave them as they are, to the last bit.
    bool settingsToModel(QString& error);
    // The model's references that take part, each with the reference row that shows it (-1 when
    // no row does).
    std::vector<MapReference> modelReferences() const;
    // The settings as the runs and the plot take them: the model's (the fields written into it
    // first), or the fields' without a model; false with the reason.
    bool currentSettings(xanes::Settings& s, QString& error);

    // The rows whose displays drive the spectrum: the window's own list (followed as rows come
    // and go) and the result rows of the main list.
    void followList(DataCtrls* list);
    void followRow(DataCtrl* row);
    // Another display of the window's stack (the one with the energy slider).
    void followDisplay(DataCtrl* row) { hook(row); }

    // Settings from the fields; false with the reason when a field is not a number.
    bool readSettings(xanes::Settings& s, QString& error) const;
    void showSettings(const xanes::Settings& s);
    // Defaults from the first reference's edge over the stack's energies; without a reference
    // from the edge of the stack's mean spectrum.
    bool applyDefaults(QString& error);
    // No reference takes part: the plot shows spectra, edge lines and E0 without a fit.
    bool edgeOnly() const { return edgeOnly_; }

    bool running() const;
    // Results of the last finished run (empty before): the maps and their names, the prepared
    // model they came from and their references (name, file).
    const xanes::XanesMaps& lastMaps() const;
    std::shared_ptr<const xanes::XanesModel> lastModel() const { return mapModel_; }
    // The same as one result, shared: the window's analysis model holds it, not a copy.
    std::shared_ptr<const analysis::FitResult> lastFit() const { return fit_; }
    const std::vector<std::pair<QString, QString>>& lastReferences() const { return mapRefs_; }
    // Takes maps as the last run's (a run's end, or a reopened analysis): they become rows of
    // the main list and can be exported.
    void showMaps(const QString& stackName, std::shared_ptr<const analysis::FitResult> fit,
                  const std::vector<std::pair<QString, QString>>& refs);
    QStringList lastMapNames() const; // row names without the stack's
    QString stackName() const;

    // What the plot shows now.
    const SpectrumView& shown() const { return view_; }
    // Shows pixel (x, y) now (as a pointer move does, without waiting for the loop).
    void showPixel(int x, int y);
    void showRegion(const QRect& r);

    // The mean mu t of the pixels of r valid at every energy used (one pixel when r is 1 x 1)
    // on the stack's energies, as the plot shows it; false with the reason.
    bool areaSpectrum(const QRect& r, std::vector<double>& energies, std::vector<double>& mut,
                      int& pixels, QString& error);
    // The region drawn last (empty when none is shown).
    QRect shownRegion() const { return regionMode_ ? region_ : QRect(); }
    // Names an area as its reference row is named: "region x10-20 y5-9", "pixel x3 y4".
    static QString areaName(const QRect& r);
    // Emits useAsReference for the drawn region, or for pixel (x, y) when r is 1 x 1.
    bool useAreaAsReference(const QRect& r, QString& error);
    // The context menu of pixel (x, y) of an image (the caller owns it): the drawn region or
    // the pixel as a reference.
    QMenu* pixelMenu(int x, int y, QWidget* parent);

    // Writes the shown spectrum with its settings and the mean fractions of the saved regions.
    bool exportSpectrum(const QString& fname, QString& error);
    // Writes each map of the last run as float32 TIFF and in the own format into a folder.
    bool exportMaps(const QString& dir, QString& error);

    Ui_MapPanel* ui; // the form, owned

signals:
    // One result map as a new data set (the receiver takes it); emitted after a finished run.
    void newMapData(TDDataWL* data);
    void runFinished(bool ok);
    // A spectrum (mu t on the stack's energies) to become a reference row named `name`.
    void useAsReference(const QString& name, const std::vector<double>& energies,
                        const std::vector<double>& mut);
    // The settings' fields were edited or set (defaults, a reopened analysis).
    void settingsChanged();

public slots:
    void run();
    // Finds each reference's dE over the kept pixels (or the drawn region), sets it in the
    // reference rows and runs with it.
    void fitShifts();
    void cancel();
    // The window's rows, energies or references changed: snapshot and model are stale.
    void inputsChanged();
    void referencesChanged();

protected:
    // Ctrl + right click on an image of the window: pixelMenu there.
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void workerDone(bool ok, bool cancelled, const QString& error);
    void updateShown();
    void settingsEdited();
    void modelSettingsChanged();
    void chooseSpectrumFile();
    void chooseMapsFolder();

private:
    struct Job;
    // Shows the dialog; the path chosen goes to write, and the message says how it went.
    void exportThrough(QFileDialog* dlg, bool (MapPanel::*write)(const QString&, QString&),
                       const QString& done);
    void hook(DataCtrl* row);
    void pointerAt(DataCtrl* row, int x, int y);
    void regionOn(DataCtrl* row, const QRect& r);
    void regionOff();
    void defaultsWhenFresh();
    bool ensureModel(QString& error);
    // The stack's mean spectrum as a reference: the edge of the defaults and of the plot while
    // no reference takes part.
    bool meanReference(xanes::Reference& out, QString& error);
    void startMean(std::shared_ptr<const EnergyStack> s);
    static QString noReference();
    int fittedCount() const; // references of the model that were fitted (0 when edge-only)
    bool ensureRows(QString& error);
    // The mean spectrum of the pixels of r valid at every energy (a pixel when r is 1 x 1).
    xanes::PixelAnalysis analyse(const QRect& r) const;
    void showMessage(const QString& text, bool error);
    void show(const xanes::PixelAnalysis& a, bool region, const QRect& area);
    struct NamedMap {
        QString row;  // "LCF[Cu2O]", "jump", ...
        QString file; // base name of its files, as the command line writes them
        const std::vector<float>* values;
    };
    std::vector<NamedMap> mapList() const;
    QStringList fieldTexts() const; // every settings field as it reads now
    std::vector<MapReference> runReferences() const;
    void publish();
    QList<QRect> savedRegions() const;

    SpectrumPlot* plot_;
    DataCtrls* list_ = nullptr;
    QList<QPointer<DataCtrl>> hooked_;
    QList<QPointer<DataCtrl>> results_;
    std::shared_ptr<const EnergyStack> stack_; // what the plot and the next run read
    std::vector<double> energies_;
    int width_ = 0, height_ = 0;
    bool rowsOk_ = false;
    std::shared_ptr<const xanes::XanesModel> model_;
    std::vector<int> modelRows_; // reference rows the model was prepared with
    QString modelError_;
    QStringList warned_; // the prepared model's warnings last posted to the notices
    bool modelStale_ = true;
    bool edgeOnly_ = false;      // the model's one reference is the stack's mean
    bool stackDefaults_ = false; // the fields hold the stack's defaults, not edited since
    std::shared_ptr<const EnergyStack> meanOf_; // the stack mean_ is of
    xanes::Reference mean_;
    // The mean spectrum of a new stack while the fields wait for its defaults, begun on the
    // pool as the stack arrives, so that it is ready when the window's rows are.
    std::shared_ptr<const EnergyStack> meanAhead_;
    std::future<std::vector<double>> meanAheadMu_;
    QTimer coalesce_;
    int pendingX_ = -1, pendingY_ = -1;
    bool regionMode_ = false;
    QRect region_;
    SpectrumView view_;
    std::shared_ptr<Job> job_;
    BackgroundJob* runner_;
    std::shared_ptr<const analysis::FitResult> fit_;    // the last maps, their model, references
    std::shared_ptr<const xanes::XanesModel> mapModel_; // the last run's
    EnergyStack mapStack_;                              // its name, size and energies only
    std::vector<std::pair<QString, QString>> mapRefs_;  // its references: name, file
    int runs_ = 0; // runs that made maps, for the names of their rows
    analysis::AnalysisModel* analysis_ = nullptr; // the window's analysis
    QStringList shownTexts_; // the fields when they last showed or wrote the model's settings
    bool writingSettings_ = false;
};
