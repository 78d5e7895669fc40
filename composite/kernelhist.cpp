/*
 * Builds a smoothed two-dimensional histogram of two value grids and turns it into colours. Pixels
 * are first counted in whole bins, on a grid widened by the kernel's half width, and the counts
 * are then spread along x and after that along y. The two passes equal one pass with the square
 * kernel, because b^((i*i + j*j) / (w*w)) is the product of a factor in i and one in j. The
 * smoothing cost thus depends on the grid and the kernel, not on the number of pixels.
 */
#include "composite/kernelhist.h"

#include <algorithm>
#include <cmath>

std::vector<double> kernelWeights1D(int w, double b) {
    if (w < 0) return {};
    w = std::min(w, kMaxKernelHw);
    std::vector<double> k(2 * size_t(w) + 1, 0.0);
    const double lb = std::log(b);
    for (int i = -w; i <= w; ++i) {
        // The weight is b^(i*i / (w*w)), so b is reached at the ends: w = 2 and b = 0.5 give 0.5,
        // 0.841, 1, 0.841, 0.5. The centre is set apart because w = 0 would divide 0 by 0 and b =
        // 0 would multiply 0 by an infinite logarithm.
        const double v = i == 0 ? 1.0 : std::exp(double(i * i) * lb / w / w);
        k[i + w] = std::isfinite(v) ? v : 0.0;
    }
    return k;
}

std::vector<double> kernelWeights(int w, double b) {
    if (w < 0) return {};
    w = std::min(w, kMaxKernelHw);
    const int n = 2 * w + 1;
    std::vector<double> k(size_t(n) * n, 0.0);
    const double lb = std::log(b);
    for (int i = -w; i <= w; ++i)
        for (int j = -w; j <= w; ++j) {
            // b is the weight at distance w along an axis; the corners, where i and j are both w,
            // get b * b.
            const double v =
                (i == 0 && j == 0) ? 1.0 : std::exp(double(i * i + j * j) * lb / w / w);
            k[size_t(i + w) * n + (j + w)] = std::isfinite(v) ? v : 0.0;
        }
    return k;
}

void kernelHistogram(const RelationInput& in, int w, double b, double* hist) {
    // Cleared before the checks, so invalid input leaves an empty histogram.
    std::fill(hist, hist + kHistSize * kHistSize, 0.0);
    if (!in.valid() || w < 0) return;
    w = std::min(w, kMaxKernelHw);
    const std::vector<double> k = kernelWeights1D(w, b);
    // counts of the source bins whose kernel can reach the grid: -w .. 199 + w on each axis
    const int n = kHistSize + 2 * w;
    // The extra element at the end collects the pixels that don't count, so the counting loop
    // needs no branch.
    std::vector<uint32_t> count(size_t(n) * n + 1, 0);
    const double ext = kHistSize;
    // Truncation toward zero decides the limits: with w = 3, -3.7 becomes bin -3, so everything
    // above -4 is accepted. The upper limit is exclusive.
    const double lo = -w - 1.0, hi = kHistSize + w;
    const int h = std::min(in.h1, in.h2), wd = std::min(in.w1, in.w2);
    const size_t dump = size_t(n) * n; // slot of the pixels whose kernel misses the grid
    std::vector<double> bx(wd), by(wd);
    std::vector<uint32_t> at(wd);
    const double top = hi - 1.0;
    for (int y = 0; y < h; ++y) {
        const double* r1 = in.v1 + size_t(y) * in.w1;
        const double* r2 = in.v2 + size_t(y) * in.w2;
        const double x1 = in.x1, y2 = in.y2;
        for (int x = 0; x < wd; ++x) {
            bx[x] = plotCoord(r1[x], ext, x1);
            by[x] = plotCoord(r2[x], ext, y2);
        }
        // clamped before the conversion so that it is defined; trunc toward zero as int() does
        for (int x = 0; x < wd; ++x) {
            const double hx = bx[x], hy = by[x];
            // NaN fails these comparisons and goes to the dump slot; the clamps below turn it into
            // 0, so that the conversion to int stays defined.
            const bool ok = (hx > lo) & (hx < hi) & (hy > lo) & (hy < hi);
            const double cx = hx > lo ? (hx < top ? hx : top) : 0.0;
            const double cy = hy > lo ? (hy < top ? hy : top) : 0.0;
            // Shifted by w, because bins start at -w: bin -3 with w = 3 has index 0.
            const uint32_t i = uint32_t((int(cy) + w) * n + (int(cx) + w));
            at[x] = ok ? i : uint32_t(dump);
        }
        for (int x = 0; x < wd; ++x)
            ++count[at[x]];
    }
    // along x: every non-empty source bin adds its count times the kernel to the grid columns
    std::vector<double> rows(size_t(n) * kHistSize, 0.0);
    for (int cy = 0; cy < n; ++cy) {
        const uint32_t* c = count.data() + size_t(cy) * n;
        double* out = rows.data() + size_t(cy) * kHistSize;
        for (int i = 0; i < n; ++i) {
            if (!c[i]) continue;
            const int cx = i - w;
            // Only columns on the grid are filled, which also keeps the kernel index within 0 ..
            // 2w: for cx = -2 and w = 3, tx runs over 0 and 1 and uses weights 5 and 6.
            const int t0 = std::max(0, cx - w), t1 = std::min(kHistSize - 1, cx + w);
            const double cnt = c[i];
            for (int tx = t0; tx <= t1; ++tx)
                out[tx] += cnt * k[tx - cx + w];
        }
    }
    // along y, over the rows that hold anything
    for (int cy = 0; cy < n; ++cy) {
        const double* src = rows.data() + size_t(cy) * kHistSize;
        if (std::all_of(src, src + kHistSize, [](double v) { return v == 0.0; })) continue;
        const int sy = cy - w;
        const int t0 = std::max(0, sy - w), t1 = std::min(kHistSize - 1, sy + w);
        for (int ty = t0; ty <= t1; ++ty) {
            const double kw = k[ty - sy + w];
            double* dst = hist + size_t(ty) * kHistSize;
            for (int tx = 0; tx < kHistSize; ++tx)
                dst[tx] += kw * src[tx];
        }
    }
}

void histColors(const double* hist, double R, uint32_t* img, int stride) {
    double maxV = 0.0;
    for (int i = 0; i < kHistSize * kHistSize; ++i)
        maxV = std::max(maxV, hist[i]);
    // R is the fraction of the maximum at which the scale is full. With a maximum of 40 and R =
    // 0.5, d is 20: a bin of 10 gets 127, and bins from 20 up get 255.
    const double d = maxV * R;
    const bool scaled = d > 0.0 && std::isfinite(d);
    for (int row = 0; row < kHistSize; ++row) {
        const double* h = hist + size_t(row) * kHistSize;
        uint32_t* o = img + size_t(row) * stride;
        for (int col = 0; col < kHistSize; ++col) {
            int c = 0;
            if (scaled) {
                const double q = h[col] / d * 255.0;
                c = q > 0.0 ? (q < 255.0 ? int(q) : 255) : 0; // NaN: 0
            } else if (h[col] > 0.0 && maxV > 0.0) {
                // Without a usable scale, for instance with R = 0, every bin above 0 takes the
                // full colour.
                c = 255;
            }
            // Red is always full and c sets green, so the colours run from red for empty bins to
            // yellow.
            o[col] = 0xffff0000u | (uint32_t(c) << 8);
        }
    }
}
