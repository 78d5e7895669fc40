// The files of the per-pixel analysis of tavrix-map: maps as float32 TIFF with summary.csv, for
// the whole stack or for a band of rows, and the joining of bands into whole maps.
#pragma once

#include "stack/energystack.h"
#include "xanes/xanesmaps.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

class OutputWriter;
// The map of why each pixel is left out (xanes::MaskCode as float32).
inline const QString kMaskMapName = QStringLiteral("mask");
// The words of the summary's mask line, one per code.
QStringList maskCodeNames();
// "mask,kept N0,not finite N1,…": how many pixels have each code.
QString maskCountsLine(const std::vector<qint64>& codes);

// Maps written besides one per reference; a reference may not take one of these names.
QStringList fixedMapNames(); // the file names of the fit's maps in the table (xanes/maptable.h)

// Every name an output of tavrix-map takes (the maps above, mut, energies, shifts, summary,
// mask, the exploration's files): a reference may not take one.
QStringList reservedOutputNames();

// ".rows512-768" for rows 512 … 767 of a band run; empty for a whole run.
QString bandSuffix(int y0, int y1, int height);

// A reference's name must differ from the other references' and every output's.
bool checkReferenceNames(const QStringList& names, QString& error);

// The choices of a fit besides its references, as the command line takes them: unset ones keep
// the defaults of the first reference's edge; rows Y0:Y1 (Y1 exclusive) may reach past the
// last row and end there.
struct FitChoices {
    std::optional<xanes::Range> pre, post, fit;
    std::optional<double> e0;
    QString mode = QStringLiteral("both");
    bool victoreen = false;
    std::optional<double> maskK;
    std::optional<double> maxRFactor;
    QString e0Rule = QStringLiteral("half");
    // each reference's dE fitted (within ±fitShiftsRange eV) before the model is prepared
    bool fitShifts = false;
    double fitShiftsRange = 5;
    std::optional<std::pair<int, int>> rows;
};

// The settings of the choices over the defaults of the first reference's edge.
bool fitSettings(const std::vector<double>& energies, const xanes::Reference& first,
                 const FitChoices& c, xanes::Settings& s, QString& error);
// The band of rows [y0, y1) of the choices, as rows of the stack (which may hold a band of the
// images' rows itself).
bool fitRows(const EnergyStack& stack, const FitChoices& c, int& y0, int& y1, QString& error);

// Settings from the choices, the model prepared for the stack's energies (with the fitted
// shifts when asked for, which the model's referenceShift gives), the band of rows to fit and a
// check that its maps fit in memory; false with the reason.
bool prepareFit(const EnergyStack& stack, const std::vector<xanes::Reference>& refs,
                const FitChoices& c, xanes::XanesModel& model, int& y0, int& y1, QString& error);

// The maps under their file names without ".tif": one per reference, then fixedMapNames().
std::vector<std::pair<QString, std::vector<float>*>> mapsByName(const xanes::XanesModel& model,
                                                                xanes::XanesMaps& maps);

// The lines of summary.csv, a band's record: settings, the energies, the references with their
// files, dE and a checksum of the spectrum used, the checksum of the shift file applied (or
// "none"), valid pixels and the mean of every map.
QStringList fitSummaryLines(const EnergyStack& stack, const xanes::XanesModel& model,
                            const std::vector<std::pair<QString, QString>>& refFiles,
                            const xanes::XanesMaps& maps, const QString& shifts = QString());

// Valid pixels and the sum of every map over them, added up band after band in the order of
// the pixels (so a run in bands gives the whole run's means bit for bit).
struct MapTotals {
    qint64 valid = 0;
    std::vector<double> sums;  // in the order of mapsByName
    std::vector<qint64> codes; // pixels of each mask code
};
void addMapTotals(const xanes::XanesModel& model, const xanes::XanesMaps& maps, MapTotals& t);
// The same lines from totals, for rows y0 … y1 − 1; `extra` follows the rows line.
QStringList fitSummaryLines(const EnergyStack& stack, const xanes::XanesModel& model,
                            const std::vector<std::pair<QString, QString>>& refFiles, int y0,
                            int y1, const MapTotals& totals, const QStringList& extra = {},
                            const QString& shifts = QString());

// A record's lines with their checksum as the last line, which the join checks.
QByteArray sealedRecord(const QStringList& lines);

// Writes NAME<suffix>.tif for every map and, last, summary<suffix>.csv sealed by a checksum of
// its lines.
bool writeFitOutputs(OutputWriter& out, const EnergyStack& stack, const xanes::XanesModel& model,
                     const std::vector<std::pair<QString, QString>>& refFiles,
                     const xanes::XanesMaps& maps, const QString& shifts, QString& error);
// The same into OUTDIR in place, without shifts.
bool writeFitOutputs(const QString& outDir, const EnergyStack& stack,
                     const xanes::XanesModel& model,
                     const std::vector<std::pair<QString, QString>>& refFiles,
                     const xanes::XanesMaps& maps, QString& error);

// Page z of a float32 TIFF of width × height pages (a volume's slice) into `values`.
bool readFloatPage(const QString& path, int width, int height, int z, std::vector<float>& values,
                   QString& error);

// Joins the band files in OUTDIR into NAME.tif and summary.csv of the whole stack: the bands
// must cover every row exactly once, each with a complete record, all records of the same
// analysis, each map file of the size its record claims. Nothing is written until all is
// checked and joined. `written` lists the files made.
bool joinFitBands(const QString& outDir, QStringList& written, QString& error);
// The same for the slice bands of a volume (NAME.slicesZ0-Z1.tif, a page per slice): every
// slice in exactly one band, all bands of one analysis of one volume.
bool joinSliceBands(const QString& outDir, QStringList& written, QString& error);
