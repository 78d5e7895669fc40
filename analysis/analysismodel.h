// The analysis of one energy stack as one model: the stack and where it came from, its shifts,
// the references, the settings and the last results. The LCF window, tavrix-map and the Python
// module hold one each and run the stages below over it, so all of them compute the same.
//
// Threads: the model lives on one thread (the window's GUI thread) and its setters emit there.
// A background job computes with the compute...() functions from values it copied (the stack is
// shared, never copied) and hands the outcome back to the model's thread to be set; the run...()
// functions do both at once for callers that have no event loop (command line, Python).
#pragma once

#include "align/registration.h"
#include "explore/explore.h"
#include "stack/energystack.h"
#include "stack/stackload.h"
#include "xanes/xanesmaps.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace par {
class Control;
}

namespace analysis {

// A reference spectrum of the analysis: the spectrum itself (name, energies, μ, dE), the file it
// was read from (empty when it came from a saved analysis only) and the row's own line model.
struct ReferenceEntry {
    xanes::Reference spectrum;
    QString file;
    bool victoreen = false;
};

// The shifts of the stack's images, one per image, as registered or typed in; `applied` says
// the model's stack has them applied already (the stack as loaded then is no longer held).
struct Alignment {
    std::vector<align::Shift> shifts;
    bool applied = false;
    align::AlignSettings settings; // as used by the registration (reference, region, mode)
    QString file;                  // the shifts file they were read from; empty: registered
    bool empty() const { return shifts.empty(); }
};

// Maps of a fit run with the prepared model they came from (its settings, energies and
// references name every map). Rows maps.y0 … maps.y1 − 1 of images of `height` rows (the
// stack's firstRow added when it holds a band of them).
struct FitResult {
    std::shared_ptr<const xanes::XanesModel> model;
    std::vector<ReferenceEntry> references; // as the model was prepared with them
    xanes::XanesMaps maps;
    int height = 0;
};

// How each kind of an exploration was run, so that a saved one runs again to the same results.
struct ExploreSettings {
    int components = 0; // scores the PCA was asked for (0: the significant count)
    int atLeast = 0;    // and at least
    bool centred = true;
    int clusters = 0;                   // clusters asked for; 0: none ran
    explore::KMeansSettings kmeans;     // their seed, starts and iterations
    int unmix = 0;                      // components unmixed; 0: none ran
    explore::KMeansSettings unmixStart; // of the `unmix` clusters the unmixing starts from
    explore::UnmixSettings unmixing;
};

// What the exploration before any reference found: the spectra and pixels analysed, and the
// last principal components, clusters, unmixing and target test of them. A later kind was made
// from the earlier ones held here (clusters on the first `clusterDims` scores of `pca`).
struct ExploreResult {
    ExploreSettings settings;
    explore::Input input;
    std::vector<double> energies; // the stack's (the clusters' mean mu t is on them)
    std::shared_ptr<const explore::Pca> pca;
    std::shared_ptr<const explore::Clusters> clusters;
    int clusterDims = 0;
    std::shared_ptr<const explore::Unmix> unmix;
    struct Target {
        QString reference;
        explore::TargetTest test;
    };
    std::vector<Target> targets; // one per reference row, with the first K components of pca
    int targetK = 0;
};

// The last results of every kind; a kind that has not run is null.
struct Results {
    std::shared_ptr<const FitResult> fit;
    std::shared_ptr<const ExploreResult> explore;
};

class AnalysisModel : public QObject {
    Q_OBJECT
public:
    explicit AnalysisModel(QObject* parent = nullptr);
    ~AnalysisModel() override;

    // The stack (null before one is loaded); shared by runs and plots, never changed in place.
    std::shared_ptr<const EnergyStack> stack() const { return stack_; }
    QString name() const; // the stack's name, empty without one
    // How the stack was loaded (files, energies, flat, dark, HDF5 paths, I0, binning); `files`
    // is empty when it came from elsewhere (made in memory, an embedded saved analysis).
    const StackRequest& source() const { return source_; }
    const Alignment& alignment() const { return alignment_; }
    const std::vector<ReferenceEntry>& references() const { return references_; }
    const xanes::Settings& settings() const { return settings_; }
    const Results& results() const { return results_; }

    // A new stack (with where it came from) replaces the old one: shifts and results go.
    void setStack(std::shared_ptr<const EnergyStack> stack, const StackRequest& source = {});
    // New energies (as many as images, strictly increasing): a new stack sharing nothing
    // with the old; results go. False with the reason otherwise.
    bool setEnergies(const std::vector<double>& eV, QString& error);
    void setAlignment(const Alignment& alignment);
    // A stack that has `alignment` applied replaces the stack (applyShifts made it); results go.
    void setAlignedStack(std::shared_ptr<const EnergyStack> stack, const Alignment& alignment);
    void setReferences(const std::vector<ReferenceEntry>& references);
    void setSettings(const xanes::Settings& settings);
    void setFitResult(std::shared_ptr<const FitResult> fit);
    void setExploreResult(std::shared_ptr<const ExploreResult> explore);
    void setResults(const Results& results);
    // Everything back to the empty model.
    void clear();
    // Everything `other` holds (the stack shared, not copied): a snapshot that a background job
    // reads while this model goes on changing.
    void assign(const AnalysisModel& other);

signals:
    void stackChanged(); // stack, name, source (energies included)
    void alignmentChanged();
    void referencesChanged();
    void settingsChanged();
    void resultsChanged();

private:
    std::shared_ptr<const EnergyStack> stack_;
    StackRequest source_;
    Alignment alignment_;
    std::vector<ReferenceEntry> references_;
    xanes::Settings settings_;
    Results results_;
};

// --- Stages: computing (any thread; they read only what they are given) -----------------------

// Loads a stack as the stack dialog and the command line do.
bool computeLoad(const StackRequest& req, std::shared_ptr<const EnergyStack>& out, QString& error,
                 QStringList& notices, par::Control* ctl = nullptr);
// Registers the images; shifts with their status, not applied.
bool computeAlignment(const EnergyStack& stack, const align::AlignSettings& settings,
                      Alignment& out, QString& error, par::Control* ctl = nullptr);
// A new stack with the shifts applied (the old one is left as it is).
bool computeShifted(const EnergyStack& stack, const std::vector<align::Shift>& shifts,
                    std::shared_ptr<const EnergyStack>& out, QString& error,
                    par::Control* ctl = nullptr);
// The references that take part, as the fit uses them.
std::vector<xanes::Reference> fitReferences(const std::vector<ReferenceEntry>& refs);
// True when the fit's maps are what the settings and references give (nothing was changed
// since the fit).
bool fitIsCurrent(const FitResult& fit, const xanes::Settings& settings,
                  const std::vector<ReferenceEntry>& refs);
// Bytes the maps of rows [y0, y1) take for `references` references.
qint64 fitMapBytes(const EnergyStack& stack, int references, int y0, int y1);
// Runs the exploration that `recipe` describes (its input, settings, clusterDims and targetK,
// 0 for either: the PCA's components or its significant count; the target test of the references
// its targets name, found in refs): the same results for the same recipe. The memory of the maps
// is checked first. False with the reason, or when cancelled.
bool computeExplore(const EnergyStack& stack, const ExploreResult& recipe,
                    const std::vector<ReferenceEntry>& refs, ExploreResult& out, QString& error,
                    par::Control* ctl = nullptr);
// Prepares the model and fits rows [y0, y1) of the stack (y1 clipped to it; -1: every row); the
// memory of the maps is checked before the run. False with the reason, or when cancelled.
bool computeFit(const EnergyStack& stack, const xanes::Settings& settings,
                const std::vector<ReferenceEntry>& refs, int y0, int y1, FitResult& out,
                QString& error, par::Control* ctl = nullptr);

// --- Stages over a model (computing and setting at once, on the model's thread) ---------------

bool runLoad(AnalysisModel& m, const StackRequest& req, QString& error, QStringList& notices,
             par::Control* ctl = nullptr);
// Registers (the model's alignment then holds the shifts, not applied).
bool runAlignment(AnalysisModel& m, const align::AlignSettings& settings, QString& error,
                  par::Control* ctl = nullptr);
// Applies the model's shifts (not applied yet) to its stack.
bool runApplyShifts(AnalysisModel& m, QString& error, par::Control* ctl = nullptr);
// Reads a reference file and appends it (names must be unique and not a fixed map's name).
bool addReference(AnalysisModel& m, const QString& name, const QString& file, bool victoreen,
                  QString& error);
// Default settings from the first reference's edge and the stack's energies.
bool runDefaultSettings(AnalysisModel& m, QString& error);
// Fits rows [y0, y1) (-1: every row) with the model's settings and references.
bool runFit(AnalysisModel& m, int y0, int y1, QString& error, par::Control* ctl = nullptr);

// The tavrix-map command line that does what the model holds (for the analysis file's record
// and for the user to copy); OUTDIR stands for the output folder.
QString equivalentCommandLine(const AnalysisModel& m);
// s as one word of a shell's command line, quoted when it needs it.
QString shellWord(const QString& s);

} // namespace analysis
