/*
 * Turns a stack, reference spectra and fit choices into maps on disk, and joins the maps of bands
 * that were run separately. prepareFit settles settings, reference shifts and rows before a fit;
 * writeFitOutputs then writes one TIFF per map and, last, a summary record sealed with a checksum.
 * That record ties the two halves together: joinBands, behind joinFitBands and joinSliceBands,
 * accepts a band only with an intact record, compares the records line by line and takes the map
 * names from them. A change to a summary line or a file name therefore concerns both the writing
 * and the joining code.
 */
#include "map/mapfit.h"

#include "parallel/parallelfor.h"

#include "data/floattiff.h"
#include "data/memoryguard.h"
#include "map/outputwriter.h"
#include "xanes/maptable.h"
#include "xanes/refshifts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <tiffio.h>

#include <cmath>
#include <map>

namespace {

// 17 significant digits bring a double back unchanged, so equal settings print as equal text and
// joinBands can compare record lines as strings. Infinities are written as nan too.
QString num(double v) {
    return std::isfinite(v) ? QString::number(v, 'g', 17) : QStringLiteral("nan");
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a,"b" becomes "a,""b""". csvSplit undoes this.
QString csvField(const QString& s) {
    if (!s.contains(QRegularExpression(QStringLiteral("[,\"\\n\\r]")))) return s;
    return '"' + QString(s).replace('"', QStringLiteral("\"\"")) + '"';
}

// Walks the line once with a flag for being inside quotes. Inside them a comma is plain text and a
// doubled quote stands for one, its second half skipped by the extra ++i. Even an empty line gives
// one empty field, so callers take element 0 without a test.
QStringList csvSplit(const QString& line) {
    QStringList out;
    QString cur;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cur += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cur += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    out << cur;
    return out;
}

// One page of float32 samples, width × height, as writeFloatTiff makes them: checked before
// anything is allocated for it, then read.
TIFF* openFloatTiff(const QString& path, int width, int height, QString& error) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) {
        error = QStringLiteral("cannot read %1").arg(path);
        return nullptr;
    }
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, format = 0, spp = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // The defaulted getter fills in the TIFF default when a tag is absent, such as one sample per
    // pixel. Width and height have no default: they stay 0 when missing and fail the test below.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    // The scanline size is part of the test because the readers hand libtiff room for exactly
    // width floats per row: 400 bytes for 100 pixels.
    if (qint64(w) != width || qint64(h) != height || bits != 32 || format != SAMPLEFORMAT_IEEEFP ||
        spp != 1 || TIFFScanlineSize64(tif) != uint64_t(width) * 4) {
        error = QStringLiteral("%1 is no float32 map of %2 × %3").arg(path).arg(width).arg(height);
        TIFFClose(tif);
        return nullptr;
    }
    return tif;
}

// The caller's buffer must hold width × height floats. Rows go straight to their place in it, so
// after a failed read it may be partly overwritten.
bool readFloatTiff(const QString& path, int width, int height, float* out, QString& error) {
    TIFF* tif = openFloatTiff(path, width, height, error);
    if (!tif) return false;
    bool ok = true;
    for (int y = 0; ok && y < height; ++y)
        if (TIFFReadScanline(tif, out + size_t(y) * width, uint32_t(y), 0) < 0) {
            error = QStringLiteral("cannot read row %1 of %2").arg(y).arg(path);
            ok = false;
        }
    TIFFClose(tif);
    return ok;
}

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A record's last line is the checksum of the lines above it: a record without it, or whose
// lines changed, is not a complete one.
} // namespace

// The checksum covers the UTF-8 bytes up to and including the newline before the checksum line.
// joinBands hashes the same bytes again, so the separators and the final newline must stay exactly
// as they are.
QByteArray sealedRecord(const QStringList& lines) {
    const QByteArray body = (lines.join('\n') + '\n').toUtf8();
    return body + "checksum," + sha256(body).toLatin1() + '\n';
}

namespace {

// The value of KEY in a record's lines; empty when missing.
QString recordValue(const QStringList& lines, const QString& key) {
    // The first matching line wins and only its second field is returned. A line with more values,
    // such as the mask counts, has to be split by the caller.
    for (const QString& l : lines) {
        const QStringList f = csvSplit(l);
        if (f.size() >= 2 && f[0] == key) return f[1];
    }
    return QString();
}

// The first record's lines with the span of all bands (spanKey 0:extent), their valid pixels
// added up and the means weighted by them.
QStringList joinedSummary(const std::vector<const QStringList*>& records, const QStringList& names,
                          const QString& spanKey, int extent) {
    double valid = 0;
    std::map<QString, double> sums;
    std::vector<qint64> codes(size_t(maskCodeNames().size()), 0);
    for (const QStringList* r : records) {
        for (const QString& l : *r) {
            const QStringList f = csvSplit(l);
            if (f[0] != kMaskMapName) continue;
            // Each field after the key ends in its count, so the last word is the number: "no jump
            // 12" adds 12 to code 2. Fields beyond the known codes are passed over.
            for (int c = 1; c < f.size() && size_t(c - 1) < codes.size(); ++c)
                codes[size_t(c - 1)] += f[c].section(' ', -1).toLongLong();
        }
        // A band's sum is recovered as its mean times its valid pixels. Bands of 100 pixels with
        // mean 0.2 and 300 with mean 0.6 give (20 + 180) / 400 = 0.5. A band without valid pixels
        // has the mean nan and must be left out, since even 0 × nan would turn the whole mean into
        // nan.
        const double n = recordValue(*r, "valid pixels").toDouble();
        valid += n;
        for (const QString& name : names)
            if (n > 0) sums[name] += n * recordValue(*r, "mean " + name).toDouble();
    }
    QStringList lines;
    // The first record serves as the template: its line order is kept and only the lines that
    // depend on the band are rewritten. The others can be copied because joinBands has already
    // found them equal in all bands.
    for (const QString& l : *records.front()) {
        const QString key = csvSplit(l)[0];
        if (key == spanKey)
            lines << QStringLiteral("%1,0:%2").arg(spanKey).arg(extent);
        else if (key == "valid pixels")
            lines << QStringLiteral("valid pixels,%1").arg(qint64(valid));
        else if (key == kMaskMapName)
            lines << maskCountsLine(codes);
        else if (key.startsWith("mean "))
            lines << csvField(key) + ',' + num(valid > 0 ? sums[key.mid(5)] / valid : NAN);
        else
            lines << l;
    }
    return lines;
}

} // namespace

// Table entries without a values member have no map in XanesMaps and are left out, by the same
// test as in mapsByName.
QStringList fixedMapNames() {
    QStringList out;
    for (const xanes::MapInfo& info : xanes::mapTable())
        if (info.values) out << QString::fromLatin1(info.file);
    return out;
}

// A reference's own map is written as NAME.tif beside the other outputs, so these names, given
// without extension, are closed to references.
QStringList reservedOutputNames() {
    return fixedMapNames() + QStringList{"summary",
                                         "mut",
                                         "energies",
                                         "shifts",
                                         "mask",
                                         "pca-scores",
                                         "pca-eigen",
                                         "pca-components",
                                         "clusters",
                                         "cluster-spectra",
                                         "unmix-abundances",
                                         "unmix-spectra",
                                         "unmix-residual",
                                         "target-test"};
}

// The position in the list is the mask value: a pixel of value 2 is counted under "no jump".
// Inserting or reordering names changes what the counts mean, and bands written before and after
// such a change no longer agree.
QStringList maskCodeNames() {
    return {"kept", "not finite", "no jump", "jump below k x noise", "rfactor above the limit"};
}

// Counts missing at the end of codes are written as 0, so the line has a field for every name. The
// codes 90, 4, 6 give "kept 90", "not finite 4", "no jump 6" and two zeros after the key.
QString maskCountsLine(const std::vector<qint64>& codes) {
    QString line = kMaskMapName;
    const QStringList names = maskCodeNames();
    for (int c = 0; c < names.size(); ++c)
        line += QStringLiteral(",%1 %2").arg(names[c]).arg(
            size_t(c) < codes.size() ? codes[size_t(c)] : 0);
    return line;
}

// y1 is exclusive. Rows 0 to 100 of 100 give no suffix, so a whole run writes plain names; rows 20
// to 40 give ".rows20-40", the form that joinBands parses back out of the file names.
QString bandSuffix(int y0, int y1, int height) {
    if (y0 == 0 && y1 == height) return QString();
    return QStringLiteral(".rows%1-%2").arg(y0).arg(y1);
}

bool checkReferenceNames(const QStringList& names, QString& error) {
    // A name becomes both a file name and a key in the summary, so two equal ones would collide.
    // indexOf returns the first position: in the list a, b, a the third item finds 0, which is
    // below its own index 2, and is refused.
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        // every output of the table, the exploration's too
        if (reservedOutputNames().contains(name) || xanes::findMap(name) || name.startsWith('.') ||
            names.indexOf(name) < i) {
            error = QStringLiteral("the reference name %1 is taken (by another reference or an "
                                   "output: %2)")
                        .arg(name, reservedOutputNames().join(", "));
            return false;
        }
    }
    return true;
}

bool fitSettings(const std::vector<double>& energies, const xanes::Reference& first,
                 const FitChoices& c, xanes::Settings& s, QString& error) {
    // The defaults come from the energies and the first reference; each choice that is set then
    // replaces its default. On a false return s may already be partly changed.
    s = xanes::defaultSettings(energies, first, c.victoreen);
    if (c.pre) s.pre = *c.pre;
    if (c.post) s.post = *c.post;
    if (c.fit) s.fit = *c.fit;
    if (c.e0) {
        // One given e0 holds for the whole image, so the per-pixel e0 has to be switched off with
        // it.
        s.e0PerPixel = false;
        s.e0 = *c.e0;
    }
    if (!xanes::fitModeFromName(c.mode, s.mode)) {
        error = QStringLiteral("unknown --mode %1").arg(c.mode);
        return false;
    }
    if (c.maskK) s.maskK = *c.maskK;
    if (c.maxRFactor) s.maxRFactor = *c.maxRFactor;
    if (!xanes::e0RuleFromName(c.e0Rule, s.e0Rule)) {
        error = QStringLiteral("unknown --e0-rule %1").arg(c.e0Rule);
        return false;
    }
    return true;
}

bool fitRows(const EnergyStack& stack, const FitChoices& c, int& y0, int& y1, QString& error) {
    // a band may reach past the last row (array jobs of equal bands): it ends there. The
    // stack holds rows firstRow … of the images (those of the band alone, or all); y0 and y1
    // are rows of the stack.
    const int height = stack.totalHeight();
    y0 = 0;
    y1 = height;
    if (c.rows) {
        // For a stack of 100 rows, 80:120 becomes 80 to 100, while 100:120 has no row left and is
        // refused.
        y0 = c.rows->first;
        y1 = std::min(c.rows->second, height);
        if (y0 >= height) {
            error = QStringLiteral("--rows %1:%2 starts beyond the stack's %3 rows")
                        .arg(c.rows->first)
                        .arg(c.rows->second)
                        .arg(height);
            return false;
        }
    }
    // Converts rows of the images to rows held in memory. With firstRow 80 and 20 rows held, 80 to
    // 100 becomes 0 to 20. Without a choice of rows, 0 to 100 becomes -80 to 20, and the clamps
    // turn that into 0 to 20, all the rows held.
    y0 = std::max(0, y0 - stack.firstRow);
    y1 = std::min(stack.height, y1 - stack.firstRow);
    return true;
}

bool prepareFit(const EnergyStack& stack, const std::vector<xanes::Reference>& refs,
                const FitChoices& c, xanes::XanesModel& model, int& y0, int& y1, QString& error) {
    // Must come first, because refs.front() below needs at least one reference.
    if (refs.empty()) {
        error = QStringLiteral("no reference spectrum given");
        return false;
    }
    xanes::Settings s;
    // The settings are made before the shifts, since the shift fit runs under them. The model is
    // prepared last, with the shifted references.
    if (!fitSettings(stack.energies, refs.front(), c, s, error)) return false;
    std::vector<xanes::Reference> shifted = refs;
    if (c.fitShifts) {
        std::vector<double> dE;
        if (!xanes::fitReferenceShifts(stack, s, refs, c.fitShiftsRange, QRect(), dE, error))
            return false;
        // The fitted shift replaces the one a reference came with; it is not added to it. The
        // caller's list stays as it was, because only the copy is changed.
        for (size_t k = 0; k < shifted.size(); ++k)
            shifted[k].dE = dE[k];
    }
    if (!model.prepare(stack.energies, s, shifted, error) || !fitRows(stack, c, y0, y1, error))
        return false;
    // Counts one float image per reference and nine more, over the rows to be fitted only. Three
    // references on 200 rows of 1000 pixels need 12 × 1000 × 200 × 4 = 9,600,000 bytes.
    const qint64 mapBytes =
        qint64(9 + refs.size()) * qint64(stack.width) * qint64(y1 - y0) * qint64(sizeof(float));
    QString why;
    if (!memoryFits(mapBytes, &why)) {
        error = QStringLiteral("the maps do not fit in memory: %1").arg(why);
        return false;
    }
    return true;
}

// The references' fractions come first, in the model's order, then the maps of the table in
// theirs. MapTotals::sums is indexed by this order, so the summing and the summary must both take
// it from here. The pointers lead into m and must not outlive it.
std::vector<std::pair<QString, std::vector<float>*>> mapsByName(const xanes::XanesModel& model,
                                                                xanes::XanesMaps& m) {
    std::vector<std::pair<QString, std::vector<float>*>> out;
    // maps without their fractions (the names alone are asked for) give null for them
    for (int k = 0; k < model.referenceCount(); ++k)
        out.emplace_back(model.referenceName(k),
                         size_t(k) < m.fractions.size() ? &m.fractions[size_t(k)] : nullptr);
    for (const xanes::MapInfo& info : xanes::mapTable())
        if (info.values) out.emplace_back(QString::fromLatin1(info.file), &(m.*info.values));
    return out;
}

// Adds to what t already holds, so one MapTotals can be carried through several sets of maps. The
// resizes put in zeros only where entries are missing and keep earlier totals.
void addMapTotals(const xanes::XanesModel& model, const xanes::XanesMaps& maps, MapTotals& t) {
    const auto byName = mapsByName(model, const_cast<xanes::XanesMaps&>(maps));
    t.sums.resize(byName.size(), 0.0);
    t.codes.resize(size_t(maskCodeNames().size()), 0);
    // each map summed by a thread of its own, in the order of its pixels as one thread would;
    // item 0 counts the valid pixels (every map is NaN in the same ones) and the mask codes
    par::parallelFor(0, int64_t(byName.size()) + 1, 1, [&](int64_t b, int64_t e) {
        // Needs no lock: item 0 alone touches valid and codes, and item i alone touches sums[i -
        // 1]. With three maps the items are 0 to 3.
        for (int64_t i = b; i < e; ++i) {
            if (i == 0) {
                for (float v : maps.jump)
                    t.valid += std::isfinite(v) ? 1 : 0;
                // The test for v >= 0 has to come before the conversion: it turns away NaN and
                // negative values, for which a cast to size_t is undefined.
                for (float v : maps.mask)
                    if (v >= 0 && size_t(v) < t.codes.size()) ++t.codes[size_t(v)];
                continue;
            }
            // Starting from the total so far, instead of adding a subtotal at the end, keeps the
            // order of the additions the same as in one pass over all the maps, and with it the
            // rounding.
            double sum = t.sums[size_t(i - 1)];
            for (float v : *byName[size_t(i - 1)].second)
                if (std::isfinite(v)) sum += v;
            t.sums[size_t(i - 1)] = sum;
        }
    });
}

QStringList fitSummaryLines(const EnergyStack& stack, const xanes::XanesModel& model,
                            const std::vector<std::pair<QString, QString>>& refFiles,
                            const xanes::XanesMaps& maps, const QString& shifts) {
    // For maps that are all in memory: their totals are taken here, and the record gets no extra
    // lines.
    MapTotals t;
    addMapTotals(model, maps, t);
    return fitSummaryLines(stack, model, refFiles, maps.y0, maps.y1, t, {}, shifts);
}

QStringList fitSummaryLines(const EnergyStack& stack, const xanes::XanesModel& model,
                            const std::vector<std::pair<QString, QString>>& refFiles, int y0,
                            int y1, const MapTotals& totals, const QStringList& extra,
                            const QString& shifts) {
    // The order of the lines matters as much as their text, since joinBands compares the shared
    // lines of two records by position. A line written for some bands only would make them look
    // like different analyses.
    const xanes::Settings& s = model.settings();
    auto range = [](const xanes::Range& r) { return num(r.from) + ':' + num(r.to); };
    QStringList lines{"key,value", "stack," + csvField(QString::fromStdString(stack.name)),
                      QStringLiteral("width,%1").arg(stack.width),
                      QStringLiteral("height,%1").arg(stack.totalHeight()),
                      QStringLiteral("rows,%1:%2").arg(y0).arg(y1)};
    QStringList energies;
    for (double e : stack.energies)
        energies << num(e);
    // The caller's extra lines stand between the rows and the energies. Unless bandOwnKey names
    // their keys, they too must be equal in all bands.
    lines << extra
          << QStringList{QStringLiteral("energies,%1").arg(stack.count()),
                         "energy list," + energies.join(' '),
                         "pre," + range(s.pre),
                         "post," + range(s.post),
                         "e0," + (s.e0PerPixel ? QStringLiteral("per pixel") : num(s.e0)),
                         "e0 rule," + xanes::e0RuleName(s.e0Rule),
                         "fit," + range(s.fit),
                         "mode," + xanes::fitModeName(s.mode),
                         QStringLiteral("lines,") + (s.victoreen ? "victoreen" : "straight"),
                         "mask k," + num(s.maskK),
                         "max rfactor," + (std::isfinite(s.maxRFactor) ? num(s.maxRFactor)
                                                                       : QStringLiteral("none"))};
    for (int k = 0; k < model.referenceCount(); ++k) {
        // the reference as the fit used it, so that a file changed between bands shows
        QByteArray mu;
        for (double v : model.referenceMu(k))
            mu += num(v).toLatin1() + ' ';
        lines << QStringLiteral("reference,%1,%2,%3,%4,%5,%6")
                     .arg(csvField(model.referenceName(k)),
                          csvField(size_t(k) < refFiles.size() ? refFiles[size_t(k)].second
                                                               : QString()),
                          num(model.referenceE0(k)), num(model.referenceJump(k)),
                          num(model.referenceShift(k)), sha256(mu));
    }
    lines << "shifts," + (shifts.isEmpty() ? QStringLiteral("none") : shifts);
    lines << QStringLiteral("valid pixels,%1").arg(totals.valid);
    lines << maskCountsLine(totals.codes);
    // Only the names are needed below, so an empty set of maps will do; its pointers are not
    // followed.
    xanes::XanesMaps none;
    const auto byName = mapsByName(model, none);
    for (size_t i = 0; i < byName.size(); ++i) {
        // The mask holds codes, whose mean would say nothing; the counts line above reports it
        // instead.
        if (byName[i].first == kMaskMapName) continue;
        const double sum = i < totals.sums.size() ? totals.sums[i] : 0.0;
        // Without a valid pixel the mean is nan, and joinedSummary leaves such a band out of its
        // weighting.
        lines << csvField("mean " + byName[i].first) + ',' +
                     num(totals.valid ? sum / double(totals.valid) : NAN);
    }
    return lines;
}

// Works in two steps: workers write and flush the files in parallel, then this thread places them
// one after another. Committing is left to the caller, who may have further outputs in the same
// writer.
bool writeFitOutputs(OutputWriter& out, const EnergyStack& stack, const xanes::XanesModel& model,
                     const std::vector<std::pair<QString, QString>>& refFiles,
                     const xanes::XanesMaps& maps, const QString& shifts, QString& error) {
    const QString suffix = bandSuffix(maps.y0, maps.y1, stack.totalHeight());
    // only read: the maps are not changed through the pointers
    const auto byName = mapsByName(model, const_cast<xanes::XanesMaps&>(maps));
    // each map written and flushed to disk by a worker of its own, then placed in their order;
    // meanwhile one more worker adds up the maps for the record
    std::vector<QString> why(byName.size());
    MapTotals totals;
    par::parallelFor(0, int64_t(byName.size()) + 1, 1, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
            // The item after the last map is the totals. No other item touches them, and they are
            // read only after parallelFor has returned.
            if (size_t(i) == byName.size()) {
                addMapTotals(model, maps, totals);
                continue;
            }
            const QString file = byName[size_t(i)].first + suffix + ".tif";
            // Each worker has its own string, so failures need no lock. An empty string means
            // success to the loop below, hence the "?" for a failure that came without a message.
            QString& failed = why[size_t(i)];
            if (!writeFloatTiff(out.path(file), maps.width, maps.rows(),
                                {byName[size_t(i)].second->data()}, failed, stack.pixelSizeUm) ||
                !out.flush(file, failed))
                if (failed.isEmpty()) failed = QStringLiteral("?");
        }
    });
    // Going through the list in order reports the first failed map in that order, whichever worker
    // failed first. The return then comes before the record is written.
    for (size_t i = 0; i < byName.size(); ++i) {
        if (!why[i].isEmpty()) {
            error = why[i];
            return false;
        }
        if (!out.place(byName[i].first + suffix + ".tif", error)) return false;
    }
    // the record last: a band whose record is there has all its maps
    return out.write(
        "summary" + suffix + ".csv",
        sealedRecord(fitSummaryLines(stack, model, refFiles, maps.y0, maps.y1, totals, {}, shifts)),
        error);
}

// For a caller without a writer of its own. The chain stops at the first failure, so commit is
// reached only when all the maps and the record are written. The empty shifts text is recorded as
// "none".
bool writeFitOutputs(const QString& outDir, const EnergyStack& stack,
                     const xanes::XanesModel& model,
                     const std::vector<std::pair<QString, QString>>& refFiles,
                     const xanes::XanesMaps& maps, QString& error) {
    OutputWriter out;
    return out.begin(outDir, OutputWriter::Kind::InPlace, error) &&
           writeFitOutputs(out, stack, model, refFiles, maps, QString(), error) &&
           out.commit(error);
}

namespace {

// Bands of rows of a stack of images, or of z slices of a volume: how their files and records
// name them.
struct BandAxis {
    QString key;       // "rows": the record's line, and the files' NAME.rowsA-B.tif
    QString unit;      // "row"
    QString extentKey; // the record's line of the whole extent: "height"
    QString pattern;   // "summary.rowsY0-Y1.csv"
};

// The extent is what the bands must cover without a gap. For rows it is the image height; for
// slices it is the depth, while the height remains that of a single page.
const BandAxis kRowAxis{QStringLiteral("rows"), QStringLiteral("row"), QStringLiteral("height"),
                        QStringLiteral("summary.rowsY0-Y1.csv")};
const BandAxis kSliceAxis{QStringLiteral("slices"), QStringLiteral("slice"),
                          QStringLiteral("depth"), QStringLiteral("summary.slicesZ0-Z1.csv")};

// Keys of a band's record that differ from band to band; every other line must be equal.
bool bandOwnKey(const QString& key, const BandAxis& axis) {
    // A new summary line whose value depends on the band has to be listed here, or joinBands
    // refuses every set of bands in which it differs.
    return key == axis.key || key == "valid pixels" || key == "checksum" || key == kMaskMapName ||
           key.startsWith("mean ");
}

// What a differing record line is about, for the refusal.
QString recordTopic(const QString& key) {
    // Keys without a topic of their own count as settings and are named, so a differing "mask k"
    // line reads "settings (mask k)".
    if (key == "reference") return QStringLiteral("references");
    if (key == "energy list" || key == "energies") return QStringLiteral("energies");
    if (key == "shifts") return QStringLiteral("shifts");
    if (key == "width" || key == "height" || key == "depth") return QStringLiteral("stack size");
    if (key == "stack") return QStringLiteral("stack");
    return QStringLiteral("settings (%1)").arg(key);
}

// A file of `pages` float32 pages of width × height each, as FloatTiffWriter makes them;
// checked from the headers alone.
bool checkFloatPages(const QString& path, int width, int height, int pages, QString& error) {
    TIFF* tif = openFloatTiff(path, width, height, error);
    if (!tif) return false;
    // openFloatTiff has already checked the first page, so the count starts at 1 and the loop
    // looks at the following ones.
    int n = 1;
    bool ok = true;
    while (ok && TIFFReadDirectory(tif)) {
        uint32_t w = 0, h = 0;
        uint16_t bits = 0, format = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
        ok = qint64(w) == width && qint64(h) == height && bits == 32 &&
             format == SAMPLEFORMAT_IEEEFP && TIFFScanlineSize64(tif) == uint64_t(width) * 4;
        ++n;
    }
    TIFFClose(tif);
    // The number of pages must match exactly: a band of slices 4 to 8 needs four, and a file of
    // three or five is refused even if each page is well formed.
    if (ok && n == pages) return true;
    error = QStringLiteral("%1 is no float32 volume of %2 slices of %3 × %4")
                .arg(path)
                .arg(pages)
                .arg(width)
                .arg(height);
    return false;
}

// Appends every page of a checked file to the writer, a page at a time.
bool copyFloatPages(const QString& path, int width, int height, int pages, FloatTiffWriter& w,
                    std::vector<float>& page, QString& error) {
    TIFF* tif = openFloatTiff(path, width, height, error);
    if (!tif) return false;
    // One page is the working buffer for the whole file, and the caller passes the same vector for
    // the next one. Later pages are read without another look at their size, so checkFloatPages
    // must have accepted the file before.
    page.resize(size_t(width) * height);
    bool ok = true;
    for (int z = 0; ok && z < pages; ++z) {
        // A file just opened already stands on its first page; only the later ones need a step.
        if (z > 0) ok = TIFFReadDirectory(tif) == 1;
        for (int y = 0; ok && y < height; ++y)
            ok = TIFFReadScanline(tif, page.data() + size_t(y) * width, uint32_t(y), 0) >= 0;
        if (!ok) error = QStringLiteral("cannot read slice %1 of %2").arg(z).arg(path);
        if (ok) ok = w.addRows(page.data(), height, error);
    }
    TIFFClose(tif);
    return ok;
}

// Joins the bands of an axis in OUTDIR (see joinFitBands).
bool joinBands(const QString& outDir, const BandAxis& axis, QStringList& written, QString& error) {
    // Runs in stages: read and verify the records, compare them and check that they cover the
    // extent, check the map files, then join and place. Output starts only after all the checks
    // have passed, so a refused set of bands gets no joined files from this call.
    const QDir dir(outDir);
    const QRegularExpression bandName(
        QStringLiteral("^summary\\.%1(\\d+)-(\\d+)\\.csv$").arg(axis.key));
    const QRegularExpression mapName(
        QStringLiteral("^(.+)\\.%1(\\d+)-(\\d+)\\.tif$").arg(axis.key));
    struct Band {
        int from = 0, to = 0;
        QStringList lines;
        QString suffix;
    };
    // Spans are half open, so from must be below to: 3-3 is no band. Digits too large for an int
    // fail as well, and a file with such a name is passed over like any unrelated one.
    auto spanOf = [](const QString& a, const QString& b, int& from, int& to) {
        bool okA = false, okB = false;
        from = a.toInt(&okA);
        to = b.toInt(&okB);
        return okA && okB && from < to;
    };
    // "rows 3 … 6", "slices 0 … 1"
    auto span = [&](int from, int to) {
        return QStringLiteral("%1 %2 … %3").arg(axis.key).arg(from).arg(to - 1);
    };
    // Sorted by start, so the walk below meets the bands in order and finds a gap or an overlap by
    // comparing one number.
    std::map<int, Band> bands; // by first row or slice
    QStringList records;
    for (const QString& f : dir.entryList({"summary." + axis.key + "*.csv"}, QDir::Files)) {
        const auto m = bandName.match(f);
        Band b;
        if (!m.hasMatch() || !spanOf(m.captured(1), m.captured(2), b.from, b.to)) continue;
        b.suffix = QStringLiteral(".%1%2-%3").arg(axis.key).arg(b.from).arg(b.to);
        records << b.suffix;
        QFile file(dir.filePath(f));
        // a record is a few lines per reference and the energies: far below this
        constexpr qint64 kMaxRecord = qint64(16) << 20;
        if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
            return false;
        }
        // One byte more than the limit is asked for, so that an oversized file shows by its length
        // without being read whole.
        const QByteArray text = file.read(kMaxRecord + 1);
        // The last occurrence is taken, as the word may also stand in a field further up.
        // Comparing everything from there on with a rebuilt checksum line refuses a changed line
        // above it and also text added behind it.
        const qsizetype cut = text.lastIndexOf("checksum,");
        const bool complete =
            text.size() <= kMaxRecord && cut > 0 && text.endsWith('\n') &&
            text.mid(cut) == "checksum," + sha256(text.left(cut)).toLatin1() + '\n';
        if (!complete) {
            error = QStringLiteral("the record %1 is incomplete or altered: its band is not "
                                   "trusted; run the band again")
                        .arg(f);
            return false;
        }
        b.lines = QString::fromUtf8(text.left(cut)).split('\n', Qt::SkipEmptyParts);
        // The map has one place per start, so records such as rows0-10 and rows0-20 would replace
        // each other. They are caught here, before the overlap check could miss one.
        if (bands.count(b.from)) {
            error = QStringLiteral("two bands start at %1 %2").arg(axis.unit).arg(b.from);
            return false;
        }
        bands[b.from] = b;
    }
    // maps of a band without a record: the band did not finish
    for (const QString& f : dir.entryList({"*." + axis.key + "*.tif"}, QDir::Files)) {
        const auto m = mapName.match(f);
        int from = 0, to = 0;
        if (m.hasMatch() && spanOf(m.captured(2), m.captured(3), from, to) &&
            !records.contains(QStringLiteral(".%1%2-%3").arg(axis.key).arg(from).arg(to))) {
            error = QStringLiteral("the band of %1 has maps (%2) but no record "
                                   "(summary.%3%4-%5.csv): it did not finish; run it again")
                        .arg(span(from, to), f, axis.key)
                        .arg(from)
                        .arg(to);
            return false;
        }
    }
    if (bands.empty()) {
        error = QStringLiteral("no band summaries (%1) in %2").arg(axis.pattern, outDir);
        return false;
    }
    // The lines that must be the same in all bands, in the order of the record.
    auto shared = [&](const Band& b) {
        QStringList out;
        for (const QString& l : b.lines)
            if (!bandOwnKey(csvSplit(l)[0], axis)) out << l;
        return out;
    };
    const Band& first = bands.begin()->second;
    const QStringList firstShared = shared(first);
    bool okW = false, okH = false, okE = false;
    // A missing line gives an empty value, for which toInt reports failure, so an absent size is
    // refused together with a zero or negative one. For rows, the height is read a second time as
    // the extent.
    const int width = recordValue(first.lines, "width").toInt(&okW),
              height = recordValue(first.lines, "height").toInt(&okH),
              extent = recordValue(first.lines, axis.extentKey).toInt(&okE);
    if (!okW || !okH || !okE || width <= 0 || height <= 0 || extent <= 0) {
        error = QStringLiteral("summary%1.csv gives no stack size").arg(first.suffix);
        return false;
    }
    // The first row or slice not covered yet. After a band 0:40, one starting at 50 leaves rows 40
    // … 49 in no band, and one starting at 30 overlaps. After the last band it must equal the
    // extent.
    int next = 0;
    for (const auto& [from, b] : bands) {
        // The span in the file's name must be the one recorded inside, so a record renamed to
        // other rows is refused.
        if (recordValue(b.lines, axis.key) != QStringLiteral("%1:%2").arg(b.from).arg(b.to)) {
            error = QStringLiteral("summary%1.csv records other %2 (%3)")
                        .arg(b.suffix, axis.key, recordValue(b.lines, axis.key));
            return false;
        }
        const QStringList own = shared(b);
        // Runs to the end of the longer list. A line that only one record has is compared with an
        // empty string, and the topic of the refusal is then taken from the side that has it.
        for (int i = 0; i < std::max(own.size(), firstShared.size()); ++i) {
            const QString mine = i < own.size() ? own[i] : QString(),
                          theirs = i < firstShared.size() ? firstShared[i] : QString();
            if (mine == theirs) continue;
            error = QStringLiteral("the bands are of different analyses: %1 and %2 differ in "
                                   "their %3")
                        .arg(span(first.from, first.to), span(b.from, b.to),
                             recordTopic(csvSplit(mine.isEmpty() ? theirs : mine)[0]));
            return false;
        }
        if (from != next) {
            error = from > next ? QStringLiteral("%1 are in no band").arg(span(next, from))
                                : QStringLiteral("bands overlap at %1 %2").arg(axis.unit).arg(from);
            return false;
        }
        next = b.to;
    }
    if (next != extent) {
        error = next < extent ? QStringLiteral("%1 are in no band").arg(span(next, extent))
                              : QStringLiteral("a band reaches %1 %2 of %3 %4")
                                    .arg(axis.unit)
                                    .arg(next - 1)
                                    .arg(extent)
                                    .arg(axis.key);
        return false;
    }

    // the maps: every "mean NAME" of the summary names one; each band's file is checked
    // against the size the records claim before anything is allocated for it
    QStringList names;
    // The names come from the record, not from the folder, so unrelated TIFFs are not joined. The
    // mask has no mean line and is recognised by its counts line.
    for (const QString& l : first.lines) {
        const QStringList f = csvSplit(l);
        if (f[0].startsWith("mean ")) names << f[0].mid(5);
        if (f[0] == kMaskMapName) names << kMaskMapName;
    }
    const bool slices = axis.key == kSliceAxis.key;
    // the bands' pixel size (the first band's) is the joined maps' scale
    double pixelSizeUm = -1;
    for (const QString& name : names)
        for (const auto& [from, b] : bands) {
            const QString path = dir.filePath(name + b.suffix + ".tif");
            // The open below looks at the first page only. A file of slices has one page per
            // slice, so all its pages are checked here.
            if (slices && !checkFloatPages(path, width, height, b.to - b.from, error)) return false;
            TIFF* tif = openFloatTiff(path, width, slices ? height : b.to - b.from, error);
            if (!tif) return false;
            if (pixelSizeUm < 0) pixelSizeUm = tiffPixelSizeUm(tif);
            TIFFClose(tif);
        }
    // rows: a whole map is put together in memory; slices: a page at a time
    QString why;
    const qint64 joinBytes = qint64(width) * (slices ? 1 : height) * qint64(sizeof(float));
    if (!memoryFits(joinBytes, &why)) {
        error = QStringLiteral("the whole map does not fit in memory: %1").arg(why);
        return false;
    }
    std::vector<float> whole(size_t(joinBytes / qint64(sizeof(float))));

    // written under temporary names, placed only when every map is joined
    OutputWriter out;
    if (!out.begin(outDir, OutputWriter::Kind::InPlace, error)) return false;
    for (const QString& name : names) {
        if (slices) {
            FloatTiffWriter w;
            if (!w.open(out.path(name + ".tif"), width, height, extent, error,
                        std::max(pixelSizeUm, 0.0)))
                return false;
            // The writer appends pages, so the bands must come in order of their start for each
            // slice to land at its own depth.
            for (const auto& [from, b] : bands)
                if (!copyFloatPages(dir.filePath(name + b.suffix + ".tif"), width, height,
                                    b.to - b.from, w, whole, error))
                    return false;
            if (!w.close(error)) return false;
            continue;
        }
        // A band's first row lies at from × width: with a width of 1000, row 40 starts at element
        // 40,000. The bands cover every row, so each map overwrites the previous one completely
        // and the buffer needs no clearing.
        for (const auto& [from, b] : bands)
            if (!readFloatTiff(dir.filePath(name + b.suffix + ".tif"), width, b.to - b.from,
                               whole.data() + size_t(from) * width, error))
                return false;
        if (!writeFloatTiff(out.path(name + ".tif"), width, height, {whole.data()}, error,
                            std::max(pixelSizeUm, 0.0)))
            return false;
    }

    // the summary: the first band's lines, with the span, counts and means of all bands
    std::vector<const QStringList*> all;
    for (const auto& [from, b] : bands)
        all.push_back(&b.lines);
    const QStringList lines = joinedSummary(all, names, axis.key, extent);
    // Placed only after the last map has been joined, and before the summary, so the summary again
    // follows the maps it describes.
    for (const QString& name : names)
        if (!out.place(name + ".tif", error)) return false;
    if (!out.write("summary.csv", sealedRecord(lines), error) || !out.commit(error)) return false;
    // Set only on success; after a refusal the caller's list is unchanged.
    written = out.placed();
    return true;
}

} // namespace

// The files of row bands have a single page each, as high as the band has rows.
bool joinFitBands(const QString& outDir, QStringList& written, QString& error) {
    return joinBands(outDir, kRowAxis, written, error);
}

bool readFloatPage(const QString& path, int width, int height, int z, std::vector<float>& values,
                   QString& error) {
    TIFF* tif = openFloatTiff(path, width, height, error);
    if (!tif) return false;
    values.resize(size_t(width) * size_t(height));
    // The file opens on page 0, so only a later page has to be selected. A z beyond the last page
    // makes this fail.
    bool ok = z == 0 || TIFFSetDirectory(tif, tdir_t(z)) == 1;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // openFloatTiff checked the first page only. The selected page is measured again before its
    // rows are read, because values has room for width × height floats and no more.
    ok = ok && qint64(w) == width && qint64(h) == height &&
         TIFFScanlineSize64(tif) == uint64_t(width) * 4;
    for (int y = 0; ok && y < height; ++y)
        ok = TIFFReadScanline(tif, values.data() + size_t(y) * width, uint32_t(y), 0) >= 0;
    TIFFClose(tif);
    if (!ok) error = QStringLiteral("cannot read slice %1 of %2").arg(z).arg(path);
    return ok;
}

// The files of slice bands have one page of full width and height per slice, and the joined file
// has as many pages as the volume has slices.
bool joinSliceBands(const QString& outDir, QStringList& written, QString& error) {
    return joinBands(outDir, kSliceAxis, written, error);
}
