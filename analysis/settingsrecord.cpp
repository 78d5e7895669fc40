/*
 * Turns the settings of a fit and the recipe of an exploration into lists of named values and
 * back. settingsRecord() and exploreRecord() write the lists; applySetting() and
 * applyExploreSetting() take one entry at a time, pick the field by its name and return false for
 * an unknown name or an unsuitable value. The names and words are spelled out separately in both
 * directions, so a change in one needs the same change in the other. sameSettings() compares two
 * records, so it sees only what settingsRecord() writes.
 */
#include "analysis/settingsrecord.h"

#include <cmath>
#include <limits>

namespace analysis {

std::vector<SettingValue> settingsRecord(const xanes::Settings& s) {
    // Each entry fills either its numbers or its word and leaves the other empty. An infinite
    // R-factor limit is written as 0, because applySetting() refuses numbers that are not finite
    // and turns 0 back into infinity.
    return {
        {"pre", {s.pre.from, s.pre.to}, {}},
        {"post", {s.post.from, s.post.to}, {}},
        {"fit", {s.fit.from, s.fit.to}, {}},
        {"e0_rule", {}, s.e0PerPixel ? QStringLiteral("per pixel") : QStringLiteral("fixed")},
        {"e0", {s.e0}, {}},
        {"mode", {}, xanes::fitModeName(s.mode)},
        {"lines", {}, s.victoreen ? QStringLiteral("victoreen") : QStringLiteral("straight")},
        {"mask_k", {s.maskK}, {}},
        // later than the others: a file without them has the defaults
        {"e0_pixel_rule", {}, xanes::e0RuleName(s.e0Rule)},
        {"max_rfactor", {std::isfinite(s.maxRFactor) ? s.maxRFactor : 0.0}, {}}, // 0: no limit
    };
}

bool optionalSetting(const SettingValue& v) {
    const QLatin1String n(v.name);
    return n == QLatin1String("e0_pixel_rule") || n == QLatin1String("max_rfactor");
}

bool sameSettings(const xanes::Settings& a, const xanes::Settings& b) {
    return settingsRecord(a) == settingsRecord(b);
}

bool applySetting(xanes::Settings& s, const SettingValue& v) {
    const QLatin1String n(v.name);
    // Done before the name is looked at, so no branch below has to deal with NaN or infinity.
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
    if (n == QLatin1String("e0_pixel_rule")) return xanes::e0RuleFromName(v.word, s.e0Rule);
    if (n == QLatin1String("max_rfactor")) {
        // A limit of 0.05 is kept as it is, 0 becomes infinity (no limit) and -1 is refused.
        if (!number(s.maxRFactor) || s.maxRFactor < 0) return false;
        if (s.maxRFactor == 0) s.maxRFactor = std::numeric_limits<double>::infinity();
        return true;
    }
    if (n == QLatin1String("mode")) return xanes::fitModeFromName(v.word, s.mode);
    if (n == QLatin1String("e0_rule")) {
        // Both words are tested first; otherwise a misspelt word would silently be read as
        // "fixed".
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

namespace {

QString yesNo(bool b) {
    return b ? QStringLiteral("yes") : QStringLiteral("no");
}

} // namespace

// Records only the recipe: the input, the settings, clusterDims and targetK. The components,
// clusters, unmixing and target tests that came out of it are not written, nor are the names of
// the references tested.
std::vector<SettingValue> exploreRecord(const ExploreResult& r) {
    const explore::Input& in = r.input;
    const ExploreSettings& s = r.settings;
    // A double holds every 32-bit int exactly, so a count passes through the record unchanged.
    const auto count = [](int n) { return std::vector<double>{double(n)}; };
    return {
        {"spectra", {}, in.mut ? QStringLiteral("mut") : QStringLiteral("normalised")},
        in.range ? SettingValue{"range", {in.range->from, in.range->to}, {}}
                 : SettingValue{"range", {}, QStringLiteral("all")},
        {"pre", {in.pre.from, in.pre.to}, {}},
        {"post", {in.post.from, in.post.to}, {}},
        {"e0", {in.e0}, {}},
        {"lines", {}, in.victoreen ? QStringLiteral("victoreen") : QStringLiteral("straight")},
        {"mask_k", {in.maskK}, {}},
        {"centred", {}, yesNo(s.centred)},
        {"components", count(s.components), {}},
        {"components_at_least", count(s.atLeast), {}},
        {"clusters", count(s.clusters), {}},
        {"cluster_dims", count(r.clusterDims), {}},
        {"seed", {}, QString::number(s.kmeans.seed)},
        {"starts", count(s.kmeans.starts), {}},
        {"cluster_iterations", count(s.kmeans.maxIterations), {}},
        {"unmix", count(s.unmix), {}},
        {"unmix_seed", {}, QString::number(s.unmixStart.seed)},
        {"unmix_starts", count(s.unmixStart.starts), {}},
        {"unmix_cluster_iterations", count(s.unmixStart.maxIterations), {}},
        {"unmix_sum1", {}, yesNo(s.unmixing.sum1)},
        {"unmix_tol", {s.unmixing.tol}, {}},
        {"unmix_iterations", count(s.unmixing.maxIterations), {}},
        {"target_components", count(r.targetK), {}},
    };
}

// Fills one field of the recipe per call, so a whole recipe is restored by calling it for each
// entry. A field whose entry never comes keeps the value r had before.
bool applyExploreSetting(ExploreResult& r, const SettingValue& v) {
    const QLatin1String n(v.name);
    for (double d : v.numbers)
        if (!std::isfinite(d)) return false;
    explore::Input& in = r.input;
    ExploreSettings& s = r.settings;
    // The ends must be strictly increasing: 7100 to 7150 is taken, 7100 to 7100 is refused.
    auto range = [&](xanes::Range& out) {
        if (v.numbers.size() != 2 || !(v.numbers[0] < v.numbers[1])) return false;
        out = {v.numbers[0], v.numbers[1]};
        return true;
    };
    // a whole number in [least, 10^6]
    auto whole = [&](int& out, int least) {
        // The bounds are tested before the cast, since converting a double that int cannot hold is
        // undefined. With least = 1, the value 20 is taken, while 2.5, 0 and 2000000 are refused.
        if (v.numbers.size() != 1 || v.numbers[0] != std::floor(v.numbers[0]) ||
            v.numbers[0] < least || v.numbers[0] > 1e6)
            return false;
        out = int(v.numbers[0]);
        return true;
    };
    auto word = [&](bool& out, const char* yes, const char* no) {
        if (v.word != QLatin1String(yes) && v.word != QLatin1String(no)) return false;
        out = v.word == QLatin1String(yes);
        return true;
    };
    // Read as text to keep every digit: 9007199254740993 (2^53 + 1) would come back as another
    // number from a double. An entry that also carries numbers is refused.
    auto seed = [&](uint64_t& out) {
        bool ok = false;
        out = v.word.toULongLong(&ok);
        return ok && v.numbers.empty();
    };
    if (n == QLatin1String("spectra")) return word(in.mut, "mut", "normalised");
    if (n == QLatin1String("range")) {
        if (v.numbers.empty() && v.word == QLatin1String("all")) {
            in.range.reset();
            return true;
        }
        // Read into a local range first, so that in.range keeps its old state when the pair is
        // refused.
        xanes::Range rg;
        if (!range(rg)) return false;
        in.range = rg;
        return true;
    }
    if (n == QLatin1String("pre")) return range(in.pre);
    if (n == QLatin1String("post")) return range(in.post);
    if (n == QLatin1String("e0")) {
        if (v.numbers.size() != 1) return false;
        in.e0 = v.numbers[0];
        return true;
    }
    if (n == QLatin1String("lines")) return word(in.victoreen, "victoreen", "straight");
    if (n == QLatin1String("mask_k")) {
        if (v.numbers.size() != 1 || !(v.numbers[0] >= 0)) return false;
        in.maskK = v.numbers[0];
        return true;
    }
    if (n == QLatin1String("centred")) return word(s.centred, "yes", "no");
    // Zero is allowed for the counts where it has a meaning of its own, such as the significant
    // number of components or a kind that did not run. Starts and iterations below need at least
    // 1.
    if (n == QLatin1String("components")) return whole(s.components, 0);
    if (n == QLatin1String("components_at_least")) return whole(s.atLeast, 0);
    if (n == QLatin1String("clusters")) return whole(s.clusters, 0);
    if (n == QLatin1String("cluster_dims")) return whole(r.clusterDims, 0);
    if (n == QLatin1String("seed")) return seed(s.kmeans.seed);
    if (n == QLatin1String("starts")) return whole(s.kmeans.starts, 1);
    if (n == QLatin1String("cluster_iterations")) return whole(s.kmeans.maxIterations, 1);
    if (n == QLatin1String("unmix")) return whole(s.unmix, 0);
    if (n == QLatin1String("unmix_seed")) return seed(s.unmixStart.seed);
    if (n == QLatin1String("unmix_starts")) return whole(s.unmixStart.starts, 1);
    if (n == QLatin1String("unmix_cluster_iterations")) return whole(s.unmixStart.maxIterations, 1);
    if (n == QLatin1String("unmix_sum1")) return word(s.unmixing.sum1, "yes", "no");
    if (n == QLatin1String("unmix_tol")) {
        if (v.numbers.size() != 1 || !(v.numbers[0] >= 0)) return false;
        s.unmixing.tol = v.numbers[0];
        return true;
    }
    if (n == QLatin1String("unmix_iterations")) return whole(s.unmixing.maxIterations, 1);
    if (n == QLatin1String("target_components")) return whole(r.targetK, 0);
    return false;
}

} // namespace analysis
