#include "data/floattiff.h"
#include "data/tiffopen.h"

#include <QCoreApplication>
#include <QFile>

#include <tiffio.h>

#include <algorithm>

bool writeFloatTiff(const QString& path, int width, int height,
                    const std::vector<const float*>& pages, QString& error) {
    const auto fail = [&](const QString& why) {
        error = QCoreApplication::translate("EnergyStack", "cannot write %1: %2").arg(path, why);
        return false;
    };
    if (width <= 0 || height <= 0 || pages.empty())
        return fail(QCoreApplication::translate("EnergyStack", "no image to write"));
    const uint64_t pageBytes = uint64_t(width) * uint64_t(height) * sizeof(float);
    // classic TIFF offsets are 32-bit; larger files need BigTIFF
    const bool big = pageBytes * pages.size() > (uint64_t(3) << 30);

    QString tiffError;
    TIFF* tif = openTiffKeepingErrors(path, big ? "w8" : "w", &tiffError);
    if (!tif)
        return fail(tiffError.isEmpty()
                        ? QCoreApplication::translate("EnergyStack", "the file cannot be created")
                        : tiffError);

    const uint32_t rowsPerStrip =
        uint32_t(std::clamp<uint64_t>((uint64_t(1) << 20) / (uint64_t(width) * 4), 1, height));
    bool ok = true;
    for (size_t p = 0; ok && p < pages.size(); ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(32));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_IEEEFP));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        if (pages.size() > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(std::min<size_t>(p, 65535)),
                         uint16_t(std::min<size_t>(pages.size(), 65535)));
        }
        const float* page = pages[p];
        for (uint32_t y = 0; ok && y < uint32_t(height); y += rowsPerStrip) {
            const uint32_t n = std::min<uint32_t>(rowsPerStrip, uint32_t(height) - y);
            // libtiff takes a non-const buffer but does not write to it without compression
            void* rows = const_cast<float*>(page + size_t(y) * size_t(width));
            ok = TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), rows,
                                       tmsize_t(n) * width * tmsize_t(sizeof(float))) >= 0;
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    if (!ok) {
        QFile::remove(path);
        return fail(tiffError.isEmpty()
                        ? QCoreApplication::translate("EnergyStack", "writing failed (disk full?)")
                        : tiffError);
    }
    return true;
}
