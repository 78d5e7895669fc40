// Display image of a data set, defined here beside the colour lookup it uses.
#include "data/tddata.h"

#include <QImage>

#include "widgets/colorbar.h"
#include "widgets/imagefill.h"

QImage* TDData::makeImage(ColorBar* cb) {
    const int fmt = cb->format;
    // a view's data set holds its values only while it is shown
    if (vals.size() != qsizetype(width) * height || valids.size() != vals.size()) {
        delete img;
        img = nullptr;
        delete[] imgBuf;
        imgBuf = nullptr;
        return nullptr;
    }
    // A rebuild of the same size and format reuses the buffer: the padding stays zero and
    // every pixel byte is overwritten, so a handle drag does not reallocate.
    const bool reuse =
        imgBuf && img && img->width() == width && img->height() == height &&
        bytesPerPixel(int(img->format())) == bytesPerPixel(fmt) &&
        (img->format() == QImage::Format(fmt) ||
         (fmt == QImage::Format_Grayscale8 && img->format() == QImage::Format_Indexed8));
    delete img;
    img = nullptr;
    if (!reuse) {
        delete[] imgBuf;
        imgBuf = allocImageBuffer(fmt, width, height);
        if (!imgBuf) return nullptr;
    }
    double lo, hi;
    displayRange(lo, hi);
    if (labels)
        fillLabelBuffer(fmt, vals.constData(), valids.constData(), width, height, imgBuf);
    else
        fillImageBuffer(*cb, vals.constData(), valids.constData(), width, height, lo, hi, imgBuf);
    img = wrapImage(fmt, imgBuf, width, height);
    return img;
}
