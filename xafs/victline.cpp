/*
 * Fits an edge line by least squares and, where two straight lines would cross, bends one of them
 * away with a Bézier curve. Call fit() on both lines first, then the genCorrected methods, which
 * compare the uncorrected lines through plain(). The pre-edge line is bent when it is the steeper
 * one and the post-edge line in the opposite case, so at most one of a pair is. value() then
 * chooses between the fitted line and the sampled curve.
 */
#include "xafs/victline.h"

#include "xafs/lu.h"

bool VictLine::fit(const Spectrum& sp, double from_, double to_, bool linear_) {
    linear = linear_ ? 1 : 0;
    from = from_;
    to = to_;
    // a correction curve belongs to the previous coefficients
    useCorr = false;
    ok = linear ? fitStraight(sp) : fitVictoreen(sp);
    return ok;
}

// Linear least squares in 1, λ³ and λ⁴: the sums form the symmetric 3 x 3 normal equations for a,
// b and c.
bool VictLine::fitVictoreen(const Spectrum& sp) {
    if (sp.count() < 4) return false;
    double n = 0, f3 = 0, f4 = 0, f33 = 0, f34 = 0, f44 = 0, y0 = 0, y3 = 0, y4 = 0;
    for (int i = 0; i < sp.count(); ++i) {
        const double x = sp.xAt(i);
        // Stopping here relies on increasing energies. A point exactly at to is left out, one at
        // from is taken.
        if (x >= to) break;
        if (x < from) continue;
        const double y = sp.points[i].y();
        const double l = units.hc_eV / x;
        const double l3 = l * l * l, l4 = l3 * l;
        n += 1;
        f3 += l3;
        f4 += l4;
        f33 += l3 * l3;
        f34 += l3 * l4;
        f44 += l4 * l4;
        y0 += y;
        y3 += y * l3;
        y4 += y * l4;
    }
    LuMatrix A{{n, f3, f4}, {f3, f33, f34}, {f4, f34, f44}}, U;
    std::vector<int> perm;
    std::vector<double> y, x;
    const bool ok1 = luDecompose(3, A, U, perm);
    const bool ok2 = solveL(3, A, {y0, y3, y4}, y, perm);
    const bool ok3 = solveU(3, U, y, x, perm);
    // The solution comes in pivot order, hence the detour through perm.
    a = x[perm[0]];
    b = x[perm[1]];
    c = x[perm[2]];
    return ok1 && ok2 && ok3;
}

bool VictLine::fitStraight(const Spectrum& sp) {
    if (sp.count() < 3) return false;
    double n = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
    for (int i = 0; i < sp.count(); ++i) {
        const double x = sp.xAt(i);
        if (x >= to) break;
        if (x < from) continue;
        const double y = sp.points[i].y();
        n += 1;
        sx += x;
        sxx += x * x;
        sy += y;
        sxy += x * y;
    }
    // No slope can be had from one point: the line becomes level through it, or zero without
    // points, and the fit still counts as failed.
    if (n < 2) {
        s = 0.0;
        a = n == 1 ? sy : 0.0;
        return false;
    }
    // The unknowns are ordered slope, then offset. Points (1, 3) and (2, 5) give the rows {5, 3 |
    // 13} and {3, 2 | 8}, so s = 2 and a = 1.
    LuMatrix A{{sxx, sx}, {sx, n}}, U;
    std::vector<int> perm;
    std::vector<double> y, x;
    const bool ok1 = luDecompose(2, A, U, perm);
    const bool ok2 = solveL(2, A, {sxy, sy}, y, perm);
    const bool ok3 = solveU(2, U, y, x, perm);
    s = x[perm[0]];
    a = x[perm[1]];
    return ok1 && ok2 && ok3;
}

double VictLine::plain(double E) const {
    if (linear) return a + s * E;
    const double l = units.hc_eV / E;
    return a + (b + c * l) * l * l * l;
}

double VictLine::value(double E) const {
    // The curve is held in this object's own points, so valueAt interpolates the correction, not
    // the measured spectrum.
    if (useCorr && (corrAbove ? E > to : E < from)) return valueAt(E);
    return plain(E);
}

void VictLine::genCorrectedInPost(const VictLine& post) {
    useCorr = false;
    if (!linear || !(s > post.s)) return;
    const double tA = to, tB = post.to;
    const double gap = post.plain(tA) - plain(tA);
    // gap / (s - post.s) is the distance from tA to the crossing; r is half of it in units of tB -
    // tA. Slopes 0.002 and 0.001 with gap 0.5 cross 500 eV on; over a 1000 eV range r = 0.25.
    // Crossings beyond twice the range are left alone.
    const double r = (gap / (s - post.s)) / (tB - tA) / 2.0;
    if (!(r <= 1.0)) // also a NaN from an empty post-edge range
        return;
    const double delta = (tB - tA) * 0.1 * r;
    // In that example the curve ends 0.5 · 0.5 · 0.25 = 0.0625 below the post-edge line. The inner
    // control points make it leave with slope s and arrive with slope post.s.
    const double yEnd = post.plain(tB) - 0.5 * gap * r;
    setCurve(QPointF(tA, plain(tA)), QPointF(tA + delta, plain(tA) + s * delta),
             QPointF(tB - delta, yEnd - post.s * delta), QPointF(tB, yEnd));
    corrAbove = true;
    useCorr = true;
}

void VictLine::genCorrectedInPre(const VictLine& pre) {
    useCorr = false;
    if (!linear || !(s > pre.s)) return;
    const double fA = pre.from, fB = from;
    // The mirror image, towards lower energies: the crossing's distance from fB, again halved and
    // relative to the range.
    const double r = ((fA - (plain(fA) - pre.plain(fA)) / (s - pre.s)) - fB) / (fA - fB) / 2.0;
    if (!(r <= 1.0)) return;
    const double yStart = (plain(fB) - pre.plain(fB)) * 0.5 * r + pre.plain(fA);
    // Negative here, as fA lies below fB, so subtracting it from fA moves into the range.
    const double delta = (fA - fB) * 0.1 * r;
    setCurve(QPointF(fA, yStart), QPointF(fA - delta, yStart - pre.s * delta),
             QPointF(fB + delta, plain(fB) + s * delta), QPointF(fB, plain(fB)));
    corrAbove = false;
    useCorr = true;
}

void VictLine::setCurve(const QPointF& p0, const QPointF& p1, const QPointF& p2,
                        const QPointF& p3) {
    ctrlPoints = {p0, p1, p2, p3};
    reset();
    // 100 samples, t = 0 ... 0.99; beyond the last one valueAt extrapolates along the last two
    for (double t = 0.0; t < 1.0; t += 0.01) {
        const double u = 1.0 - t;
        const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
        append(w0 * p0.x() + w1 * p1.x() + w2 * p2.x() + w3 * p3.x(),
               w0 * p0.y() + w1 * p1.y() + w2 * p2.y() + w3 * p3.y());
    }
}
