// Multi-page TIFF stacks and series of single images, read a page at a time.
#include "stack/pagesource.h"

#include "data/imgfile.h"
#include "data/libraryhint.h"
#include "data/memoryguard.h"
#include "data/tddata.h"
#include "data/tiffopen.h"
#include "parallel/parallelfor.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives an empty array and a short file gives fewer than n bytes, so
// callers have to look at the size before they trust a position in the result.
QByteArray firstBytes(const QString& path, int n) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(n) : QByteArray();
}

// Both tags are needed, since 32 bits may be U32, I32 or F32. Combinations without a kind, such as
// 12-bit integers or 16-bit floats, give None, and checkPage turns such a page down while the file
// is being opened.
SampleKind kindOf(uint16_t bits, uint16_t format) {
    using K = SampleKind;
    if (format == SAMPLEFORMAT_UINT)
        return bits == 8    ? K::U8
               : bits == 16 ? K::U16
               : bits == 32 ? K::U32
               : bits == 64 ? K::U64
                            : K::None;
    if (format == SAMPLEFORMAT_INT)
        return bits == 8    ? K::I8
               : bits == 16 ? K::I16
               : bits == 32 ? K::I32
               : bits == 64 ? K::I64
                            : K::None;
    if (format == SAMPLEFORMAT_IEEEFP) return bits == 32 ? K::F32 : bits == 64 ? K::F64 : K::None;
    return K::None;
}

// What checkPage finds out about a page and the reads rely on later. Whether direct is empty
// selects the route: filled, it holds one file offset per strip for readDirect; empty, the page
// goes through libtiff.
struct PageInfo {
    SampleKind kind = SampleKind::None;
    int bytes = 0;                          // per sample
    uint32_t tileWidth = 0, tileHeight = 0; // 0: the page is in strips
    // Kept at 1 or more, because the reads divide by it. A tiled page leaves it at 1 and uses
    // tileHeight as its unit instead.
    uint32_t rowsPerStrip = 1;
    // uncompressed strips in the usual bit order, each as long as its rows: read from the file
    // with pread at these offsets, by any thread, without libtiff
    std::vector<uint64_t> direct;
};

// Pages of one TIFF file. Reads may come from several threads at once: uncompressed strips are
// read with pread on one descriptor, anything else through one libtiff handle per thread.
class TiffPages : public PageSource {
public:
    // The descriptor exists only if some page is read directly. The libtiff handles close
    // themselves when the idle list is destroyed, so no read may still be running at that point.
    ~TiffPages() override {
        if (fd >= 0) ::close(fd);
    }

    // Walks through all pages once with a single libtiff handle and checks each before any samples
    // are read. Afterwards pages, width, height, count and fd stay as they are, which is why the
    // reads can use them without a lock.
    bool open(const QString& file, QString& error) {
        path = name = file;
        const auto fail = [&](const QString& why) {
            error = QCoreApplication::translate("EnergyStack", "%1: %2").arg(path, why);
            return false;
        };
        const qint64 fileSize = QFileInfo(path).size();
        std::unique_ptr<Reader> first = openReader();
        if (!first->tif)
            return fail(first->error.isEmpty()
                            ? QCoreApplication::translate("EnergyStack", "not a readable TIFF file")
                            : withPlainHint(first->error));
        checking = first->tif;
        // A reference to the text inside the Reader: libtiff calls made through this handle leave
        // their messages there, so it is cleared before a step and looked at after it.
        QString& tiffError = first->error;
        swapped = TIFFIsByteSwapped(checking) != 0;

        uint64_t allStripBytes = 0;
        int page = 0;
        do {
            tiffError.clear();
            PageInfo info;
            QString why;
            if (!checkPage(page, fileSize, info, allStripBytes, why))
                return fail(QCoreApplication::translate("EnergyStack", "page %1: %2")
                                .arg(page + 1)
                                .arg(why));
            pages.push_back(info);
            ++page;
            // A bound on the walk along the directories: the page after the millionth ends it with
            // an error, so neither the loop nor the pages vector can grow without end.
            if (page > 1000000)
                return fail(QCoreApplication::translate("EnergyStack", "too many pages"));
        } while (TIFFReadDirectory(checking));
        // TIFFReadDirectory returns 0 both after the last page and for a directory it cannot read;
        // only a message tells the two apart. page has already been incremented, so page + 1 names
        // the directory that failed, counted from 1.
        if (!tiffError.isEmpty())
            return fail(QCoreApplication::translate("EnergyStack", "page %1: %2")
                            .arg(page + 1)
                            .arg(withPlainHint(tiffError)));
        // strips of different pages never share bytes: together they fit in the file
        if (allStripBytes > uint64_t(fileSize))
            return fail(QCoreApplication::translate(
                            "EnergyStack",
                            "the pages claim %1 bytes of image data, more than the file's %2")
                            .arg(allStripBytes)
                            .arg(fileSize));
        count = page;
        // The handle now stands at the last page. Recording that lets a first read of this page go
        // ahead without moving to another directory.
        first->current = page - 1;
        // The Reader owns the handle and goes to the idle list on the next line, where any read
        // may take it. The borrowed pointer is dropped first.
        checking = nullptr;
        idle.push_back(std::move(first));
        const bool anyDirect = std::any_of(pages.begin(), pages.end(),
                                           [](const PageInfo& p) { return !p.direct.empty(); });
        // readDirect needs this descriptor, so a file with even one direct page must have it. A
        // file read through libtiff alone does without.
        if (anyDirect) {
            fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
        }
        return true;
    }

    // Each readRows call works with a Reader of its own, and pread takes its offset as an
    // argument, so calls sharing fd do not disturb each other's position.
    bool concurrentReads() const override { return true; }
    // Compressed strips and tiles are unpacked whole: bands of their rows read each once.
    int rowUnit() const override {
        // Direct pages can start at any row and leave the unit at 1; among the others the largest
        // strip or tile height counts. With tiles of 256 rows on a page of 100 rows the result is
        // cut to 100.
        uint32_t unit = 1;
        for (const PageInfo& p : pages)
            if (p.direct.empty())
                unit = std::max(unit, p.tileWidth > 0 ? p.tileHeight : p.rowsPerStrip);
        return int(std::min<uint32_t>(unit, uint32_t(height)));
    }

    bool read(int k, float* out, QString& error) override {
        return readRows(k, 0, 0, height, out, error);
    }

    // Only the strips or tiles that hold rows y0 … y1 − 1 are read and unpacked.
    bool readRows(int k, int, int y0, int y1, float* out, QString& error) override {
        const auto fail = [&](const QString& why) { return pageFailure(k, why, error); };
        const PageInfo& info = pages[size_t(k)];
        const size_t rowBytes = size_t(width) * size_t(info.bytes);
        // buffers (and a libtiff handle) of this call's own, returned to the idle ones after it
        std::unique_ptr<Reader> r = lease();
        // Failures are kept in ok instead of returning at once, so that the Reader reaches
        // giveBack below on both outcomes.
        bool ok = true;
        if (!info.direct.empty()) {
            QString why;
            // why is set when readDirect fails; fail then adds the path and page number to it and
            // returns false, which becomes the value of ok.
            ok = readDirect(*r, info, y0, y1, out, why) || fail(why);
        } else {
            // A leased Reader may have no handle yet: lease makes new ones empty, and direct pages
            // never need one. If opening fails, the Reader goes back without a handle and a later
            // read that gets it tries again.
            if (!r->tif) openLibtiff(*r);
            ok = r->tif ? readWithLibtiff(*r, info, k, y0, y1, rowBytes, out, error)
                        : fail(r->error.isEmpty()
                                   ? QCoreApplication::translate("EnergyStack", "cannot be reached")
                                   : withPlainHint(r->error));
        }
        giveBack(std::move(r));
        return ok;
    }

private:
    // Returns false in every case, so that a caller can report and leave in one statement. k
    // counts from 0, the message from 1.
    bool pageFailure(int k, const QString& why, QString& error) const {
        error = QCoreApplication::translate("EnergyStack", "%1, page %2: %3")
                    .arg(path)
                    .arg(k + 1)
                    .arg(why);
        return false;
    }

    // One libtiff handle of the file with what a read through it needs.
    struct Reader {
        TIFF* tif = nullptr;
        QString error; // the handle's last libtiff message
        // The page the handle stands at, or −1 when that is not known; readWithLibtiff then has to
        // set the directory explicitly.
        int current = -1;
        // Used by readDirect as well, for samples that need conversion. Both buffers grow when
        // needed and are never shrunk, so later reads with the same Reader can reuse the memory.
        std::vector<unsigned char> raw;  // the band's samples
        std::vector<unsigned char> tile; // one tile of a tiled page
        ~Reader() {
            if (tif) TIFFClose(tif);
        }
    };

    void openLibtiff(Reader& r) {
        // libtiff's own buffers stay small; pages are read into ours. "m": no memory map, so
        // reading a page does not keep the file's pages resident; "c": strips as the file has
        // them, not cut into pieces of a few kilobytes
        r.error.clear();
        r.current = -1;
        // On failure tif stays null, and r.error may hold the reason or may be empty; callers have
        // a text of their own for the empty case.
        r.tif = openTiffKeepingErrors(path, "rmc", &r.error, qint64(256) << 20);
    }
    std::unique_ptr<Reader> openReader() {
        auto r = std::make_unique<Reader>();
        openLibtiff(*r);
        return r;
    }
    // Hands over a Reader that belongs to the caller alone until giveBack. The lock covers just
    // the list, not the reading, so reads do not wait for each other's file access. With none idle
    // a new, unopened one is made, and the list thus grows to the number of reads that ran at
    // once.
    std::unique_ptr<Reader> lease() {
        std::lock_guard<std::mutex> lock(idleMutex);
        if (idle.empty()) return std::make_unique<Reader>();
        std::unique_ptr<Reader> r = std::move(idle.back());
        idle.pop_back();
        return r;
    }
    // The Reader keeps its open handle, its current page and its buffers, so the next read to
    // lease it can continue from there.
    void giveBack(std::unique_ptr<Reader> r) {
        std::lock_guard<std::mutex> lock(idleMutex);
        idle.push_back(std::move(r));
    }

    // Rows y0 … y1 − 1 of an uncompressed page in strips: only their bytes are read, runs of
    // strips that follow each other in the file in one call.
    bool readDirect(Reader& r, const PageInfo& info, int y0, int y1, float* out, QString& why) {
        const size_t rowBytes = size_t(width) * size_t(info.bytes);
        const size_t n = size_t(y1 - y0) * rowBytes;
        // float32 in the machine's order goes straight into place; other samples via a buffer
        const bool inPlace = info.kind == SampleKind::F32;
        unsigned char* dst = reinterpret_cast<unsigned char*>(out);
        if (!inPlace) {
            if (r.raw.size() < n) r.raw.resize(n);
            dst = r.raw.data();
        }
        const uint32_t rps = info.rowsPerStrip;
        // Each turn reads one run of strips. With 10 rows per strip and rows 25 to 46 wanted (y1 =
        // 47), s is 2 and the read starts 5 rows into that strip. end is 30 at first; if strips 3
        // and 4 follow on in the file it becomes 40, then 47, and one call reads all 22 rows.
        for (uint32_t y = uint32_t(y0); y < uint32_t(y1);) {
            const uint32_t s = y / rps;
            const uint64_t at = info.direct[s] + uint64_t(y - s * rps) * rowBytes;
            // The inner loop extends end as long as the next strip begins exactly where the full
            // rows of the one before it stop. A gap, or padding after a strip, ends the run, and
            // the next turn of the outer loop starts again from that strip's own offset.
            uint32_t end = std::min<uint32_t>((s + 1) * rps, uint32_t(y1));
            // the next strips where they continue this one in the file
            for (uint32_t t = s + 1;
                 end < uint32_t(y1) &&
                 info.direct[t] == info.direct[t - 1] + uint64_t(rps) * rowBytes;
                 ++t)
                end = std::min<uint32_t>((t + 1) * rps, uint32_t(y1));
            const size_t bytes = size_t(end - y) * rowBytes;
            QString reason;
            // The destination is counted from y0, not from the top of the page, as dst holds the
            // band alone. A failure names the first strip of the run, though the unreadable byte
            // may lie in a later one.
            if (!readFileAt(fd, dst + size_t(y - uint32_t(y0)) * rowBytes, bytes, at, reason)) {
                why = QCoreApplication::translate("EnergyStack", "strip %1 cannot be read: %2")
                          .arg(s + 1)
                          .arg(reason);
                return false;
            }
            y = end;
        }
        // The bytes come straight from the file, so the swap that libtiff would do is done here.
        // It has to come before the conversion, which takes the samples as numbers in the
        // machine's order.
        if (swapped) swapSampleBytes(dst, n / size_t(info.bytes), info.bytes);
        if (!inPlace) samplesToFloat(info.kind, dst, out, int64_t(width) * (y1 - y0));
        return true;
    }

    // Reads the strips or tiles that touch the band whole into r.raw, then converts just the
    // wanted rows into out. r must hold an open handle.
    bool readWithLibtiff(Reader& r, const PageInfo& info, int k, int y0, int y1, size_t rowBytes,
                         float* out, QString& error) {
        const auto fail = [&](const QString& why) { return pageFailure(k, why, error); };
        TIFF* tif = r.tif;
        QString& tiffError = r.error;
        std::vector<unsigned char>& raw = r.raw;
        tiffError.clear();
        // Stepping to the next directory saves a search when pages are read in order. The test for
        // current ≥ 0 matters: with current at −1, page 0 would look like the next page, and
        // TIFFReadDirectory would move a newly opened handle on to page 1.
        const bool reached = k == r.current ? true
                             : k == r.current + 1 && r.current >= 0
                                 ? TIFFReadDirectory(tif) == 1
                                 : TIFFSetDirectory(tif, tdir_t(k)) == 1;
        if (!reached) {
            // After a failed move the handle's position is unknown. With −1 the next read sets the
            // directory itself rather than trusting the old page number.
            r.current = -1;
            return fail(tiffError.isEmpty()
                            ? QCoreApplication::translate("EnergyStack", "cannot be reached")
                            : withPlainHint(tiffError));
        }
        r.current = k;
        // whole strips or tile rows: from their first row to past the band's last
        const uint32_t unit = info.tileWidth > 0 ? info.tileHeight : info.rowsPerStrip;
        // With units of 16 rows, a height of 45 and rows 20 to 39 wanted (y0 = 20, y1 = 40), from
        // is 16 and to is 48, cut to 45. Strips 1 and 2 are read, the second with just 13 rows.
        // The rounding up is done in 64 bits so that it cannot wrap.
        const uint32_t from = uint32_t(y0) / unit * unit;
        const uint32_t to =
            uint32_t(std::min<uint64_t>((uint64_t(y1) + unit - 1) / unit * unit, uint64_t(height)));
        const size_t bytes = size_t(to - from) * rowBytes;
        if (raw.size() < bytes) raw.resize(bytes);
        if (info.tileWidth > 0) {
            QString why;
            if (!readTiles(r, info, from, to, why)) return fail(why);
        } else {
            for (uint32_t s = from / unit; s * unit < to; ++s) {
                const uint32_t s0 = s * unit;
                // The last strip of a page may have fewer rows than the others. Asking for a full
                // one there would make a sound file look truncated.
                const size_t rows = std::min<size_t>(unit, size_t(height) - s0);
                const tmsize_t want = tmsize_t(rows * rowBytes);
                const tmsize_t got =
                    TIFFReadEncodedStrip(tif, s, raw.data() + size_t(s0 - from) * rowBytes, want);
                // An error shows as −1 and a short strip as a smaller count; both end the read.
                // The −1 is shown as 0 bytes when libtiff left no message of its own.
                if (got != want)
                    return fail(tiffError.isEmpty()
                                    ? QCoreApplication::translate(
                                          "EnergyStack", "truncated: strip %1 holds %2 of %3 bytes")
                                          .arg(s + 1)
                                          .arg(qint64(std::max<tmsize_t>(got, 0)))
                                          .arg(qint64(want))
                                    : withPlainHint(tiffError));
            }
        }
        // raw starts at row from, so the rows before y0 are skipped: 4 of them for from = 16 and
        // y0 = 20. No byte swap is needed here, because libtiff already delivers the samples in
        // the machine's order.
        samplesToFloat(info.kind, raw.data() + size_t(uint32_t(y0) - from) * rowBytes, out,
                       int64_t(width) * (y1 - y0));
        return true;
    }

    // Rows from … to − 1 (whole tile rows) of a tiled page into raw, each tile read whole and
    // its part inside the page copied.
    bool readTiles(Reader& reader, const PageInfo& info, uint32_t from, uint32_t to, QString& why) {
        TIFF* tif = reader.tif;
        const QString& tiffError = reader.error;
        std::vector<unsigned char>& raw = reader.raw;
        std::vector<unsigned char>& tile = reader.tile;
        // Length of a row within the tile, which differs from rowBytes, the length of a row of the
        // page. The copy below steps through the source by the one and through the destination by
        // the other.
        const size_t tileRow = size_t(info.tileWidth) * size_t(info.bytes);
        const tmsize_t want = tmsize_t(tileRow * info.tileHeight);
        if (tile.size() < size_t(want)) tile.resize(size_t(want));
        const size_t rowBytes = size_t(width) * size_t(info.bytes);
        // from is a multiple of the tile height, so each y is the top row of a row of tiles, which
        // is what the copy below assumes.
        for (uint32_t y = from; y < to; y += info.tileHeight)
            for (uint32_t x = 0; x < uint32_t(width); x += info.tileWidth) {
                const uint32_t t = TIFFComputeTile(tif, x, y, 0, 0);
                const tmsize_t got = TIFFReadEncodedTile(tif, t, tile.data(), want);
                if (got != want) {
                    why = tiffError.isEmpty()
                              ? QCoreApplication::translate(
                                    "EnergyStack", "truncated: tile %1 holds %2 of %3 bytes")
                                    .arg(t + 1)
                                    .arg(qint64(std::max<tmsize_t>(got, 0)))
                                    .arg(qint64(want))
                              : withPlainHint(tiffError);
                    return false;
                }
                // Tiles at the right and bottom edges reach past the page, and only the part
                // inside is copied. With a width of 100 and tiles 64 wide, the second tile starts
                // at x = 64 and supplies 36 samples per row; copying all 64 would run into the
                // next row of raw.
                const size_t rows = std::min<size_t>(info.tileHeight, size_t(height) - y);
                const size_t part =
                    std::min<size_t>(info.tileWidth, size_t(width) - x) * size_t(info.bytes);
                for (size_t r = 0; r < rows; ++r)
                    std::memcpy(raw.data() + (size_t(y - from) + r) * rowBytes +
                                    size_t(x) * info.bytes,
                                tile.data() + r * tileRow, part);
            }
        return true;
    }

    // Looks at the directory that checking stands at, fills info and adds the page's stored bytes
    // to allStripBytes. The order counts: sample kind and size are settled first, since the layout
    // and byte checks calculate with them.
    bool checkPage(int page, qint64 fileSize, PageInfo& info, uint64_t& allStripBytes,
                   QString& why) {
        // The size has no default: if a tag is missing the value stays 0 and the size test below
        // refuses the page.
        uint32_t w = 0, h = 0;
        uint16_t bits = 1, spp = 1, format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
        uint16_t fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(checking, TIFFTAG_FILLORDER, &fillOrder);
        TIFFGetField(checking, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(checking, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(checking, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(checking, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(checking, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(checking, TIFFTAG_COMPRESSION, &compression);
        info.kind = kindOf(bits, format);
        // Exact for the kinds accepted, which have 8, 16, 32 or 64 bits; other depths are refused
        // by the next test before bytes is used.
        info.bytes = bits / 8;
        if (spp != 1 || info.kind == SampleKind::None) {
            why = QCoreApplication::translate(
                      "EnergyStack",
                      "%1 samples of %2 bits per pixel (format %3) are not read: one grey "
                      "sample of 8, 16, 32 or 64 bits is")
                      .arg(spp)
                      .arg(bits)
                      .arg(format);
            return false;
        }
        if (w == 0 || h == 0 || qint64(w) * qint64(h) > TDMaxPixels) {
            why =
                QCoreApplication::translate("EnergyStack", "an image of %1 × %2 pixels is not read")
                    .arg(w)
                    .arg(h);
            return false;
        }
        // The first page sets width and height for the whole file. The reads use these for all
        // pages when they compute offsets and buffer sizes, so a page of another size cannot be
        // let in.
        if (page == 0) {
            width = int(w);
            height = int(h);
        } else if (int(w) != width || int(h) != height) {
            why = QCoreApplication::translate("EnergyStack",
                                              "%1 × %2 pixels, the first page has %3 × %4")
                      .arg(w)
                      .arg(h)
                      .arg(width)
                      .arg(height);
            return false;
        }
        uint64_t needStrips = 0;
        if (TIFFIsTiled(checking)) {
            uint32_t tw = 0, th = 0;
            TIFFGetField(checking, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(checking, TIFFTAG_TILELENGTH, &th);
            // one tile is read whole: it may be larger than the page (a fixed tile size on a
            // small image), but not without bound
            const uint64_t tileBytes = uint64_t(tw) * th * uint64_t(info.bytes);
            // The limit is four times the page or 16 MiB, whichever is larger. A 256 × 256 tile of
            // 16-bit samples takes 131072 bytes, more than four times a 100 × 100 page (80000),
            // and is still accepted because of the 16 MiB.
            const uint64_t tileLimit =
                std::max<uint64_t>(4 * uint64_t(w) * h * uint64_t(info.bytes), uint64_t(16) << 20);
            // Zero sizes are refused before the division below. The tile size libtiff reports must
            // equal one packed sample per pixel, because readTiles steps through the tile with
            // that row length.
            if (tw == 0 || th == 0 || tw > 65536 || th > 65536 || tileBytes > tileLimit ||
                uint64_t(TIFFTileSize64(checking)) != tileBytes) {
                why = QCoreApplication::translate("EnergyStack",
                                                  "tiles of %1 × %2 pixels are not read")
                          .arg(tw)
                          .arg(th);
                return false;
            }
            info.tileWidth = tw;
            info.tileHeight = th;
            // Rounded up in both directions: 100 × 50 pixels in tiles of 64 × 64 need 2 × 1 tiles.
            needStrips = ((uint64_t(w) + tw - 1) / tw) * ((uint64_t(h) + th - 1) / th);
            if (TIFFNumberOfTiles(checking) < needStrips) {
                why = QCoreApplication::translate("EnergyStack",
                                                  "%1 tiles for %2 × %3 pixels in tiles of %4 × %5")
                          .arg(TIFFNumberOfTiles(checking))
                          .arg(w)
                          .arg(h)
                          .arg(tw)
                          .arg(th);
                return false;
            }
        } else {
            // Both read routes take a row to be width × bytes long, without padding. A different
            // row length would shift each row after the first.
            if (uint64_t(TIFFScanlineSize64(checking)) != uint64_t(w) * uint64_t(info.bytes)) {
                why = QCoreApplication::translate("EnergyStack",
                                                  "rows do not hold one sample per pixel");
                return false;
            }
            uint32_t rps = 0;
            TIFFGetFieldDefaulted(checking, TIFFTAG_ROWSPERSTRIP, &rps);
            // Brought into the range 1 to h: 0 would break the divisions, and a value above the
            // height, which a page in a single strip may carry, becomes h. For h = 100, 30 rows
            // per strip give 4 strips, the last with 10 rows.
            rps = std::min<uint32_t>(std::max<uint32_t>(rps, 1), h);
            info.rowsPerStrip = rps;
            needStrips = (uint64_t(h) + rps - 1) / rps;
            const uint32_t strips = TIFFNumberOfStrips(checking);
            if (strips < needStrips) {
                why = QCoreApplication::translate("EnergyStack", "%1 strips for %2 rows of %3")
                          .arg(strips)
                          .arg(h)
                          .arg(rps);
                return false;
            }
        }
        // strips and tiles alike: every one inside the file
        uint64_t stripBytes = 0;
        // Direct reading takes the bytes as they are, so it is limited to plain strips; tiles
        // would need their parts put together row by row. The loop below can still withdraw it.
        bool direct = compression == COMPRESSION_NONE && info.tileWidth == 0 &&
                      fillOrder == FILLORDER_MSB2LSB;
        if (direct) info.direct.resize(size_t(needStrips));
        for (uint32_t s = 0; s < needStrips; ++s) {
            const uint64_t off = TIFFGetStrileOffset(checking, s);
            const uint64_t n = TIFFGetStrileByteCount(checking, s);
            // a strip shorter than its rows is left to libtiff, which names it
            const uint64_t rows =
                std::min<uint64_t>(info.rowsPerStrip, h - uint64_t(s) * info.rowsPerStrip);
            // One short strip switches direct reading off for the whole page, as readDirect would
            // otherwise read on into bytes that do not belong to the strip. On tiled pages direct
            // is already false, so rows, which counts in strips, has no effect there.
            if (direct && n < rows * w * uint64_t(info.bytes)) direct = false;
            if (direct) info.direct[s] = off;
            // The offset is compared first so that the subtraction cannot wrap below zero. Adding
            // off and n instead could overflow for huge values and make them look small.
            if (off > uint64_t(fileSize) || n > uint64_t(fileSize) - off) {
                why =
                    (info.tileWidth > 0
                         ? QCoreApplication::translate(
                               "EnergyStack", "truncated: tile %1 lies beyond the end of the file")
                         : QCoreApplication::translate(
                               "EnergyStack",
                               "truncated: strip %1 lies beyond the end of the file"))
                        .arg(s + 1);
                return false;
            }
            stripBytes += n;
        }
        // Offsets collected before a short strip was found have to go: a vector that is not empty
        // is what sends a page to readDirect.
        if (!direct) info.direct.clear();
        allStripBytes += stripBytes;
        const uint64_t pageBytes = uint64_t(w) * h * uint64_t(info.bytes);
        // compressed pages may expand by any ratio (zstd and LZMA of flat images go far beyond
        // 4096:1): what bounds them is the memory their samples take
        if (compression != COMPRESSION_NONE && stripBytes > 0) {
            QString room;
            if (!memoryFits(qint64(pageBytes), &room)) {
                why = QCoreApplication::translate("EnergyStack",
                                                  "a page of %1 × %2 pixels does not fit: %3")
                          .arg(w)
                          .arg(h)
                          .arg(room);
                return false;
            }
        } else if (pageBytes > stripBytes) {
            why = QCoreApplication::translate(
                      "EnergyStack", "truncated: %1 × %2 pixels need %3 bytes, the page holds %4")
                      .arg(w)
                      .arg(h)
                      .arg(pageBytes)
                      .arg(stripBytes);
            return false;
        }
        return true;
    }

    QString path;
    // Not owned here: it points to the handle of the Reader that open holds, and is null again
    // once open has succeeded.
    TIFF* checking = nullptr; // the handle that checks the pages while the file is opened
    bool swapped = false;     // samples in the other byte order than the machine's
    int fd = -1;              // for the pages read directly
    // Indexed by page number from 0. Filled by open alone, so concurrent reads can look into it
    // without a lock.
    std::vector<PageInfo> pages;
    // Guards idle and nothing else; a Reader that has been leased is in one call's hands and needs
    // no lock.
    std::mutex idleMutex;
    std::vector<std::unique_ptr<Reader>> idle; // libtiff handles no read is using
};

// One image per file; TIFF files through the reader above (with its reasons), the other kinds
// through the importers.
class ImageFiles : public PageSource {
public:
    // Only the first file is opened here, so a missing or differing file further down the list
    // shows up when it is read, not now.
    bool open(const QStringList& list, QString& error) {
        files = list;
        count = int(files.size());
        name = files.value(0);
        if (count == 0) {
            error = QCoreApplication::translate("EnergyStack", "no image files");
            return false;
        }
        // the first image sets the size; each further one is checked against it as it is read
        return load(0, nullptr, error);
    }

    bool read(int k, float* out, QString& error) override { return load(k, 0, height, out, error); }
    bool readRows(int k, int, int y0, int y1, float* out, QString& error) override {
        return load(k, y0, y1, out, error);
    }
    // each read opens its file: images are read whole, by any thread
    bool concurrentReads() const override { return true; }
    // A band as high as the image lets a caller read each file once. Smaller bands would open the
    // file again for each band, and an image from the importers would also be decoded in full each
    // time.
    int rowUnit() const override { return height; }

private:
    // The form used by open: with y1 = −1 the file is opened and its size compared, but nothing is
    // written to out.
    bool load(int k, float* out, QString& error) { return load(k, 0, -1, out, error); }
    // Rows y0 … y1 − 1 of image k (y1 < 0: checks the file only).
    bool load(int k, int y0, int y1, float* out, QString& error) {
        const QString& path = files[k];
        int w = 0, h = 0;
        std::unique_ptr<TiffPages> tiff;
        ImgFile img;
        // The first bytes decide, not the file name extension. Of tiff and img only one is filled,
        // and tiff being null marks the importer route further down.
        if (isTiffFile(path)) {
            tiff = std::make_unique<TiffPages>();
            if (!tiff->open(path, error)) return false;
            if (tiff->count != 1) {
                error =
                    QCoreApplication::translate(
                        "EnergyStack", "%1 holds %2 pages: one image per file is read in a series")
                        .arg(path)
                        .arg(tiff->count);
                return false;
            }
            w = tiff->width;
            h = tiff->height;
        } else {
            if (!img.load(path)) {
                error = QCoreApplication::translate("EnergyStack", "%1 cannot be read as an image")
                            .arg(path);
                return false;
            }
            w = int(img.width);
            h = int(img.height);
        }
        // the first image, read when the list is opened, sets the size
        if (width == 0) {
            width = w;
            height = h;
        } else if (w != width || h != height) {
            error =
                QCoreApplication::translate("EnergyStack", "%1 has %2 × %3 pixels, %4 has %5 × %6")
                    .arg(path)
                    .arg(w)
                    .arg(h)
                    .arg(files[0])
                    .arg(width)
                    .arg(height);
            return false;
        }
        if (!out || y1 < 0) return true;
        // The file has exactly one page, so page 0 is the image. The reader lives for this call
        // alone and closes its descriptor and handles on return.
        if (tiff) return tiff->readRows(0, 0, y0, y1, out, error);
        // The importer hands out rows as double, so one row at a time is fetched and narrowed to
        // float. Rows in out count from y0.
        std::vector<double> row(static_cast<size_t>(w));
        for (int y = y0; y < y1; ++y) {
            img.rowValues(y, row.data());
            float* o = out + size_t(y - y0) * size_t(w);
            for (int x = 0; x < w; ++x)
                o[x] = float(row[size_t(x)]);
        }
        return true;
    }

    QStringList files;
};

// One multi-page TIFF volume per energy: image k is file k, z slice z its page z.
class TiffVolumes : public PageSource {
public:
    // Opens all the files at once and keeps them open, so each page of each volume has been
    // checked before the first read. The first file sets width, height and depth, and the others
    // must agree in all three.
    bool open(const QStringList& list, QString& error) {
        name = list.value(0);
        count = int(list.size());
        for (const QString& path : list) {
            auto v = std::make_unique<TiffPages>();
            if (!v->open(path, error)) return false;
            if (volumes.empty()) {
                width = v->width;
                height = v->height;
                depth = v->count;
            } else if (v->width != width || v->height != height || v->count != depth) {
                error = QCoreApplication::translate(
                            "EnergyStack",
                            "%1 holds %2 pages of %3 × %4 pixels, %5 holds %6 of %7 × %8")
                            .arg(path)
                            .arg(v->count)
                            .arg(v->width)
                            .arg(v->height)
                            .arg(list[0])
                            .arg(depth)
                            .arg(width)
                            .arg(height);
                return false;
            }
            // Added in list order, since readRows uses the image number as an index into this
            // vector.
            volumes.push_back(std::move(v));
        }
        return true;
    }

    // Without a z the first slice, page 0 of volume k, is read.
    bool read(int k, float* out, QString& error) override {
        return readRows(k, 0, 0, height, out, error);
    }
    // The slice z becomes the page number within file k. The z handed on is 0 because TiffPages
    // ignores that argument.
    bool readRows(int k, int z, int y0, int y1, float* out, QString& error) override {
        return volumes[size_t(k)]->readRows(z, 0, y0, y1, out, error);
    }
    bool concurrentReads() const override { return true; }
    // One unit has to serve all files, and they may be stored differently: volumes with units of
    // 1, 16 and 64 rows give 64.
    int rowUnit() const override {
        int unit = 1;
        for (const auto& v : volumes)
            unit = std::max(unit, v->rowUnit());
        return unit;
    }

private:
    // Held by pointer because a TiffPages contains a mutex and so cannot be moved when the vector
    // grows.
    std::vector<std::unique_ptr<TiffPages>> volumes;
};

// Converts samples b to e − 1; raw must be in the machine's byte order. Float keeps 24 significant
// bits, so large integers are rounded: 16777217 becomes 16777216.
template <typename T> void toFloat(const void* raw, float* out, int64_t b, int64_t e) {
    const T* s = static_cast<const T*>(raw);
    for (int64_t i = b; i < e; ++i)
        out[i] = float(s[i]);
}

} // namespace

// Fallback for sources that can only read whole images; z is ignored. A full-height request goes
// straight into out, a smaller one through whole_, which the object's calls share, so a source
// relying on this must not be read by several threads at once. For a width of 100, rows 20 to 29
// are the floats 2000 to 2999.
bool PageSource::readRows(int k, int, int y0, int y1, float* out, QString& error) {
    if (y0 == 0 && y1 == height) return read(k, out, error);
    whole_.resize(size_t(width) * size_t(height));
    if (!read(k, whole_.data(), error)) return false;
    std::copy(whole_.begin() + ptrdiff_t(y0) * width, whole_.begin() + ptrdiff_t(y1) * width, out);
    return true;
}

// Image k0 + i goes to outs[i], all with the same z and rows. The first failure ends the loop; the
// buffers before it are already filled, the ones after it untouched.
bool PageSource::readImagesRows(int k0, int kn, int z, int y0, int y1, float* const* outs,
                                QString& error) {
    for (int i = 0; i < kn; ++i)
        if (!readRows(k0 + i, z, y0, y1, outs[i], error)) return false;
    return true;
}

// n counts samples, not bytes. Reversing each sample turns the bytes 12 34 into 34 12; single-byte
// samples have no order and are left alone.
void swapSampleBytes(unsigned char* p, size_t n, int bytes) {
    if (bytes < 2) return;
    for (size_t i = 0; i < n; ++i, p += bytes)
        std::reverse(p, p + bytes);
}

// pread may deliver less than asked, so the loop goes on from where it stopped until n bytes are
// there. A call interrupted by a signal is repeated. A result of 0 means the end of the file came
// too early, and as errno is not set then, it gets a text of its own.
bool readFileAt(int fd, void* to, size_t n, uint64_t off, QString& why) {
    auto* p = static_cast<unsigned char*>(to);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, off_t(off));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            why = got < 0
                      ? QString::fromLocal8Bit(std::strerror(errno))
                      : QCoreApplication::translate("EnergyStack", "the file has become shorter");
            return false;
        }
        p += got;
        n -= size_t(got);
        off += uint64_t(got);
    }
    return true;
}

// None gives 0, which is no usable divisor or step; callers have to rule that kind out before they
// calculate with the result.
size_t sampleBytes(SampleKind k) {
    switch (k) {
    case SampleKind::U8:
    case SampleKind::I8:
        return 1;
    case SampleKind::U16:
    case SampleKind::I16:
        return 2;
    case SampleKind::U32:
    case SampleKind::I32:
    case SampleKind::F32:
        return 4;
    case SampleKind::U64:
    case SampleKind::I64:
    case SampleKind::F64:
        return 8;
    case SampleKind::None:
        break;
    }
    return 0;
}

// Does the conversion on the calling thread. raw and out must not overlap where sample and float
// differ in size. None leaves out as it was.
void samplesToFloatHere(SampleKind k, const void* raw, float* out, int64_t n) {
    switch (k) {
    case SampleKind::U8:
        toFloat<uint8_t>(raw, out, 0, n);
        break;
    case SampleKind::I8:
        toFloat<int8_t>(raw, out, 0, n);
        break;
    case SampleKind::U16:
        toFloat<uint16_t>(raw, out, 0, n);
        break;
    case SampleKind::I16:
        toFloat<int16_t>(raw, out, 0, n);
        break;
    case SampleKind::U32:
        toFloat<uint32_t>(raw, out, 0, n);
        break;
    case SampleKind::I32:
        toFloat<int32_t>(raw, out, 0, n);
        break;
    case SampleKind::U64:
        toFloat<uint64_t>(raw, out, 0, n);
        break;
    case SampleKind::I64:
        toFloat<int64_t>(raw, out, 0, n);
        break;
    // A plain copy, needed when float samples came through libtiff and sit in the Reader's buffer
    // rather than in out.
    case SampleKind::F32:
        toFloat<float>(raw, out, 0, n);
        break;
    case SampleKind::F64:
        toFloat<double>(raw, out, 0, n);
        break;
    case SampleKind::None:
        break;
    }
}

// Splits the work into ranges that may run in parallel: each writes its own part of out, so no
// lock is needed. Offsets into raw are in bytes, those into out in floats; a range starting at
// sample 65536 of U16 begins at byte 131072.
void samplesToFloat(SampleKind k, const void* raw, float* out, int64_t n) {
    const size_t bytes = sampleBytes(k);
    par::parallelFor(0, n, 1 << 16, [&](int64_t b, int64_t e) {
        samplesToFloatHere(k, static_cast<const unsigned char*>(raw) + size_t(b) * bytes, out + b,
                           e - b);
    });
}

// Tests the byte order mark, II for little-endian or MM for big-endian, and that at least four
// bytes exist. The version number after the mark is not looked at, so a true result does not
// promise that the file will open.
bool isTiffFile(const QString& path) {
    const QByteArray b = firstBytes(path, 4);
    return b.size() == 4 && (b.startsWith("II") || b.startsWith("MM"));
}

bool isHdf5File(const QString& path) {
    // the signature sits at 0 or, after a user block, at 512, 1024, 2048, ...
    const QByteArray sig("\x89HDF\r\n\x1a\n", 8);
    // Enough for a signature that starts at 8192, the last position tried. The loop visits 0, 512,
    // 1024, 2048, 4096 and 8192 and stops earlier in a shorter file; a signature behind a larger
    // user block is not found.
    const QByteArray head = firstBytes(path, 8192 + 8);
    for (int at = 0; at + 8 <= head.size(); at = at ? at * 2 : 512)
        if (head.mid(at, 8) == sig) return true;
    return false;
}

// On failure error holds the reason and null is returned; the partly opened object is destroyed on
// the way out and closes whatever it had open.
std::unique_ptr<PageSource> openTiffPages(const QString& path, QString& error) {
    auto s = std::make_unique<TiffPages>();
    if (!s->open(path, error)) return nullptr;
    return s;
}

// An empty list fails here, as does a first image that cannot be used.
std::unique_ptr<PageSource> openImageFiles(const QStringList& files, QString& error) {
    auto s = std::make_unique<ImageFiles>();
    if (!s->open(files, error)) return nullptr;
    return s;
}

// One file that fails or differs in shape fails the whole set, and the volumes opened before it
// are closed again.
std::unique_ptr<PageSource> openTiffVolumes(const QStringList& files, QString& error) {
    auto s = std::make_unique<TiffVolumes>();
    if (!s->open(files, error)) return nullptr;
    return s;
}

// Answers whether the files can be one volume each: the common page count if all are TIFF files
// with the same number of pages, at least 2, otherwise 0. Files of 40, 40 and 40 pages give 40; 40
// and 41 give 0, and so does an empty list. Image sizes are not compared here but in
// TiffVolumes::open.
int tiffVolumeDepth(const QStringList& files) {
    int depth = 0;
    for (const QString& path : files) {
        if (!isTiffFile(path)) return 0;
        // The message is dropped: a file that cannot be opened is simply no volume, and the caller
        // learns that from the 0.
        QString ignored;
        TIFF* tif = openTiffKeepingErrors(path, "rm", &ignored, qint64(256) << 20);
        if (!tif) return 0;
        const int pages = int(TIFFNumberOfDirectories(tif));
        TIFFClose(tif);
        // depth is 0 until the first file has been counted, so that file is tested only for having
        // 2 pages or more. The handle is closed before this test, so returning early leaves
        // nothing open.
        if (pages < 2 || (depth && pages != depth)) return 0;
        depth = pages;
    }
    return depth;
}
