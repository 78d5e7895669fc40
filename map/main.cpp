// tavrix-map: the energy-stack analysis without a window, for scripts and clusters.
#include "map/mapoptions.h"
#include "map/stages.h"
#include "parallel/parallelfor.h"
#include "stack/isolatedload.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

namespace {

int fail(const QString& why) {
    std::fprintf(stderr, "tavrix-map: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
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
        return serveStack(mapStackRequest(o), file);
    }
    if (!parseMapOptions(args, o, error)) return fail(error);
    if (o.help) {
        std::fputs(qPrintable(mapUsage()), stdout);
        return 0;
    }
    if (o.threads > 0) par::setThreadCount(o.threads);
    // a band adds its files to OUTDIR beside the other bands'; a whole run replaces OUTDIR
    MapRun run;
    QStringList inputs = o.stack + QStringList{o.energies, o.flat, o.dark, o.flatIndex};
    for (const auto& ref : o.refs)
        inputs << ref.second;
    if (!run.out.begin(o.outDir, o.rows ? OutputWriter::Kind::InPlace : OutputWriter::Kind::Folder,
                       error, inputs))
        return fail(error);

    EnergyStack stack;
    if (!mapLoadStack(o, stack, error)) return fail(error);
    if ((o.align || !o.shiftsIn.isEmpty()) && !mapAlignStack(o, run, stack, error))
        return fail(error);
    if (o.mut && !mapWriteMut(o, run, stack, error)) return fail(error);
    if (!o.refs.empty() && !mapFitStack(o, run, stack, error)) return fail(error);
    if (!run.out.commit(error)) return fail(error);
    return 0;
}
