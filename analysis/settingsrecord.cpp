#include "analysis/settingsrecord.h"

#include <cmath>

namespace analysis {

std::vector<SettingValue> settingsRecord(const xanes::Settings& s) {
    return {
        {"pre", {s.pre.from, s.pre.to}, {}},
        {"post", {s.post.from, s.post.to}, {}},
        {"fit", {s.fit.from, s.fit.to}, {}},
        {"e0_rule", {}, s.e0PerPixel ? QStringLiteral("per pixel") : QStringLiteral("fixed")},
        {"e0", {s.e0}, {}},
        {"mode", {}, xanes::fitModeName(s.mode)},
        {"lines", {}, s.victoreen ? QStringLiteral("victoreen") : QStringLiteral("straight")},
        {"mask_k", {s.maskK}, {}},
    };
}

bool sameSettings(const xanes::Settings& a, const xanes::Settings& b) {
    return settingsRecord(a) == settingsRecord(b) && a.e0Rule == b.e0Rule &&
           (a.maxRFactor == b.maxRFactor || (std::isnan(a.maxRFactor) && std::isnan(b.maxRFactor)));
}

bool applySetting(xanes::Settings& s, const SettingValue& v) {
    const QLatin1String n(v.name);
    for (double d : v.numbers)
        if (!std::isfinite(d)) return false;
    auto range = [&](xanes::Range& r) {
        if (v.numbers.size() != 2) return false;
        r = {v.numbers[0], v.numbers[1]};
        return true;
    };
    auto number = [&](double& d) {
        if (v.numbers.size() != 1) return false;
        d = v.numbers[0];
        return true;
    };
    if (n == QLatin1String("pre")) return range(s.pre);
    if (n == QLatin1String("post")) return range(s.post);
    if (n == QLatin1String("fit")) return range(s.fit);
    if (n == QLatin1String("e0")) return number(s.e0);
    if (n == QLatin1String("mask_k")) return number(s.maskK) && s.maskK >= 0;
    if (n == QLatin1String("mode")) return xanes::fitModeFromName(v.word, s.mode);
    if (n == QLatin1String("e0_rule")) {
        if (v.word != QLatin1String("per pixel") && v.word != QLatin1String("fixed")) return false;
        s.e0PerPixel = v.word == QLatin1String("per pixel");
        return true;
    }
    if (n == QLatin1String("lines")) {
        if (v.word != QLatin1String("victoreen") && v.word != QLatin1String("straight"))
            return false;
        s.victoreen = v.word == QLatin1String("victoreen");
        return true;
    }
    return false;
}

} // namespace analysis
