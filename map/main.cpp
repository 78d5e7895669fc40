// tavrix-map: the energy-stack analysis without a window, for scripts and clusters.
#include "analysis/analysisfile.h"
#include "map/mapoptions.h"
#include "map/stackargs.h"
#include "map/stages.h"
#include "parallel/parallelfor.h"
#include "stack/isolatedload.h"
#include "stack/pagesource.h"
#include "stack/stackload.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

#include <cstdio>

namespace {

int fail(const QString& why) {
    std::fprintf(stderr, "tavrix-map: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // a file the HDF5 library dies on ends the run with the file's name, not a bare fault
    reportHdf5Crashes("tavrix-map");
    QCoreApplication app(argc, argv);
    // The readers' debug messages are for the window's log: stderr carries the command's own
    // notes, progress and errors (QT_LOGGING_RULES="default.debug=true" brings them back).
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QStringList args = app.arguments();
    args.removeFirst();
    MapOptions o;
    QString error;
    // the window's HDF5 reader: --serve-stack FILE STACK [input options]; a file the HDF5
    // library crashes on ends this process, not the window
    if (args.size() >= 2 && args[0] == "--serve-stack") {
        const QString file = args[1];
        if (!parseMapOptions(args.mid(2) + QStringList{"--mut", "-o", file}, o, error)) {
            std::printf("error %s\n", qPrintable(error));
            return 1;
        }
        return serveStack(stackRequestOf(o), file);
    }
    // what the window asks before it loads: is FILE an analysis; do STACK's values look like
    // counts (with the input options)
    if (args.size() == 2 && args[0] == "--serve-is-analysis") return serveIsAnalysis(args[1]);
    if (args.size() >= 2 && args[0] == "--serve-counts") {
        if (!parseMapOptions(args.mid(1) + QStringList{"--mut", "-o", QDir::tempPath()}, o, error))
            return 1;
        return serveCounts(stackRequestOf(o));
    }
    // the same for analysis files: --serve-analysis STACKFILE RESTFILE ANALYSIS
    if (args.size() == 4 && args[0] == "--serve-analysis")
        return analysis::serveAnalysis(args[3], args[1], args[2]);
    if (!parseMapOptions(args, o, error)) return fail(error);
    if (o.help) {
        std::fputs(qPrintable(mapUsage()), stdout);
        return 0;
    }
    if (o.threads > 0) par::setThreadCount(o.threads);
    // the memory guard of every reader and stage takes it from there
    if (o.memory) qputenv("TAVRIX_AVAILABLE_MEMORY", QByteArray::number(*o.memory));
    StackShape shape;
    // the analysis of a volume runs slice by slice on its saved input, references and settings
    analysis::VolumeAnalysis saved;
    const bool volumeAnalysis = !o.analysis.isEmpty() && analysis::isVolumeAnalysis(o.analysis);
    if (volumeAnalysis) {
        if (!analysis::openVolumeAnalysis(o.analysis, saved, error)) return fail(error);
        if (o.rows || o.mut)
            return fail(QStringLiteral("%1 is not for the analysis of a volume stack (%2 slices)")
                            .arg(o.rows ? QStringLiteral("--rows") : QStringLiteral("--mut"))
                            .arg(saved.depth));
        const StackRequest& s = saved.source;
        o.stack = s.files;
        o.energies = s.energyFile;
        o.h5Data = s.h5Data;
        o.h5Energy = s.h5Energy;
        o.bin = s.bin;
        if (!mapProbeStack(o, shape, error)) return fail(error);
        if (shape.slices != saved.depth || shape.width != saved.width ||
            shape.height != saved.height)
            return fail(QStringLiteral("%1 is not the volume %2 was saved with")
                            .arg(o.stack.join(' '), o.analysis));
    }
    if (o.analysis.isEmpty() && !mapProbeStack(o, shape, error)) return fail(error);
    if (o.printSize) {
        std::printf("%d %d %d", shape.width, shape.height, shape.count);
        if (shape.slices > 0) std::printf(" %d", shape.slices);
        std::printf("\n");
        return 0;
    }
    // a band adds its files to OUTDIR beside the other bands'; a whole run replaces OUTDIR
    MapRun run;
    QStringList inputs = o.stack + QStringList{o.energies, o.flat, o.dark, o.flatIndex, o.analysis};
    for (const auto& ref : o.refs)
        inputs << ref.second;
    const bool band = o.rows || o.slices;
    if (!o.outDir.isEmpty() &&
        !run.out.begin(o.outDir, band ? OutputWriter::Kind::InPlace : OutputWriter::Kind::Folder,
                       error, inputs))
        return fail(error);

    // a volume, or a stack larger than the memory: band by band
    if ((o.analysis.isEmpty() || volumeAnalysis) && (shape.slices > 0 || !mapStackFits(o, shape))) {
        if (o.explore())
            return fail(QStringLiteral("--pca, --clusters and --unmix need the whole stack in "
                                       "memory, and this one is analysed band by band"));
        // the analysis file holds the whole stack, or refers to the whole volume
        if (!o.saveAnalysis.isEmpty() && shape.slices == 0)
            return fail(
                QStringLiteral("--save-analysis needs the whole stack in memory: it does not fit"));
        if (!o.saveAnalysis.isEmpty() && o.slices)
            return fail(QStringLiteral("--save-analysis keeps the analysis of the whole volume, "
                                       "not of a band of --slices"));
        StreamedAnalysis analysed;
        if (!mapStreamStack(o, run, shape, error, volumeAnalysis ? &saved : nullptr, &analysed) ||
            !run.out.commit(error))
            return fail(error);
        if (!o.saveAnalysis.isEmpty() && !mapSaveVolumeAnalysis(o, args, shape, analysed, error))
            return fail(error);
        return 0;
    }
    // the stages run over one model, as in the window
    analysis::AnalysisModel model;
    if (!o.analysis.isEmpty()) {
        if (!mapOpenAnalysis(o, model, error)) return fail(error);
    } else {
        if (!mapLoadStack(o, shape.height, model, error)) return fail(error);
        if ((o.align || !o.shiftsIn.isEmpty()) && !mapAlignStack(o, run, model, error))
            return fail(error);
        if (!o.refs.empty() && !mapSetUpFit(o, model, error)) return fail(error);
    }
    if (o.mut && !mapWriteMut(o, run, *model.stack(), error)) return fail(error);
    if (!model.references().empty() && !o.outDir.isEmpty() && !mapFitStack(o, run, model, error))
        return fail(error);
    if (o.explore() || model.results().explore) {
        // the saved exploration needs the whole image, which a band does not give
        if (o.rows)
            std::fprintf(stderr, "tavrix-map: the saved exploration is not run again with "
                                 "--rows: it needs the whole image\n");
        else if (!o.outDir.isEmpty() && !mapExploreStack(o, run, model, error))
            return fail(error);
    }
    // in place before the analysis file, which may be saved into OUTDIR
    if (!o.outDir.isEmpty() && !run.out.commit(error)) return fail(error);
    if (!o.saveAnalysis.isEmpty() && !mapSaveAnalysis(o, args, model, error)) return fail(error);
    return 0;
}
