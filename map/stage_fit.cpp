/*
 * Turns the fit options into references and settings, fits the rows asked for and writes the
 * resulting maps. mapFitStack takes references and settings from the model, so they must be there
 * first, as mapSetUpFit leaves them. mapReferences loads the references into a plain list instead,
 * for runs that read the stack band by band and keep no model. Both loaders check the names before
 * they open a reference file.
 */
#include "map/mapfit.h"
#include "map/stages.h"

#include "xanes/refshifts.h"

#include <atomic>
#include <cstdio>

namespace {

FitChoices choicesOf(const MapOptions& o) {
    FitChoices c;
    c.pre = mapRange(o.pre);
    c.post = mapRange(o.post);
    c.fit = mapRange(o.fit);
    c.e0 = o.e0;
    c.mode = o.mode;
    c.victoreen = o.victoreen;
    c.maskK = o.maskK;
    c.maxRFactor = o.maxRFactor;
    c.e0Rule = o.e0Rule;
    c.rows = o.rows;
    return c;
}

bool namesFree(const MapOptions& o, QString& error) {
    QStringList names;
    for (const auto& ref : o.refs)
        names << ref.first;
    return checkReferenceNames(names, error);
}

} // namespace

std::optional<xanes::Range> mapRange(const std::optional<MapRange>& r) {
    if (!r) return std::nullopt;
    return xanes::Range{r->from, r->to};
}

// A streamed run starts from these choices and replaces rows by those of its first band.
FitChoices mapFitChoices(const MapOptions& o) {
    return choicesOf(o);
}

bool mapReferences(const MapOptions& o, std::vector<xanes::Reference>& refs, QString& error) {
    if (!namesFree(o, error)) return false;
    // Cleared only after the names passed. If a file then fails to load, refs keeps the ones read
    // before it, so the list counts only when true is returned.
    refs.clear();
    for (const auto& [name, file] : o.refs) {
        xanes::Reference r;
        if (!xanes::loadReference(name, file, r, error)) return false;
        // The loop does not stop at a match, so of several shifts for one name the last one holds.
        for (const auto& [shifted, dE] : o.refShifts)
            if (shifted == name) r.dE = dE;
        refs.push_back(r);
    }
    return true;
}

bool mapSetUpFit(const MapOptions& o, analysis::AnalysisModel& m, QString& error) {
    if (!namesFree(o, error)) return false;
    for (const auto& [name, file] : o.refs)
        if (!analysis::addReference(m, name, file, o.victoreen, error)) return false;
    // This is a copy: changes to it reach the model only through setReferences.
    std::vector<analysis::ReferenceEntry> refs = m.references();
    for (analysis::ReferenceEntry& r : refs) {
        for (const auto& [name, dE] : o.refShifts)
            if (name == r.spectrum.name) r.spectrum.dE = dE;
        for (const QString& note : r.spectrum.notes)
            std::fprintf(stderr, "tavrix-map: %s\n", qPrintable(note));
    }
    m.setReferences(refs);
    xanes::Settings s;
    // front() needs at least one reference in the model by now.
    if (!fitSettings(m.stack()->energies, m.references().front().spectrum, choicesOf(o), s, error))
        return false;
    if (o.fitShifts) {
        // The references go into this fit with the shifts from --ref-shift already set, and the
        // fitted values then replace those.
        std::vector<double> dE;
        if (!xanes::fitReferenceShifts(*m.stack(), s, analysis::fitReferences(refs),
                                       o.fitShiftsRange, QRect(), dE, error))
            return false;
        for (size_t k = 0; k < refs.size() && k < dE.size(); ++k) {
            refs[k].spectrum.dE = dE[k];
            std::fprintf(stderr, "tavrix-map: fitted shift of %s: %.3f eV\n",
                         qPrintable(refs[k].spectrum.name), dE[k]);
        }
        // Handed over a second time, as the fitted shifts are so far only in the copy.
        m.setReferences(refs);
    }
    // Stored last, so a failure above leaves the model's former settings in place.
    m.setSettings(s);
    return true;
}

bool mapFitStack(const MapOptions& o, MapRun& run, analysis::AnalysisModel& m, QString& error) {
    const EnergyStack& stack = *m.stack();
    int y0 = 0, y1 = 0;
    if (!fitRows(stack, choicesOf(o), y0, y1, error)) return false;
    par::Control control;
    std::atomic<int> shown{0};
    control.progress = [&](int64_t done, int64_t total) {
        const int tenth = int(10 * done / std::max<int64_t>(total, 1));
        int was = shown.load();
        // Of several threads reaching a tenth together, only the one whose exchange succeeds
        // prints it. A jump from 2 to 5 tenths prints 50% alone.
        while (tenth > was && !shown.compare_exchange_weak(was, tenth)) {
        }
        if (tenth > was) std::fprintf(stderr, "tavrix-map: fit %d%%\n", 10 * tenth);
    };
    if (!analysis::runFit(m, y0, y1, error, &control)) return false;
    std::vector<std::pair<QString, QString>> refFiles;
    for (const analysis::ReferenceEntry& r : m.references())
        refFiles.emplace_back(r.spectrum.name, r.file);
    // runFit leaves its result in the model; before it has succeeded there may be none to
    // dereference.
    const analysis::FitResult& fit = *m.results().fit;
    for (const QString& w : fit.model->warnings())
        std::fprintf(stderr, "tavrix-map: %s\n", qPrintable(w));
    return writeFitOutputs(run.out, stack, *fit.model, refFiles, fit.maps, run.shifts, error);
}
