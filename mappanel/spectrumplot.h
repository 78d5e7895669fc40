// The spectrum of the pixel or region under the pointer: mu t with its edge lines on the right
// axis; the normalised spectrum, the fit, its weighted references, E0 and the fit range on the
// left.
#pragma once

#include "mappanel/spectrumview.h"

#include <QChartView>
#include <QList>

class QLineSeries;
class QValueAxis;

class SpectrumPlot : public QChartView {
    Q_OBJECT
public:
    explicit SpectrumPlot(QWidget* parent = nullptr);

    void showSpectrum(const SpectrumView& v);
    void clearSpectrum();

    // The series, for readers of what is shown.
    QLineSeries* mut;
    QLineSeries* pre;
    QLineSeries* post;
    QLineSeries* norm;
    QLineSeries* fit;
    QLineSeries* e0;
    QLineSeries* fitFrom;
    QLineSeries* fitTo;
    QList<QLineSeries*> components;
    QValueAxis* axisE;
    QValueAxis* axisNorm;
    QValueAxis* axisMut;

private:
    QLineSeries* addSeries(const QString& name, QValueAxis* y, const QPen& pen);
    void setComponentCount(int n);
};
