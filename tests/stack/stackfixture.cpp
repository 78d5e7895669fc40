/*
 * Turns plain vectors of doubles into the TIFF, text and HDF5 files that tests read. A TIFF page's
 * values are first packed into one buffer of the sample type its bits and format select, and the
 * writer then cuts that buffer into tiles or scanlines. HDF5 values are handed over as doubles and
 * converted by the library. The two binary writers still reach their closing calls after a failed
 * write and report one bool at the end, while the text writer reports nothing.
 */
#include "stackfixture.h"

#include <QFile>

#include <hdf5.h>
#include <tiffio.h>

#include <cstring>

namespace {

// The cast drops fractions for integer types (2.9 becomes 2), and a value outside the range of T
// is undefined in C++, so callers keep within it. The bytes are in the machine's own order, which
// libtiff expects.
template <typename T> QByteArray packed(const std::vector<double>& v) {
    QByteArray b(qsizetype(v.size() * sizeof(T)), '\0');
    for (size_t i = 0; i < v.size(); ++i) {
        const T t = T(v[i]);
        std::memcpy(b.data() + i * sizeof(T), &t, sizeof(T));
    }
    return b;
}

// The float format counts only from 32 bits up. Widths other than 8, 16 and 32 are packed as
// 64-bit samples.
QByteArray samples(const TiffPage& p) {
    const bool f = p.format == SAMPLEFORMAT_IEEEFP, s = p.format == SAMPLEFORMAT_INT;
    switch (p.bits) {
    case 8:
        return s ? packed<int8_t>(p.values) : packed<uint8_t>(p.values);
    case 16:
        return s ? packed<int16_t>(p.values) : packed<uint16_t>(p.values);
    case 32:
        return f   ? packed<float>(p.values)
               : s ? packed<int32_t>(p.values)
                   : packed<uint32_t>(p.values);
    default:
        return f   ? packed<double>(p.values)
               : s ? packed<int64_t>(p.values)
                   : packed<uint64_t>(p.values);
    }
}

} // namespace

TiffPage u16Page(int w, int h, const std::vector<double>& values) {
    TiffPage p;
    p.width = w;
    p.height = h;
    p.values = values;
    return p;
}

bool writeTiffPages(const QString& path, const std::vector<TiffPage>& pages) {
    // The byte order belongs to the whole file and is fixed when it is opened, so only the first
    // page is asked. An empty list opens as little-endian.
    const bool big = !pages.empty() && pages.front().bigEndian;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), big ? "wb" : "wl");
    if (!t) return false;
    bool ok = true;
    for (const TiffPage& p : pages) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(p.bits));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t(p.format));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        const QByteArray b = samples(p);
        const int rowBytes = p.width * p.bits / 8;
        if (p.deflate) TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
        // Set after deflate, so an explicit compression wins when both are given.
        if (p.compression) TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(p.compression));
        if (p.tiled) {
            const int n = p.tileSize, sampleBytes = p.bits / 8;
            TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(n));
            TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(n));
            for (int y = 0; y < p.height; y += n)
                for (int x = 0; x < p.width; x += n) {
                    QByteArray tile(n * n * sampleBytes, '\0'); // zeros past the image
                    // A tile is stored at full size even at the border. An image 20 pixels wide
                    // with tiles of 16 has its second column at x = 16, where min(16, 20 - 16) = 4
                    // pixels of each row are copied.
                    for (int r = 0; r < n && y + r < p.height; ++r)
                        std::memcpy(tile.data() + qsizetype(r) * n * sampleBytes,
                                    b.constData() + qsizetype(y + r) * rowBytes + x * sampleBytes,
                                    size_t(std::min(n, p.width - x) * sampleBytes));
                    ok = ok && TIFFWriteTile(t, tile.data(), uint32_t(x), uint32_t(y), 0, 0) >= 0;
                }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(p.rowsPerStrip));
            for (int y = 0; y < p.height; ++y) {
                // libtiff takes a writable buffer and may swap bytes in it, so each row goes in as
                // a copy.
                QByteArray row = b.mid(qsizetype(y) * rowBytes, rowBytes);
                ok = ok && TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
            }
        }
        // Closes this page. Tags do not carry over to the next one, which is why the loop sets
        // them all again.
        ok = ok && TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return ok;
}

void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text);
}

bool writeH5(const QString& path, const std::vector<H5Set>& sets) {
    const hid_t file =
        H5Fcreate(QFile::encodeName(path).constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (file < 0) return false;
    bool ok = true;
    const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
    // Lets a name such as /exchange/data create its missing parent group.
    H5Pset_create_intermediate_group(lcpl, 1);
    for (const H5Set& s : sets) {
        std::vector<hsize_t> dims(s.dims.begin(), s.dims.end());
        const hid_t space = H5Screate_simple(int(dims.size()), dims.data(), nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        if (!s.chunk.empty()) {
            std::vector<hsize_t> c(s.chunk.begin(), s.chunk.end());
            H5Pset_chunk(dcpl, int(c.size()), c.data());
        }
        // HDF5 applies filters in the order they are added, so the shuffle has to come before the
        // compression.
        if (s.shuffle) ok = ok && H5Pset_shuffle(dcpl) >= 0;
        if (s.filter != 0)
            ok = ok && H5Pset_filter(dcpl, H5Z_filter_t(s.filter), H5Z_FLAG_MANDATORY,
                                     s.filterValues.size(), s.filterValues.data()) >= 0;
        const hid_t set = H5Dcreate2(file, s.name.toUtf8().constData(), hid_t(s.type), space, lcpl,
                                     dcpl, H5P_DEFAULT);
        ok = ok && set >= 0;
        // Without values the dataset still exists with its shape and type, but nothing is written
        // to it.
        if (set >= 0 && !s.values.empty())
            ok = ok && H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                                s.values.data()) >= 0;
        if (set >= 0) H5Dclose(set);
        H5Pclose(dcpl);
        H5Sclose(space);
    }
    H5Pclose(lcpl);
    H5Fclose(file);
    return ok;
}
