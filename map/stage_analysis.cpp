// --analysis and --save-analysis: a whole analysis read from and written to one file.
#include "analysis/analysisfile.h"
#include "map/mapfit.h"
#include "map/stackargs.h"
#include "map/stages.h"

#include "stack/stackload.h"

#include <QDir>

#include <cstdio>

namespace {

void note(const QStringList& notices) {
    for (const QString& n : notices)
        std::fprintf(stderr, "tavrix-map: %s\n", qPrintable(n));
}

} // namespace

bool mapOpenAnalysis(const MapOptions& o, analysis::AnalysisModel& m, QString& error) {
    QStringList notices;
    // Notices are printed only when the file opened; on failure the caller gets the error alone.
    if (!analysis::openAnalysis(o.analysis, m, error, notices)) return false;
    note(notices);
    // An analysis may open without a stack, but later stages such as mapExploreStack dereference
    // m.stack() unchecked, so it is turned down here.
    if (!m.stack()) {
        error = QStringLiteral("%1 holds no stack to analyse").arg(o.analysis);
        return false;
    }
    return true;
}

namespace {

// args comes without the program name, which is put back in front. Each argument goes through
// shellWord before the joining, as a space inside an argument would otherwise look like one
// between two.
QString commandLine(const QStringList& args) {
    QStringList words{QStringLiteral("tavrix-map")};
    for (const QString& a : args)
        words << analysis::shellWord(a);
    return words.join(' ');
}

} // namespace

// Collects what a streamed run left in done, with the shape and the request for the source, into
// one record. The maps are not held in memory: saveVolumeAnalysis gets a callback that reads them
// back, so they must already stand in the output folder.
bool mapSaveVolumeAnalysis(const MapOptions& o, const QStringList& args, const StackShape& shape,
                           const StreamedAnalysis& done, QString& error) {
    analysis::VolumeAnalysis v;
    const StackRequest req = stackRequestOf(o);
    v.name = stackBaseName(req).toStdString();
    v.width = shape.width;
    v.height = shape.height;
    v.depth = shape.slices;
    v.pixelSizeUm = done.pixelSizeUm;
    v.energies = done.energies;
    v.source = req;
    v.volumes = done.imageFiles;
    v.references = done.references;
    v.settings = done.settings;
    const QDir out(o.outDir);
    // Page z is slice z only in the maps of a run over all slices, which are named NAME.tif. A run
    // over slices 2 to 5 names them NAME.slices2-5.tif and starts its pages at slice 2.
    const auto slice = [&](const QString& name, int z, std::vector<float>& values, QString& why) {
        return readFloatPage(out.filePath(name + QStringLiteral(".tif")), v.width, v.height, z,
                             values, why);
    };
    return analysis::saveVolumeAnalysis(v, done.maps, slice, o.saveAnalysis, commandLine(args),
                                        error);
}

bool mapSaveAnalysis(const MapOptions& o, const QStringList& args, const analysis::AnalysisModel& m,
                     QString& error) {
    QStringList notices;
    // Only the exact word refer selects Refer; any other value embeds the stack.
    const analysis::StackStorage storage = o.saveStack == QLatin1String("refer")
                                               ? analysis::StackStorage::Refer
                                               : analysis::StackStorage::Embed;
    if (!analysis::saveAnalysis(m, o.saveAnalysis, storage, error, notices, commandLine(args)))
        return false;
    note(notices);
    return true;
}
