// tavrix-map: the energy-stack analysis without a window, for scripts and clusters.
#include "map/mapoptions.h"
#include "map/stages.h"
#include "parallel/parallelfor.h"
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
    QCoreApplication app(argc, argv);
    // The readers' debug messages are for the window's log: stderr carries the command's own
    // notes, progress and errors (QT_LOGGING_RULES="default.debug=true" brings them back).
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QStringList args = app.arguments();
    args.removeFirst();
    MapOptions o;
    QString error;
    if (!parseMapOptions(args, o, error)) return fail(error);
    if (o.help) {
        std::fputs(qPrintable(mapUsage()), stdout);
        return 0;
    }
    if (o.threads > 0) par::setThreadCount(o.threads);
    // the memory guard of every reader and stage takes it from there
    if (o.memory) qputenv("TAVRIX_AVAILABLE_MEMORY", QByteArray::number(*o.memory));
    StackShape shape;
    if (!mapProbeStack(o, shape, error)) return fail(error);
    if (o.printSize) {
        std::printf("%d %d %d", shape.width, shape.height, shape.count);
        if (shape.slices > 0) std::printf(" %d", shape.slices);
        std::printf("\n");
        return 0;
    }
    if (!QDir().mkpath(o.outDir))
        return fail(QStringLiteral("cannot make the folder %1").arg(o.outDir));

    EnergyStack stack;
    if (!mapLoadStack(o, shape.height, stack, error)) return fail(error);
    if ((o.align || !o.shiftsIn.isEmpty()) && !mapAlignStack(o, stack, error)) return fail(error);
    if (o.mut && !mapWriteMut(o, stack, error)) return fail(error);
    if (!o.refs.empty() && !mapFitStack(o, stack, error)) return fail(error);
    return 0;
}
