// Text drawn into a box, optionally fitted to it and rotated about its centre.
#include "widgets/drawtext.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

void normalise(QRectF& box) {
    const double x = std::min(box.x(), box.x() + box.width());
    const double y = std::min(box.y(), box.y() + box.height());
    box = QRectF(x, y, std::abs(box.width()), std::abs(box.height()));
}

// Point size at which text fills w x h; the measured 10-point bounds go to *bounds.
QFont fitted(QPainter* p, const QFont& font, int flags, const QString& text, double w, double h,
             double maxPointSize, QRectF* bounds) {
    QFont f(font);
    f.setPointSizeF(10);
    const QFont saved = p->font();
    p->setFont(f);
    *bounds = p->boundingRect(QRectF(0, 0, 5000, 5000), flags, text);
    p->setFont(saved);
    const double size = fittedPointSize(bounds->size(), QSizeF(w, h), maxPointSize);
    // A font needs a positive size; an empty box gets the smallest one.
    f.setPointSizeF(std::max(size, 0.01));
    return f;
}

} // namespace

double fittedPointSize(const QSizeF& at10, const QSizeF& box, double maxPointSize) {
    // Text size grows in proportion to the point size.
    const double sx = at10.width() == 0 ? 1 : box.width() / at10.width();
    const double sy = at10.height() == 0 ? 1 : box.height() / at10.height();
    const double size = 10 * std::min(sx, sy);
    return maxPointSize > 0 ? std::min(size, maxPointSize) : size;
}

DrawText::DrawText(QObject* parent) : QObject(parent) {}

QRectF DrawText::drawFitted(QPainter* p, QRectF& box, const QFont& font, int flags, bool fit,
                            const QString& text, double maxPointSize) {
    normalise(box);
    QRectF bounds;
    const QFont saved = p->font();
    p->setFont(fit ? fitted(p, font, flags, text, box.width(), box.height(), maxPointSize, &bounds)
                   : font);
    p->drawText(box, flags, text);
    p->setFont(saved);
    return bounds;
}

QRectF DrawText::drawRotated(QPainter* p, double angle, QRectF& box, const QFont& font, int flags,
                             bool fit, const QString& text, double maxPointSize,
                             bool fillBackground, const QColor& background) {
    normalise(box);
    const double th = -angle * 3.141592653 / 180;
    const double x = box.x(), y = box.y();
    const double cx = x * std::cos(th) - y * std::sin(th);
    const double cy = x * std::sin(th) + y * std::cos(th);
    const QRectF r(cx - box.width() / 2, cy - box.height() / 2, box.width(), box.height());
    const QTransform savedTransform = p->transform();
    p->rotate(angle);
    QRectF bounds;
    const QFont saved = p->font();
    p->setFont(fit ? fitted(p, font, flags, text, r.width(), r.height(), maxPointSize, &bounds)
                   : font);
    if (fillBackground) p->fillRect(r, background);
    p->drawText(r, flags, text);
    p->setFont(saved);
    p->setTransform(savedTransform);
    return bounds;
}
