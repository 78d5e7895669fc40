// Runs that never hold the whole stack: a stack larger than the memory, read and analysed band
// by band, and the z slices of a volume stack, each band's maps written as it is done through
// the run's writer (a new folder for a whole run, temporaries renamed into place for a band).
#include "map/mapfit.h"
#include "map/stackargs.h"
#include "map/stages.h"

#include "align/registration.h"
#include "align/shiftscsv.h"
#include "data/floattiff.h"
#include "data/memoryguard.h"
#include "parallel/parallelfor.h"
#include "stack/stackload.h"
#include "xanes/xanesmaps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// What the process holds now (libraries, pool threads): the bands get what is left.
qint64 residentBytes() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.value(1).toLongLong() * qint64(sysconf(_SC_PAGESIZE));
}

// Maps written per band row, and the writers' strips (one of about 1 MB per map).
qint64 mapBytesPerRow(const StackShape& shape, int maps) {
    return qint64(maps) * shape.width * qint64(sizeof(float));
}

// What shifting takes per row: each thread shifting an image holds its shifted copy, the
// spline's filtered rows and its coefficients, three floats a pixel.
qint64 shiftBytesPerRow(const StackShape& shape) {
    const qint64 threads = std::min(par::threadCount(), std::max(shape.count, 1));
    return threads * 3 * shape.width * qint64(sizeof(float));
}

// What registering takes per row of the images read and thread: each thread matching an image
// holds its levels, their high-passed and blurred copies and the spline's coefficients, about
// eight floats a pixel.
qint64 alignBytesPerThreadRow(const StackShape& shape) {
    return 8 * shape.width * qint64(sizeof(float));
}

// The pool at `n` threads (fewer only) while it lives, then as it was.
class ThreadsFor {
public:
    explicit ThreadsFor(int n) : before_(par::threadCount()) {
        if (n < before_) par::setThreadCount(n);
    }
    ~ThreadsFor() {
        if (par::threadCount() != before_) par::setThreadCount(before_);
    }
    ThreadsFor(const ThreadsFor&) = delete;
    ThreadsFor& operator=(const ThreadsFor&) = delete;

private:
    int before_;
};

} // namespace

bool mapStackFits(const MapOptions& o, const StackShape& shape) {
    const int maps = o.refs.empty() ? 0 : int(o.refs.size()) + int(fixedMapNames().size());
    const qint64 rows = shape.height;
    // the whole stack, its maps, and the scratch of the threads shifting images
    const bool shifted = o.align || !o.shiftsIn.isEmpty();
    const qint64 need = rows * (shape.bytesPerRow + mapBytesPerRow(shape, maps) +
                                (shifted ? shiftBytesPerRow(shape) : 0));
    return memoryFits(need + residentBytes());
}

bool mapStreamStack(const MapOptions& o, MapRun& run, const StackShape& shape, QString& error,
                    const analysis::VolumeAnalysis* saved, StreamedAnalysis* analysed) {
    const bool volume = shape.slices > 0;
    const QString notFit =
        volume ? QString()
               : QStringLiteral("the stack does not fit in memory (%1 needed, %2 available)")
                     .arg(formatBytes(shape.bytesPerRow * shape.height),
                          formatBytes(availableMemoryBytes()));
    const QString why =
        volume ? QStringLiteral("a volume stack is analysed slice by slice") : notFit;
    if (o.align && !o.alignRegion) {
        error = QStringLiteral("%1: --align needs a region (--align-region X,Y,W,H: only its "
                               "rows are read) or a binned first step (--bin 2 or 4)")
                    .arg(notFit);
        return false;
    }
    // each band would find shifts of its own
    if (o.fitShifts) {
        error = QStringLiteral("%1: --fit-shifts needs the whole stack; fit them on a binned copy "
                               "(--bin 2 or 4) and give them with --ref-shift NAME=DE")
                    .arg(why);
        return false;
    }

    // the references and settings, prepared on the first band
    std::vector<xanes::Reference> refs;
    // the references with their files as the summary names them
    std::vector<std::pair<QString, QString>> refFiles;
    if (saved) {
        refs = analysis::fitReferences(saved->references);
        for (const analysis::ReferenceEntry& r : saved->references)
            refFiles.emplace_back(r.spectrum.name, r.file);
    } else {
        if (!mapReferences(o, refs, error)) return false;
        for (const auto& [name, file] : o.refs)
            refFiles.emplace_back(name, QFileInfo(file).absoluteFilePath());
    }
    const int mapCount = refs.empty() ? 0 : int(refs.size() + fixedMapNames().size());

    const int height = shape.height;
    const int y0 = o.rows ? o.rows->first : 0;
    const int y1 = o.rows ? std::min(o.rows->second, height) : height;
    if (y0 >= height) {
        error = QStringLiteral("--rows %1:%2 starts beyond the stack's %3 rows")
                    .arg(o.rows->first)
                    .arg(o.rows->second)
                    .arg(height);
        return false;
    }
    const int z0 = volume && o.slices ? o.slices->first : 0;
    const int z1 =
        volume ? (o.slices ? std::min(o.slices->second, shape.slices) : shape.slices) : 1;
    if (o.mut && o.rows) {
        error =
            QStringLiteral("%1: --mut writes the whole stack, not a band of --rows").arg(notFit);
        return false;
    }
    // the files are opened and checked once; every band and slice reads through them
    StackReader reader;
    QStringList notices;
    if (!reader.open(stackRequestOf(o), error, notices)) return false;
    EnergyStack band; // its buffer reused from band to band

    // shifts: given, or found first on the rows of the alignment region and its search
    std::vector<align::Shift> shifts;
    std::vector<double> shiftEnergies;
    const QString& shiftsFile = o.shiftsIn;
    if (o.align) {
        // only the rows the region and the search need, registered as the whole images would
        // be; the shifts are written, not applied here
        const std::vector<int>& r = *o.alignRegion;
        align::Rect region;
        if (!align::clipRegion({r[0], r[1], r[2], r[3]}, shape.width, height, region, error))
            return false;
        int from = 0, to = 0;
        align::registrationRows(region, height, from, to);
        // the rows, and as many threads registering images as fit beside them (the shifts
        // do not depend on how many)
        const qint64 rows = to - from;
        const qint64 usable = availableMemoryBytes() - availableMemoryBytes() / 10;
        const qint64 threads = std::min(par::threadCount(), std::max(shape.count, 1));
        const qint64 fit = std::min<qint64>(
            threads, (usable - residentBytes() - rows * shape.bytesPerRow) /
                         std::max<qint64>(1, rows * alignBytesPerThreadRow(shape)));
        if (fit < 1) {
            error =
                QStringLiteral("%1: the alignment step reads rows %2:%3 for --align-region "
                               "and its search, which do not fit either (%4 with one "
                               "thread); give a smaller region or a binned first step "
                               "(--bin 2 or 4)")
                    .arg(notFit)
                    .arg(from)
                    .arg(to)
                    .arg(formatBytes(rows * (shape.bytesPerRow + alignBytesPerThreadRow(shape)) +
                                     residentBytes()));
            return false;
        }
        const ThreadsFor fewer{int(fit)};
        if (fit < threads)
            std::fprintf(stderr,
                         "tavrix-map: the alignment step runs on %d threads to stay "
                         "within the memory\n",
                         int(fit));
        if (!reader.load(-1, from, to, band, error, notices)) return false;
        band.firstRow = 0; // the region's rows stand for the images here
        band.fullHeight = 0;
        analysis::Alignment a;
        // shifts.csv goes through the run's writer; the bands apply the shifts as found, as a
        // run in memory does (the file holds them rounded)
        if (!mapFindShifts(o, run, band, from, a, error) ||
            !run.out.place(QStringLiteral("shifts.csv"), error))
            return false;
        shifts = std::move(a.shifts);
        shiftEnergies = band.energies;
        band = EnergyStack();
#ifdef __GLIBC__
        // what the alignment step freed goes back to the system before the bands are sized by
        // what the process holds
        malloc_trim(0);
#endif
    } else if (!shiftsFile.isEmpty()) {
        run.shifts = fileChecksum(shiftsFile);
        if (!align::readShiftsCsv(shiftsFile, shiftEnergies, shifts, error)) return false;
        if (int(shifts.size()) != shape.count) {
            error = QStringLiteral("%1 holds %2 shifts for %3 images")
                        .arg(shiftsFile)
                        .arg(shifts.size())
                        .arg(shape.count);
            return false;
        }
    }

    // the band: as many rows as fit beside what the process holds, the maps and the shifts'
    // scratch
    int srcFirst = 0, srcEnd = 0;
    align::shiftedBandSource(shifts, height, y0, y0 + 1, srcFirst, srcEnd);
    const int margin = std::max(y0 - srcFirst, srcEnd - (y0 + 1));
    const qint64 perRow = shape.bytesPerRow + mapBytesPerRow(shape, mapCount) +
                          (shifts.empty() ? 0 : shiftBytesPerRow(shape));
    // a strip of each writer (about 1 MB at most, as writeFloatTiff makes them) held twice, by
    // the writer and by libtiff as it writes it, and room for the reader's and the fit's small
    // buffers
    const qint64 strip = std::min<qint64>(qint64(1) << 20, qint64(shape.width) * 4 * (y1 - y0));
    const qint64 fixed = residentBytes() + 2 * (mapCount + 1) * strip + (qint64(2) << 20);
    const qint64 avail = availableMemoryBytes();
    const qint64 budget = avail - avail / 10 - fixed - 2 * margin * perRow;
    const qint64 fitting = budget / std::max<qint64>(perRow, 1);
    const int bandRows = int(std::min<qint64>(y1 - y0, fitting));
    if (bandRows < 1) {
        error = QStringLiteral("not even one row of %1 fits in the memory (%2 available)")
                    .arg(o.stack.join(' '), formatBytes(avail));
        return false;
    }
    // small slices of a volume are read and fitted several at a time, one below the other,
    // so that every thread has rows to fit
    int group = 1;
    if (volume && shifts.empty() && bandRows == height) {
        const int wanted = std::max(256, 16 * par::threadCount());
        group = int(std::clamp<qint64>((wanted + height - 1) / height, 1,
                                       std::min<qint64>(fitting / height, z1 - z0)));
    }
    std::fprintf(stderr, "tavrix-map: %s%s: in bands of %d rows\n",
                 volume ? "a volume stack" : qPrintable(notFit),
                 volume ? qPrintable(QStringLiteral(" of %1 slices").arg(shape.slices)) : "",
                 group > 1 ? group * height : bandRows);
    for (const QString& n : notices)
        std::fprintf(stderr, "tavrix-map: %s\n", qPrintable(n));

    // outputs: NAME<suffix>.tif per map (a page per slice), summary<suffix>.csv; mut.tif
    const QString suffix =
        volume ? (z0 > 0 || z1 < shape.slices ? QStringLiteral(".slices%1-%2").arg(z0).arg(z1)
                                              : QString())
               : bandSuffix(y0, y1, height);
    xanes::XanesModel model;
    QStringList files;
    std::vector<std::unique_ptr<FloatTiffWriter>> writers;
    // mu t band by band in image order, turned into mut.tif at the end; never placed
    const QString mutRows = run.out.path(QStringLiteral("mut.rows"));
    std::unique_ptr<QFile> mutFile;
    if (o.mut) {
        mutFile = std::make_unique<QFile>(mutRows);
        if (!mutFile->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
            error = QStringLiteral("cannot write %1: %2").arg(mutRows, mutFile->errorString());
            return false;
        }
    }
    MapTotals totals;
    std::vector<double> energies;
    double pixelSizeUm = 0; // the bands' own (binning included), for the scale of mut.tif
    int done = 0;
    const int total = (z1 - z0) * (y1 - y0);
    for (int z = z0; z < z1; z += group) {
        const int slices = std::min(group, z1 - z);
        for (int b0 = y0; b0 < y1; b0 += bandRows) {
            const int b1 = std::min(y1, b0 + bandRows);
            QStringList later; // said once, with the first band
            if (slices > 1) {
                if (!reader.load(z, 0, -1, band, error, later, nullptr, slices)) return false;
            } else {
                int from = 0, to = 0;
                align::shiftedBandSource(shifts, height, b0, b1, from, to);
                if (!reader.load(volume ? z : -1, from, to, band, error, later)) return false;
            }
            const bool firstBand = z == z0 && b0 == y0;
            if (firstBand) {
                for (const QString& n : later)
                    std::fprintf(stderr, "tavrix-map: %s\n", qPrintable(n));
                energies = band.energies;
                pixelSizeUm = band.pixelSizeUm;
                if (!shifts.empty() && !align::shiftsFitStack(shiftEnergies, energies, error))
                    return false;
                // the shifts applied, as a run in memory writes them
                if (!shifts.empty() && !o.align &&
                    (!align::writeShiftsCsv(run.out.path(QStringLiteral("shifts.csv")), energies,
                                            shifts, error) ||
                     !run.out.place(QStringLiteral("shifts.csv"), error)))
                    return false;
            }
            if (!shifts.empty() && !align::applyShifts(band, shifts, error)) return false;
            // the band's rows in the loaded stack, and how many (of every slice loaded)
            const int r0 = slices > 1 ? 0 : b0 - band.firstRow;
            const int rows = slices > 1 ? band.height : b1 - b0;
            if (mutFile) {
                for (int k = 0; k < band.count(); ++k) {
                    const qint64 at =
                        (qint64(k) * height + b0) * shape.width * qint64(sizeof(float));
                    const qint64 bytes = qint64(rows) * shape.width * qint64(sizeof(float));
                    if (!mutFile->seek(at) ||
                        mutFile->write(
                            reinterpret_cast<const char*>(band.image(k) + size_t(r0) * band.width),
                            bytes) != bytes) {
                        error = QStringLiteral("cannot write %1: %2")
                                    .arg(mutRows, mutFile->errorString());
                        return false;
                    }
                }
            }
            if (!refs.empty()) {
                if (writers.empty()) {
                    if (saved) {
                        // the saved settings as they are, on the energies they were made for
                        if (band.energies != saved->energies) {
                            error = QStringLiteral("the stack's energies are not those of the "
                                                   "saved analysis");
                            return false;
                        }
                        if (!model.prepare(band.energies, saved->settings, refs, error))
                            return false;
                    } else {
                        FitChoices c = mapFitChoices(o);
                        c.rows = std::make_pair(band.firstRow + r0, band.firstRow + r0 + rows);
                        int a = 0, e = 0;
                        if (!prepareFit(band, refs, c, model, a, e, error)) return false;
                    }
                    xanes::XanesMaps none;
                    for (const auto& [name, values] : mapsByName(model, none)) {
                        (void)values;
                        files << name + suffix + QStringLiteral(".tif");
                        writers.push_back(std::make_unique<FloatTiffWriter>());
                        if (!writers.back()->open(run.out.path(files.back()), shape.width, y1 - y0,
                                                  z1 - z0, error, band.pixelSizeUm))
                            return false;
                    }
                }
                xanes::XanesMaps maps;
                if (!model.run(band, r0, r0 + rows, maps, nullptr, error)) return false;
                addMapTotals(model, maps, totals);
                const auto byName = mapsByName(model, maps);
                for (size_t i = 0; i < byName.size(); ++i)
                    if (!writers[i]->addRows(byName[i].second->data(), rows, error)) return false;
            }
            done += rows;
            std::fprintf(stderr, "tavrix-map: %d%%\n", int(100.0 * done / total));
        }
    }

    if (!refs.empty()) {
        for (size_t i = 0; i < writers.size(); ++i)
            if (!writers[i]->close(error) || !run.out.place(files[int(i)], error)) return false;
        EnergyStack like; // what the summary says of the stack
        like.name = stackBaseName(stackRequestOf(o)).toStdString();
        like.width = shape.width;
        like.height = height;
        like.energies = energies;
        QStringList extra;
        if (volume)
            extra << QStringLiteral("slices,%1:%2").arg(z0).arg(z1)
                  << QStringLiteral("depth,%1").arg(shape.slices);
        // the record last, sealed: a band whose record is there has all its maps
        if (!run.out.write("summary" + suffix + ".csv",
                           sealedRecord(fitSummaryLines(like, model, refFiles, y0, y1, totals,
                                                        extra, run.shifts)),
                           error))
            return false;
    }
    if (mutFile) {
        // the rows of every page, written band by band, into mut.tif a strip at a time
        const QString mut = QStringLiteral("mut.tif");
        FloatTiffWriter w;
        if (!w.open(run.out.path(mut), shape.width, height, shape.count, error, pixelSizeUm))
            return false;
        std::vector<float> rows(size_t(shape.width) * 64);
        mutFile->seek(0);
        for (qint64 left = qint64(shape.count) * height; left > 0;) {
            const int n = int(std::min<qint64>(left, 64));
            const qint64 bytes = qint64(n) * shape.width * qint64(sizeof(float));
            if (mutFile->read(reinterpret_cast<char*>(rows.data()), bytes) != bytes) {
                error = QStringLiteral("cannot read %1 back").arg(mutRows);
                return false;
            }
            if (!w.addRows(rows.data(), n, error)) return false;
            left -= n;
        }
        mutFile->close();
        mutFile->remove();
        if (!w.close(error) || !run.out.place(mut, error)) return false;
        QByteArray text;
        for (double e : energies)
            text += QByteArray::number(e, 'g', 10) + '\n';
        if (!run.out.write(QStringLiteral("energies.txt"), text, error)) return false;
    }
    if (analysed && !refs.empty()) {
        analysed->energies = energies;
        analysed->pixelSizeUm = pixelSizeUm;
        analysed->imageFiles = reader.imageFiles();
        analysed->settings = model.settings();
        analysed->references.clear();
        for (int k = 0; k < model.referenceCount(); ++k) {
            analysis::ReferenceEntry r;
            r.spectrum = refs[size_t(k)];
            r.spectrum.dE = model.referenceShift(k);
            r.file = refFiles[size_t(k)].second;
            r.victoreen = model.settings().victoreen;
            analysed->references.push_back(r);
        }
        analysed->maps.clear();
        xanes::XanesMaps none;
        for (const auto& [name, values] : mapsByName(model, none)) {
            (void)values;
            analysed->maps << name;
        }
    }
    return true;
}
