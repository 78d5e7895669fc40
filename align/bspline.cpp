/*
 * Turns float images into cubic B-spline coefficients and samples them at one constant
 * translation, mirroring at the borders. For a whole image the path is fillInvalid, then
 * splineCoefficients, then separable with the weights that splitShift and bsplineWeights give; the
 * coefficients must exist before separable reads them. shiftImageRows takes another path for a
 * band of rows: it filters along x by the same recursion but replaces the one down the columns by
 * a filter of bounded reach, so distant rows have no influence. Both paths meet in sampleRow for
 * the pass along x. No state is kept between calls.
 */
#include "align/bspline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace align {

namespace {

constexpr double kPole = -0.26794919243112270; // sqrt(3) - 2
constexpr int kHorizon = 12;                   // |pole|^12 < 1e-6

// Causal start value for mirror boundaries of a line read through at(k).
template <typename At> double causalStart(At at, int n) {
    const double z = kPole;
    if (n > kHorizon) {
        // On a long line the mirrored far end has faded out, so the plain series is cut after 12
        // terms. Since n > 12, at(0) to at(11) all exist.
        double sum = at(0), zn = z;
        for (int k = 1; k < kHorizon; ++k, zn *= z)
            sum += zn * at(k);
        return sum;
    }
    // A short line needs the exact sum over its mirrored period of 2n - 2 samples. Sample k occurs
    // at distances k and 2n - 2 - k: for n = 4, at(1) weighs z + z^5, at(2) weighs z^2 + z^4, and
    // the ends occur once.
    double zn = z, iz = 1.0 / z, z2n = std::pow(z, n - 1);
    double sum = at(0) + z2n * at(n - 1);
    z2n *= z2n * iz;
    for (int k = 1; k < n - 1; ++k, zn *= z, z2n *= iz)
        sum += (zn + z2n) * at(k);
    // zn has reached z^(n-1), so dividing by 1 - zn^2 adds up all further repeats of the period.
    return sum / (1.0 - zn * zn);
}

void filterRow(float* c, int n) {
    // A single sample is its own coefficient. The callers leave out the gain for such a line too,
    // and the two must agree.
    if (n < 2) return;
    const float z = float(kPole);
    // The start value reads the unfiltered samples, so it has to be computed before the forward
    // loop overwrites them.
    c[0] = float(causalStart([c](int k) { return double(c[k]); }, n));
    for (int k = 1; k < n; ++k)
        c[k] += z * c[k - 1];
    // The mirror condition at the far end gives the backward start from the last two forward
    // results, so c[n - 2] must not have been through the backward pass yet.
    c[n - 1] = float((kPole / (kPole * kPole - 1.0)) * (kPole * c[n - 2] + c[n - 1]));
    // Runs downwards because each value needs the finished coefficient to its right.
    for (int k = n - 2; k >= 0; --k)
        c[k] = z * (c[k + 1] - c[k]);
}

// The same recursion down the columns, a whole row at a time so the inner loops run along memory.
void filterColumns(float* c, int w, int h) {
    // As in filterRow, an axis of length one is left alone.
    if (h < 2) return;
    const float z = float(kPole);
    std::vector<double> start(size_t(w), 0.0);
    for (int x = 0; x < w; ++x)
        start[size_t(x)] = causalStart([=](int k) { return double(c[size_t(k) * w + x]); }, h);
    for (int x = 0; x < w; ++x)
        c[x] = float(start[size_t(x)]);
    for (int y = 1; y < h; ++y) {
        float* row = c + size_t(y) * w;
        // prev is already filtered when row is computed, which makes this the recursion and not a
        // two-tap filter; the rows have to be taken in order.
        const float* prev = row - w;
        for (int x = 0; x < w; ++x)
            row[x] += z * prev[x];
    }
    float* last = c + size_t(h - 1) * w;
    const float* before = last - w;
    const float g = float(kPole / (kPole * kPole - 1.0));
    for (int x = 0; x < w; ++x)
        last[x] = g * (z * before[x] + last[x]);
    for (int y = h - 2; y >= 0; --y) {
        float* row = c + size_t(y) * w;
        const float* next = row + w;
        for (int x = 0; x < w; ++x)
            row[x] = z * (next[x] - row[x]);
    }
}

// t[i] = Σ wx[a] row(xs + i + a), i in 0 … rw − 1, indices mirrored at the row's ends.
void sampleRow(const float* row, int w, int xs, int rw, const float wx[4], float* t);

} // namespace

int mirrorIndex(int i, int n) {
    // The period below would be 0 for n = 1, and the remainder by it undefined.
    if (n == 1) return 0;
    // The ends are not doubled, hence 2n - 2. For n = 4 the period is 6: index 4 gives 6 - 4 = 2,
    // and index -1 becomes 5 and then 1.
    const int period = 2 * n - 2;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - i;
}

void fillInvalid(const float* src, int w, int h, std::vector<float>& out,
                 std::vector<uint8_t>& valid) {
    const size_t n = size_t(w) * size_t(h);
    out.assign(src, src + n);
    valid.assign(n, 1);
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        if (std::isfinite(src[i])) {
            sum += src[i];
            ++count;
        } else {
            valid[i] = 0;
        }
    }
    // Without holes the copy made above is the result.
    if (count == n) return;
    // The mean serves rows that have no valid pixel at all; an image without any gets zeros.
    const float mean = count ? float(sum / double(count)) : 0.0f;
    for (int y = 0; y < h; ++y) {
        float* row = out.data() + size_t(y) * w;
        const uint8_t* ok = valid.data() + size_t(y) * w;
        int last = -1; // last valid column
        // x runs one past the row so that w acts as an end mark and closes a gap that reaches the
        // right border.
        for (int x = 0; x <= w; ++x) {
            if (x < w && !ok[x]) continue;
            // columns last+1 .. x-1 are invalid
            if (x - last > 1) {
                // A gap between two valid pixels becomes a ramp: 2, NaN, NaN, 8 has last = 0 and x
                // = 3 and gives 2, 4, 6, 8. A gap at a border repeats its only valid neighbour.
                for (int i = last + 1; i < x; ++i) {
                    if (last < 0 && x == w)
                        row[i] = mean;
                    else if (last < 0)
                        row[i] = row[x];
                    else if (x == w)
                        row[i] = row[last];
                    else
                        row[i] =
                            row[last] + (row[x] - row[last]) * float(i - last) / float(x - last);
                }
            }
            last = x;
        }
    }
}

void splineCoefficients(float* img, int w, int h) {
    // The gain comes to 6 per axis, so 36 for an image with both sides above 1. An axis of length
    // one gets none because its filter pass does nothing.
    const float gain = float((1.0 - kPole) * (1.0 - 1.0 / kPole));
    const size_t n = size_t(w) * size_t(h);
    const float g = (w > 1 ? gain : 1.0f) * (h > 1 ? gain : 1.0f);
    for (size_t i = 0; i < n; ++i)
        img[i] *= g;
    for (int y = 0; y < h; ++y)
        filterRow(img + size_t(y) * w, w);
    filterColumns(img, w, h);
}

// The four weights add up to 1, so a constant image keeps its value. At t = 0 they are 1/6, 4/6,
// 1/6 and 0.
void bsplineWeights(double t, float wt[4]) {
    const double s = 1.0 - t;
    wt[0] = float(s * s * s / 6.0);
    wt[1] = float((4.0 - 6.0 * t * t + 3.0 * t * t * t) / 6.0);
    wt[2] = float((1.0 + 3.0 * t + 3.0 * t * t - 3.0 * t * t * t) / 6.0);
    wt[3] = float(t * t * t / 6.0);
}

// Floor, not truncation, keeps f from going negative: -0.25 gives n = -1 and f = 0.75. The whole
// part must fit an int.
void splitShift(double d, int& n, double& f) {
    const double fl = std::floor(d);
    n = int(fl);
    f = d - fl;
    if (f > 1.0 - 1e-9) { // rounding left a fraction of almost one
        ++n;
        f = 0.0;
    }
    // Callers compare the fraction with exactly 0 to recognise a whole-pixel shift, so rounding
    // residue such as 1e-12 is removed.
    if (f < 1e-9) f = 0.0;
}

// Filters every needed coefficient row along x into tmp first, then blends four neighbouring tmp
// rows for each output row. The pass along x is thus done once per row, not four times per output
// pixel.
void separable(const float* coef, int w, int h, int x0, int y0, int rw, int rh, int nx,
               const float wx[4], int ny, const float wy[4], float* out) {
    // Four taps in y reach three rows beyond the last output row: output row j blends tmp rows j
    // to j + 3.
    const int rows = rh + 3;
    std::vector<float> tmp(size_t(rows) * size_t(rw));
    for (int r = 0; r < rows; ++r)
        sampleRow(coef + size_t(mirrorIndex(y0 + ny - 1 + r, h)) * w, w, x0 + nx - 1, rw, wx,
                  tmp.data() + size_t(r) * rw);
    for (int j = 0; j < rh; ++j) {
        const float* t0 = tmp.data() + size_t(j) * rw;
        const float* t1 = t0 + rw;
        const float* t2 = t1 + rw;
        const float* t3 = t2 + rw;
        float* o = out + size_t(j) * rw;
        for (int i = 0; i < rw; ++i)
            o[i] = wy[0] * t0[i] + wy[1] * t1[i] + wy[2] * t2[i] + wy[3] * t3[i];
    }
}

namespace {

void sampleRow(const float* row, int w, int xs, int rw, const float wx[4], float* t) {
    // Between lo and hi all four taps lie inside the row and need no mirroring. With w = rw = 10
    // and xs = -1, lo is 1 and hi is 8, so i = 7 still reads up to row[9]. The clamps keep 0 <= lo
    // <= hi <= rw when the row is narrow or shifted far out.
    const int lo = std::min(rw, std::max(0, -xs));
    const int hi = std::max(lo, std::min(rw, w - 3 - xs));
    auto edge = [&](int i) {
        float s = 0;
        for (int a = 0; a < 4; ++a)
            s += wx[a] * row[mirrorIndex(xs + i + a, w)];
        t[i] = s;
    };
    for (int i = 0; i < lo; ++i)
        edge(i);
    const float* p = row + xs;
    for (int i = lo; i < hi; ++i)
        t[i] = wx[0] * p[i] + wx[1] * p[i + 1] + wx[2] * p[i + 2] + wx[3] * p[i + 3];
    for (int i = hi; i < rw; ++i)
        edge(i);
}

// Taps on each side of the column filter: the spline's inverse filter sqrt(3) pole^|k| left
// out beyond them weighs below 1e-9.
constexpr int kReach = 16;

// Coefficient rows the samples of output rows outFirst … outFirst + outRows − 1 use.
void coefficientRows(int h, int ny, int outFirst, int outRows, int& lo, int& hi) {
    const int from = outFirst + ny - 1, to = outFirst + outRows - 1 + ny + 2;
    // Mirrored indices repeat after 2h - 2 rows, so a span this long touches every row and the
    // loop can be skipped.
    if (to - from + 1 >= 2 * h) {
        lo = 0;
        hi = h - 1;
        return;
    }
    lo = h;
    hi = -1;
    // Mirroring can fold the span back on itself at a border, so the extremes are collected row by
    // row and not taken from its two ends.
    for (int s = from; s <= to; ++s) {
        const int r = mirrorIndex(s, h);
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
}

// Row r of the image with invalid pixels filled along the row; a row without any valid pixel
// takes the nearest row within kReach that has one (above first), or zeros, so the fill never
// looks further than that.
void filledRow(const float* src, int w, int h, int srcFirst, int srcRows, int r, float* out) {
    const auto rowAt = [&](int y) { return src + size_t(y - srcFirst) * size_t(w); };
    const auto anyValid = [&](int y) {
        // Rows outside the image or outside the band that src holds count as having no valid
        // pixel, which also keeps rowAt within the buffer.
        if (y < 0 || y >= h || y < srcFirst || y >= srcFirst + srcRows) return false;
        const float* p = rowAt(y);
        for (int x = 0; x < w; ++x)
            if (std::isfinite(p[x])) return true;
        return false;
    };
    int from = r;
    if (!anyValid(r)) {
        from = -1;
        // Distances grow one row at a time and stop at the first hit, so r - 1 wins over r + 1,
        // and r + 1 over r - 2.
        for (int d = 1; d <= kReach && from < 0; ++d) {
            if (anyValid(r - d))
                from = r - d;
            else if (anyValid(r + d))
                from = r + d;
        }
        if (from < 0) {
            std::fill(out, out + w, 0.0f);
            return;
        }
    }
    const float* row = rowAt(from);
    int last = -1; // last valid column
    // The gap rule of fillInvalid. The chosen row has a valid pixel, so a gap cannot touch both
    // borders at once and no mean is needed.
    for (int x = 0; x <= w; ++x) {
        if (x < w && !std::isfinite(row[x])) continue;
        for (int i = last + 1; i < x; ++i)
            out[i] = last < 0 ? row[x]
                     : x == w
                         ? row[last]
                         : row[last] + (row[x] - row[last]) * float(i - last) / float(x - last);
        if (x < w) out[x] = row[x];
        last = x;
    }
}

} // namespace

void shiftSourceRows(int h, double dy, int outFirst, int outRows, int& first, int& end) {
    int ny;
    double fy;
    splitShift(dy, ny, fy);
    if (fy == 0.0) { // a copy
        first = std::clamp(outFirst + ny, 0, h);
        end = std::clamp(outFirst + outRows + ny, first, h);
        return;
    }
    // With h = 1000, dy = 0.5 and output row 500 alone, the coefficient rows are 499 to 502.
    // Adding 2 * 16 rows on both sides gives first = 467 and end = 535.
    int lo, hi;
    coefficientRows(h, ny, outFirst, outRows, lo, hi);
    // the column filter's reach, and that of the fill of a row without valid pixels
    first = std::max(0, lo - 2 * kReach);
    end = std::min(h, hi + 2 * kReach + 1);
}

// Works from the outside in: find the coefficient rows the output needs, fill and filter a wider
// set of rows along x, filter those down the columns, sample along x, and blend four rows per
// output row. NaN goes in last, by looking at the source pixels.
void shiftImageRows(const float* src, int w, int h, int srcFirst, int srcRows, double dx, double dy,
                    int outFirst, int outRows, float* dst) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    int nx, ny;
    double fx, fy;
    splitShift(dx, nx, fx);
    splitShift(dy, ny, fy);
    const auto srcRow = [&](int y) { return src + size_t(y - srcFirst) * size_t(w); };
    // A whole-pixel shift takes source values over unchanged, infinite ones included; only
    // positions outside the image become NaN.
    if (fx == 0.0 && fy == 0.0) {
        for (int j = 0; j < outRows; ++j) {
            const int sy = outFirst + j + ny;
            float* o = dst + size_t(j) * w;
            for (int x = 0; x < w; ++x) {
                const int sx = x + nx;
                o[x] = (sx >= 0 && sx < w && sy >= 0 && sy < h) ? srcRow(sy)[sx] : nan;
            }
        }
        return;
    }
    int lo, hi;
    coefficientRows(h, ny, outFirst, outRows, lo, hi);
    // The margin of kReach rows is what the column filter reads. Where the range is cut at a
    // border, the mirrored indices fall back inside it.
    const int fLo = std::max(0, lo - kReach), fHi = std::min(h - 1, hi + kReach);
    // rows filled and filtered along x (with the spline's gain), fLo … fHi
    const float gain = float((1.0 - kPole) * (1.0 - 1.0 / kPole));
    std::vector<float> f(size_t(fHi - fLo + 1) * size_t(w));
    for (int r = fLo; r <= fHi; ++r) {
        float* row = f.data() + size_t(r - fLo) * w;
        filledRow(src, w, h, srcFirst, srcRows, r, row);
        if (w > 1) {
            for (int x = 0; x < w; ++x)
                row[x] *= gain;
            filterRow(row, w);
        }
    }
    // coefficient rows lo … hi: the column filter sqrt(3) pole^|k| within its reach
    float taps[kReach + 1];
    // The negative pole makes the taps alternate in sign, and their sum is practically 1. The gain
    // for the y axis is therefore already in them, and only the x pass multiplies by gain.
    for (int k = 0; k <= kReach; ++k)
        taps[k] = float(std::sqrt(3.0) * std::pow(kPole, k));
    std::vector<float> c(size_t(hi - lo + 1) * size_t(w), 0.0f);
    for (int r = lo; r <= hi; ++r) {
        float* out = c.data() + size_t(r - lo) * w;
        // With one row, mirroring would send all taps to that row; as in filterColumns, it is its
        // own coefficient row.
        if (h == 1) {
            std::copy(f.begin(), f.begin() + w, out);
            continue;
        }
        for (int j = -kReach; j <= kReach; ++j) {
            const float t = taps[std::abs(j)];
            const float* in = f.data() + size_t(mirrorIndex(r + j, h) - fLo) * w;
            for (int x = 0; x < w; ++x)
                out[x] += t * in[x];
        }
    }
    // along x for every coefficient row, then down the columns
    float wx[4], wy[4];
    bsplineWeights(fx, wx);
    bsplineWeights(fy, wy);
    std::vector<float> across(c.size());
    for (int r = lo; r <= hi; ++r)
        sampleRow(c.data() + size_t(r - lo) * w, w, nx - 1, w, wx,
                  across.data() + size_t(r - lo) * w);
    // With a fraction of zero the sample sits on a source pixel, so no right or lower neighbour is
    // demanded and the last column or row survives.
    const int ex = fx > 0 ? 1 : 0, ey = fy > 0 ? 1 : 0;
    for (int j = 0; j < outRows; ++j) {
        const int y = outFirst + j;
        const float* t[4];
        for (int b = 0; b < 4; ++b)
            t[b] = across.data() + size_t(mirrorIndex(y + ny - 1 + b, h) - lo) * w;
        float* o = dst + size_t(j) * w;
        for (int x = 0; x < w; ++x)
            o[x] = wy[0] * t[0][x] + wy[1] * t[1][x] + wy[2] * t[2][x] + wy[3] * t[3][x];
        // the sample lies between source pixels (sx, sy) and (sx + ex, sy + ey)
        const int sy = y + ny;
        const bool rowIn = sy >= 0 && sy + ey < h;
        for (int x = 0; x < w; ++x) {
            const int sx = x + nx;
            // For w = 100 and dx = 0.5, x = 99 would need source columns 99 and 100, so it becomes
            // NaN.
            if (!rowIn || sx < 0 || sx + ex >= w) {
                o[x] = nan;
                continue;
            }
            // Validity is read from the source itself, because the fill has hidden the holes from
            // the spline.
            const float* v0 = srcRow(sy) + sx;
            const float* v1 = srcRow(sy + ey) + sx;
            if (!(std::isfinite(v0[0]) && std::isfinite(v0[ex]) && std::isfinite(v1[0]) &&
                  std::isfinite(v1[ex])))
                o[x] = nan;
        }
    }
}

// The whole image is treated as one band, so full and partial shifts run through the same
// arithmetic.
void shiftImage(const float* src, int w, int h, double dx, double dy, float* dst) {
    shiftImageRows(src, w, h, 0, h, dx, dy, 0, h, dst);
}

} // namespace align
