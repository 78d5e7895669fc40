#include "map/stages.h"

#include "align/registration.h"
#include "align/shiftscsv.h"

#include <QDir>

#include <cstdio>

bool mapAlignStack(const MapOptions& o, EnergyStack& stack, QString& error) {
    std::vector<align::Shift> shifts;
    if (!o.shiftsIn.isEmpty()) {
        std::vector<double> energies;
        if (!align::readShiftsCsv(o.shiftsIn, energies, shifts, error) ||
            !align::shiftsFitStack(energies, stack.energies, error))
            return false;
    } else {
        align::AlignSettings settings;
        settings.mode = o.alignChain ? align::AlignMode::Chain : align::AlignMode::Reference;
        if (o.alignRef) settings.reference = *o.alignRef;
        if (o.alignRegion) {
            const std::vector<int>& r = *o.alignRegion;
            settings.region = {r[0], r[1], r[2], r[3]};
        }
        align::AlignResult result;
        if (!align::registerStack(stack, settings, result, error)) return false;
        std::fprintf(stderr, "tavrix-map: aligned to image %d, region %d,%d,%d,%d\n",
                     result.reference, result.region.x, result.region.y, result.region.w,
                     result.region.h);
        shifts = std::move(result.shifts);
    }
    int bridged = 0;
    for (const align::Shift& sh : shifts)
        bridged += sh.bridged;
    if (bridged > 0)
        std::fprintf(stderr,
                     "tavrix-map: %d images matched through their neighbours (\"bridged\" in "
                     "shifts.csv)\n",
                     bridged);
    for (size_t k = 0; k < shifts.size(); ++k) {
        if (shifts[k].noStructure)
            std::fprintf(stderr,
                         "tavrix-map: image %zu has no structure to match; left unshifted\n", k);
        else if (shifts[k].outlier)
            std::fprintf(stderr,
                         "tavrix-map: the shift of image %zu (%.3f, %.3f) jumps away from its "
                         "neighbours\n",
                         k, shifts[k].dx, shifts[k].dy);
    }
    if (!align::writeShiftsCsv(QDir(o.outDir).filePath(QStringLiteral("shifts.csv")),
                               stack.energies, shifts, error))
        return false;
    return align::applyShifts(stack, shifts, error);
}
