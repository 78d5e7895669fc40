// The stages of tavrix-map, each in its own file; main runs them in this order over one analysis
// model, as the window does. Each returns false with one line in `error` when it cannot go on.
#pragma once

#include "analysis/analysisfile.h"
#include "analysis/analysismodel.h"
#include "map/mapoptions.h"
#include "map/outputwriter.h"

#include <QString>

#include <optional>
#include <vector>

struct FitChoices;
struct StackRequest;
struct StackShape;

// What the stages share: the writer every output goes through (a new folder exchanged with
// OUTDIR for a whole run, files renamed into place for a band), and what the record notes.
struct MapRun {
    OutputWriter out;
    QString shifts; // checksum of the shift file applied; empty: none
};

// Its size from the headers, and what of the options does not go with it.
bool mapProbeStack(const MapOptions& o, StackShape& shape, QString& error);
// Loads STACK of `height` rows into the model: with --rows only the band's rows and those its
// shifts move into it (stage_load.cpp).
bool mapLoadStack(const MapOptions& o, int height, analysis::AnalysisModel& m, QString& error);
// Registers the images or applies --shifts-in, writes OUTDIR/shifts.csv, and shifts the stack
// (stage_align.cpp). Runs only with --align or --shifts-in.
bool mapAlignStack(const MapOptions& o, MapRun& run, analysis::AnalysisModel& m, QString& error);
// The shifts of --align (its region in the rows of the images; `stack` holds those from
// `firstRow` on) or of --shifts-in, said on stderr and written into OUTDIR/shifts.csv, not yet
// placed (stage_align.cpp).
bool mapFindShifts(const MapOptions& o, MapRun& run, const EnergyStack& stack, int firstRow,
                   analysis::Alignment& a, QString& error);
// Writes OUTDIR/mut.tif and OUTDIR/energies.txt (stage_load.cpp). Runs only with --mut.
bool mapWriteMut(const MapOptions& o, MapRun& run, const EnergyStack& stack, QString& error);
// The references and settings of the options into the model (stage_fit.cpp). Runs only with at
// least one --ref.
bool mapSetUpFit(const MapOptions& o, analysis::AnalysisModel& m, QString& error);
// Per-pixel normalisation and fit of the model's settings and references with their maps and
// summary.csv, rows --rows (stage_fit.cpp).
bool mapFitStack(const MapOptions& o, MapRun& run, analysis::AnalysisModel& m, QString& error);
// An energy range of the options as the core takes it.
std::optional<xanes::Range> mapRange(const std::optional<MapRange>& r);
// The fit's choices from the options, and the references read with their names checked
// (stage_fit.cpp).
FitChoices mapFitChoices(const MapOptions& o);
bool mapReferences(const MapOptions& o, std::vector<xanes::Reference>& refs, QString& error);

// What a streamed run analysed: for the analysis file of a volume.
struct StreamedAnalysis {
    std::vector<double> energies;
    double pixelSizeUm = 0;
    QStringList imageFiles; // the volumes a list names
    std::vector<analysis::ReferenceEntry> references;
    xanes::Settings settings;
    QStringList maps; // the maps' names, as their files are named without .tif
};

// Whether the whole stack, its maps and the shifts' scratch fit in memory (stage_stream.cpp).
bool mapStackFits(const MapOptions& o, const StackShape& shape);
// The whole run band by band, each band's maps written as it is done through the run's writer:
// for a stack that does not fit in memory, and for the slices of a volume stack
// (stage_stream.cpp). The caller commits the writer.
// With `saved`, its references and settings are fitted instead of the options' (--analysis of a
// volume); `analysed` gets what was analysed.
bool mapStreamStack(const MapOptions& o, MapRun& run, const StackShape& shape, QString& error,
                    const analysis::VolumeAnalysis* saved = nullptr,
                    StreamedAnalysis* analysed = nullptr);
// Reads --analysis FILE into the model (stage_analysis.cpp).
bool mapOpenAnalysis(const MapOptions& o, analysis::AnalysisModel& m, QString& error);
// Writes --save-analysis FILE of a volume run: its maps read back from OUTDIR a slice at a time
// (stage_analysis.cpp).
bool mapSaveVolumeAnalysis(const MapOptions& o, const QStringList& args, const StackShape& shape,
                           const StreamedAnalysis& done, QString& error);
// Writes --save-analysis FILE with the command line that made it (stage_analysis.cpp).
bool mapSaveAnalysis(const MapOptions& o, const QStringList& args, const analysis::AnalysisModel& m,
                     QString& error);
// PCA, clusters, unmixing and the target test with their files, kept in the model
// (stage_explore.cpp): the options' with --pca, --clusters or --unmix, or the one a saved
// analysis holds.
bool mapExploreStack(const MapOptions& o, MapRun& run, analysis::AnalysisModel& m, QString& error);
