// Finds a number of maxima (or minima) of a data set inside a region, each at least an
// exclusion radius away from the ones found before.
#pragma once

#include "processing/filter.h"

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRect>

// Position of the highest value * sign among the valid pixels of the inclusive rectangle
// (clipped to the grid) whose squared distance to every point of avoid is at least r*r.
// Ties keep the first pixel in row order; (0, 0) when no pixel qualifies.
QPoint bestPixel(const double* vals, const bool* valids, int width, int height, const QRect& area,
                 double sign, const QList<QPointF>& avoid, double r);

// The inclusive rectangle clipped to a width x height grid (empty when nothing is left).
QRect clippedToGrid(const QRect& area, int width, int height);

class FindPeaksF : public Filter {
    Q_OBJECT
public:
    FindPeaksF(double exclusionR, int numPeaks, bool max, bool onImg, QObject* parent = nullptr);

    void exec(TDDataWL* data, const QRect& region);

    double exclusionR;
    int numPeaks;
    bool max;
    bool onImg;
};
