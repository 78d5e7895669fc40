// The files of the per-pixel analysis of tavrix-map: maps as float32 TIFF with summary.csv, for
// the whole stack or for a band of rows, and the joining of bands into whole maps.
#pragma once

#include "stack/energystack.h"
#include "xanes/xanesmaps.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// The map of why each pixel is left out (xanes::MaskCode as float32).
inline const QString kMaskMapName = QStringLiteral("mask");

// Maps written besides one per reference; a reference may not take one of these names.
// sum, rfactor, jump, e0, whiteline, whiteline-energy, noise, rms, mask
QStringList fixedMapNames();
// The words of the summary's mask line, one per code.
QStringList maskCodeNames();
// "mask,kept N0,not finite N1,…": how many pixels have each code.
QString maskCountsLine(const std::vector<qint64>& codes);

// ".rows512-768" for rows 512 … 767 of a band run; empty for a whole run.
QString bandSuffix(int y0, int y1, int height);

// Writes OUTDIR/NAME<suffix>.tif for every map and OUTDIR/summary<suffix>.csv (settings, the
// reference files, valid pixels and mean of each map over them).
bool writeFitOutputs(const QString& outDir, const EnergyStack& stack,
                     const xanes::XanesModel& model,
                     const std::vector<std::pair<QString, QString>>& refFiles,
                     const xanes::XanesMaps& maps, QString& error);

// Joins the band files in OUTDIR into NAME.tif and summary.csv of the whole stack: the bands
// must cover every row exactly once. `written` lists the files made.
bool joinFitBands(const QString& outDir, QStringList& written, QString& error);
