// Mapping state of a colour bar and its per-pixel colour lookup.
#include <QImage>

#include "widgets/colorbar.h"
#include "widgets/colorlookup.h"
#include "widgets/colortables.h"

// The pixmap size has to match barW and barH in colorbar.cpp, which place the rows and texts drawn
// into it.
ColorBar0::ColorBar0() : barPixmap(20, 600) {
    initColorTables();
}

// Here v is a position in the same units as lo and hi. For lo = 0.25, hi = 0.75 and v = 0.5, t is
// 0.5, heatIndex gives 383, and that entry is the orange (255, 128, 0). dst needs room for 4, 3 or
// 1 bytes by format, and the returned pointer lets a caller write a row pixel by pixel.
uchar* ColorBar0::writePixel(double v, uchar* dst, bool valid) const {
    const double t = barPosition(v, lo, hi);
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32: {
        const uchar* c = heatTable() + 3 * heatIndex(t);
        const QRgb bad = invalidColor();
        dst[0] = valid ? c[2] : uchar(qBlue(bad));
        dst[1] = valid ? c[1] : uchar(qGreen(bad));
        dst[2] = valid ? c[0] : uchar(qRed(bad));
        dst[3] = 255;
        return dst + 4;
    }
    case QImage::Format_RGB888: {
        const uchar* c = heatTable() + 3 * heatIndex(t);
        const QRgb bad = invalidColor();
        dst[0] = valid ? c[0] : uchar(qRed(bad));
        dst[1] = valid ? c[1] : uchar(qGreen(bad));
        dst[2] = valid ? c[2] : uchar(qBlue(bad));
        return dst + 3;
    }
    default:
        // The last table entry is kept for invalid pixels, so no valid value can reach it.
        dst[0] = greyTable()[valid ? greyIndex(t) : greyTableSize - 1];
        return dst + 1;
    }
}

QColor ColorBar0::markColor(int i) const {
    static const char* const sheets[4] = {
        "background-color: rgb(255, 243, 162);", "background-color: rgb(211, 255, 241);",
        "background-color: rgb(255, 192, 192);", "background-color: rgb(230, 192, 192);"};
    // Other indexes give a default QColor, for which isValid() is false.
    if (i < 0 || i > 3) return QColor();
    return colorOfStyleSheet(QString::fromLatin1(sheets[i]));
}
