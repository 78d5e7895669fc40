// --analysis and --save-analysis: a whole analysis read from and written to one file.
#include "analysis/analysisfile.h"
#include "map/stages.h"

#include <cstdio>

namespace {

void note(const QStringList& notices) {
    for (const QString& n : notices)
        std::fprintf(stderr, "tavrix-map: %s\n", qPrintable(n));
}

} // namespace

bool mapOpenAnalysis(const MapOptions& o, analysis::AnalysisModel& m, QString& error) {
    QStringList notices;
    if (!analysis::openAnalysis(o.analysis, m, error, notices)) return false;
    note(notices);
    if (!m.stack()) {
        error = QStringLiteral("%1 holds no stack to analyse").arg(o.analysis);
        return false;
    }
    return true;
}

bool mapSaveAnalysis(const MapOptions& o, const QStringList& args, const analysis::AnalysisModel& m,
                     QString& error) {
    QStringList words{QStringLiteral("tavrix-map")};
    for (const QString& a : args)
        words << analysis::shellWord(a);
    QStringList notices;
    const analysis::StackStorage storage = o.saveStack == QLatin1String("refer")
                                               ? analysis::StackStorage::Refer
                                               : analysis::StackStorage::Embed;
    if (!analysis::saveAnalysis(m, o.saveAnalysis, storage, error, notices, words.join(' ')))
        return false;
    note(notices);
    return true;
}
