// The analysis file: a whole analysis in one HDF5 file with the NeXus conventions, so that it
// can be reopened in the window, rerun by tavrix-map and read by other programs.
//
//   /entry                      NXentry, tavrix_format = 1
//     maps/<NAME>               NXdata, signal "data", axes "y","x": data float32 (y, x) with
//                               units and long_name; x, y pixel indices
//     stack/                    energy float64 (eV); mut float32 (energy, y, x), chunked and
//                               compressed, or (refer) source/ with the files, their absolute
//                               and relative paths, sizes and SHA-256, and the load request
//     references/<NAME>/        energy, mu (float64); attributes dE, lines, file
//     alignment/                dx, dy (float64), status (int32: 1 no structure, 2 outlier,
//                               4 edited, 8 bridged through the neighbours); attribute applied
//     process                   NXprocess: program, version, date, command_line, settings/...
//   Maps are saved only when the settings and references give them, so that a rerun of the
//   file makes the same maps bit for bit. A volume's analysis (VolumeAnalysis below) refers to
//   its files and has maps of (z, y, x).
#pragma once

#include "analysis/analysismodel.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace par {
class Control;
}

namespace analysis {

constexpr int kAnalysisFormat = 1;

enum class StackStorage {
    Embed, // the μt stack in the file
    Refer, // its source files by path and SHA-256, loaded again on open
    Served // its description alone: the child reader below hands the values over apart
};

// Writes the model to `path` through a temporary file in the same folder, renamed at the end:
// a failed save leaves the old file as it was. `commandLine` is recorded as given (empty: the
// model's equivalent command line). Refer needs a model whose stack has source files. Maps
// that the settings or references no longer give are left out, said in `notices`.
bool saveAnalysis(const AnalysisModel& m, const QString& path, StackStorage storage, QString& error,
                  QStringList& notices, const QString& commandLine = {},
                  par::Control* ctl = nullptr);

// Reads an analysis file into `m` (which is left as it was when it fails): a file that is not
// an analysis, from a newer version, truncated, with wrong shapes or types, or whose referred
// source files are missing or changed is refused with the reason. `notices` gets what the
// user must be told although it worked.
bool openAnalysis(const QString& path, AnalysisModel& m, QString& error, QStringList& notices,
                  par::Control* ctl = nullptr);

// As openAnalysis, in a child process (`tavrix-map --serve-analysis`), as the window opens every
// HDF5 file: the HDF5 library cannot be trusted with a hostile file. The child opens the file
// (and a referred stack's sources), hands the stack back in a memory-mapped temporary file that
// becomes the model's stack without a copy, and the rest as an analysis file of its own making.
// When the child dies, `error` is "the HDF5 library failed reading FILE".
bool openAnalysisIsolated(const QString& path, AnalysisModel& m, QString& error,
                          QStringList& notices, par::Control* ctl = nullptr);

// The child's side: opens `path`, writes the stack to `stackFile` (left empty when there is
// none) and the rest to `restFile` (both exist); notices, progress and the error go to stdout
// as lines. Returns the exit status.
int serveAnalysis(const QString& path, const QString& stackFile, const QString& restFile);

// The analysis of a volume stack (3D XANES), which tavrix-map runs slice by slice and never holds
// whole: the file refers to the volume's files (each volume a list names checksummed too), gives
// the stack's attribute `slices`, and every map is a volume, /entry/maps/NAME/data float32
// (z, y, x) with axes z, y, x. openAnalysis refuses such a file; tavrix-map --analysis runs it.
struct VolumeAnalysis {
    std::string name;
    int width = 0, height = 0, depth = 0;
    double pixelSizeUm = 0;
    std::vector<double> energies;
    StackRequest source;
    QStringList volumes; // the volume files a list names; empty for one file
    std::vector<ReferenceEntry> references;
    xanes::Settings settings;
};
// Map NAME's slice z into `values` (width × height floats); false with the reason.
using VolumeSlice =
    std::function<bool(const QString& name, int z, std::vector<float>& values, QString& error)>;

// Writes the volume analysis with the maps `maps` (in this order), read a slice at a time, to
// `path` as saveAnalysis writes (a temporary file renamed at the end).
bool saveVolumeAnalysis(const VolumeAnalysis& v, const QStringList& maps, const VolumeSlice& slice,
                        const QString& path, const QString& commandLine, QString& error);
// Whether `path` is an analysis file of a volume stack (read from its header).
bool isVolumeAnalysis(const QString& path);
// Reads a volume analysis without its maps; its files must be there and unchanged.
bool openVolumeAnalysis(const QString& path, VolumeAnalysis& v, QString& error);

} // namespace analysis
