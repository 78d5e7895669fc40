// tavrix-mapjoin OUTDIR: joins the band maps of several tavrix-map --rows runs into whole maps.
#include "map/mapfit.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // args[0] is the program's own name, so a size of 2 means one argument. A folder whose name
    // begins with a dash must be given as ./-name.
    if (args.size() != 2 || args[1].startsWith('-')) {
        std::fputs("Usage: tavrix-mapjoin OUTDIR\n"
                   "Joins NAME.rowsY0-Y1.tif and summary.rowsY0-Y1.csv, written by tavrix-map\n"
                   "--rows runs into OUTDIR, into NAME.tif and summary.csv of the whole stack\n"
                   "(NAME.slicesZ0-Z1.tif of --slices runs over a volume likewise).\n",
                   args.size() == 2 ? stdout : stderr);
        return args.size() == 2 && (args[1] == "--help" || args[1] == "-h") ? 0 : 1;
    }
    QStringList written;
    QString error;
    // bands of rows, or of the slices of a volume
    const bool slices =
        !QDir(args[1]).entryList({QStringLiteral("summary.slices*.csv")}, QDir::Files).isEmpty();
    // One slice summary in OUTDIR is enough to choose the slice join, even when row summaries lie
    // beside it. A folder that is missing or holds no summary goes to the row join, whose error is
    // then reported.
    if (!(slices ? joinSliceBands(args[1], written, error)
                 : joinFitBands(args[1], written, error))) {
        std::fprintf(stderr, "tavrix-mapjoin: %s\n", qPrintable(error));
        return 1;
    }
    // Reached only after a successful join, so the names on stdout are those of finished files.
    for (const QString& f : written)
        std::printf("%s\n", qPrintable(f));
    return 0;
}
