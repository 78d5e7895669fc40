/*
 * Reads an image file into rows of raw samples and converts those rows into a data set of doubles.
 * load picks a reader from the first bytes; the reader checks the claimed size and memory, sets
 * width and height, gets storage from allocRows and sets sampleType last, so rows without a type
 * read as zeros. The rows point into larger chunks that the object owns, made all at once or, for
 * readers that take data as it arrives, through rowAt. value, rowValues and toData choose the
 * conversion by sampleType. A reader that fails may leave rows behind, which load then clears, and
 * the first reason given to refuse is the one that stays.
 */
#include "data/imgfile.h"
#include "app/config.h"
#include "data/memoryguard.h"
#include "data/tddata.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QTextStream>
#include <QtEndian>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Target size of one allocation, 4194304 bytes; allocRows turns it into a number of whole rows.
// Larger chunks mean fewer reads but more memory held until toData can release one.
constexpr size_t kChunkBytes = size_t(4) << 20;
// Values converted at a time when an image becomes a data set.
constexpr unsigned int kBlockValues = 1u << 16;

// None gives 0. toData relies on this: rowStride is at least 1, so an image without a type does
// not count as packed and takes the path that yields zeros.
size_t sampleBytes(SampleType t) {
    switch (t) {
    case SampleType::U8:
    case SampleType::I8:
        return 1;
    case SampleType::U16:
    case SampleType::I16:
        return 2;
    case SampleType::U32:
    case SampleType::I32:
    case SampleType::F32:
        return 4;
    case SampleType::F64:
        return 8;
    case SampleType::None:
        break;
    }
    return 0;
}

// The row must be aligned for T, which holds because chunks come from malloc and a row is a whole
// number of samples long. A double holds each of the integer types used here exactly.
template <typename T> void convertRow(const void* row, unsigned int n, double* out) {
    const T* s = static_cast<const T*>(row);
    for (unsigned int i = 0; i < n; ++i)
        out[i] = double(s[i]);
}

// n may run over several rows when these lie together without gaps, as toData uses it. Without a
// type, out is filled with zeros, so the caller never sees values left from before.
void convertValues(const void* r, SampleType t, unsigned int n, double* out) {
    switch (t) {
    case SampleType::U8:
        return convertRow<quint8>(r, n, out);
    case SampleType::I8:
        return convertRow<qint8>(r, n, out);
    case SampleType::U16:
        return convertRow<quint16>(r, n, out);
    case SampleType::I16:
        return convertRow<qint16>(r, n, out);
    case SampleType::U32:
        return convertRow<quint32>(r, n, out);
    case SampleType::I32:
        return convertRow<qint32>(r, n, out);
    case SampleType::F32:
        return convertRow<float>(r, n, out);
    case SampleType::F64:
        return convertRow<double>(r, n, out);
    case SampleType::None:
        break;
    }
    std::fill(out, out + n, 0.0);
}

template <typename T> double sampleAt(const void* row, unsigned int ix) {
    return double(static_cast<const T*>(row)[ix]);
}

// The C locale keeps the decimal point a point whatever the user's language is. Text that is no
// number counts as 0, so a damaged line costs one value and not the whole file.
double cNumber(const QString& s) {
    bool ok = false;
    const double v = QLocale::c().toDouble(s, &ok);
    return ok ? v : 0.0;
}

// Third whitespace-separated item (double quotes group), empty when there is none.
QString thirdItem(const QString& line) {
    // Each call overwrites item and hands back the remainder of the line, so after three calls
    // item is the third one.
    QString item;
    QString rest = Config::takeItem(line, item);
    rest = Config::takeItem(rest, item);
    Config::takeItem(rest, item);
    return item;
}

// A side of 0 passes. The readers that need pixels test for that themselves, and allocRows turns
// such an image into an empty one.
bool sizeAcceptable(qint64 w, qint64 h) {
    // Each side first, so that the product cannot overflow.
    return w >= 0 && h >= 0 && w <= TDMaxPixels && h <= TDMaxPixels && w * h <= TDMaxPixels;
}

} // namespace

// rowsPerChunk starts at 1 because toData divides by it; allocRows keeps it at 1 or more for an
// image with pixels.
ImgFile::ImgFile()
    : width(0), height(0), sampleType(SampleType::None), rowsPerChunk(1), rowStride(1) {}

ImgFile::~ImgFile() {
    clear();
}

// Only the chunks are freed, as rows merely point into them. Chunks that toData has released are
// nullptr by then, so none is freed twice. width and height keep their values.
void ImgFile::clear() {
    for (void* c : chunks)
        _TIFFfree(c);
    chunks.clear();
    rows.clear();
    sampleType = SampleType::None;
}

// width and height must be set before the call, which drops the previous image. When it fails,
// addChunk has already cleared everything and recorded the reason.
bool ImgFile::allocRows(size_t stride, bool lazy) {
    clear();
    if (width == 0 || height == 0) { // an image without pixels has no rows either
        width = height = 0;
        return true;
    }
    rowStride = std::max<size_t>(stride, 1);
    // Whole rows per chunk, at least one and at most the image height. With 4096 bytes a row this
    // gives 1024 rows, so an image of 1500 rows has chunks of 1024 and 476 rows; a row longer than
    // 4 MB gets a chunk of its own.
    rowsPerChunk = unsigned(std::clamp<size_t>(kChunkBytes / rowStride, 1, height));
    if (lazy) return true;
    rows.reserve(height);
    while (unsigned(rows.size()) < height)
        if (!addChunk(false)) return false;
    return true;
}

// Appends the next chunk, so chunk k always starts at row k * rowsPerChunk; toData uses this to
// find the chunk to free. Call it only while rows are still missing, as the count of new rows is
// taken from height minus the rows present.
bool ImgFile::addChunk(bool zeroed) {
    const unsigned int first = unsigned(rows.size());
    const unsigned int n = std::min(rowsPerChunk, height - first);
    const size_t bytes = size_t(n) * rowStride;
    char* c = static_cast<char*>(_TIFFmalloc(tmsize_t(bytes)));
    if (!c) {
        qDebug() << "out of memory for an image of" << width << "x" << height;
        const QString reason =
            QCoreApplication::translate("ImgFile", "not enough memory for an image of %1 x %2")
                .arg(width)
                .arg(height);
        clear();
        return refuse(reason);
    }
    // Chunks made on demand may hold rows that no data ever reaches, and these must read as 0. The
    // readers that allocate at once overwrite every row, so zeroing would be wasted work there.
    if (zeroed) std::memset(c, 0, bytes);
    chunks.append(c);
    for (unsigned int i = 0; i < n; ++i)
        rows.append(c + i * rowStride);
    return true;
}

// iy must be below height. Whole chunks are added until the row exists, so rows skipped on the way
// are zeros. The pointer stays good until the chunk is freed, since later chunks do not move
// earlier ones. nullptr means memory ran out and the image is already cleared.
void* ImgFile::rowAt(unsigned int iy) {
    while (iy >= unsigned(rows.size()))
        if (!addChunk(true)) return nullptr;
    return rows[qsizetype(iy)];
}

// The first reason wins: it comes from the place that knows most, and later, more general calls do
// not replace it. Returning false lets a reader refuse and leave in one statement.
bool ImgFile::refuse(const QString& reason) {
    if (errorString.isEmpty()) errorString = reason;
    return false;
}

// sampleBytes is all that a reader holds for each pixel, temporary copies included; what the data
// set needs later is added here.
bool ImgFile::fitsInMemory(const QString& fname, qint64 w, qint64 h, qint64 sampleBytes) {
    QString why;
    if (TDData0::gridFits(w, h, sampleBytes + TDLoadedBytesPerPixel, &why)) return true;
    qDebug() << fname << why;
    return refuse(why);
}

// A file of 1000 bytes can hold 500 values at most, so a claim of 20 x 30 is refused. Call
// sizeAcceptable first, which keeps the product from overflowing.
bool ImgFile::claimFitsText(const QString& fname, qint64 w, qint64 h) {
    const qint64 size = QFileInfo(fname).size();
    if (w * h <= size / 2) return true;
    qDebug() << fname << "claims" << w << "x" << h << "values in" << size << "bytes";
    return refuse(QCoreApplication::translate(
                      "ImgFile", "the file claims %1 x %2 values but holds only %3 bytes")
                      .arg(w)
                      .arg(h)
                      .arg(size));
}

bool ImgFile::load(QString fname) {
    clear();
    errorString.clear();
    QByteArray head;
    {
        QFile f(fname);
        if (!f.open(QIODevice::ReadOnly)) {
            qDebug() << "Can not open (1)" << fname;
            return refuse(QCoreApplication::translate("ImgFile", "cannot open the file: %1")
                              .arg(f.errorString()));
        }
        head = f.read(15);
        if (head.size() < 15) {
            qDebug() << "Error on reading file (1)" << fname;
            return false;
        }
    }
    // The order of the tests matters: fixed signatures come first, then the program's own header,
    // then whatever Qt can decode. The text grid is tried only when the picture reader has failed.
    bool ok = false;
    TDDataHeader h;
    if (head.startsWith("II") || head.startsWith("MM"))
        ok = loadTiff(fname);
    else if (head.startsWith("IM"))
        ok = loadHpk(fname);
    else if (QString::fromUtf8(head).startsWith(QLatin1String("#MRLT-CTImg")))
        ok = loadMrlt(fname);
    else if (TDData0::readHeader(h, fname))
        ok = loadOwn(fname);
    else if (!(ok = loadPicture(fname)))
        ok = loadTextGrid(fname);
    if (!ok) {
        // A reader can stop halfway with rows already made, so they are dropped here. The general
        // message below takes effect only when the reader gave no reason of its own.
        clear();
        refuse(QCoreApplication::translate("ImgFile", "not an image of a known kind"));
    }
    return ok;
}

double ImgFile::value(int ix, int iy) const {
    // Being inside width and height is not enough: a text file that ended early has fewer rows
    // than height, and toData sets the rows it has released to nullptr.
    if (ix < 0 || iy < 0 || unsigned(ix) >= width || unsigned(iy) >= height || iy >= rows.size() ||
        !rows[iy])
        return 0.0;
    const void* r = rows[iy];
    switch (sampleType) {
    case SampleType::U8:
        return sampleAt<quint8>(r, ix);
    case SampleType::I8:
        return sampleAt<qint8>(r, ix);
    case SampleType::U16:
        return sampleAt<quint16>(r, ix);
    case SampleType::I16:
        return sampleAt<qint16>(r, ix);
    case SampleType::U32:
        return sampleAt<quint32>(r, ix);
    case SampleType::I32:
        return sampleAt<qint32>(r, ix);
    case SampleType::F32:
        return sampleAt<float>(r, ix);
    case SampleType::F64:
        return sampleAt<double>(r, ix);
    case SampleType::None:
        break;
    }
    return 0.0;
}

// out must have room for width doubles even when the row does not exist, because it is then filled
// with zeros.
void ImgFile::rowValues(int iy, double* out) const {
    if (iy < 0 || unsigned(iy) >= height || iy >= rows.size() || !rows[iy] ||
        sampleType == SampleType::None) {
        std::fill(out, out + width, 0.0);
        return;
    }
    convertValues(rows[iy], sampleType, width, out);
}

// The caller owns the result, which is nullptr when the size is not acceptable. With releaseRows
// this image is empty afterwards and value returns 0 everywhere.
TDDataWL* ImgFile::toData(bool releaseRows) {
    if (!sizeAcceptable(width, height)) return nullptr;
    // Built empty and filled row by row, so the grid is written once instead of zeroed first.
    auto* d = new TDDataWL(0, 0);
    d->width = int(width);
    d->height = int(height);
    d->dataId = QFileInfo(fileName).baseName();
    const qsizetype n = qsizetype(width) * height;
    if (n > 0) d->takeStat(0.0); // a new grid of this size starts by taking in its zeros
    d->vals.reserve(n);
    d->valids.resize(n, true);
    // The rows of a chunk lie one after another: they are converted a block at a time, as an
    // image of one or two columns has millions of rows and would pay for each one.
    const unsigned int blockRows = std::max(1u, unsigned(kBlockValues / std::max(width, 1u)));
    // Without gaps between rows, a block of several rows can be converted as one run of samples.
    const bool packed = rowStride == size_t(width) * sampleBytes(sampleType);
    QList<double> block(qsizetype(std::min(blockRows, height)) * width);
    for (unsigned int y = 0; y < height;) {
        // Chunks are separate allocations, so a block must not cross from one into the next. With
        // 1000 columns of 16 bits a chunk has 2097 rows and a block 65; the block starting at row
        // 2080 therefore stops at 2097 with 17 rows.
        const unsigned int chunkEnd = std::min(height, (y / rowsPerChunk + 1) * rowsPerChunk);
        const unsigned int count = std::min(blockRows, chunkEnd - y);
        const qsizetype values = qsizetype(count) * width;
        // Testing the first row is enough, as chunks are made and released whole and the block
        // stays within one. Missing rows go through rowValues, which gives zeros.
        if (packed && y < unsigned(rows.size()) && rows[y])
            convertValues(rows[y], sampleType, unsigned(values), block.data());
        else
            for (unsigned int r = 0; r < count; ++r)
                rowValues(int(y + r), block.data() + qsizetype(r) * width);
        d->takeStats(block.constData(), values);
        d->vals.append(block.cbegin(), block.cbegin() + values);
        y += count;
        // y has moved past the block, so y - 1 is the last row converted and names its chunk. The
        // chunk is freed only once y reaches its end, and an image that ended early may have no
        // chunk there at all.
        const qsizetype c = (y - 1) / rowsPerChunk;
        if (releaseRows && y == chunkEnd && c < chunks.size()) {
            _TIFFfree(chunks[c]);
            chunks[c] = nullptr;
            // The row pointers into the freed chunk are reset with it, so that nothing can follow
            // them into released memory.
            for (unsigned int r = unsigned(c) * rowsPerChunk; r < y && r < unsigned(rows.size());
                 ++r)
                rows[r] = nullptr;
        }
    }
    if (releaseRows) clear();
    return d;
}

// ---- TIFF ---------------------------------------------------------------------------------------

bool ImgFile::loadTiff(const QString& fname) {
    TIFF* tif = TIFFOpen(QFile::encodeName(fname).constData(), "r");
    if (!tif) return refuse(QCoreApplication::translate("ImgFile", "not a readable TIFF file"));
    uint32_t w = 0, h = 0;
    uint16_t bits = 1, spp = 1, format = SAMPLEFORMAT_UINT;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);

    // Format and bit depth must both match. Unsigned samples of 12 bits, for example, leave None
    // and are refused below.
    SampleType t = SampleType::None;
    if (format == SAMPLEFORMAT_UINT)
        t = bits == 8    ? SampleType::U8
            : bits == 16 ? SampleType::U16
            : bits == 32 ? SampleType::U32
                         : SampleType::None;
    else if (format == SAMPLEFORMAT_INT)
        t = bits == 8    ? SampleType::I8
            : bits == 16 ? SampleType::I16
            : bits == 32 ? SampleType::I32
                         : SampleType::None;
    else if (format == SAMPLEFORMAT_IEEEFP)
        t = bits == 32 ? SampleType::F32 : bits == 64 ? SampleType::F64 : SampleType::None;

    // The text is kept untranslated for the log and translated only for the user. The scanline
    // test guards the row buffers: libtiff writes a whole scanline into each, so 1000 pixels of 16
    // bits must come to exactly 2000 bytes. It comes after the size test, and the last one that
    // applies is not reached once an earlier one has.
    const char* refusal = nullptr;
    if (TIFFIsTiled(tif))
        refusal = QT_TRANSLATE_NOOP("ImgFile", "tiled TIFF files are not read");
    else if (spp != 1)
        refusal = QT_TRANSLATE_NOOP("ImgFile", "only one sample per pixel is read");
    else if (t == SampleType::None)
        refusal = QT_TRANSLATE_NOOP("ImgFile", "unsupported sample format");
    else if (!sizeAcceptable(w, h))
        refusal = QT_TRANSLATE_NOOP("ImgFile", "image too large");
    else if (TIFFScanlineSize64(tif) != uint64_t(w) * sampleBytes(t))
        refusal = QT_TRANSLATE_NOOP("ImgFile", "scanline does not hold one sample per pixel");
    if (refusal) {
        refuse(QCoreApplication::translate("ImgFile", refusal));
        qDebug() << "TIFF" << fname << "refused:" << refusal << "(" << w << "x" << h << "," << spp
                 << "samples of" << bits << "bits, format" << format << ")";
        TIFFClose(tif);
        return false;
    }
    if (!fitsInMemory(fname, w, h, qint64(sampleBytes(t)))) {
        TIFFClose(tif);
        return false;
    }

    width = w;
    height = h;
    // Rows are made as scanlines arrive: a small file claiming a large image fails early.
    bool ok = allocRows(size_t(w) * sampleBytes(t), true);
    // Scanlines are read in rising order, which libtiff needs for compressed data, and which also
    // lets rowAt add chunks one by one.
    for (uint32_t iy = 0; ok && iy < h; ++iy) {
        void* row = rowAt(iy);
        if (!row || TIFFReadScanline(tif, row, iy, 0) < 0) {
            qDebug() << "TIFF" << fname << "refused: cannot read scanline" << iy;
            // When rowAt ran out of memory its reason is already recorded and this one is ignored;
            // it counts only when the read itself failed.
            refuse(QCoreApplication::translate("ImgFile", "cannot read scanline %1").arg(iy));
            ok = false;
        }
    }
    TIFFClose(tif);
    if (!ok) return false;
    sampleType = t;
    fileName = fname;
    return true;
}

// ---- HPK IMG --------------------------------------------------------------------------------

bool ImgFile::loadHpk(const QString& fname) {
    QFile f(fname);
    if (!f.open(QIODevice::ReadOnly)) {
        qDebug() << "Can not open" << fname << "[" << f.error() << "]";
        return false;
    }
    const QByteArray head = f.read(40);
    if (head.size() < 10) {
        qDebug() << "Error on reading (4)" << fname;
        return false;
    }
    const uchar* hp = reinterpret_cast<const uchar*>(head.constData());
    // Comment length, width and height are little-endian 16-bit numbers at bytes 2, 4 and 6. The
    // comment begins at byte 64 and the pixels follow it directly, so a comment of 200 bytes puts
    // the first pixel at byte 264.
    const quint16 commentLen = qFromLittleEndian<quint16>(hp + 2);
    const quint16 w = qFromLittleEndian<quint16>(hp + 4);
    const quint16 h = qFromLittleEndian<quint16>(hp + 6);
    f.close();

    QFile ft(fname);
    if (!ft.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug() << "Can not open" << fname;
        return false;
    }
    ft.seek(64);
    const QString comment = QString::fromLatin1(ft.read(commentLen));
    ft.close();

    // Two bytes per pixel unless the comment says 4; any other value also counts as 2. The value
    // runs up to the next comma or, without one, to the end of the comment.
    QString bpp = QStringLiteral("2");
    const QLatin1String key("BytesPerPixel=");
    const qsizetype at = comment.indexOf(key);
    if (at >= 0) {
        const qsizetype from = at + key.size();
        const qsizetype comma = comment.indexOf(QLatin1Char(','), from);
        bpp = comment.mid(from, comma < 0 ? -1 : comma - from);
    }
    const bool four = bpp.toInt() == 4;
    const qint64 b = four ? 4 : 2;

    QFile fd(fname);
    if (!fd.open(QIODevice::ReadOnly) || !fd.seek(64 + commentLen)) {
        qDebug() << "Can not open (2)" << fname;
        return false;
    }
    auto shortFile = [&] {
        qDebug() << "invalid file size. expected (h,w) = " << h << w;
        qDebug() << (four ? "Error on reading (2)" : "Error on reading (3)") << fname;
        refuse(QCoreApplication::translate("ImgFile", "the file is shorter than its header says"));
    };
    // Checked before anything is allocated: a header may claim far more than the file holds.
    if (fd.size() - 64 - commentLen < qint64(w) * h * b) {
        shortFile();
        return false;
    }
    if (!sizeAcceptable(w, h)) {
        qDebug() << "HPK" << fname << "refused: image too large" << w << "x" << h;
        return refuse(QCoreApplication::translate("ImgFile", "image too large"));
    }
    if (!fitsInMemory(fname, w, h, b)) return false;
    width = w;
    height = h;
    const qint64 rowBytes = qint64(w) * b;
    if (!allocRows(size_t(rowBytes))) return false;
    // Rows of one chunk are contiguous: one read per chunk.
    for (unsigned int r = 0; r < height; r += rowsPerChunk) {
        // The last chunk may have fewer rows. The loop runs on the member height, which allocRows
        // sets to 0 when either side is 0, so rows[r] is not reached for an empty image.
        const qint64 want = qint64(std::min(rowsPerChunk, height - r)) * rowBytes;
        if (fd.read(static_cast<char*>(rows[r]), want) != want) {
            shortFile();
            clear();
            return false;
        }
#if Q_BYTE_ORDER != Q_LITTLE_ENDIAN
        // Samples are stored little-endian in the file and swapped in place on machines of the
        // other byte order.
        if (four)
            qFromLittleEndian<quint32>(rows[r], want / 4, rows[r]);
        else
            qFromLittleEndian<quint16>(rows[r], want / 2, rows[r]);
#endif
    }
    sampleType = four ? SampleType::U32 : SampleType::U16;
    fileName = fname;
    return true;
}

// ---- MRLT CT text ---------------------------------------------------------------------------

bool ImgFile::loadMrlt(const QString& fname) {
    qint64 x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    int headerLines = 0;
    {
        QFile f(fname);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qDebug() << "Can not open" << fname << "[" << f.error() << "]";
            return false;
        }
        QTextStream in(&f);
        QString line;
        // First pass, header only. Each line is split into a hash item, key, separator and value,
        // as in "# RANGE_X1 = 512". The first line without a hash ends the header and is not
        // counted, so the second pass starts its data there.
        while (in.readLineInto(&line)) {
            QString first, key, sep, value;
            QString rest = Config::takeItem(line, first);
            if (!first.startsWith(QLatin1Char('#'))) break;
            ++headerLines;
            rest = Config::takeItem(rest, key);
            rest = Config::takeItem(rest, sep);
            Config::takeItem(rest, value);
            qDebug() << "ksv" << key << sep << value;
            // Truncated toward zero; clamped so that absurd ranges fail the size check below.
            const double v = std::clamp(std::trunc(cNumber(value)), -1e15, 1e15);
            // Converting NaN to an integer is undefined, and clamp lets NaN through, so it is
            // turned into 0 here.
            const qint64 iv = std::isnan(v) ? 0 : qint64(v);
            const QString k = key.toUpper();
            if (k == QLatin1String("RANGE_X0"))
                x0 = iv;
            else if (k == QLatin1String("RANGE_X1"))
                x1 = iv;
            else if (k == QLatin1String("RANGE_Y0"))
                y0 = iv;
            else if (k == QLatin1String("RANGE_Y1"))
                y1 = iv;
        }
    }
    // The upper bound is not included: a range from -256 to 256 gives 512 columns. Keys that never
    // appear leave 0, so a file without ranges ends up with no size and is refused.
    const qint64 w = x1 - x0;
    const qint64 h = y1 - y0;
    if (w <= 0 || h <= 0) return false;
    if (!sizeAcceptable(w, h)) {
        qDebug() << "MRLT" << fname << "refused: image too large" << w << "x" << h;
        return refuse(QCoreApplication::translate("ImgFile", "image too large"));
    }
    if (!claimFitsText(fname, w, h) || !fitsInMemory(fname, w, h, sizeof(float))) return false;

    QFile f(fname);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug() << "Can not open (2)" << fname;
        return false;
    }
    QTextStream in(&f);
    QString line;
    for (int i = 0; i < headerLines; ++i)
        in.readLineInto(&line);
    width = unsigned(w);
    height = unsigned(h);
    // Rows come into being as their lines arrive: memory follows the file, not its claims.
    if (!allocRows(size_t(w) * sizeof(float), true)) return false;
    // Rows are zeroed: once the file ends, the missing lines need no reading.
    for (unsigned int iy = 0; iy < height && !in.atEnd(); ++iy) {
        float* row = static_cast<float*>(rowAt(iy));
        if (!row) return false;
        // One line per pixel, with x running fastest. The third item is multiplied by 500 and
        // negative results become 0: 0.02 is stored as 10 and -0.1 as 0. If the file ends within a
        // row, the remaining pixels keep their zeros.
        for (unsigned int ix = 0; ix < width && in.readLineInto(&line); ++ix)
            row[ix] = float(std::max(0.0, cNumber(thirdItem(line)) * 500));
    }
    sampleType = SampleType::F32;
    fileName = fname;
    return true;
}

// ---- own file, pictures, text grids -----------------------------------------------------------

bool ImgFile::loadOwn(const QString& fname) {
    // The header is read ahead of the data only to estimate the memory. If it cannot be read or
    // its size is not acceptable, this test is passed over and the full load below decides.
    TDDataHeader hd;
    // the temporary copy comes on top of the rows and the data set made from them
    if (TDData0::readHeader(hd, fname) && sizeAcceptable(hd.width, hd.height) &&
        !fitsInMemory(fname, hd.width, hd.height, 8 + 9))
        return false;
    TDData t(0, 0);
    QString why;
    if (!t.load(fname, &why)) return refuse(why);
    // The range goes only into the log. Of the loaded data just the values are kept, as F64 rows.
    double lo, hi;
    t.displayRange(lo, hi);
    qDebug() << "header size" << fname << lo << hi << t.width << t.height;
    width = unsigned(t.width);
    height = unsigned(t.height);
    if (!allocRows(size_t(width) * sizeof(double))) return false;
    // a chunk's rows lie one after another: copied a chunk at a time
    for (unsigned int iy = 0; iy < height; iy += rowsPerChunk)
        std::memcpy(rows[iy], t.vals.constData() + qsizetype(iy) * width,
                    size_t(std::min(rowsPerChunk, height - iy)) * width * sizeof(double));
    sampleType = SampleType::F64;
    fileName = fname;
    return true;
}

bool ImgFile::loadPicture(const QString& fname) {
    QImageReader reader(fname);
    // Asks for the size without decoding the picture. Some formats cannot tell it in advance; the
    // size is then invalid and the memory test is left out.
    const QSize size = reader.size();
    // decoded and converted picture (up to 8 bytes a pixel) and the double rows
    if (size.isValid() && !fitsInMemory(fname, size.width(), size.height(), 8 + 8)) return false;
    QImage im = reader.read();
    // A picture Qt cannot decode comes back with no size. Returning without a reason lets load go
    // on to the text grid.
    if (im.width() == 0 || im.height() == 0) return false;
    // Gives every picture four bytes a pixel, whatever its own format, which the cast to QRgb
    // below depends on.
    im = im.convertToFormat(QImage::Format_RGB32);
    width = unsigned(im.width());
    height = unsigned(im.height());
    if (!allocRows(size_t(width) * sizeof(double))) return false;
    for (unsigned int iy = 0; iy < height; ++iy) {
        const QRgb* s = reinterpret_cast<const QRgb*>(im.constScanLine(int(iy)));
        double* out = static_cast<double*>(rows[iy]);
        // The brightest channel counts, scaled to 0..1: a pixel of (51, 102, 0) becomes 0.4.
        for (unsigned int ix = 0; ix < width; ++ix)
            out[ix] = std::max({qRed(s[ix]), qGreen(s[ix]), qBlue(s[ix])}) / 255.0;
    }
    sampleType = SampleType::F64;
    fileName = fname;
    return true;
}

bool ImgFile::loadTextGrid(const QString& fname) {
    QFile f(fname);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    QTextStream in(&f);
    QString line;
    if (!in.readLineInto(&line) || !line.startsWith(QLatin1String("## 240301"))) return false;
    fileName = fname;
    qint64 w = 0, h = 0;
    bool data = false;
    while (in.readLineInto(&line)) {
        if (!line.startsWith(QLatin1Char('#'))) {
            // The first data line has already been read and is still in line. The flag makes the
            // value loop use it before fetching another.
            data = true;
            break;
        }
        // The grid has one column and one row fewer than the numbers given: "# X-NUM 101" makes
        // 100 columns. A number that cannot be read counts as 0 and gives -1, which is refused
        // below.
        if (line.startsWith(QLatin1String("# X-NUM")))
            w = qint64(line.mid(7).simplified().toInt()) - 1;
        else if (line.startsWith(QLatin1String("# Y-NUM")))
            h = qint64(line.mid(7).simplified().toInt()) - 1;
    }
    // A sized grid without data lines is all zeros, like one that ends early.
    if (w <= 0 || h <= 0) return false;
    if (!sizeAcceptable(w, h)) {
        qDebug() << "text grid" << fname << "refused: image too large" << w << "x" << h;
        return refuse(QCoreApplication::translate("ImgFile", "image too large"));
    }
    if (!claimFitsText(fname, w, h) || !fitsInMemory(fname, w, h, sizeof(double))) return false;
    width = unsigned(w);
    height = unsigned(h);
    if (!allocRows(size_t(w) * sizeof(double), true)) return false;
    // Values that never arrive (a grid that ends early) stay 0; their rows are never made.
    const qint64 total = w * h;
    qint64 n = 0;
    // data says whether line holds a line not yet used, so the loop ends at the end of the file or
    // once the grid is full.
    for (; data && n < total; data = in.readLineInto(&line)) {
        // Commas and blanks both separate fields, and the third field is the value: "1.5, 2, 0.7"
        // gives 0.7. A line with fewer fields still takes up one pixel, as 0, so the following
        // values keep their places.
        line.replace(QLatin1Char(','), QLatin1Char(' '));
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        const double v = fields.size() >= 3 ? fields[2].toDouble() : 0.0;
        // Values come row by row: with 100 columns, value 250 goes to row 2, column 50.
        void* row = rowAt(unsigned(n / w));
        if (!row) return false;
        static_cast<double*>(row)[n % w] = v;
        ++n;
    }
    sampleType = SampleType::F64;
    return true;
}
