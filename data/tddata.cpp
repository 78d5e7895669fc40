/*
 * Holds a grid of doubles with a validity flag each, keeps running extremes of the stored values,
 * and moves the grid to and from its own file format. Code that fills the arrays directly, as
 * copyRegionTo and smoothedCopy do, must report the values through takeStat or takeStats, since
 * displayRange and the saved header rely on those extremes. A file is a padded text header, then
 * the doubles, then one flag byte per pixel. load goes through readHeader and checks size and
 * memory before it replaces the object's contents.
 */
#include "data/tddata.h"
#include "app/config.h"
#include "data/boxmean.h"
#include "data/memoryguard.h"
#include "data/overlay.h"
#include "parallel/largepages.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QSaveFile>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

TDData0::TDData0(int w, int h, QObject* parent)
    : QObject(parent), width(w), height(h), minW0(1e300), maxW0(-1e300), minWO0(1e300),
      maxWO0(-1e300), regionSet(false) {
    // A side of zero or less gives an empty grid; the product is formed in qsizetype rather than
    // int.
    const qsizetype n = qsizetype(w > 0 ? w : 0) * qsizetype(h > 0 ? h : 0);
    vals.resize(n, 0.0);
    valids.resize(n, false);
    // The grid starts out filled with zeros, so zero counts as stored: minW0 and maxW0 become 0,
    // while the non-zero pair keeps its 1e300 and -1e300 start until a real value arrives.
    if (n > 0) takeStat(0.0);
}

TDData0::~TDData0() {
    qDeleteAll(overlays);
}

// The extremes only widen: overwriting a pixel does not take its old value back out of them. idx
// is iy * width + ix and must lie inside the grid.
void TDData0::setVal(int idx, double v, bool valid) {
    vals[idx] = v;
    valids[idx] = valid;
    takeStat(v);
}

void TDData0::takeStats(const double* v, qsizetype n) {
    // Same outcome as takeStat per value: strict comparisons, so NaN never enters.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    bool zero = false;
    for (qsizetype i = 0; i < n; ++i) {
        const double x = v[i];
        // NaN counts as non-zero here, but then fails both comparisons below and leaves lo and hi
        // as they were.
        const bool nz = x != 0;
        lo = nz && x < lo ? x : lo;
        hi = nz && x > hi ? x : hi;
        zero |= !nz;
    }
    if (zero) takeStat(0.0);
    // Without a non-zero number lo is still +infinity and hi -infinity, so nothing is passed on.
    // For the values 3, 0, -2 the calls are takeStat(0), takeStat(-2) and takeStat(3).
    if (lo <= hi) {
        takeStat(lo);
        takeStat(hi);
    }
}

// Copies the pixels of r, corners inclusive, either to the same coordinates in dst or, with shift,
// so that the corner of r lands on (0, 0). Nothing is clipped: r must lie inside this grid, and
// its target inside dst.
void TDData0::copyRegionTo(TDData0* dst, QRect r, bool shift) const {
    const double* sv = vals.constData();
    const bool* sf = valids.constData();
    double* dv = dst->vals.data();
    bool* df = dst->valids.data();
    const int dx = shift ? r.left() : 0;
    const int dy = shift ? r.top() : 0;
    for (int iy = r.top(); iy <= r.bottom(); ++iy) {
        const qsizetype s = qsizetype(iy) * width;
        // dx is taken off here so that the inner loop can use ix for both grids. With r starting
        // at (10, 5), shift set and a dst 20 wide, row 5 gives d = -10, and ix = 10 writes element
        // 0.
        const qsizetype d = qsizetype(iy - dy) * dst->width - dx;
        for (int ix = r.left(); ix <= r.right(); ++ix) {
            dv[d + ix] = sv[s + ix];
            df[d + ix] = sf[s + ix];
        }
        if (r.right() >= r.left()) dst->takeStats(dv + d + r.left(), r.right() - r.left() + 1);
    }
    dst->dataId = dataId;
    dst->region = regionSet ? region : QRect(QPoint(0, 0), QPoint(width - 1, height - 1));
    dst->regionSet = true;
}

void TDData0::copyOverlaysTo(TDData0* dst) const {
    for (const Overlay* o : overlays)
        dst->overlays.append(new Overlay(*o));
}

TDData0* TDData0::newSameClass(int w, int h) const {
    // A TDDataWL also passes the cast to TDData, so the most derived class is tested first. The
    // static_casts in the copy and smoothedCopy wrappers of the subclasses depend on the right
    // class coming back.
    if (qobject_cast<const TDDataWL*>(this)) return new TDDataWL(w, h);
    if (qobject_cast<const TDData*>(this)) return new TDData(w, h);
    return new TDData0(w, h);
}

// The extremes are rebuilt from the pixels now present, so they can be narrower than those of the
// source, which remember overwritten values. The new object has no parent and belongs to the
// caller.
TDData0* TDData0::copy() const {
    TDData0* c = newSameClass(width, height);
    copyRegionTo(c, QRect(QPoint(0, 0), QPoint(width - 1, height - 1)), false);
    copyOverlaysTo(c);
    c->pixelSizeUm = pixelSizeUm;
    return c;
}

namespace {
// A list of n elements left unset, for results that are filled whole (and first touched) by
// the threads that compute them.
template <typename T> QList<T> listForOverwrite(qsizetype n) {
    // The elements are not constructed, so each one must be written before it is read, and T must
    // be a plain type such as double or bool.
    QArrayDataPointer<T> p(QTypedArrayData<T>::allocate(n), n);
    if (n > 0 && !p.data()) qBadAlloc(); // as a QList of that size would
    return QList<T>(std::move(p));
}
} // namespace

TDData0* TDData0::smoothedCopy(int hwx, int hwy) const {
    if (hwx < 1 && hwy < 1) return copy();
    // Made empty and sized by hand, because the constructor would fill the whole grid with zeros
    // on this thread before boxMean overwrites it.
    TDData0* d = newSameClass(0, 0);
    d->width = width;
    d->height = height;
    const qsizetype n = qsizetype(std::max(width, 0)) * std::max(height, 0);
    if (n == 0) return d;
    d->vals = listForOverwrite<double>(n);
    d->valids = listForOverwrite<bool>(n);
    par::preferLargePages(d->vals.data(), size_t(n) * sizeof(double));
    par::preferLargePages(d->valids.data(), size_t(n));
    d->takeStat(0.0); // as a fresh data set of this size
    const BoxMeanStats st = boxMean(vals.constData(), valids.constData(), width, height, hwx, hwy,
                                    d->vals.data(), d->valids.data());
    if (st.zero) d->takeStat(0.0);
    // As in takeStats, lo above hi means that there was no non-zero value to report.
    if (st.lo <= st.hi) {
        d->takeStat(st.lo);
        d->takeStat(st.hi);
    }
    return d;
}

QString TDData0::fileNameBase() const {
    QString s = dataId;
    s.replace(QLatin1String("/"), QLatin1String("div"));
    QString prev;
    // One pass can leave new pairs behind: "a____b" becomes "a__b", then "a_b", and the next pass
    // changes nothing and ends the loop.
    do {
        prev = s;
        s.replace(QLatin1String("__"), QLatin1String("_"));
    } while (s != prev);
    return s;
}

void TDData0::displayRange(double& lo, double& hi) const {
    // A single distinct non-zero value would make a range of no width, so zero is let in: a grid
    // of 0 and 5 shows 0 to 5 instead of 5 to 5.
    if (minWO0 == maxWO0) {
        lo = minW0;
        hi = maxW0;
    } else {
        lo = minWO0;
        hi = maxWO0;
    }
}

// Equality looks at kind and payload only, so a mark that differs just in name is dropped as well.
// o must come from new, and the caller must not use it afterwards, as it may be gone.
void TDData0::addOverlay(Overlay* o) {
    for (const Overlay* e : overlays) {
        if (*e == *o) {
            delete o;
            return;
        }
    }
    overlays.append(o);
}

void TDData0::setRegion(QRect rR) {
    region = rR;
    regionSet = true;
}

void TDData0::regionCleared() {
    regionSet = false;
}

// ---- own file -------------------------------------------------------------------------------

namespace {

const char kDataStructure[] =
    "Header of Size ( HeaderSize: ), Row Double Data Block of pixels ( WIDTH: * HEIGHT ), Row "
    "Bool Valid Flag Block of pixels ( WIDTH: * HEIGHT ) ";

QString gNumber(double v) {
    // Six significant digits are kept: 1234567 is written as 1.23457e+06. Only the header's range
    // is rounded this way, as the pixels are stored as full doubles.
    return QString::asprintf("%g", v);
}

double cNumber(const QString& s) {
    bool ok = false;
    const double v = QLocale::c().toDouble(s.trimmed(), &ok);
    return ok ? v : 0.0;
}

// Header lines are UTF-8; the writer's own Latin-1 (a name with accents) is not valid UTF-8,
// so such a line is read back as Latin-1 and the name survives a round trip.
QString headerLine(const QByteArray& b) {
    const QString s = QString::fromUtf8(b);
    // A replacement character normally means that decoding failed, but it may also stand in the
    // file itself as the bytes EF BF BD; such a line is left as UTF-8.
    if (s.contains(QChar::ReplacementCharacter) && !b.contains("\xef\xbf\xbd"))
        return QString::fromLatin1(b);
    return s;
}

int cInt(const QString& s) {
    bool ok = false;
    const int v = s.trimmed().toInt(&ok);
    return ok ? v : 0;
}

// Writes n doubles little-endian; on a big-endian host through a swapped chunk.
bool writeDoubles(QIODevice& f, const double* v, qint64 n) {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    return f.write(reinterpret_cast<const char*>(v), n * 8) == n * 8;
#else
    constexpr qint64 chunk = 1 << 16;
    std::vector<double> buf(chunk);
    for (qint64 i = 0; i < n; i += chunk) {
        const qint64 m = std::min(chunk, n - i);
        qToLittleEndian<double>(v + i, m, buf.data());
        if (f.write(reinterpret_cast<const char*>(buf.data()), m * 8) != m * 8) return false;
    }
    return true;
#endif
}

} // namespace

bool TDData0::save(QString fname) const {
    return save(fname, nullptr);
}

bool TDData0::save(QString fname, QString* error) const {
    QString id = dataId;
    // A line break would end the DATA_ID line and let the rest read as header keys.
    id.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    double lo, hi;
    displayRange(lo, hi);

    // Reserves the first line, which states the header size and can be composed only when the
    // length of the rest is known. It is overwritten in place further down, so len stays true.
    QString text(64, QLatin1Char(' '));
    text += QLatin1Char('\n');
    text += QStringLiteral("WIDTH: %1\n").arg(width);
    text += QStringLiteral("HEIGHT: %1\n").arg(height);
    text += QStringLiteral("DATA_ID: ") + id + QLatin1Char('\n');
    text += QStringLiteral("DATA_STRUCTURE: ") + QLatin1String(kDataStructure) + QLatin1Char('\n');
    text += QStringLiteral("SIZE_OF_DOUBLE: 8\n");
    text += QStringLiteral("SIZE_OF_BOOL: 1\n");
    text += QStringLiteral("MIN_VAL: ") + gNumber(lo) + QLatin1Char('\n');
    text += QStringLiteral("MAX_VAL: ") + gNumber(hi) + QLatin1Char('\n');
    text += QStringLiteral("END_OF_HEADER:\n");
    const qint64 len = text.size();
    // Rounds up to a multiple of 256 with at least one byte of padding: 300 gives 512, and 512
    // gives 768.
    const qint64 headerSize = (len / 256 + 1) * 256;
    const QString line1 = QStringLiteral("%1%2 %3 %4")
                              .arg(QStringLiteral("Gridat"), QStringLiteral("-V0.0"),
                                   QStringLiteral("HeaderSize:"), QString::number(headerSize));
    text.replace(0, line1.size(), line1);
    qDebug() << "Gridat save:" << text << len;

    // Written to a temporary beside the target and renamed at commit: a failed or interrupted
    // save leaves an existing file as it was.
    QSaveFile f(fname);
    if (!f.open(QIODevice::WriteOnly)) {
        qDebug() << "can't open" << fname << "to save Gridat";
        if (error) *error = f.errorString();
        return false;
    }
    // Latin-1 takes one byte per character, so len, counted on the text, is also the byte count.
    // An encoding of varying width would move the pixel block away from the announced headerSize.
    QByteArray head = text.toLatin1();
    head.append(QByteArray(headerSize - len, '\0'));
    const qint64 n = qint64(vals.size());
    bool ok = f.write(head) == head.size();
    ok = ok && writeDoubles(f, vals.constData(), n);
    static_assert(sizeof(bool) == 1, "flags are written as one byte each");
    ok = ok && f.write(reinterpret_cast<const char*>(valids.constData()), n) == n;
    if (!ok) {
        qDebug() << "can't write" << fname << f.errorString();
        if (error) *error = f.errorString();
        f.cancelWriting();
        return false;
    }
    // Buffered data is flushed here, so a write error such as a full disk may show up only now.
    if (!f.commit()) {
        qDebug() << "can't write" << fname << f.errorString();
        if (error) *error = f.errorString();
        return false;
    }
    return true;
}

bool TDData0::readHeader(TDDataHeader& h, QString fname) {
    QFile f(fname);
    if (!f.open(QIODevice::ReadOnly)) {
        qDebug() << "can't open" << fname;
        return false;
    }
    const QString first = QString::fromUtf8(f.read(64));
    if (!first.startsWith(QLatin1String("Gridat"))) return false;
    QString item;
    // The size is the third item of the first line, 512 in "Gridat-V0.0 HeaderSize: 512", so
    // takeItem runs three times and the first two items are discarded.
    QString rest = Config::takeItem(first.section(QLatin1Char('\n'), 0, 0), item);
    rest = Config::takeItem(rest, item);
    Config::takeItem(rest, item);
    bool isInt = false;
    const int headerSize = item.toInt(&isInt);
    h.ok = true;
    // An unreadable size becomes 0: no keys are read then, width and height stay 0, and load ends
    // with an empty grid.
    h.headerSize = isInt ? headerSize : 0;
    // Checked before the read below, which takes as many bytes as the file claims.
    if (h.headerSize < 0 || h.headerSize > TDMaxHeaderSize) {
        qDebug() << fname << "announces a header of" << h.headerSize << "bytes";
        return false;
    }

    f.seek(0);
    const QByteArray text = f.read(h.headerSize);
    for (const QByteArray& bytes : text.split('\n')) {
        const QString line = headerLine(bytes);
        QString key;
        const QString after = Config::takeItem(line, key);
        const QString value = after.mid(1);
        // MIN_VAL and MAX_VAL set both pairs of extremes, and the longer keys then replace one of
        // them, so they take effect only when they come later in the header. save writes just the
        // short keys, hence both pairs are equal after a round trip.
        if (key == QLatin1String("WIDTH:"))
            h.width = cInt(value);
        else if (key == QLatin1String("HEIGHT:"))
            h.height = cInt(value);
        else if (key == QLatin1String("DATA_ID:"))
            h.dataId = value;
        else if (key == QLatin1String("MIN_VAL:"))
            h.minW0 = h.minWO0 = cNumber(value);
        else if (key == QLatin1String("MAX_VAL:"))
            h.maxW0 = h.maxWO0 = cNumber(value);
        else if (key == QLatin1String("MIN_VAL_W0:"))
            h.minW0 = cNumber(value);
        else if (key == QLatin1String("MAX_VAL_W0:"))
            h.maxW0 = cNumber(value);
        else if (key == QLatin1String("MIN_VAL_WO0:"))
            h.minWO0 = cNumber(value);
        else if (key == QLatin1String("MAX_VAL_WO0:"))
            h.maxWO0 = cNumber(value);
    }
    return true;
}

// The product is not checked for overflow, so callers must bound the sizes first. load does: 2^28
// pixels at 13 bytes make about 3.5 GB, far inside qint64.
bool TDData0::gridFits(qint64 w, qint64 h, qint64 bytesPerPixel, QString* why) {
    QString need;
    if (memoryFits(w * h * bytesPerPixel, &need)) return true;
    if (why)
        *why = QCoreApplication::translate("TDData0", "an image of %1 x %2 pixels %3")
                   .arg(w)
                   .arg(h)
                   .arg(need);
    return false;
}

bool TDData0::load(QString fname, QString* why) {
    auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    TDDataHeader h;
    if (!readHeader(h, fname)) {
        qDebug() << fname << "is not a TDData0 file.";
        return fail(QCoreApplication::translate("TDData0", "not a 2D data file"));
    }
    // Widened before multiplying, since 65536 x 65536 would not fit in an int. The sides are
    // tested for sign separately because two negative ones give a positive product.
    const qint64 n = qint64(h.width) * qint64(h.height);
    if (h.width < 0 || h.height < 0 || h.width > TDMaxPixels || h.height > TDMaxPixels ||
        n > TDMaxPixels) {
        qDebug() << fname << "has an invalid size" << h.width << "x" << h.height << "; at most"
                 << TDMaxPixels << "pixels are accepted";
        return fail(QCoreApplication::translate("TDData0", "invalid image size %1 x %2")
                        .arg(h.width)
                        .arg(h.height));
    }
    // A short body loads as zeros, so the claim alone decides what is allocated.
    QString need;
    if (!gridFits(h.width, h.height, TDLoadedBytesPerPixel, &need)) {
        qDebug() << fname << need;
        return fail(need);
    }
    // Opened before any member changes, so that a failure here still leaves the object as it was.
    // Past this point load reports success even when the body is short.
    QFile f(fname);
    if (!f.open(QIODevice::ReadOnly)) {
        qDebug() << "can't open" << fname;
        return fail(f.errorString());
    }

    width = h.width;
    height = h.height;
    dataId = h.dataId;
    // The extremes are taken from the header and not recomputed from the pixels, so they carry the
    // rounding of the saved text.
    minW0 = h.minW0;
    maxW0 = h.maxW0;
    minWO0 = h.minWO0;
    maxWO0 = h.maxWO0;
    // Cleared first: pixels a short file does not reach are 0.0 and invalid.
    vals.clear();
    valids.clear();
    vals.resize(n, 0.0);
    valids.resize(n, false);
    if (n == 0 || !f.seek(h.headerSize)) return true;

    char* vp = reinterpret_cast<char*>(vals.data());
    const qint64 got = std::max<qint64>(f.read(vp, n * 8), 0);
    // With n = 100 and 45 bytes read, 45 / 8 * 8 = 40: five values stay and bytes 40 to 799 are
    // cleared.
    if (got < n * 8) // a value cut by the end of the file is not kept half-read
        std::memset(vp + got / 8 * 8, 0, size_t(n * 8 - got / 8 * 8));
#if Q_BYTE_ORDER != Q_LITTLE_ENDIAN
    qFromLittleEndian<double>(vals.constData(), n, vals.data());
#endif
    // The flags follow the complete value block, so when that block is short they are not read,
    // and even the values that did arrive stay marked invalid.
    if (got == n * 8) {
        unsigned char* fp = reinterpret_cast<unsigned char*>(valids.data());
        const qint64 gotF = std::max<qint64>(f.read(reinterpret_cast<char*>(fp), n), 0);
        for (qint64 i = 0; i < gotF; ++i) // any non-zero byte is valid; a bool holds 0 or 1
            fp[i] = fp[i] != 0;
    }
    return true;
}

// ---- TDData, TDDataWL -------------------------------------------------------------------------

TDData::TDData(int w, int h, QObject* parent)
    : TDData0(w, h, parent), imgBuf(nullptr), img(nullptr) {}

TDData::~TDData() {
    // The image is a view over imgBuf, so it goes before the memory beneath it.
    delete img;
    delete[] imgBuf;
}

TDDataWL::TDDataWL(int w, int h, QObject* parent) : TDData(w, h, parent), level(0) {}
