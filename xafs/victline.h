// A pre-edge or post-edge line of an absorption spectrum: a Victoreen curve a + b·λ³ + c·λ⁴
// (λ = hc/E) or a straight line a + s·E, with an optional Bézier correction curve beyond the
// fitted range that keeps the two lines of a spectrum from crossing. The base points hold the
// sampled correction curve.
#pragma once

#include "xafs/physconstants.h"
#include "xafs/spectrum.h"

class VictLine : public Spectrum {
public:
    PhysConstants units;
    bool ok = false;
    int linear = 1; // 0: Victoreen; otherwise straight line
    double a = 0.0, b = 0.0, c = 0.0;
    double s = 0.0;
    double from = 0.0, to = 0.0;
    int mode = 2;
    bool useCorr = false;
    bool corrAbove = true;
    QList<QPointF> ctrlPoints;

    // Fits over the points of sp with from <= x' < to (shifted energies, points in increasing
    // energy). Returns and stores ok.
    bool fit(const Spectrum& sp, double from_, double to_, bool linear_);
    double value(double E) const;
    // Called on the pre-edge line with the post-edge line, and the other way round.
    void genCorrectedInPost(const VictLine& post);
    void genCorrectedInPre(const VictLine& pre);

private:
    double plain(double E) const;
    bool fitVictoreen(const Spectrum& sp);
    bool fitStraight(const Spectrum& sp);
    void setCurve(const QPointF& p0, const QPointF& p1, const QPointF& p2, const QPointF& p3);
};
