// Filling a display-image buffer from a value grid through the colour lookup.
#include "widgets/imagefill.h"

#include <QImage>

#include <QSysInfo>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

#include "parallel/parallelfor.h"
#include "widgets/colorbar.h"
#include "widgets/colortables.h"

namespace {

constexpr int chunk = 512;
constexpr int64_t minPixelsPerTask = 1 << 14; // below that a task costs more than it saves

// Table indexes of n pixels: clamp(trunc((v * a + b) * scale), 0, top), NaN to 0, invalid
// pixels to `invalid`. Branch-free: random data would defeat the branch predictor.
void indexes(const double* v, const bool* ok, int n, double a, double b, double scale, double top,
             int invalid, int* out) {
    const double sa = a * scale, sb = b * scale;
    int i = 0;
#if defined(__SSE2__)
    const __m128d vsa = _mm_set1_pd(sa), vsb = _mm_set1_pd(sb), vtop = _mm_set1_pd(top);
    const __m128d zero = _mm_setzero_pd();
    const __m128i zeroi = _mm_setzero_si128(), inv = _mm_set1_epi32(invalid);
    for (; i + 4 <= n; i += 4) {
        // max returns its second operand for NaN: NaN becomes 0.
        __m128d x0 = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(v + i), vsa), vsb);
        __m128d x1 = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(v + i + 2), vsa), vsb);
        x0 = _mm_min_pd(_mm_max_pd(x0, zero), vtop);
        x1 = _mm_min_pd(_mm_max_pd(x1, zero), vtop);
        const __m128i k = _mm_unpacklo_epi64(_mm_cvttpd_epi32(x0), _mm_cvttpd_epi32(x1));
        int flags;
        std::memcpy(&flags, ok + i, 4);
        const __m128i f =
            _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(flags), zeroi), zeroi);
        const __m128i bad = _mm_cmpeq_epi32(f, zeroi);
        const __m128i r = _mm_or_si128(_mm_andnot_si128(bad, k), _mm_and_si128(bad, inv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
    }
#endif
    for (; i < n; ++i) {
        double x = v[i] * sa + sb;
        x = x > 0 ? x : 0; // also NaN
        x = x < top ? x : top;
        out[i] = ok[i] ? int(x) : invalid;
    }
}

// Data range and bar handles folded into one affine map u = v * a + b per pixel; rows split
// over the shared pool for large images, each row in chunks: indexes first, then one table
// lookup per pixel.
template <typename Put>
void fillRows(const double* vals, const bool* valids, int width, int height, double a, double b,
              double scale, double top, int invalid, uchar* buf, int bpl, Put put) {
    const int64_t grain = std::max<int64_t>(1, minPixelsPerTask / std::max(width, 1));
    par::parallelFor(0, height, grain, [&](int64_t y0, int64_t y1) {
        int idx[chunk];
        for (int64_t iy = y0; iy < y1; ++iy) {
            const double* v = vals + iy * width;
            const bool* ok = valids + iy * width;
            uchar* dst = buf + iy * bpl;
            for (int x0 = 0; x0 < width; x0 += chunk) {
                const int n = std::min(chunk, width - x0);
                indexes(v + x0, ok + x0, n, a, b, scale, top, invalid, idx);
                put(dst, x0, n, idx);
            }
        }
    });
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
        fillRows(vals, valids, width, height, a, b, 766, 766, heatTableSize, buf, bpl,
                 [heat](uchar* dst, int x0, int n, const int* idx) {
                     quint32* d = reinterpret_cast<quint32*>(dst) + x0;
                     // 0xffRRGGBB as a native word is blue, green, red, 255 in memory on
                     // little-endian machines; spell the bytes out elsewhere.
                     if (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
                         for (int i = 0; i < n; ++i)
                             d[i] = heat[idx[i]];
                     } else {
                         for (int i = 0; i < n; ++i) {
                             const quint32 c = heat[idx[i]];
                             uchar* p = dst + 4 * (x0 + i);
                             p[0] = uchar(c);
                             p[1] = uchar(c >> 8);
                             p[2] = uchar(c >> 16);
                             p[3] = 255;
                         }
                     }
                 });
        break;
    }
    case QImage::Format_RGB888: {
        // Heat triplets with the invalid colour appended as entry 767.
        const uchar* heat = heatTable();
        uchar table[(heatTableSize + 1) * 3];
        std::memcpy(table, heat, heatTableSize * 3);
        const QRgb bad = invalidColor();
        table[heatTableSize * 3] = uchar(qRed(bad));
        table[heatTableSize * 3 + 1] = uchar(qGreen(bad));
        table[heatTableSize * 3 + 2] = uchar(qBlue(bad));
        fillRows(vals, valids, width, height, a, b, 766, 766, heatTableSize, buf, bpl,
                 [&table](uchar* dst, int x0, int n, const int* idx) {
                     uchar* d = dst + 3 * x0;
                     for (int i = 0; i < n; ++i, d += 3) {
                         const uchar* c = table + 3 * idx[i];
                         d[0] = c[0];
                         d[1] = c[1];
                         d[2] = c[2];
                     }
                 });
        break;
    }
    default: {
        const uchar* grey = greyTable();
        fillRows(vals, valids, width, height, a, b, 256, 255, greyTableSize - 1, buf, bpl,
                 [grey](uchar* dst, int x0, int n, const int* idx) {
                     for (int i = 0; i < n; ++i)
                         dst[x0 + i] = grey[idx[i]];
                 });
        break;
    }
    }
}

void fillLabelBuffer(int format, const double* vals, const bool* valids, int width, int height,
                     uchar* buf) {
    const int bpl = bytesPerLine(format, width);
    const int bpp = bytesPerPixel(format);
    const QRgb bad = labelInvalidColor();
    for (int iy = 0; iy < height; ++iy) {
        uchar* dst = buf + qint64(iy) * bpl;
        for (int ix = 0; ix < width; ++ix, dst += bpp) {
            const qint64 idx = qint64(iy) * width + ix;
            const bool ok = valids[idx] && std::isfinite(vals[idx]);
            const int label = ok ? int(std::lround(vals[idx])) : 0;
            const QRgb c = ok ? qualitativeColor(label) : bad;
            switch (format) {
            case QImage::Format_RGB32:
            case QImage::Format_ARGB32:
                dst[0] = uchar(qBlue(c));
                dst[1] = uchar(qGreen(c));
                dst[2] = uchar(qRed(c));
                dst[3] = 255;
                break;
            case QImage::Format_RGB888:
                dst[0] = uchar(qRed(c));
                dst[1] = uchar(qGreen(c));
                dst[2] = uchar(qBlue(c));
                break;
            default:
                dst[0] = ok ? qualitativeGrey(label) : greyInvalidIndex;
                break;
            }
        }
    }
}
