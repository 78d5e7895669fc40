/*
 * Draws one spectrum on a chart with a shared energy axis and two vertical scales. The constructor
 * creates the axes, then the fixed series bound to them, and ends in the empty state. showSpectrum
 * refills those series, matches the number of component series to the fit, sets the axis ranges
 * and only then places the vertical marks, which take their ends from the left axis. Input without
 * energies goes to clearSpectrum, which empties the same objects for reuse.
 */
#include "mappanel/spectrumplot.h"

#include <QChart>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

// Pairs values up to the shorter vector, so an empty y gives an empty line. Non-finite values are
// dropped, which joins the points on either side of a gap and keeps a curve that is NaN outside
// its range to that range.
QList<QPointF> points(const std::vector<double>& x, const std::vector<double>& y) {
    QList<QPointF> out;
    out.reserve(qsizetype(x.size()));
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (std::isfinite(y[i])) out.append(QPointF(x[i], y[i]));
    return out;
}

// Callers start with lo above hi. If no finite value turns up the bounds stay reversed, and that
// is how an empty range is recognised later.
void widen(double& lo, double& hi, const std::vector<double>& y) {
    for (double v : y)
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
}

void setRange(QValueAxis* a, double lo, double hi) {
    // Written as a negation so that NaN bounds, like reversed ones, fall back to 0..1.
    if (!(lo <= hi)) lo = 0, hi = 1;
    // Five percent on each side: 0..1 becomes -0.05..1.05. A flat curve at 2 gets 1.5..2.5, which
    // gives the logarithm below a positive span.
    const double pad = hi > lo ? (hi - lo) * 0.05 : 0.5;
    a->setRange(lo - pad, hi + pad);
    // ticks at round values (8950, 9000, ...): a step of 1, 2 or 5 × 10^n, about five of them
    const double span = (hi + pad) - (lo - pad);
    const double decade = std::pow(10.0, std::floor(std::log10(span / 5)));
    double step = decade;
    // The largest step that still fits four times into the span wins. For 9000..9500 the padded
    // span is 550 and the decade 100; 550/200 is below 4, so the step stays 100.
    for (double m : {2.0, 5.0, 10.0})
        if (span / (decade * m) >= 4) step = decade * m;
    a->setTickType(QValueAxis::TicksDynamic);
    a->setTickInterval(step);
    // The anchor is the first multiple of the step inside the range: 8975 with step 100 gives
    // 9000.
    a->setTickAnchor(std::ceil((lo - pad) / step) * step);
    a->setLabelFormat(QStringLiteral("%.6g"));
}

QPen pen(const QColor& c, Qt::PenStyle s = Qt::SolidLine, qreal w = 1.5) {
    QPen p(c, w);
    p.setStyle(s);
    return p;
}

const QColor componentColours[] = {QColor(220, 110, 0),  QColor(0, 140, 70), QColor(150, 60, 200),
                                   QColor(200, 40, 120), QColor(90, 130, 0), QColor(0, 120, 160)};

} // namespace

// the view owns the chart it is made with (setChart would orphan a default one)
SpectrumPlot::SpectrumPlot(QWidget* parent) : QChartView(new QChart, parent) {
    QChart* c = chart();
    c->legend()->setAlignment(Qt::AlignBottom);
    // a name cut short by the legend's room is shown whole under the pointer
    c->legend()->setShowToolTips(true);
    // the legend's names never widen the window: it is the plot that gives way
    setMinimumWidth(200);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    c->setMargins(QMargins(4, 4, 4, 4));
    setRenderHint(QPainter::Antialiasing);
    axisE = new QValueAxis;
    axisE->setTitleText(tr("Energy [eV]"));
    axisNorm = new QValueAxis;
    axisNorm->setTitleText(tr("normalised"));
    axisMut = new QValueAxis;
    axisMut->setTitleText(tr("μt"));
    // The axes have to belong to the chart before a series can be attached to them.
    c->addAxis(axisE, Qt::AlignBottom);
    c->addAxis(axisNorm, Qt::AlignLeft);
    c->addAxis(axisMut, Qt::AlignRight);
    mut = addSeries(tr("μt"), axisMut, pen(QColor(120, 120, 120)));
    pre = addSeries(tr("pre-edge"), axisMut, pen(QColor(120, 120, 120), Qt::DashLine, 1));
    post = addSeries(tr("post-edge"), axisMut, pen(QColor(120, 120, 120), Qt::DotLine, 1));
    norm = addSeries(tr("normalised"), axisNorm, pen(QColor(20, 60, 200)));
    fit = addSeries(tr("fit"), axisNorm, pen(QColor(220, 20, 20), Qt::SolidLine, 2));
    e0 = addSeries(tr("E0"), axisNorm, pen(QColor(0, 0, 0), Qt::DashDotLine, 1));
    fitFrom = addSeries(tr("fit range"), axisNorm, pen(QColor(200, 160, 0), Qt::DashLine, 1));
    fitTo = addSeries(QString(), axisNorm, pen(QColor(200, 160, 0), Qt::DashLine, 1));
    // one legend entry for both ends of the fit range
    c->legend()->markers(fitTo).constFirst()->setVisible(false);
    clearSpectrum();
}

// The series joins the chart, which takes ownership, before its axes are attached; attaching needs
// both in the same chart.
QLineSeries* SpectrumPlot::addSeries(const QString& name, QValueAxis* y, const QPen& p) {
    auto* s = new QLineSeries;
    s->setName(name);
    s->setPen(p);
    chart()->addSeries(s);
    s->attachAxis(axisE);
    s->attachAxis(y);
    return s;
}

// Adds or drops series at the end only, so the components that stay keep their colour from one
// spectrum to the next.
void SpectrumPlot::setComponentCount(int n) {
    while (components.size() > n) {
        QLineSeries* s = components.takeLast();
        // removeSeries hands ownership back to the caller, hence the delete.
        chart()->removeSeries(s);
        delete s;
    }
    while (components.size() < n) {
        // The index wraps round the six colours, so a seventh component looks like the first.
        const QColor c = componentColours[components.size() % std::size(componentColours)];
        components.append(addSeries(QString(), axisNorm, pen(c, Qt::SolidLine, 1)));
    }
}

void SpectrumPlot::clearSpectrum() {
    for (QLineSeries* s : {mut, pre, post, norm, fit, e0, fitFrom, fitTo})
        s->clear();
    setComponentCount(0);
    // nothing to show: no numbers on the axes either
    for (QValueAxis* a : {axisE, axisNorm, axisMut}) {
        a->setRange(0, 1);
        a->setLabelsVisible(false);
    }
    chart()->legend()->setVisible(false);
}

void SpectrumPlot::showSpectrum(const SpectrumView& v) {
    if (!v.valid || v.energies.empty()) {
        clearSpectrum();
        return;
    }
    const std::vector<double>& e = v.energies;
    mut->replace(points(e, v.mut));
    pre->replace(points(e, v.pre));
    post->replace(points(e, v.post));
    norm->replace(points(e, v.norm));
    // Reversed start values for widen, so that the first finite number replaces both.
    double nlo = 1e300, nhi = -1e300;
    widen(nlo, nhi, v.norm);
    // Without a fit the count is 0, which removes the component lines of the spectrum shown
    // before.
    const int k = v.fitted ? int(v.components.size()) : 0;
    setComponentCount(k);
    if (v.fitted) {
        fit->replace(points(e, v.fit));
        widen(nlo, nhi, v.fit);
        for (int i = 0; i < k; ++i) {
            const double f = i < int(v.fractions.size()) ? v.fractions[size_t(i)] : 0;
            // A fraction of 0.254 reads "25.4 %" before the name. Both texts go into one arg call,
            // so a percent sign and digit inside a name are not taken for a placeholder.
            components[i]->setName(QStringLiteral("%1 % %2").arg(
                QString::number(f * 100, 'f', 1), i < v.names.size() ? v.names[i] : QString()));
            components[i]->replace(points(e, v.components[size_t(i)]));
            widen(nlo, nhi, v.components[size_t(i)]);
        }
    } else {
        fit->clear();
    }
    if (!(nlo <= nhi)) nlo = 0, nhi = 1;
    double mlo = 1e300, mhi = -1e300;
    widen(mlo, mhi, v.mut);
    widen(mlo, mhi, v.pre);
    widen(mlo, mhi, v.post);
    // The first and last energies serve as the ends, so the energies are expected in rising order.
    setRange(axisE, e.front(), e.back());
    setRange(axisNorm, nlo, nhi);
    setRange(axisMut, mlo, mhi);
    for (QValueAxis* a : {axisE, axisNorm, axisMut})
        a->setLabelsVisible(true);
    chart()->legend()->setVisible(true);
    // vertical marks span the left axis
    const double ylo = axisNorm->min(), yhi = axisNorm->max();
    // A position that is not finite clears the mark, so none is left over from the previous
    // spectrum.
    auto vertical = [&](QLineSeries* s, double x) {
        if (std::isfinite(x))
            s->replace(QList<QPointF>{{x, ylo}, {x, yhi}});
        else
            s->clear();
    };
    vertical(e0, v.e0);
    vertical(fitFrom, v.fitFrom);
    vertical(fitTo, v.fitTo);
}
