// Runs that never hold the whole stack: a stack larger than the memory, read and analysed band
// by band, and the z slices of a volume stack, each band's maps written as it is done into
// files under temporary names that are renamed into place at the end.
#include "map/mapfit.h"
#include "map/stackargs.h"
#include "map/stages.h"

#include "align/registration.h"
#include "align/shiftscsv.h"
#include "data/floattiff.h"
#include "data/memoryguard.h"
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

// A file written under a temporary name beside its final one, renamed when complete; removed
// when the run fails.
struct PartFile {
    QString final, part;
    explicit PartFile(const QString& path)
        : final(path),
          part(path + QStringLiteral(".part-%1").arg(QCoreApplication::applicationPid())) {}
    ~PartFile() {
        if (!part.isEmpty()) QFile::remove(part);
    }
    bool place(QString& error) {
        QFile::remove(final);
        if (!QFile::rename(part, final)) {
            error = QStringLiteral("cannot rename %1 to %2").arg(part, final);
            return false;
        }
        part.clear();
        return true;
    }
};

bool writeLines(const QString& path, const QStringList& lines, QString& error,
                bool record = false) {
    QSaveFile f(path);
    // a summary is a record the join trusts: sealed with its checksum
    const QByteArray text = record ? sealedRecord(lines) : (lines.join('\n') + '\n').toUtf8();
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

} // namespace

bool mapStackFits(const MapOptions& o, const StackShape& shape) {
    const int maps = o.refs.empty() ? 0 : int(o.refs.size()) + int(fixedMapNames().size());
    const qint64 rows = shape.height;
    // the whole stack, its maps, and a shifted copy of an image per thread
    const qint64 need = rows * (shape.bytesPerRow + mapBytesPerRow(shape, maps)) +
                        (o.align || !o.shiftsIn.isEmpty() ? 4 * shape.width * rows * 4 : 0);
    return memoryFits(need + residentBytes());
}

bool mapStreamStack(const MapOptions& o, const StackShape& shape, QString& error) {
    const bool volume = shape.slices > 0;
    const QString notFit =
        volume ? QString()
               : QStringLiteral("the stack does not fit in memory (%1 needed, %2 available)")
                     .arg(formatBytes(shape.bytesPerRow * shape.height),
                          formatBytes(availableMemoryBytes()));
    if (o.align && !o.alignRegion) {
        error = QStringLiteral("%1: --align needs a region (--align-region X,Y,W,H: only its "
                               "rows are read) or a binned first step (--bin 2 or 4)")
                    .arg(notFit);
        return false;
    }

    // the references and settings, prepared on the first band
    std::vector<xanes::Reference> refs;
    if (!mapReferences(o, refs, error)) return false;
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
    StackRequest req = stackRequestOf(o);
    const QDir out(o.outDir);

    // shifts: given, or found first on the rows of the alignment region and a margin
    std::vector<align::Shift> shifts;
    QString shiftsFile = o.shiftsIn;
    if (o.align) {
        const std::vector<int>& r = *o.alignRegion;
        const int pad = r[3] / 2 + 16;
        req.rowFrom = std::clamp(r[1] - pad, 0, height - 1);
        req.rowTo = std::clamp(r[1] + r[3] + pad, req.rowFrom + 1, height);
        EnergyStack band;
        QStringList notices;
        if (!loadEnergyStack(req, band, error, notices)) return false;
        band.firstRow = 0; // the region's rows stand for the images here
        band.fullHeight = 0;
        MapOptions first = o;
        std::vector<int> region = r;
        region[1] -= req.rowFrom;
        first.alignRegion = region;
        analysis::AnalysisModel m;
        m.setStack(std::make_shared<const EnergyStack>(std::move(band)), req);
        MapRun firstRun; // shifts.csv renamed into OUTDIR, where the bands read it
        if (!firstRun.out.begin(o.outDir, OutputWriter::Kind::InPlace, error) ||
            !mapAlignStack(first, firstRun, m, error) || !firstRun.out.commit(error))
            return false;
        shiftsFile = out.filePath(QStringLiteral("shifts.csv"));
    }
    if (!shiftsFile.isEmpty()) {
        std::vector<double> energies;
        if (!align::readShiftsCsv(shiftsFile, energies, shifts, error)) return false;
        if (int(shifts.size()) != shape.count) {
            error = QStringLiteral("%1 holds %2 shifts for %3 images")
                        .arg(shiftsFile)
                        .arg(shifts.size())
                        .arg(shape.count);
            return false;
        }
    }

    // the band: as many rows as fit beside what the process holds, the maps and the shifts'
    // scratch (a shifted image and the spline's rows per thread)
    int srcFirst = 0, srcEnd = 0;
    align::shiftedBandSource(shifts, height, y0, y0 + 1, srcFirst, srcEnd);
    const int margin = std::max(y0 - srcFirst, srcEnd - (y0 + 1));
    const qint64 perRow = shape.bytesPerRow + mapBytesPerRow(shape, mapCount) +
                          (shifts.empty() ? 0 : qint64(4) * shape.width * 4 * 4);
    // a strip of each writer (about 1 MB at most, as writeFloatTiff makes them), and room for
    // the reader's and the fit's small buffers
    const qint64 strip = std::min<qint64>(qint64(1) << 20, qint64(shape.width) * 4 * (y1 - y0));
    const qint64 fixed = residentBytes() + (mapCount + 1) * strip + (qint64(2) << 20);
    const qint64 avail = availableMemoryBytes();
    const qint64 budget = avail - avail / 10 - fixed - 2 * margin * perRow;
    const int bandRows = int(std::min<qint64>(y1 - y0, budget / std::max<qint64>(perRow, 1)));
    if (bandRows < 1) {
        error = QStringLiteral("not even one row of %1 fits in the memory (%2 available)")
                    .arg(o.stack.join(' '), formatBytes(avail));
        return false;
    }
    std::fprintf(stderr, "tavrix-map: %s%s: in bands of %d rows\n",
                 volume ? "a volume stack" : qPrintable(notFit),
                 volume ? qPrintable(QStringLiteral(" of %1 slices").arg(shape.slices)) : "",
                 bandRows);

    // outputs: NAME<suffix>.tif per map (a page per slice), summary<suffix>.csv; mut.tif
    const QString suffix =
        volume ? (z0 > 0 || z1 < shape.slices ? QStringLiteral(".slices%1-%2").arg(z0).arg(z1)
                                              : QString())
               : bandSuffix(y0, y1, height);
    if (o.mut && o.rows) {
        error =
            QStringLiteral("%1: --mut writes the whole stack, not a band of --rows").arg(notFit);
        return false;
    }
    xanes::XanesModel model;
    std::vector<std::unique_ptr<PartFile>> files;
    std::vector<std::unique_ptr<FloatTiffWriter>> writers;
    std::unique_ptr<PartFile> mutRaw;
    std::unique_ptr<QFile> mutFile;
    if (o.mut) {
        mutRaw = std::make_unique<PartFile>(out.filePath(QStringLiteral("mut.rows")));
        mutFile = std::make_unique<QFile>(mutRaw->part);
        if (!mutFile->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
            error = QStringLiteral("cannot write %1: %2").arg(mutRaw->part, mutFile->errorString());
            return false;
        }
    }
    MapTotals totals;
    std::vector<double> energies;
    double pixelSizeUm = 0; // the bands' own (binning included), for the scale of mut.tif
    int done = 0;
    const int total = (z1 - z0) * (y1 - y0);
    for (int z = z0; z < z1; ++z)
        for (int b0 = y0; b0 < y1; b0 += bandRows) {
            const int b1 = std::min(y1, b0 + bandRows);
            align::shiftedBandSource(shifts, height, b0, b1, req.rowFrom, req.rowTo);
            req.slice = volume ? z : -1;
            EnergyStack band;
            QStringList notices;
            if (!loadEnergyStack(req, band, error, notices)) return false;
            if (z == z0 && b0 == y0) {
                for (const QString& n : notices)
                    std::fprintf(stderr, "tavrix-map: %s\n", qPrintable(n));
                energies = band.energies;
                pixelSizeUm = band.pixelSizeUm;
            }
            if (!shifts.empty()) {
                std::vector<double> fileEnergies;
                if (b0 == y0 && z == z0 &&
                    (!align::readShiftsCsv(shiftsFile, fileEnergies, shifts, error) ||
                     !align::shiftsFitStack(fileEnergies, band.energies, error)))
                    return false;
                if (!align::applyShifts(band, shifts, error)) return false;
            }
            const int r0 = b0 - band.firstRow, rows = b1 - b0;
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
                                    .arg(mutRaw->part, mutFile->errorString());
                        return false;
                    }
                }
            }
            if (!refs.empty()) {
                if (writers.empty()) {
                    FitChoices c = mapFitChoices(o);
                    c.rows = std::make_pair(b0, b1);
                    int a = 0, e = 0;
                    if (!prepareFit(band, refs, c, model, a, e, error)) return false;
                    xanes::XanesMaps none;
                    for (const auto& [name, values] : mapsByName(model, none)) {
                        (void)values;
                        files.push_back(std::make_unique<PartFile>(
                            out.filePath(name + suffix + QStringLiteral(".tif"))));
                        writers.push_back(std::make_unique<FloatTiffWriter>());
                        if (!writers.back()->open(files.back()->part, shape.width, y1 - y0, z1 - z0,
                                                  error, band.pixelSizeUm))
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

    if (!refs.empty()) {
        for (size_t i = 0; i < writers.size(); ++i)
            if (!writers[i]->close(error) || !files[i]->place(error)) return false;
        // the references' files as the model names them
        std::vector<std::pair<QString, QString>> refFiles;
        for (const auto& [name, file] : o.refs)
            refFiles.emplace_back(name, QFileInfo(file).absoluteFilePath());
        EnergyStack like; // what the summary says of the stack
        like.name = stackBaseName(req).toStdString();
        like.width = shape.width;
        like.height = height;
        like.energies = energies;
        QStringList extra;
        if (volume)
            extra << QStringLiteral("slices,%1:%2").arg(z0).arg(z1)
                  << QStringLiteral("depth,%1").arg(shape.slices);
        if (!writeLines(out.filePath("summary" + suffix + ".csv"),
                        fitSummaryLines(like, model, refFiles, y0, y1, totals, extra), error, true))
            return false;
    }
    if (mutFile) {
        // the rows of every page, written band by band, into mut.tif a strip at a time
        PartFile tif(out.filePath(QStringLiteral("mut.tif")));
        FloatTiffWriter w;
        if (!w.open(tif.part, shape.width, height, shape.count, error, pixelSizeUm)) return false;
        std::vector<float> rows(size_t(shape.width) * 64);
        mutFile->seek(0);
        for (qint64 left = qint64(shape.count) * height; left > 0;) {
            const int n = int(std::min<qint64>(left, 64));
            const qint64 bytes = qint64(n) * shape.width * qint64(sizeof(float));
            if (mutFile->read(reinterpret_cast<char*>(rows.data()), bytes) != bytes) {
                error = QStringLiteral("cannot read %1 back").arg(mutRaw->part);
                return false;
            }
            if (!w.addRows(rows.data(), n, error)) return false;
            left -= n;
        }
        mutFile->close();
        if (!w.close(error) || !tif.place(error)) return false;
        QStringList lines;
        for (double e : energies)
            lines << QString::number(e, 'g', 10);
        if (!writeLines(out.filePath(QStringLiteral("energies.txt")), lines, error)) return false;
    }
    return true;
}
