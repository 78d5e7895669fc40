#include "map/mapfit.h"
#include "map/stages.h"

#include "xanes/xanesmaps.h"

#include <atomic>
#include <cstdio>

bool mapFitStack(const MapOptions& o, const EnergyStack& stack, QString& error) {
    QStringList names;
    for (const auto& ref : o.refs)
        names << ref.first;
    if (!checkReferenceNames(names, error)) return false;
    std::vector<xanes::Reference> refs;
    for (const auto& [name, file] : o.refs) {
        xanes::Reference r;
        if (!xanes::loadReference(name, file, r, error)) return false;
        for (const auto& [shifted, dE] : o.refShifts)
            if (shifted == name) r.dE = dE;
        for (const QString& note : r.notes)
            std::fprintf(stderr, "tavrix-map: %s\n", qPrintable(note));
        refs.push_back(r);
    }
    FitChoices c;
    auto range = [](const std::optional<MapRange>& r) -> std::optional<xanes::Range> {
        if (!r) return std::nullopt;
        return xanes::Range{r->from, r->to};
    };
    c.pre = range(o.pre);
    c.post = range(o.post);
    c.fit = range(o.fit);
    c.e0 = o.e0;
    c.mode = o.mode;
    c.victoreen = o.victoreen;
    c.maskK = o.maskK;
    c.maxRFactor = o.maxRFactor;
    c.e0Rule = o.e0Rule;
    c.fitShifts = o.fitShifts;
    c.fitShiftsRange = o.fitShiftsRange;
    c.rows = o.rows;
    xanes::XanesModel model;
    int y0 = 0, y1 = 0;
    if (!prepareFit(stack, refs, c, model, y0, y1, error)) return false;
    for (int k = 0; c.fitShifts && k < model.referenceCount(); ++k)
        std::fprintf(stderr, "tavrix-map: fitted shift of %s: %.3f eV\n",
                     qPrintable(model.referenceName(k)), model.referenceShift(k));
    for (const QString& w : model.warnings())
        std::fprintf(stderr, "tavrix-map: %s\n", qPrintable(w));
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
    // rows of the images, for the files
    maps.y0 += stack.firstRow;
    maps.y1 += stack.firstRow;
    return writeFitOutputs(o.outDir, stack, model, o.refs, maps, error);
}
