// Filling a display-image buffer from a value grid through the colour lookup.
#include "widgets/imagefill.h"

#include <QImage>

#include <cmath>
#include <cstring>

#include "widgets/colorbar.h"
#include "widgets/colorlookup.h"
#include "widgets/colortables.h"

namespace {

// Data range and bar handles folded into one affine map u = v * a + b per pixel.
template <typename Put>
void fillRows(const double* vals, const bool* valids, int width, int height, double a, double b,
              uchar* buf, int bpl, Put put) {
    for (int iy = 0; iy < height; ++iy) {
        const double* v = vals + qint64(iy) * width;
        const bool* ok = valids + qint64(iy) * width;
        uchar* dst = buf + qint64(iy) * bpl;
        for (int ix = 0; ix < width; ++ix)
            put(dst, ix, v[ix] * a + b, ok[ix]);
    }
}

} // namespace

void fillImageBuffer(const ColorBar0& cb, const double* vals, const bool* valids, int width,
                     int height, double lo, double hi, uchar* buf) {
    const int bpl = bytesPerLine(cb.format, width);
    const double dr = hi - lo, br = cb.hi - cb.lo;
    const double a = 1 / (dr * br);
    const double b = -lo * a - cb.lo / br;
    if (dr == 0 || !std::isfinite(a) || !std::isfinite(b)) {
        // Zero-width display range: every valid pixel shows the middle of the scale.
        // Degenerate handles (equal, or overflowing the fold) keep the plain lookup.
        const int bpp = bytesPerPixel(cb.format);
        for (int iy = 0; iy < height; ++iy) {
            uchar* dst = buf + qint64(iy) * bpl;
            for (int ix = 0; ix < width; ++ix) {
                const qint64 idx = qint64(iy) * width + ix;
                const double t = dr == 0 ? 0.5 : (vals[idx] - lo) / dr;
                cb.writePixel(t, dst + ix * bpp, valids[idx]);
            }
        }
        return;
    }
    switch (cb.format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32: {
        const quint32* heat = heatTable32();
        fillRows(vals, valids, width, height, a, b, buf, bpl,
                 [heat](uchar* dst, int ix, double u, bool ok) {
                     const quint32 c = heat[ok ? heatIndex(u) : heatTableSize];
                     // Little-endian words give the byte order blue, green, red, 255.
                     uchar px[4] = {uchar(c), uchar(c >> 8), uchar(c >> 16), 255};
                     std::memcpy(dst + 4 * ix, px, 4);
                 });
        break;
    }
    case QImage::Format_RGB888: {
        const uchar* heat = heatTable();
        static const uchar invalid[3] = {heatInvalidR, heatInvalidG, heatInvalidB};
        fillRows(vals, valids, width, height, a, b, buf, bpl,
                 [heat](uchar* dst, int ix, double u, bool ok) {
                     const uchar* c = ok ? heat + 3 * heatIndex(u) : invalid;
                     uchar* d = dst + 3 * ix;
                     d[0] = c[0];
                     d[1] = c[1];
                     d[2] = c[2];
                 });
        break;
    }
    default: {
        const uchar* grey = greyTable();
        fillRows(vals, valids, width, height, a, b, buf, bpl,
                 [grey](uchar* dst, int ix, double u, bool ok) {
                     dst[ix] = grey[ok ? greyIndex(u) : greyTableSize - 1];
                 });
        break;
    }
    }
}
