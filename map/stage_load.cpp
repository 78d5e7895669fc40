// Loading the stack (the window's loader, so the command line gives the same mu t) and --mut.
#include "align/registration.h"
#include "align/shiftscsv.h"
#include "data/floattiff.h"
#include "map/stackargs.h"
#include "map/stages.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

#include <cstdio>

// Finds out the shape of the stack without loading it and turns down options that do not suit that
// shape, so a mistaken command line fails before the long read.
bool mapProbeStack(const MapOptions& o, StackShape& shape, QString& error) {
    QStringList notices; // said when the stack is loaded
    if (!probeEnergyStack(stackRequestOf(o), shape, error, notices)) return false;
    if (shape.slices > 0) {
        // refused and given belong together by index, and the loop's 3 is their length: an option
        // added to one must be added to the other. The hint about --slices hangs on --rows being
        // at index 2.
        const char* refused[] = {"--mut", "--align", "--rows"};
        const bool given[] = {o.mut, o.align, bool(o.rows)};
        for (int i = 0; i < 3; ++i)
            if (given[i]) {
                error =
                    QStringLiteral("%1 is not for a volume stack (%2 slices)%3")
                        .arg(refused[i])
                        .arg(shape.slices)
                        .arg(i == 2 ? QStringLiteral(": its bands are --slices Z0:Z1") : QString());
                return false;
            }
    } else if (o.slices) {
        error = QStringLiteral("--slices is for volume stacks; %1 is a stack of images")
                    .arg(o.stack.join(' '));
        return false;
    }
    // Slices count from 0: of a volume with 40 slices, 40:50 is refused while 39:50 passes. Only
    // the start is checked here; mapStreamStack cuts the end to the volume.
    if (o.slices && o.slices->first >= shape.slices) {
        error = QStringLiteral("--slices %1:%2 starts beyond the volume's %3 slices")
                    .arg(o.slices->first)
                    .arg(o.slices->second)
                    .arg(shape.slices);
        return false;
    }
    return true;
}

bool mapLoadStack(const MapOptions& o, int height, analysis::AnalysisModel& m, QString& error) {
    StackRequest req = stackRequestOf(o);
    // a band reads only its rows, and those its shifts move into it (mut.tif is of the whole
    // stack: all rows then)
    if (o.rows && !o.mut) {
        if (o.rows->first >= height) {
            error = QStringLiteral("--rows %1:%2 starts beyond the stack's %3 rows")
                        .arg(o.rows->first)
                        .arg(o.rows->second)
                        .arg(height);
            return false;
        }
        // Rows count from 0 and the end is not included. With 2048 rows, 2000:3000 becomes
        // 2000:2048.
        const int to = std::min(o.rows->second, height);
        req.rowFrom = o.rows->first;
        req.rowTo = to;
        if (!o.shiftsIn.isEmpty()) {
            // The energies are read but not compared here, as the stack's own are not loaded yet;
            // mapFindShifts makes that check afterwards.
            std::vector<double> energies;
            std::vector<align::Shift> shifts;
            if (!align::readShiftsCsv(o.shiftsIn, energies, shifts, error)) return false;
            // Overwrites the rowFrom and rowTo set above with the source rows. The band itself
            // stays as the options gave it.
            align::shiftedBandSource(shifts, height, o.rows->first, to, req.rowFrom, req.rowTo);
        }
    }
    QStringList notices;
    if (!analysis::runLoad(m, req, error, notices)) return false; // the reason alone
    for (const QString& n : notices)
        std::fprintf(stderr, "tavrix-map: %s\n", qPrintable(n));
    return true;
}

bool mapWriteMut(const MapOptions&, MapRun& run, const EnergyStack& stack, QString& error) {
    // The pages point at the stack's own images, in stack order, so the stack must stay unchanged
    // until the file is written.
    std::vector<const float*> pages;
    for (int k = 0; k < stack.count(); ++k)
        pages.push_back(stack.image(k));
    const QString mut = QStringLiteral("mut.tif");
    if (!writeFloatTiff(run.out.path(mut), stack.width, stack.height, pages, error,
                        stack.pixelSizeUm) ||
        !run.out.place(mut, error))
        return false;
    // One energy per line in the order of the pages: the first line belongs to the first page of
    // mut.tif. Ten significant digits are kept.
    QByteArray text;
    for (double e : stack.energies)
        text += QByteArray::number(e, 'g', 10) + '\n';
    return run.out.write(QStringLiteral("energies.txt"), text, error);
}
