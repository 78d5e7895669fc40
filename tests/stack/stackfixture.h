// Small stacks written by the tests: multi-page TIFF files and HDF5 files of either layout.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

struct TiffPage {
    int width = 0, height = 0;
    int bits = 16, format = 1; // SAMPLEFORMAT_UINT
    std::vector<double> values;
    bool tiled = false;
    int tileSize = 16; // tiles of tileSize x tileSize pixels, a multiple of 16
    int rowsPerStrip = 1;
    bool deflate = false;
    int compression = 0;    // another COMPRESSION_* of libtiff (0: as deflate says)
    bool bigEndian = false; // the file's byte order (the first page's setting counts)
};

// Pages of the same numbers in the sample type asked for.
bool writeTiffPages(const QString& path, const std::vector<TiffPage>& pages);
TiffPage u16Page(int w, int h, const std::vector<double>& values);
void writeText(const QString& path, const QByteArray& text);

// A dataset in an HDF5 file; H5T_NATIVE_* type ids are taken by the caller as `type`.
struct H5Set {
    QString name;
    std::vector<unsigned long long> dims;
    std::vector<double> values;            // converted to `type` on write
    long long type;                        // hid_t
    std::vector<unsigned long long> chunk; // empty: contiguous
    int filter = 0;                        // a compression filter of the chunks (0: none)
    std::vector<unsigned> filterValues{};  // its parameters
    bool shuffle = false;                  // bytes shuffled before the filter
};
bool writeH5(const QString& path, const std::vector<H5Set>& sets);
