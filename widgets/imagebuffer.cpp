// Image-buffer sizing and wrapping, and the style-sheet colour parser.
#include <QImage>
#include <QRegularExpression>

#include "widgets/colorbar.h"
#include "widgets/colortables.h"

// Formats not listed count as one byte a pixel, which covers both Grayscale8 and the Indexed8
// image that wrapImage() makes for it.
int bytesPerPixel(int format) {
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return 4;
    case QImage::Format_RGB888:
        return 3;
    default:
        return 1;
    }
}

// Rounds each row up to a multiple of four bytes: five RGB888 pixels take 15 bytes, and (15 + 3) /
// 4 * 4 gives 16. Filling and wrapping must both use this stride, or the rows shear.
int bytesPerLine(int format, int width) {
    return (bytesPerPixel(format) * width + 3) / 4 * 4;
}

uchar* allocImageBuffer(int format, int width, int height) {
    if (width < 1 || height < 1) return nullptr;
    // Widened before the multiplication, so that the product of stride and height is not formed in
    // int.
    const qint64 n = qint64(bytesPerLine(format, width)) * height;
    if (n < 1) return nullptr;
    // The trailing () zeroes the buffer, padding included. The caller owns it and frees it with
    // delete[].
    return new uchar[size_t(n) + 4]();
}

QImage* wrapImage(int format, uchar* data, int width, int height) {
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_RGB888:
        // QImage neither copies nor frees this memory, so data must outlive the image; the caller
        // owns both.
        return new QImage(data, width, height, bytesPerLine(format, width), QImage::Format(format));
    case QImage::Format_Grayscale8: {
        // the grey bytes through their colour table, whose last entry is the invalid colour
        auto* img =
            new QImage(data, width, height, bytesPerLine(format, width), QImage::Format_Indexed8);
        img->setColorTable(greyColors());
        return img;
    }
    default:
        return nullptr;
    }
}

// Without the key the result is black; a missing or non-numeric component is 0. Numbers are not
// range-checked here, so "rgb(10, 20, 300)" yields 10, 20, 300 and colorOfStyleSheet() turns that
// into an invalid QColor.
QList<int> rgbOfStyleSheet(const QString& ss) {
    static const QString key = QStringLiteral("background-color: rgb(");
    QList<int> rgb{0, 0, 0};
    const int at = ss.indexOf(key);
    if (at < 0) return rgb;
    const int from = at + key.size();
    const int to = ss.indexOf(QLatin1Char(')'), from);
    // Without a closing parenthesis the length -1 takes the rest of the string.
    QString inner = ss.mid(from, to < 0 ? -1 : to - from);
    inner.replace(QLatin1Char(','), QLatin1Char(' '));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList pieces = inner.simplified().split(blanks, Qt::SkipEmptyParts);
    for (int i = 0; i < 3 && i < pieces.size(); ++i) {
        bool ok = false;
        const int v = pieces[i].toInt(&ok, 10);
        rgb[i] = ok ? v : 0;
    }
    return rgb;
}

QColor colorOfStyleSheet(const QString& ss) {
    const QList<int> c = rgbOfStyleSheet(ss);
    for (int v : c)
        if (v < 0 || v > 255) return QColor();
    return QColor(c[0], c[1], c[2]);
}
