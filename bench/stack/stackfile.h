// A 16-bit stack for the window benchmarks, written one scan line at a time so that writing
// leaves no large buffer behind: page k is 30000 - 40 k less a small pattern, its energy
// 8900 + 2 k eV in the list beside it. Read it with I0 60000.
#pragma once

#include <QFile>
#include <QString>
#include <QTextStream>

#include <tiffio.h>

#include <cstdint>
#include <vector>

inline bool writeBenchStack(const QString& tif, const QString& energies, int w, int h, int n) {
    TIFF* t = TIFFOpen(QFile::encodeName(tif).constData(), "w");
    if (!t) return false;
    std::vector<uint16_t> row(static_cast<size_t>(w));
    for (int k = 0; k < n; ++k) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                row[size_t(x)] = uint16_t(30000 - 40 * k - ((x * 7 + y * 3) & 1023));
            if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) {
                TIFFClose(t);
                return false;
            }
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    QFile e(energies);
    if (!e.open(QIODevice::WriteOnly)) return false;
    QTextStream out(&e);
    for (int k = 0; k < n; ++k)
        out << 8900 + 2 * k << '\n';
    return true;
}
