// Writes small valid inputs for every fuzz target: make_seeds <dir> makes <dir>/fuzz_<name>/.
#include "data/tddata.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <hdf5.h>
#include <tiffio.h>

#include <cstdio>
#include <vector>

namespace {

// Creates the directory with any parents it needs; one that exists already is kept.
QString dirOf(const QString& root, const char* target) {
    const QString d = root + QLatin1Char('/') + QLatin1String(target);
    QDir().mkpath(d);
    return d;
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

// Writes a ramp with mixed flags: for 3 x 2 the values run from -1.0 to 1.5 in steps of 0.5, and
// pixels 0 and 3 are flagged false. A size of 0 x 0 skips the loop and saves an object without
// pixels.
void writeTvx(const QString& path, int w, int h, const char* id) {
    TDDataWL d(w, h);
    d.dataId = QString::fromLatin1(id);
    for (int i = 0; i < w * h; ++i)
        d.setVal(i, i * 0.5 - 1.0, i % 3 != 0);
    d.save(path);
}

// A multi-page stack: `pages` images of one size, compressed as asked, in strips of
// rowsPerStrip rows or (rowsPerStrip 0) in tiles.
void writeStackTiff(const QString& path, int bits, int format, int w, int h, int pages,
                    int compression, int rowsPerStrip) {
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!t) return;
    for (int p = 0; p < pages; ++p) {
        // The tags are set again for each page, since TIFFWriteDirectory starts the next one with
        // an empty directory.
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        if (rowsPerStrip > 0) {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
            // Bytes in one row of single-sample pixels: 5 pixels of 16 bits take 10. The pattern
            // is laid down byte by byte whatever the sample format, so float pages hold whatever
            // numbers those bytes spell.
            QByteArray row(w * bits / 8, '\0');
            for (int y = 0; y < h; ++y) {
                for (int i = 0; i < row.size(); ++i)
                    row[i] = char(i * 5 + y * 3 + p * 11);
                // Rows go out from top to bottom, the order libtiff needs for compressed strips.
                TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
            }
        } else { // tiles of 16 x 16
            TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
            QByteArray tile(16 * 16 * bits / 8, '\0');
            // libtiff takes whole tiles even where they reach past the image. A 20 x 18 page has
            // tile origins 0 and 16 both ways, thus four tiles; the bytes beyond its edge are
            // padding.
            for (int y = 0; y < h; y += 16)
                for (int x = 0; x < w; x += 16) {
                    for (int i = 0; i < tile.size(); ++i)
                        tile[i] = char(i * 7 + x + y * 3 + p * 11);
                    // The position is given in pixels, not as a tile index.
                    TIFFWriteTile(t, tile.data(), uint32_t(x), uint32_t(y), 0, 0);
                }
        }
        // Closes this page; without it the next page's rows would go into the same directory.
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// Builds a 64-byte header, a comment and then the pixel bytes. Only the four-byte form states its
// pixel size in the comment. For 4 x 3 with two bytes that is 64 + 13 + 24 = 101 bytes.
QByteArray hpk(int w, int h, int bpp) {
    const QByteArray comment =
        bpp == 4 ? QByteArray("Gain=1,BytesPerPixel=4,Mode=x") : QByteArray("Gain=1,Mode=x");
    QByteArray b(64, '\0');
    b[0] = 'I';
    b[1] = 'M';
    // The comment length is part of the header because the pixels start right after the comment,
    // at 64 plus this length. All three numbers are 16-bit little-endian on any host.
    qToLittleEndian<quint16>(quint16(comment.size()), b.data() + 2);
    qToLittleEndian<quint16>(quint16(w), b.data() + 4);
    qToLittleEndian<quint16>(quint16(h), b.data() + 6);
    b += comment;
    for (int i = 0; i < w * h * bpp; ++i)
        b += char(i * 13);
    return b;
}

// A small HDF5 stack: datasets of `count` images h x w (u16, chunked one image a chunk and
// deflated when asked), energies, flat and dark under the layout's names.
void writeH5Stack(const QString& path, bool exchange, bool compressed) {
    const hid_t f =
        H5Fcreate(path.toLocal8Bit().constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (f < 0) return;
    // The group has to exist first: with default link properties HDF5 does not create the groups
    // on a dataset's path.
    if (exchange) H5Gclose(H5Gcreate2(f, "exchange", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    const int count = 3, h = 4, w = 5;
    const auto images = [&](const char* name, int n, unsigned short base) {
        const hsize_t dims[3] = {hsize_t(n), hsize_t(h), hsize_t(w)};
        const hid_t space = H5Screate_simple(3, dims, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        // HDF5 applies filters only to chunked datasets, so the chunk shape comes along with
        // deflate. Otherwise the default contiguous layout is used, which gives readers a second
        // storage form to handle.
        if (compressed) {
            const hsize_t chunk[3] = {1, hsize_t(h), hsize_t(w)};
            H5Pset_chunk(dcpl, 3, chunk);
            H5Pset_deflate(dcpl, 4);
        }
        std::vector<unsigned short> v(size_t(n) * h * w);
        // Values stay within base to base + 49: images 200 to 249, flat 900 to 949, dark 10 to 59.
        // At every pixel the dark is thus below the image and the image below the flat.
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<unsigned short>(base + (i * 7) % 50);
        const hid_t set = H5Dcreate2(f, name, H5T_STD_U16LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        H5Dwrite(set, H5T_NATIVE_USHORT, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
        // Identifiers left open would keep the file open beyond H5Fclose.
        H5Dclose(set);
        H5Pclose(dcpl);
        H5Sclose(space);
    };
    images(exchange ? "/exchange/data" : "/img_xanes", count, 200);
    images(exchange ? "/exchange/data_white" : "/img_bkg", 1, 900);
    images(exchange ? "/exchange/data_dark" : "/img_dark", 1, 10);
    const hsize_t n = count;
    const hid_t space = H5Screate_simple(1, &n, nullptr);
    // Needs exactly count entries, one per image, as the write below reads that many from the
    // array.
    const double e[] = {8.97, 8.98, 8.99};
    const hid_t set = H5Dcreate2(f, exchange ? "/exchange/energy" : "/X_eng", H5T_IEEE_F64LE, space,
                                 H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, e);
    H5Dclose(set);
    H5Sclose(space);
    H5Fclose(f);
}

} // namespace

// Each block fills the directory of one target. Running it again overwrites files of the same name
// and leaves others alone.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_seeds <dir>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);

    const QString tvx = dirOf(root, "fuzz_tvx");
    writeTvx(tvx + "/small.tvx", 3, 2, "small");
    writeTvx(tvx + "/named.tvx", 7, 5, "two words");
    writeTvx(tvx + "/empty.tvx", 0, 0, "");

    const QString img = dirOf(root, "fuzz_imgfile");
    writeTvx(img + "/own.tvx", 4, 3, "own");
    writeStackTiff(img + "/u16.tif", 16, SAMPLEFORMAT_UINT, 5, 4, 1, COMPRESSION_NONE, 1);
    writeStackTiff(img + "/u8.tif", 8, SAMPLEFORMAT_UINT, 5, 4, 1, COMPRESSION_NONE, 1);
    writeStackTiff(img + "/f32.tif", 32, SAMPLEFORMAT_IEEEFP, 3, 2, 1, COMPRESSION_NONE, 1);
    writeStackTiff(img + "/f64.tif", 64, SAMPLEFORMAT_IEEEFP, 3, 2, 1, COMPRESSION_NONE, 1);
    writeBytes(img + "/two.img", hpk(4, 3, 2));
    writeBytes(img + "/four.img", hpk(3, 2, 4));
    // Besides plain rows this has an exponent, negative values and a quoted field containing a
    // space.
    writeBytes(img + "/ct.txt", "#MRLT-CTImg v1\n# RANGE_X0 = 0\n# RANGE_X1 = 3\n"
                                "# RANGE_Y0 = 0\n# RANGE_Y1 = 2\n0 0 0.1\n1 0 -0.1\n2 0 0.002\n"
                                "0 1 1e-3\n1 1 \"a b\" 2\n2 1 0.5\n");
    // The fifth of the six data rows has only two fields, so the reader also meets an incomplete
    // row.
    writeBytes(img + "/grid.txt", "## 240301 grid\n# X-NUM 4\n# Y-NUM 3\n0,0,1\n1,0,2\n2,0,7.5\n"
                                  "0,1,4\n1,1\n2,1,-3e2\n");
    QImage pic(4, 3, QImage::Format_RGB32);
    pic.fill(QColor(128, 64, 255));
    // One pixel differs, so the picture is not a single flat colour.
    pic.setPixel(0, 0, qRgb(255, 0, 0));
    pic.save(img + "/pic.png");

    const QString cfg = dirOf(root, "fuzz_config");
    // Covers comments after values, quoted text with a space or a # inside, an apostrophe in plain
    // text and a quote that is never closed.
    writeBytes(cfg + "/basic.cfg",
               "BodySize 1024x768 # main window\nDataRoot \"C:/My Data/x\" extra\n"
               "Title \"a # b\"\nNote it's # here\nKey \"unclosed value\n");
    // Names one file that is written beside it and one that is not, with the keyword in both
    // cases.
    writeBytes(cfg + "/include.cfg", "include basic.cfg\nINCLUDE missing.cfg\nImgBaseSize 500\n");

    const QString xafs = dirOf(root, "fuzz_xafs");
    // This spectrum uses tabs and CRLF line ends, the other one spaces and plain LF.
    QByteArray plain("# energy  mut\r\n");
    QByteArray n9809("  9809  sample  run\nD= 3.1356 comment\nOffset  0 0 0\n");
    for (int i = 0; i < 60; ++i) {
        const double e = 8900.0 + i * 2.5;
        // A sloping line with a step of 1 for an edge: 8977.5 (i = 31) gives 0.20031 and 8980 (i =
        // 32) gives 1.20032.
        const double mu = 0.2 + 1e-5 * i + (e > 8979.0 ? 1.0 : 0.0);
        plain += QByteArray::number(e, 'e', 6) + "\t" + QByteArray::number(mu) + "\r\n";
        const double theta = 12.0 + i * 0.01;
        // The first count stays at 1e5 while the second falls by 100 a row, from 40000 to 34100,
        // so their ratio changes steadily.
        n9809 += QByteArray::number(theta, 'f', 4) + " 0 1.0 " + QByteArray::number(1e5) + " " +
                 QByteArray::number(4e4 - 100 * i) + " 1\n";
    }
    writeBytes(xafs + "/plain.dat", plain);
    writeBytes(xafs + "/beamline.9809", n9809);

    const QString formula = dirOf(root, "fuzz_formula");
    writeBytes(formula + "/sum.txt", "I[1]+I[3]");
    // Takes in a leading sign, a coefficient without its leading zero, a lower-case i and a
    // product without the asterisk.
    writeBytes(formula + "/coef.txt", "-2.5*I[2]+.5i[10]-3I[4]");
    writeBytes(formula + "/broken.txt", "1.*I[2]+-I[");

    const QString list = dirOf(root, "fuzz_energylist");
    writeBytes(list + "/ev.txt", "8970\n8975.5\n8980\n");
    // Mixes a comment, a column header, commas, semicolons and a trailing remark, with CRLF line
    // ends.
    writeBytes(list + "/table.txt", "# scan 3\r\nE(eV) I0 I1\r\n8970, 1, 2\r\n8980;3;4 # edge\r\n");
    writeBytes(list + "/kev.txt", "8.97\n8.98\n9.0e0\n");
    writeBytes(list + "/bad.txt", "8970\nn/a\n-1\n");

    const QString stack = dirOf(root, "fuzz_tiffstack");
    writeStackTiff(stack + "/u16.tif", 16, SAMPLEFORMAT_UINT, 5, 4, 3, COMPRESSION_NONE, 1);
    // Three rows in strips of two leave a last strip of one row, a short strip the reader has to
    // handle.
    writeStackTiff(stack + "/f32lzw.tif", 32, SAMPLEFORMAT_IEEEFP, 4, 3, 2, COMPRESSION_LZW, 2);
    writeStackTiff(stack + "/u8zip.tif", 8, SAMPLEFORMAT_UINT, 6, 4, 2, COMPRESSION_ADOBE_DEFLATE,
                   3);
    writeStackTiff(stack + "/i32one.tif", 32, SAMPLEFORMAT_INT, 3, 3, 1, COMPRESSION_PACKBITS, 3);
    writeStackTiff(stack + "/u16tiles.tif", 16, SAMPLEFORMAT_UINT, 20, 18, 2, COMPRESSION_NONE, 0);
    // At 17 pixels wide the second tile holds just one column of the image, and at 5 rows both
    // tiles are mostly padding.
    writeStackTiff(stack + "/f32tileszip.tif", 32, SAMPLEFORMAT_IEEEFP, 17, 5, 2,
                   COMPRESSION_ADOBE_DEFLATE, 0);

    const QString h5 = dirOf(root, "fuzz_h5stack");
    // The four files pair both dataset layouts with contiguous and with chunked, deflated storage.
    writeH5Stack(h5 + "/exchange.h5", true, false);
    writeH5Stack(h5 + "/exchange-deflate.h5", true, true);
    writeH5Stack(h5 + "/xanes.h5", false, false);
    writeH5Stack(h5 + "/xanes-deflate.h5", false, true);
    return 0;
}
