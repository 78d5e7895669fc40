// Colour bar widget: the rendered scale, its two handles and their labels.
#include "widgets/colorbar.h"

#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>

#include "app/notices.h"

#include "widgets/colortables.h"
#include "widgets/viewmath.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int barW = 20, barH = 600;
}

ColorBar::ColorBar(QWidget* parent) : DispA(parent) {
    // Only marks the bar as stale and sets the tooltip; the pixmap is drawn when drawImage1 first
    // reaches draw1.
    paintCBar();
    connect(mouseC(), &MouseC::mMoved, this, &ColorBar::onMouseMoved);
    connect(mouseC(), &MouseC::mPressed, this, &ColorBar::onMousePressed);
    connect(mouseC(), &MouseC::mReleased, this, &ColorBar::onMouseReleased);
    connect(mouseC(), &MouseC::mDClicked, this, &ColorBar::onMouseDClicked);
    connect(this, &DispA::drawImage1, this, &ColorBar::draw1);
    update();
}

// lo and hi are kept as positions on the scale vMin..vMax, not as data values, so a change of vMin
// or vMax changes the limits returned here though the handles stay put.
double ColorBar::lowLimit() const {
    return valueOfHandle(vMin, vMax, lo);
}

double ColorBar::highLimit() const {
    return valueOfHandle(vMin, vMax, hi);
}

void ColorBar::setLimits(double low, double high) {
    if (!(vMax != vMin) || !std::isfinite(low) || !std::isfinite(high)) return;
    lo = handleOfValue(vMin, vMax, low);
    hi = handleOfValue(vMin, vMax, high);
    // The handles may stand in reverse order, low above high; the view is sorted so that its
    // bottom is still the smaller position.
    viewLo = std::min(lo, hi);
    viewHi = std::max(lo, hi);
    // Handles that coincide would give a view of no height, by which rowOfHandle divides. The view
    // is then widened to take in 0..1: with both at 1.5 it becomes 0..1.5.
    if (!(viewHi - viewLo > 1e-9)) {
        viewLo = std::min(0.0, viewLo);
        viewHi = std::max(1.0, viewHi);
    }
    paintCBar();
}

double ColorBar::shownLow() const {
    return valueOfHandle(vMin, vMax, viewLo);
}

double ColorBar::shownHigh() const {
    return valueOfHandle(vMin, vMax, viewHi);
}

double ColorBar::handleAtRow(int y) const {
    return viewLo + (viewHi - viewLo) * handlePos(y, height());
}

// Row 0 is the top and shows viewHi. With a view of 0.2..0.6 and h = 600, t = 0.5 gives (1 - 0.3 /
// 0.4) * 600 = 150. The height is a parameter because bar() counts in pixmap rows and editLimit in
// widget rows.
double ColorBar::rowOfHandle(double t, int h) const {
    return (1 - (t - viewLo) / (viewHi - viewLo)) * h;
}

void ColorBar::updateToolTip() {
    const QColor bad =
        QColor::fromRgb(format == QImage::Format_Grayscale8 ? greyInvalidColor() : invalidColor());
    const QString swatch =
        QStringLiteral("<span style=\"background-color:%1\">&nbsp;&nbsp;&nbsp;&nbsp;</span> %1")
            .arg(bad.name());
    // The three texts go into one arg call, which fills all places in a single pass, so nothing
    // inside an inserted text is taken for a place marker.
    setToolTip(tr("Colours of the values from %1 to %2; double-click to type a limit.<br>"
                  "Invalid pixels (no value, or left out of the analysis): %3")
                   .arg(QString::number(shownLow(), 'g', 6), QString::number(shownHigh(), 'g', 6),
                        swatch));
}

// The dividing line is midway between the two handles, so it moves with them and need not be the
// middle of the widget.
void ColorBar::onMouseDClicked() {
    // The half of the bar clicked picks the handle: upper half, upper handle.
    editLimit(handleAtRow(mouseC()->dClickPos.y()) > (lo + hi) / 2);
}

QLineEdit* ColorBar::editLimit(bool upper) {
    // Made on first use and kept for later ones; as a child of the bar it is deleted with it.
    if (!limitEdit) {
        limitEdit = new QLineEdit(this);
        limitEdit->setWindowFlags(Qt::Popup);
        limitEdit->setAlignment(Qt::AlignRight);
        connect(limitEdit, &QLineEdit::returnPressed, this, &ColorBar::limitTyped);
    }
    // limitTyped reads this later to know which limit the text is for.
    editingUpper = upper;
    limitEdit->setToolTip(upper ? tr("Upper limit of the colours")
                                : tr("Lower limit of the colours"));
    limitEdit->setText(QString::number(upper ? highLimit() : lowLimit(), 'g', 6));
    limitEdit->selectAll();
    limitEdit->resize(std::max(limitEdit->sizeHint().width(), 110), limitEdit->sizeHint().height());
    // Beside the bar, at the height of the handle, to the left where the image is.
    const int y = int(rowOfHandle(upper ? hi : lo, height()));
    // The clamp keeps the field beside the bar even when the handle lies outside the part of the
    // scale shown.
    QPoint at = mapToGlobal(
        QPoint(-limitEdit->width(), std::clamp(y, 0, height()) - limitEdit->height() / 2));
    limitEdit->move(at);
    limitEdit->show();
    limitEdit->setFocus();
    return limitEdit;
}

void ColorBar::limitTyped() {
    const QString text = limitEdit->text().trimmed();
    bool ok = false;
    double v = QLocale().toDouble(text, &ok);
    // The field is filled by QString::number, which writes a decimal point in any locale. This
    // second try takes such text where the parse by locale refuses it.
    if (!ok) v = text.toDouble(&ok);
    // A text that is no finite number leaves the field open and the limits as they were, so it can
    // be corrected.
    if (!ok || !std::isfinite(v)) {
        Notices::post(tr("Colour limit: \"%1\" is not a number").arg(text), Notices::Warning);
        return;
    }
    limitEdit->hide();
    // The limit not being edited is passed back at its present value, as setLimits places both
    // handles and fits the view to them.
    if (editingUpper)
        setLimits(lowLimit(), v);
    else
        setLimits(v, highLimit());
}

// Colour at h widget rows above the bottom. The row becomes a fraction clamped to 0..1, then a
// handle position within the view: height 300, h = 150 and a view of 0.2..0.6 give 0.5, then 0.4.
// Labels are rounded to the nearest whole value and so show as bands.
QColor ColorBar::colorOfH(int h) {
    const double wh = height();
    double t = h / wh;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    t = viewLo + (viewHi - viewLo) * t;
    if (labels) {
        const int label = int(std::lround(valueOfHandle(vMin, vMax, t)));
        if (format != QImage::Format_Grayscale8) return QColor::fromRgb(qualitativeColor(label));
        const int g = qualitativeGrey(label);
        return QColor(g, g, g);
    }
    uchar px[4] = {0, 0, 0, 0};
    // Marked valid, so the bar's own rows do not take the colour of invalid pixels.
    writePixel(t, px, true);
    // Undoes the byte order writePixel uses for each format: blue first for the 32-bit ones, red
    // first for RGB888, and for grey a single index into greyColors.
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return QColor(px[2], px[1], px[0]);
    case QImage::Format_RGB888:
        return QColor(px[0], px[1], px[2]);
    case QImage::Format_Grayscale8:
        return QColor::fromRgb(greyColors()[px[0]]);
    default:
        return QColor(0, 0, 0);
    }
}

void ColorBar::paintCBar() {
    // drawn when it is next painted: a row that is never shown never draws its bar
    barStale_ = true;
    // The stale mark is set before the signal goes out, so a slot that calls bar() gets the new
    // picture.
    updateToolTip();
    emit cBarUpdated();
    update();
}

const QPixmap& ColorBar::bar() {
    if (!barStale_) return barPixmap;
    barStale_ = false;
    {
        QPainter p(&barPixmap);
        // Colours are taken by widget row but painted on the fixed pixmap: with a height of 300,
        // pixmap step 300 of 600 asks for colour row 150. Steps count from the bottom, hence the
        // reversed y of each rectangle. The enclosing block ends the painter before the pixmap is
        // handed out.
        const int wh = height();
        // One-pixel rows filled rather than stroked as lines: the same pixels, several times
        // faster, and every new row paints its bar three times.
        for (int i = 0; i < barH; ++i)
            p.fillRect(QRect(0, barH - 1 - i, barW, 1), colorOfH(int(double(i) * wh / barH)));
        p.setPen(QColor(0, 192, 255));
        const int yHi = int(rowOfHandle(hi, barH)), yLo = int(rowOfHandle(lo, barH));
        p.drawLine(0, yHi, barW, yHi);
        p.drawLine(0, yLo, barW, yLo);

        p.setPen(QColor(0, 255, 192));
        const QFont font;
        const int left = Qt::AlignLeft | Qt::AlignVCenter;
        const int right = Qt::AlignRight | Qt::AlignVCenter;
        QRectF top(barW / 2.0, 50, 95, 20);
        drawText.drawRotated(&p, 90, top, font, left, true, QString::number(shownHigh(), 'g', 6),
                             10, false, QColor());
        QRectF bottom(barW / 2.0, barH - 50, 95, 20);
        drawText.drawRotated(&p, 90, bottom, font, right, true, QString::number(shownLow(), 'g', 6),
                             10, false, QColor());
        if (dragging) {
            // The value at the dragged handle: a scale of 100..300 with the handle at 0.25 shows
            // 200 * 0.25 + 100 = 150.
            const double v = (vMax - vMin) * (draggingLow ? lo : hi) + vMin;
            QRectF mid(barW / 2.0, barH / 2, 95, 20);
            drawText.drawRotated(&p, 90, mid, font, right, true, QString::number(v, 'g', 6), 10,
                                 false, QColor());
        }
    }
    return barPixmap;
}

void ColorBar::draw1(QPainter* p) {
    const QPixmap& px = bar();
    p->drawPixmap(QRect(0, 0, width(), height()), px, px.rect());
}

// Only chooses the handle to drag: 0 is the lower one, another non-negative result the upper one,
// and a negative result starts no drag. The handle itself moves with the first mouse move.
void ColorBar::onMousePressed() {
    const double v = handleAtRow(mouseC()->pos.y());
    const int which = pickHandle(lo, hi, v);
    if (which >= 0) {
        dragging = true;
        draggingLow = which == 0;
    }
    paintCBar();
}

void ColorBar::onMouseMoved() {
    if (!mouseC()->pressed) return;
    // The view stays fixed during a drag, so a given row keeps its meaning while the handle moves.
    // paintCBar also sends cBarUpdated at each of these steps.
    if (dragging) {
        (draggingLow ? lo : hi) = handleAtRow(mouseC()->pos.y());
        paintCBar();
    }
    update();
    emit cBarUpdating();
}

// The drag flag is cleared after the signal, so slots called directly by it still find dragging
// set.
void ColorBar::onMouseReleased() {
    emit cBarUpdated();
    dragging = false;
}
