/*
 * Writes 32-bit float grids as an uncompressed, single-channel TIFF of one or more pages, fed row
 * by row, and reads a pixel size back from a TIFF's resolution tags. open fixes the size and page
 * count, addRows collects rows in a strip buffer that flushStrip hands to libtiff, and close
 * accepts the file once the promised pages are complete. Failures go through fail, which closes
 * and deletes the partial file, so a writer that has failed must be opened again before it takes
 * more rows.
 */
#include "data/floattiff.h"
#include "data/tiffopen.h"

#include <QCoreApplication>
#include <QFile>

#include <tiffio.h>

#include <algorithm>
#include <cmath>

// tif_ is still set here only if close was not reached or did not succeed, so the file is
// incomplete and is removed.
FloatTiffWriter::~FloatTiffWriter() {
    if (!tif_) return;
    TIFFClose(tif_);
    QFile::remove(path_);
}

// libtiff's own message, when there is one, takes precedence over why. Clearing tif_ keeps the
// destructor from closing the file twice. Returns false so that callers can return the call
// directly.
bool FloatTiffWriter::fail(const QString& why, QString& error) {
    error = QCoreApplication::translate("EnergyStack", "cannot write %1: %2")
                .arg(path_, tiffError_.isEmpty() ? why : tiffError_);
    if (tif_) {
        TIFFClose(tif_);
        tif_ = nullptr;
        QFile::remove(path_);
    }
    return false;
}

bool FloatTiffWriter::open(const QString& path, int width, int height, int pages, QString& error,
                           double pixelSizeUm) {
    path_ = path;
    // NaN, infinite, zero or negative sizes become 0, for which startPage writes no resolution
    // tags.
    pixelSizeUm_ = std::isfinite(pixelSizeUm) && pixelSizeUm > 0 ? pixelSizeUm : 0;
    if (width <= 0 || height <= 0 || pages <= 0)
        return fail(QCoreApplication::translate("EnergyStack", "no image to write"), error);
    width_ = width;
    height_ = height;
    pages_ = pages;
    page_ = row_ = 0;
    const uint64_t pageBytes = uint64_t(width) * uint64_t(height) * sizeof(float);
    // classic TIFF offsets are 32-bit; larger files need BigTIFF
    const bool big = pageBytes * uint64_t(pages) > (uint64_t(3) << 30);
    tif_ = openTiffKeepingErrors(path, big ? "w8" : "w", &tiffError_);
    if (!tif_)
        return fail(QCoreApplication::translate("EnergyStack", "the file cannot be created"),
                    error);
    // Strips of about 1 MiB: a width of 1000 gives 1048576 / 4000 = 262 rows. A row above 1 MiB
    // would give 0, hence the lower bound of 1.
    rowsPerStrip_ =
        uint32_t(std::clamp<uint64_t>((uint64_t(1) << 20) / (uint64_t(width) * 4), 1, height));
    strip_.clear();
    strip_.reserve(size_t(rowsPerStrip_) * size_t(width));
    return true;
}

void FloatTiffWriter::startPage() {
    TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, uint32_t(width_));
    TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, uint32_t(height_));
    TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, uint16_t(32));
    TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif_, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_IEEEFP));
    TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
    TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif_, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip_));
    if (pixelSizeUm_ > 0) {
        // Pixels per centimetre, from 10000 µm in one: 0.5 µm gives 20000.
        const float perCm = float(1e4 / pixelSizeUm_);
        TIFFSetField(tif_, TIFFTAG_XRESOLUTION, perCm);
        TIFFSetField(tif_, TIFFTAG_YRESOLUTION, perCm);
        TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_CENTIMETER));
    }
    if (pages_ > 1) {
        TIFFSetField(tif_, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
        // The tag holds 16-bit numbers, so larger ones are capped instead of wrapping.
        TIFFSetField(tif_, TIFFTAG_PAGENUMBER, uint16_t(std::min(page_, 65535)),
                     uint16_t(std::min(pages_, 65535)));
    }
}

bool FloatTiffWriter::flushStrip(QString& error) {
    const int rows = int(strip_.size() / size_t(width_));
    // row_ already counts the buffered rows, so this is the strip's first row. With height 600 and
    // 262 rows a strip, the last flush has row_ 600 and 76 rows, so y is 524.
    const int y = row_ - rows;
    const bool ok =
        TIFFWriteEncodedStrip(tif_, TIFFComputeStrip(tif_, uint32_t(y), 0), strip_.data(),
                              tmsize_t(strip_.size() * sizeof(float))) >= 0;
    strip_.clear();
    if (!ok)
        return fail(QCoreApplication::translate("EnergyStack", "writing failed (disk full?)"),
                    error);
    if (row_ == height_) {
        if (!TIFFWriteDirectory(tif_))
            return fail(QCoreApplication::translate("EnergyStack", "writing failed (disk full?)"),
                        error);
        ++page_;
        row_ = 0;
    }
    return true;
}

bool FloatTiffWriter::addRows(const float* values, int rows, QString& error) {
    if (!tif_) return fail(QCoreApplication::translate("EnergyStack", "not open"), error);
    for (int r = 0; r < rows; ++r) {
        if (page_ >= pages_)
            return fail(QCoreApplication::translate("EnergyStack", "more rows than pages"), error);
        // TIFFWriteDirectory begins a new directory, so each page needs its tags set before its
        // first strip.
        if (row_ == 0 && strip_.empty()) startPage();
        strip_.insert(strip_.end(), values + size_t(r) * width_, values + size_t(r + 1) * width_);
        ++row_;
        if ((strip_.size() == size_t(rowsPerStrip_) * size_t(width_) || row_ == height_) &&
            !flushStrip(error))
            return false;
    }
    return true;
}

bool FloatTiffWriter::close(QString& error) {
    if (!tif_) return fail(QCoreApplication::translate("EnergyStack", "not open"), error);
    if (page_ != pages_ || row_ != 0)
        return fail(QCoreApplication::translate("EnergyStack", "pages left unwritten"), error);
    TIFFClose(tif_);
    tif_ = nullptr;
    return true;
}

bool writeFloatTiff(const QString& path, int width, int height,
                    const std::vector<const float*>& pages, QString& error, double pixelSizeUm) {
    FloatTiffWriter w;
    if (!w.open(path, width, height, int(pages.size()), error, pixelSizeUm)) return false;
    for (const float* page : pages)
        if (!w.addRows(page, height, error)) return false;
    return w.close(error);
}

double tiffPixelSizeUm(tiff* tif) {
    float x = 0;
    uint16_t unit = RESUNIT_NONE;
    if (!tif || !TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !(x > 0) || !std::isfinite(x))
        return 0;
    // An absent unit tag reads as inches, the TIFF default.
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_CENTIMETER) return 1e4 / double(x);
    if (unit == RESUNIT_INCH) return 25400.0 / double(x);
    return 0;
}
