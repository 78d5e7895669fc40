#include "map/mapfit.h"
#include "map/stages.h"

#include "xanes/maptable.h"

#include <QSet>

#include <atomic>
#include <cstdio>

bool mapSetUpFit(const MapOptions& o, analysis::AnalysisModel& m, QString& error) {
    QSet<QString> names;
    for (const auto& [name, file] : o.refs) {
        if (fixedMapNames().contains(name) || name == "summary" || names.contains(name)) {
            error = QStringLiteral("the reference name %1 is taken (by another reference or a "
                                   "map: %2)")
                        .arg(name, fixedMapNames().join(", "));
            return false;
        }
        names.insert(name);
        if (!analysis::addReference(m, name, file, o.victoreen, error)) return false;
    }
    if (!analysis::runDefaultSettings(m, error)) return false;
    xanes::Settings s = m.settings();
    if (o.pre) s.pre = {o.pre->from, o.pre->to};
    if (o.post) s.post = {o.post->from, o.post->to};
    if (o.fit) s.fit = {o.fit->from, o.fit->to};
    if (o.e0) {
        s.e0PerPixel = false;
        s.e0 = *o.e0;
    }
    if (!xanes::fitModeFromName(o.mode, s.mode)) {
        error = QStringLiteral("unknown --mode %1").arg(o.mode);
        return false;
    }
    if (o.maskK) s.maskK = *o.maskK;
    m.setSettings(s);
    return true;
}

bool mapFitStack(const MapOptions& o, analysis::AnalysisModel& m, QString& error) {
    const EnergyStack& stack = *m.stack();
    // a band may reach past the last row (array jobs of equal bands): it ends there
    int y0 = 0, y1 = stack.height;
    if (o.rows) {
        y0 = o.rows->first;
        y1 = std::min(o.rows->second, stack.height);
        if (y0 >= stack.height) {
            error = QStringLiteral("--rows %1:%2 starts beyond the stack's %3 rows")
                        .arg(o.rows->first)
                        .arg(o.rows->second)
                        .arg(stack.height);
            return false;
        }
    }
    par::Control control;
    std::atomic<int> shown{0};
    control.progress = [&](int64_t done, int64_t total) {
        const int tenth = int(10 * done / std::max<int64_t>(total, 1));
        int was = shown.load();
        while (tenth > was && !shown.compare_exchange_weak(was, tenth)) {
        }
        if (tenth > was) std::fprintf(stderr, "tavrix-map: fit %d%%\n", 10 * tenth);
    };
    if (!analysis::runFit(m, y0, y1, error, &control)) return false;
    std::vector<std::pair<QString, QString>> refFiles;
    for (const analysis::ReferenceEntry& r : m.references())
        refFiles.emplace_back(r.spectrum.name, r.file);
    const analysis::FitResult& fit = *m.results().fit;
    return writeFitOutputs(o.outDir, stack, *fit.model, refFiles, fit.maps, error);
}
