/*
 * Finds an energy shift for each reference by repeating the fit with trial shifts and minimising
 * the summed squared residual. A first run over the region's rows selects the pixels the analysis
 * keeps, and an even sample of them becomes a small one-row stack on which the trials run. The
 * shifts are then improved one reference at a time, and dE is written only on success.
 */
#include "xanes/refshifts.h"

#include <QCoreApplication>

#include <cmath>
#include <limits>

namespace xanes {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The chosen pixels' spectra as a stack of one row.
EnergyStack pickPixels(const EnergyStack& s, const std::vector<size_t>& at) {
    EnergyStack out;
    out.name = s.name;
    out.width = int(at.size());
    out.height = 1;
    out.energies = s.energies;
    out.values.resize(at.size() * s.energies.size());
    for (int k = 0; k < s.count(); ++k)
        for (size_t i = 0; i < at.size(); ++i)
            out.image(k)[i] = s.image(k)[at[i]];
    return out;
}

} // namespace

bool fitReferenceShifts(const EnergyStack& stack, const Settings& settings,
                        const std::vector<Reference>& references, double range, const QRect& region,
                        std::vector<double>& dE, QString& error, par::Control* control) {
    // Written as a negation so that a NaN range is refused as well.
    if (!(range > 0) || !std::isfinite(range)) {
        error = QCoreApplication::translate("XanesMaps", "The shift range must be above zero.");
        return false;
    }
    const QRect r = region.isEmpty()
                        ? QRect(0, 0, stack.width, stack.height)
                        : region.normalized().intersected(QRect(0, 0, stack.width, stack.height));
    XanesModel model;
    if (r.isEmpty() || !model.prepare(stack.energies, settings, references, error)) {
        if (r.isEmpty())
            error = QCoreApplication::translate("XanesMaps", "The region lies outside the stack.");
        return false;
    }
    XanesMaps maps;
    // Rows are passed half-open and the maps start at the first of them, at full stack width. For
    // rows 10 to 19 and width 100, pixel (3, 12) has mask index 203 but stack index 1203.
    if (!model.run(stack, r.top(), r.bottom() + 1, maps, control, error)) return false;
    std::vector<size_t> kept;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (maps.mask[size_t(y - r.top()) * stack.width + x] == 0)
                kept.push_back(size_t(y) * stack.width + x);
    if (kept.empty()) {
        error = QCoreApplication::translate(
            "XanesMaps", "No pixel is kept by the analysis, so no shift can be fitted.");
        return false;
    }
    std::vector<size_t> at;
    const size_t n = std::min<size_t>(kept.size(), kShiftFitPixels);
    // Spreads the sample over the whole region: 10 kept pixels and n = 4 pick entries 0, 2, 5 and
    // 7. As n is at most kept.size(), none is picked twice.
    for (size_t i = 0; i < n; ++i)
        at.push_back(kept[i * kept.size() / n]);
    const EnergyStack few = pickPixels(stack, at);

    // every pixel chosen counts, so the shifts cannot buy a smaller total by masking some
    Settings s = settings;
    s.maskK = 0;
    s.maxRFactor = kInf;
    std::vector<Reference> refs = references;
    // Reads refs by reference, so setting ref.dE is enough to try a shift. A failed trial returns
    // infinity and cannot win. Residuals of 0.02 and 0.03 add up to 0.0013, and one unfitted pixel
    // adds 1.
    auto total = [&]() {
        XanesModel m;
        QString why;
        XanesMaps fm;
        if (!m.prepare(few.energies, s, refs, why) || !m.run(few, 0, 1, fm, nullptr, why))
            return kInf;
        double sum = 0;
        for (float v : fm.rmsResidual)
            sum += std::isfinite(v) ? double(v) * v : 1.0; // unfitted: as bad as no edge at all
        return sum;
    };
    auto cancelled = [&]() { return control && control->cancelled(); };
    for (Reference& ref : refs)
        ref.dE = std::clamp(ref.dE, -range, range);
    // a scan of each reference's shift at a coarse step, then golden sections around the best;
    // repeated, since the references' shifts trade against each other
    const double step = std::min(0.5, range / 4);
    for (int sweep = 0; sweep < 3 && !cancelled(); ++sweep) {
        const std::vector<Reference> before = refs;
        for (Reference& ref : refs) {
            double best = ref.dE, bestV = total();
            // The small margin keeps the end point +range when rounding pushes the summed steps
            // slightly past it. A range of 1 gives steps of 0.25 and nine trials.
            for (double d = -range; d <= range + 1e-9 && !cancelled(); d += step) {
                ref.dE = d;
                const double v = total();
                if (v < bestV) {
                    bestV = v;
                    best = d;
                }
            }
            const double g = 0.5 * (std::sqrt(5.0) - 1);
            double a = std::max(-range, best - step), b = std::min(range, best + step);
            double c = b - g * (b - a), d = a + g * (b - a);
            ref.dE = c;
            double fc = total();
            ref.dE = d;
            double fd = total();
            // Each pass reuses one inner point and needs a single new total. From 0 to 1 the
            // points are 0.382 and 0.618; if the left is lower, the bracket becomes 0 to 0.618
            // with points 0.236 and 0.382.
            while (b - a > 1e-3 && !cancelled()) {
                if (fc < fd) {
                    b = d;
                    d = c;
                    fd = fc;
                    c = b - g * (b - a);
                    ref.dE = c;
                    fc = total();
                } else {
                    a = c;
                    c = d;
                    fc = fd;
                    d = a + g * (b - a);
                    ref.dE = d;
                    fd = total();
                }
            }
            const double mid = 0.5 * (a + b);
            ref.dE = mid;
            // The total may have several dips within the bracket, so the midpoint is taken only if
            // it is no worse than the best scanned shift.
            if (!(total() <= bestV)) ref.dE = best;
        }
        double moved = 0;
        for (size_t k = 0; k < refs.size(); ++k)
            moved = std::max(moved, std::abs(refs[k].dE - before[k].dE));
        // The limit is twice the final bracket width, so movements within the search's own
        // resolution do not cause another sweep.
        if (moved < 2e-3) break;
    }
    if (cancelled()) {
        error = QCoreApplication::translate("XanesMaps", "The analysis was cancelled.");
        return false;
    }
    dE.clear();
    for (const Reference& ref : refs)
        dE.push_back(ref.dE);
    return true;
}

} // namespace xanes
