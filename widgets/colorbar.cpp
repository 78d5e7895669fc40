// Colour bar widget: the rendered scale, its two handles and their labels.
#include "widgets/colorbar.h"

#include <QImage>
#include <QPainter>

#include "widgets/viewmath.h"

namespace {
constexpr int barW = 20, barH = 600;
}

ColorBar::ColorBar(QWidget* parent) : DispA(parent) {
    paintCBar();
    connect(mouseC(), &MouseC::mMoved, this, &ColorBar::onMouseMoved);
    connect(mouseC(), &MouseC::mPressed, this, &ColorBar::onMousePressed);
    connect(mouseC(), &MouseC::mReleased, this, &ColorBar::onMouseReleased);
    connect(this, &DispA::drawImage1, this, &ColorBar::draw1);
    update();
}

QColor ColorBar::colorOfH(int h) {
    const double wh = height();
    double t = h / wh;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    uchar px[4] = {0, 0, 0, 0};
    writePixel(t, px, true);
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return QColor(px[2], px[1], px[0]);
    case QImage::Format_RGB888:
        return QColor(px[0], px[1], px[2]);
    case QImage::Format_Grayscale8:
        return QColor(px[0], px[0], px[0]);
    default:
        return QColor(0, 0, 0);
    }
}

void ColorBar::paintCBar() {
    {
        QPainter p(&barPixmap);
        const int wh = height();
        // One-pixel rows filled rather than stroked as lines: the same pixels, several times
        // faster, and every new row paints its bar three times.
        for (int i = 0; i < barH; ++i)
            p.fillRect(QRect(0, barH - 1 - i, barW, 1), colorOfH(int(double(i) * wh / barH)));
        p.setPen(QColor(0, 192, 255));
        const int yHi = int((1 - hi) * barH), yLo = int((1 - lo) * barH);
        p.drawLine(0, yHi, barW, yHi);
        p.drawLine(0, yLo, barW, yLo);

        p.setPen(QColor(0, 255, 192));
        const QFont font;
        const int left = Qt::AlignLeft | Qt::AlignVCenter;
        const int right = Qt::AlignRight | Qt::AlignVCenter;
        QRectF top(barW / 2.0, 50, 95, 20);
        drawText.drawRotated(&p, 90, top, font, left, true, QString::number(vMax, 'g', 6), 10,
                             false, QColor());
        QRectF bottom(barW / 2.0, barH - 50, 95, 20);
        drawText.drawRotated(&p, 90, bottom, font, right, true, QString::number(vMin, 'g', 6), 10,
                             false, QColor());
        if (dragging) {
            const double v = (vMax - vMin) * (draggingLow ? lo : hi) + vMin;
            QRectF mid(barW / 2.0, barH / 2, 95, 20);
            drawText.drawRotated(&p, 90, mid, font, right, true, QString::number(v, 'g', 6), 10,
                                 false, QColor());
        }
    }
    emit cBarUpdated();
    update();
}

void ColorBar::draw1(QPainter* p) {
    p->drawPixmap(QRect(0, 0, width(), height()), barPixmap, barPixmap.rect());
}

void ColorBar::onMousePressed() {
    const double v = handlePos(mouseC()->pos.y(), height());
    const int which = pickHandle(lo, hi, v);
    if (which >= 0) {
        dragging = true;
        draggingLow = which == 0;
    }
    paintCBar();
}

void ColorBar::onMouseMoved() {
    if (!mouseC()->pressed) return;
    if (dragging) {
        (draggingLow ? lo : hi) = handlePos(mouseC()->pos.y(), height());
        paintCBar();
    }
    update();
    emit cBarUpdating();
}

void ColorBar::onMouseReleased() {
    emit cBarUpdated();
    dragging = false;
}
