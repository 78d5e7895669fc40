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
        double sum = at(0), zn = z;
        for (int k = 1; k < kHorizon; ++k, zn *= z)
            sum += zn * at(k);
        return sum;
    }
    double zn = z, iz = 1.0 / z, z2n = std::pow(z, n - 1);
    double sum = at(0) + z2n * at(n - 1);
    z2n *= z2n * iz;
    for (int k = 1; k < n - 1; ++k, zn *= z, z2n *= iz)
        sum += (zn + z2n) * at(k);
    return sum / (1.0 - zn * zn);
}

void filterRow(float* c, int n) {
    if (n < 2) return;
    const float z = float(kPole);
    c[0] = float(causalStart([c](int k) { return double(c[k]); }, n));
    for (int k = 1; k < n; ++k)
        c[k] += z * c[k - 1];
    c[n - 1] = float((kPole / (kPole * kPole - 1.0)) * (kPole * c[n - 2] + c[n - 1]));
    for (int k = n - 2; k >= 0; --k)
        c[k] = z * (c[k + 1] - c[k]);
}

// The same recursion down the columns, a whole row at a time so the inner loops run along memory.
void filterColumns(float* c, int w, int h) {
    if (h < 2) return;
    const float z = float(kPole);
    std::vector<double> start(size_t(w), 0.0);
    for (int x = 0; x < w; ++x)
        start[size_t(x)] = causalStart([=](int k) { return double(c[size_t(k) * w + x]); }, h);
    for (int x = 0; x < w; ++x)
        c[x] = float(start[size_t(x)]);
    for (int y = 1; y < h; ++y) {
        float* row = c + size_t(y) * w;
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

} // namespace

int mirrorIndex(int i, int n) {
    if (n == 1) return 0;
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
    if (count == n) return;
    const float mean = count ? float(sum / double(count)) : 0.0f;
    for (int y = 0; y < h; ++y) {
        float* row = out.data() + size_t(y) * w;
        const uint8_t* ok = valid.data() + size_t(y) * w;
        int last = -1; // last valid column
        for (int x = 0; x <= w; ++x) {
            if (x < w && !ok[x]) continue;
            // columns last+1 .. x-1 are invalid
            if (x - last > 1) {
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
    const float gain = float((1.0 - kPole) * (1.0 - 1.0 / kPole));
    const size_t n = size_t(w) * size_t(h);
    const float g = (w > 1 ? gain : 1.0f) * (h > 1 ? gain : 1.0f);
    for (size_t i = 0; i < n; ++i)
        img[i] *= g;
    for (int y = 0; y < h; ++y)
        filterRow(img + size_t(y) * w, w);
    filterColumns(img, w, h);
}

void bsplineWeights(double t, float wt[4]) {
    const double s = 1.0 - t;
    wt[0] = float(s * s * s / 6.0);
    wt[1] = float((4.0 - 6.0 * t * t + 3.0 * t * t * t) / 6.0);
    wt[2] = float((1.0 + 3.0 * t + 3.0 * t * t - 3.0 * t * t * t) / 6.0);
    wt[3] = float(t * t * t / 6.0);
}

void splitShift(double d, int& n, double& f) {
    const double fl = std::floor(d);
    n = int(fl);
    f = d - fl;
    if (f > 1.0 - 1e-9) { // rounding left a fraction of almost one
        ++n;
        f = 0.0;
    }
    if (f < 1e-9) f = 0.0;
}

void separable(const float* coef, int w, int h, int x0, int y0, int rw, int rh, int nx,
               const float wx[4], int ny, const float wy[4], float* out) {
    const int rows = rh + 3;
    std::vector<float> tmp(size_t(rows) * size_t(rw));
    const int xs = x0 + nx - 1; // first tap of output column 0
    const int lo = std::min(rw, std::max(0, -xs));
    const int hi = std::max(lo, std::min(rw, w - 3 - xs));
    for (int r = 0; r < rows; ++r) {
        const float* row = coef + size_t(mirrorIndex(y0 + ny - 1 + r, h)) * w;
        float* t = tmp.data() + size_t(r) * rw;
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

void shiftImage(const float* src, int w, int h, double dx, double dy, float* dst) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // nothing of the image stays (and the integer parts of such shifts need not fit an int)
    if (!(std::abs(dx) < w && std::abs(dy) < h)) {
        std::fill(dst, dst + size_t(w) * size_t(h), nan);
        return;
    }
    int nx, ny;
    double fx, fy;
    splitShift(dx, nx, fx);
    splitShift(dy, ny, fy);
    if (fx == 0.0 && fy == 0.0) {
        for (int y = 0; y < h; ++y) {
            const int sy = y + ny;
            for (int x = 0; x < w; ++x) {
                const int sx = x + nx;
                dst[size_t(y) * w + x] =
                    (sx >= 0 && sx < w && sy >= 0 && sy < h) ? src[size_t(sy) * w + sx] : nan;
            }
        }
        return;
    }
    std::vector<float> coef;
    std::vector<uint8_t> valid;
    fillInvalid(src, w, h, coef, valid);
    splineCoefficients(coef.data(), w, h);
    float wx[4], wy[4];
    bsplineWeights(fx, wx);
    bsplineWeights(fy, wy);
    separable(coef.data(), w, h, 0, 0, w, h, nx, wx, ny, wy, dst);
    // the sample lies between source pixels (sx, sy) and (sx + ex, sy + ey)
    const int ex = fx > 0 ? 1 : 0, ey = fy > 0 ? 1 : 0;
    for (int y = 0; y < h; ++y) {
        const int sy = y + ny;
        const bool rowIn = sy >= 0 && sy + ey < h;
        for (int x = 0; x < w; ++x) {
            const int sx = x + nx;
            float& o = dst[size_t(y) * w + x];
            if (!rowIn || sx < 0 || sx + ex >= w) {
                o = nan;
                continue;
            }
            const uint8_t* v0 = valid.data() + size_t(sy) * w + sx;
            const uint8_t* v1 = v0 + size_t(ey) * w;
            if (!(v0[0] && v0[ex] && v1[0] && v1[ex])) o = nan;
        }
    }
}

} // namespace align
