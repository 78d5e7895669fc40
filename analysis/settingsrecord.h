// The settings of the per-pixel analysis as named values: how the analysis file stores them and
// how a fit's settings are compared with the current ones. A new setting is added here once.
#pragma once

#include "analysis/analysismodel.h"
#include "xanes/xanesmaps.h"

#include <QString>

#include <vector>

namespace analysis {

// One setting: numbers (one, or two for a range) or a word.
struct SettingValue {
    const char* name;
    std::vector<double> numbers;
    QString word; // when numbers is empty
    bool operator==(const SettingValue& o) const {
        return QLatin1String(name) == QLatin1String(o.name) && numbers == o.numbers &&
               word == o.word;
    }
};

std::vector<SettingValue> settingsRecord(const xanes::Settings& s);
// Sets the setting of v's name from v; false when the value is not one it takes.
bool applySetting(xanes::Settings& s, const SettingValue& v);
// Every setting of a and b the same, to the last bit.
bool sameSettings(const xanes::Settings& a, const xanes::Settings& b);
// A setting that files written before it was added do not hold (read as its default).
bool optionalSetting(const SettingValue& v);

// The same for an exploration: its spectra and how each kind ran. A range is the word "all" or
// two numbers; a seed is a word (a 64-bit whole number is more than a double holds).
std::vector<SettingValue> exploreRecord(const ExploreResult& r);
bool applyExploreSetting(ExploreResult& r, const SettingValue& v);

} // namespace analysis
