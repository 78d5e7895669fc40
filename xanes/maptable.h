// The maps of the per-pixel analysis and the fit modes, listed once: the command line's file
// names and summary, the window's map rows, the exports and the analysis file read them here.
#pragma once

#include "xanes/xanesmaps.h"

#include <QString>

#include <vector>

namespace xanes {

// One kind of map. `label` and `description` are untranslated (context "xanes::Maps"):
// translatedLabel() and translatedDescription() are what the user sees.
struct MapInfo {
    const char* name;        // key: the group in the analysis file ("rfactor")
    const char* file;        // file base name of the command line's output ("rfactor")
    const char* label;       // row label in the window ("R")
    const char* description; // one line: what the value is
    const char* unit;        // "eV", "" when it has none
    // where a fit run puts it; null for maps that other stages make
    std::vector<float> XanesMaps::*values = nullptr;

    QString translatedLabel() const;
    QString translatedDescription() const;
};

// Fixed maps in the order the command line writes them and the window lists them (after one
// fraction map per reference). Further kinds go at the end.
const std::vector<MapInfo>& mapTable();
// The entry of that name, or null.
const MapInfo* findMap(const QString& name);

// The fraction map of a reference: name and file are the reference's name.
QString fractionLabel(const QString& reference);       // "LCF[Cu2O]"
QString fractionDescription(const QString& reference); // "fraction of Cu2O"

// One fit mode: the command line's word, the window's label, a description.
struct FitModeInfo {
    FitMode mode;
    const char* name;        // "nonneg"
    const char* label;       // "non-negative" (context "xanes::Maps")
    const char* description; // "fractions at least 0"

    QString translatedLabel() const;
    QString translatedDescription() const;
};

// In the order of the window's list: nonneg, sum1, both, free.
const std::vector<FitModeInfo>& fitModeTable();
const FitModeInfo& fitModeInfo(FitMode m);

} // namespace xanes
