#include "map/mapfit.h"
#include "map/stages.h"

#include "data/memoryguard.h"
#include "xanes/refshifts.h"
#include "xanes/xanesmaps.h"

#include <QSet>

#include <atomic>
#include <cstdio>

bool mapFitStack(const MapOptions& o, const EnergyStack& stack, QString& error) {
    std::vector<xanes::Reference> refs;
    QSet<QString> names;
    for (const auto& [name, file] : o.refs) {
        if (fixedMapNames().contains(name) || name == "summary" || names.contains(name)) {
            error = QStringLiteral("the reference name %1 is taken (by another reference or a "
                                   "map: %2)")
                        .arg(name, fixedMapNames().join(", "));
            return false;
        }
        names.insert(name);
        xanes::Reference r;
        if (!xanes::loadReference(name, file, r, error)) return false;
        for (const auto& [shifted, dE] : o.refShifts)
            if (shifted == name) r.dE = dE;
        for (const QString& note : r.notes)
            std::fprintf(stderr, "tavrix-map: %s\n", qPrintable(note));
        refs.push_back(r);
    }
    xanes::Settings s = xanes::defaultSettings(stack.energies, refs.front(), o.victoreen);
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
    if (o.maxRFactor) s.maxRFactor = *o.maxRFactor;
    if (!xanes::e0RuleFromName(o.e0Rule, s.e0Rule)) {
        error = QStringLiteral("unknown --e0-rule %1").arg(o.e0Rule);
        return false;
    }
    if (o.fitShifts) {
        std::vector<double> dE;
        if (!xanes::fitReferenceShifts(stack, s, refs, o.fitShiftsRange, QRect(), dE, error))
            return false;
        for (size_t k = 0; k < refs.size(); ++k) {
            refs[k].dE = dE[k];
            std::fprintf(stderr, "tavrix-map: fitted shift of %s: %.3f eV\n",
                         qPrintable(refs[k].name), dE[k]);
        }
    }
    xanes::XanesModel model;
    if (!model.prepare(stack.energies, s, refs, error)) return false;
    for (const QString& w : model.warnings())
        std::fprintf(stderr, "tavrix-map: %s\n", qPrintable(w));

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
    const qint64 mapBytes =
        qint64(9 + refs.size()) * qint64(stack.width) * qint64(y1 - y0) * qint64(sizeof(float));
    QString why;
    if (!memoryFits(mapBytes, &why)) {
        error = QStringLiteral("the maps do not fit in memory: %1").arg(why);
        return false;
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
    xanes::XanesMaps maps;
    if (!model.run(stack, y0, y1, maps, &control, error)) return false;
    return writeFitOutputs(o.outDir, stack, model, o.refs, maps, error);
}
