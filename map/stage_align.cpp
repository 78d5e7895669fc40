/*
 * Settles the shifts that bring the images of a stack onto each other, reports the doubtful ones
 * on stderr and writes them all to shifts.csv. The shifts come either from a file given in the
 * options or from a registration of the stack handed in, which may hold only some rows of the
 * images. mapFindShifts writes the file but leaves placing it to its caller; mapAlignStack does so
 * only after the model has accepted and applied the shifts. run.shifts carries the checksum of the
 * shifts file on to the outputs written later.
 */
#include "map/stages.h"

#include "align/registration.h"
#include "align/shiftscsv.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

bool mapFindShifts(const MapOptions& o, MapRun& run, const EnergyStack& stack, int firstRow,
                   analysis::Alignment& a, QString& error) {
    std::vector<align::Shift>& shifts = a.shifts;
    if (!o.shiftsIn.isEmpty()) {
        std::vector<double> energies;
        // The energies stored beside the shifts are compared with the stack's, so that a file made
        // for another stack is refused before anything is applied.
        if (!align::readShiftsCsv(o.shiftsIn, energies, shifts, error) ||
            !align::shiftsFitStack(energies, stack.energies, error))
            return false;
        a.file = QFileInfo(o.shiftsIn).absoluteFilePath();
    } else {
        align::AlignSettings settings;
        settings.mode = o.alignChain ? align::AlignMode::Chain : align::AlignMode::Reference;
        if (o.alignRef) settings.reference = *o.alignRef;
        if (o.alignRegion) {
            const std::vector<int>& r = *o.alignRegion;
            // The option counts rows in the whole images, the stack from its own first row: with
            // firstRow 100, a region at y 140 is registered at y 40 and reported at 140 again.
            settings.region = {r[0], r[1] - firstRow, r[2], r[3]};
        }
        if (!analysis::computeAlignment(stack, settings, a, error)) return false;
        // in the rows of the images, whichever rows were read
        a.settings.region.y += firstRow;
        std::fprintf(stderr, "tavrix-map: aligned to image %d, region %d,%d,%d,%d\n",
                     a.settings.reference, a.settings.region.x, a.settings.region.y,
                     a.settings.region.w, a.settings.region.h);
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
    const QString name = QStringLiteral("shifts.csv");
    // The write has to come first: without given shifts the checksum below is taken from this very
    // file.
    if (!align::writeShiftsCsv(run.out.path(name), stack.energies, shifts, error)) return false;
    // the bands record the file they applied: the one given, or the one written here
    run.shifts = fileChecksum(o.shiftsIn.isEmpty() ? run.out.path(name) : o.shiftsIn);
    return true;
}

bool mapAlignStack(const MapOptions& o, MapRun& run, analysis::AnalysisModel& m, QString& error) {
    analysis::Alignment a;
    if (!mapFindShifts(o, run, *m.stack(), 0, a, error)) return false;
    // runApplyShifts gets nothing but the model, so the alignment must be in it before the call.
    m.setAlignment(a);
    const QString name = QStringLiteral("shifts.csv");
    // placed once applied: shifts refused leave no file
    return analysis::runApplyShifts(m, error) && run.out.place(name, error);
}
