// Text drawn into a box, optionally fitted to it and rotated about its centre.
#pragma once

#include <QObject>
#include <QRectF>

#include <QSizeF>

class QColor;
class QFont;
class QPainter;
class QString;

class DrawText : public QObject {
    Q_OBJECT
public:
    explicit DrawText(QObject* parent = nullptr);

    // box is normalised in place; returns the text's bounds measured at 10 points (fit only).
    QRectF drawFitted(QPainter* p, QRectF& box, const QFont& font, int flags, bool fit,
                      const QString& text, double maxPointSize);
    // box: centre (x, y), length along the text (width) and across it (height).
    QRectF drawRotated(QPainter* p, double angle, QRectF& box, const QFont& font, int flags,
                       bool fit, const QString& text, double maxPointSize, bool fillBackground,
                       const QColor& background);
};

// Point size at which a text measured as `at10` at 10 points fills `box` both ways, capped at
// maxPointSize when that is positive.
double fittedPointSize(const QSizeF& at10, const QSizeF& box, double maxPointSize);
