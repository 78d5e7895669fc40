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
//   file makes the same maps bit for bit.
#pragma once

#include "analysis/analysismodel.h"

#include <QString>
#include <QStringList>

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

} // namespace analysis
