/*
 * Measures how far each image of a stack is displaced against a reference image and resamples the
 * stack by those shifts. One match runs from coarse to fine: both images are binned into a pyramid
 * and high-passed, an FFT correlation gives a first shift at the coarsest level, and refine
 * improves it at each level. registerStack does this for all images in parallel, lets bridge retry
 * failed or weak ones through their neighbours, and finally flags outliers. shiftedStack and
 * applyShifts then use the shifts, where a source position is the output position plus the shift.
 * The FFT plan cache is the only state kept between calls, and a mutex guards it.
 */
#include "align/registration.h"

#include "align/bspline.h"
#include "parallel/parallelfor.h"

#include <QCoreApplication>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace align {

namespace {

// ---- FFT: plans made once per size under a lock (planning is not thread-safe), executed on
// arrays of our own (new-array execution is).

struct Plans {
    // A null forward plan marks an entry that plansFor has yet to fill.
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

// Plans live until the program ends; then they and the library's planning memory go.
struct PlanCache {
    std::mutex mutex;
    std::map<std::pair<int, int>, Plans> plans;
    ~PlanCache() {
        // Plans have to be destroyed before fftwf_cleanup, which makes any plan still existing
        // unusable.
        for (auto& [size, p] : plans) {
            fftwf_destroy_plan(p.forward);
            fftwf_destroy_plan(p.inverse);
        }
        fftwf_cleanup();
    }
};

// The returned reference stays usable after the lock is released, because a std::map does not move
// its entries when others are added.
const Plans& plansFor(int nx, int ny) {
    static PlanCache cache;
    std::lock_guard<std::mutex> lock(cache.mutex);
    Plans& p = cache.plans[{nx, ny}];
    if (!p.forward) {
        const size_t n = size_t(nx) * ny, nc = size_t(nx / 2 + 1) * ny;
        // These arrays serve planning only. Later executions use other arrays, which must be
        // aligned like these; that is why the buffers for the transforms also come from the
        // fftwf_alloc functions.
        float* in = fftwf_alloc_real(n);
        fftwf_complex* out = fftwf_alloc_complex(nc);
        // FFTW takes the slowest dimension first, so ny precedes nx. The x axis is the one stored
        // as nx / 2 + 1 complex values.
        p.forward = fftwf_plan_dft_r2c_2d(ny, nx, in, out, FFTW_ESTIMATE);
        p.inverse = fftwf_plan_dft_c2r_2d(ny, nx, out, in, FFTW_ESTIMATE);
        fftwf_free(in);
        fftwf_free(out);
    }
    return p;
}

// Memory from fftwf_alloc must go back through fftwf_free, not delete.
struct FftwDeleter {
    void operator()(void* p) const { fftwf_free(p); }
};
using RealBuf = std::unique_ptr<float[], FftwDeleter>;
using ComplexBuf = std::unique_ptr<fftwf_complex[], FftwDeleter>;

// Smallest n' ≥ n whose factors are 2, 3, 5 and 7: fast transforms.
int goodSize(int n) {
    // Tries sizes upwards and divides out the four factors; a remainder of 1 accepts the size. 257
    // gives 270 = 2 * 3 * 3 * 3 * 5. The result is at least 2.
    for (int m = std::max(n, 2);; ++m) {
        int r = m;
        for (int f : {2, 3, 5, 7})
            while (r % f == 0)
                r /= f;
        if (r == 1) return m;
    }
}

// ---- images at a pyramid level

struct Image {
    int w = 0, h = 0;
    std::vector<float> values; // NaN where invalid
};

// Averages blocks of b by b pixels over their valid ones only. Columns and rows that do not fill a
// block are dropped: w = 10 with b = 4 gives 2 columns.
Image binned(const float* src, int w, int h, int b) {
    Image out;
    out.w = w / b;
    out.h = h / b;
    out.values.assign(size_t(out.w) * out.h, 0.0f);
    std::vector<float> sum(size_t(out.w));
    std::vector<int> count(size_t(out.w));
    for (int y = 0; y < out.h; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        std::fill(count.begin(), count.end(), 0);
        for (int yy = y * b; yy < (y + 1) * b; ++yy) {
            const float* row = src + size_t(yy) * w;
            for (int x = 0; x < out.w; ++x)
                for (int i = 0; i < b; ++i) {
                    const float v = row[x * b + i];
                    // The comparison is false for NaN and for both infinities, so one test covers
                    // all invalid values.
                    const bool ok = std::abs(v) <= std::numeric_limits<float>::max();
                    sum[size_t(x)] += ok ? v : 0.0f;
                    count[size_t(x)] += ok;
                }
        }
        float* o = out.values.data() + size_t(y) * out.w;
        // A block with a single valid pixel still gets a value; only a block without any becomes
        // NaN.
        for (int x = 0; x < out.w; ++x)
            o[x] = count[size_t(x)] ? sum[size_t(x)] / float(count[size_t(x)])
                                    : std::numeric_limits<float>::quiet_NaN();
    }
    return out;
}

// The image at bins finest, 2·finest … coarse, coarsest first; each level binned from the one
// below it.
std::vector<Image> pyramid(const float* src, int w, int h, int finest, int coarse) {
    std::vector<Image> levels;
    levels.push_back(finest == 1 ? Image{w, h, std::vector<float>(src, src + size_t(w) * h)}
                                 : binned(src, w, h, finest));
    for (int b = finest * 2; b <= coarse; b *= 2) {
        // The reference into levels is used up before push_back can move the vector's contents,
        // since binned returns a finished image first.
        const Image& below = levels.back();
        levels.push_back(binned(below.values.data(), below.w, below.h, 2));
    }
    // Built from fine to coarse, but the matching starts at the coarsest level.
    std::reverse(levels.begin(), levels.end());
    return levels;
}

// Separable Gaussian with mirrored borders.
void gaussianBlur(const std::vector<float>& in, int w, int h, double sigma,
                  std::vector<float>& out) {
    // Three sigmas on each side: sigma = 2 gives a radius of 6 and 13 taps.
    const int rad = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> k(size_t(2 * rad + 1));
    double sum = 0;
    for (int i = -rad; i <= rad; ++i)
        sum += k[size_t(i + rad)] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
    // Dividing by the sum makes the taps add up to 1, so that a flat area minus its blur is 0.
    for (float& v : k)
        v = float(v / sum);
    std::vector<float> tmp(in.size()), pad(size_t(w + 2 * rad));
    out.resize(in.size());
    for (int y = 0; y < h; ++y) {
        const float* row = in.data() + size_t(y) * w;
        // The mirrored copy of the row lets the loop below run without any border test.
        for (int i = 0; i < w + 2 * rad; ++i)
            pad[size_t(i)] = row[mirrorIndex(i - rad, w)];
        float* o = tmp.data() + size_t(y) * w;
        std::fill(o, o + w, 0.0f);
        for (int i = 0; i <= 2 * rad; ++i) {
            const float c = k[size_t(i)];
            const float* p = pad.data() + i;
            for (int x = 0; x < w; ++x)
                o[x] += c * p[x];
        }
    }
    for (int y = 0; y < h; ++y) {
        float* o = out.data() + size_t(y) * w;
        std::fill(o, o + w, 0.0f);
        for (int i = -rad; i <= rad; ++i) {
            const float* row = tmp.data() + size_t(mirrorIndex(y + i, h)) * w;
            const float c = k[size_t(i + rad)];
            for (int x = 0; x < w; ++x)
                o[x] += c * row[x];
        }
    }
}

// Image minus its Gaussian blur, NaN kept NaN: the fine match then rests on edges and small
// structure, not on the broad shading that changes across an edge.
void highPass(Image& img, double sigma) {
    if (sigma <= 0) return;
    std::vector<float> filled;
    std::vector<uint8_t> valid;
    // A single NaN in the blur's input would spread over the whole kernel window, so it works on a
    // filled copy.
    fillInvalid(img.values.data(), img.w, img.h, filled, valid);
    const int rad = std::max(1, int(std::ceil(3 * sigma)));
    const int w = img.w, h = img.h;
    std::vector<float> blur;
    gaussianBlur(filled, w, h, sigma, blur);
    // near a border or a hole the blur saw mirrored or filled values, which do not move with
    // the image: those pixels become invalid (an integral image of the invalid ones)
    std::vector<int> bad(size_t(w + 1) * (h + 1), 0);
    // bad has an extra row and column of zeros in front; entry (y + 1, x + 1) counts the invalid
    // pixels from the origin up to and including (x, y).
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bad[size_t(y + 1) * (w + 1) + x + 1] =
                bad[size_t(y) * (w + 1) + x + 1] + bad[size_t(y + 1) * (w + 1) + x] -
                bad[size_t(y) * (w + 1) + x] + !valid[size_t(y) * w + x];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            // The window is half-open and covers the blur's full reach. With radius 6 and a width
            // of 100, only columns 6 to 93 can stay valid.
            const int x0 = x - rad, x1 = x + rad + 1, y0 = y - rad, y1 = y + rad + 1;
            bool ok = x0 >= 0 && y0 >= 0 && x1 <= w && y1 <= h;
            // Four corner entries give the number of invalid pixels in the window, at the same
            // cost for any radius. The border test has to come first, as it keeps these indices in
            // range.
            if (ok)
                ok = bad[size_t(y1) * (w + 1) + x1] - bad[size_t(y0) * (w + 1) + x1] -
                         bad[size_t(y1) * (w + 1) + x0] + bad[size_t(y0) * (w + 1) + x0] ==
                     0;
            img.values[i] = ok ? filled[i] - blur[i] : std::numeric_limits<float>::quiet_NaN();
        }
}

// Scale of the high-pass before the fine match, in pixels of each level.
constexpr double kHighPassSigma = 2.0;

// Rounds the start up and the end down, so the level's region holds only bins that lie fully
// inside r. With x = 5, w = 20 and b = 4 it starts at bin 2 and is 4 wide, which is pixels 8 to 23
// out of 5 to 24.
Rect levelRect(const Rect& r, int b) {
    const int x0 = (r.x + b - 1) / b, y0 = (r.y + b - 1) / b;
    return {x0, y0, (r.x + r.w) / b - x0, (r.y + r.h) / b - y0};
}

// Pyramid depth: the coarse correlation runs on a region of at least 256 pixels a side.
int coarsestBin(const Rect& r) {
    // A shorter side below 512 stays at bin 1, from 512 it gives 2 and from 1024 it gives 4, which
    // is the maximum.
    int b = 1;
    while (b < 4 && std::min(r.w, r.h) / (2 * b) >= 256)
        b *= 2;
    return b;
}

// Mean and standard deviation of the valid values inside r.
void regionStats(const float* img, int w, const Rect& r, double& mean, double& sd, size_t& n) {
    double s = 0, ss = 0;
    n = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const float* row = img + size_t(y) * w;
        for (int x = r.x; x < r.x + r.w; ++x) {
            if (!std::isfinite(row[x])) continue;
            s += row[x];
            ss += double(row[x]) * row[x];
            ++n;
        }
    }
    // Without a valid pixel both results are 0. The variance is clamped because rounding can push
    // it slightly below zero on a flat region, and its root would be NaN.
    mean = n ? s / double(n) : 0.0;
    sd = n > 1 ? std::sqrt(std::max(0.0, ss / double(n) - mean * mean)) : 0.0;
}

bool hasStructure(const float* img, int w, const Rect& r) {
    double mean, sd;
    size_t n;
    regionStats(img, w, r, mean, sd, n);
    // Demands as many valid pixels as the smallest permitted region has, and a spread that stands
    // out from rounding: with a mean of 1000 the deviation must exceed 0.001.
    return n >= size_t(kMinRegionSide * kMinRegionSide) &&
           sd > 1e-6 * std::max(1e-30, std::abs(mean)) && sd > 0;
}

// Band-passed spectrum of the region (mean removed, tapered, zero-padded): the coarse match
// correlates smoothed gradients, which survive contrast changes better than raw values.
struct Spectrum {
    int nx = 0, ny = 0;
    ComplexBuf data;
};

// Places the region at the origin of the padded buffer. Reference and moving image must use the
// same rectangle, so that the transforms have equal size and the correlation peak is the
// displacement itself.
Spectrum regionSpectrum(const Image& img, const Rect& r) {
    Spectrum s;
    s.nx = goodSize(r.w);
    s.ny = goodSize(r.h);
    const Plans& plans = plansFor(s.nx, s.ny);
    RealBuf in(fftwf_alloc_real(size_t(s.nx) * s.ny));
    // The allocation is not cleared, and the padding beyond the region has to be zero.
    std::fill(in.get(), in.get() + size_t(s.nx) * s.ny, 0.0f);
    double mean, sd;
    size_t n;
    regionStats(img.values.data(), img.w, r, mean, sd, n);
    std::vector<float> tx(size_t(r.w)), ty(size_t(r.h));
    const double pi = 3.14159265358979323846;
    // The raised-cosine taper brings the region's borders close to zero; otherwise the jump there
    // would correlate with itself at zero shift.
    for (int i = 0; i < r.w; ++i)
        tx[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * pi * (i + 0.5) / r.w));
    for (int j = 0; j < r.h; ++j)
        ty[size_t(j)] = float(0.5 - 0.5 * std::cos(2 * pi * (j + 0.5) / r.h));
    // An invalid pixel becomes 0, which after subtracting the mean is the average level, so it
    // adds no contrast of its own.
    for (int j = 0; j < r.h; ++j) {
        const float* row = img.values.data() + size_t(r.y + j) * img.w + r.x;
        float* o = in.get() + size_t(j) * s.nx;
        for (int i = 0; i < r.w; ++i)
            o[i] =
                std::isfinite(row[i]) ? float(row[i] - mean) * tx[size_t(i)] * ty[size_t(j)] : 0.0f;
    }
    s.data.reset(fftwf_alloc_complex(size_t(s.nx / 2 + 1) * s.ny));
    fftwf_execute_dft_r2c(plans.forward, in.get(), s.data.get());
    return s;
}

// Whole-pixel (with a parabolic fraction) displacement of mov against ref from the peak of
// their band-passed cross-correlation.
bool coarseShift(const Spectrum& ref, const Spectrum& mov, double& dx, double& dy) {
    // Both spectra must have the size of ref, as the same index i is used for both.
    const int nx = ref.nx, ny = ref.ny, hx = nx / 2 + 1;
    const Plans& plans = plansFor(nx, ny);
    ComplexBuf cross(fftwf_alloc_complex(size_t(hx) * ny));
    const double sigma = 1.0, pi2 = 2 * 3.14159265358979323846 * 3.14159265358979323846;
    for (int ky = 0; ky < ny; ++ky) {
        // Rows above ny / 2 hold the negative frequencies. The x axis needs no such step because
        // only its non-negative half is stored.
        const double fy = double(ky <= ny / 2 ? ky : ky - ny) / ny;
        for (int kx = 0; kx < hx; ++kx) {
            const double fx = double(kx) / nx, f2 = fx * fx + fy * fy;
            // The factor f2 removes the mean and weakens broad shading, while the exponential
            // weakens pixel noise. The weight is largest near 0.225 cycles per pixel.
            const float wgt = float(f2 * std::exp(-pi2 * sigma * sigma * f2));
            const size_t i = size_t(ky) * hx + kx;
            // The reference is conjugated, so the inverse transform at d is the sum of ref(p) *
            // mov(p + d). The peak thus has the sign convention that refine uses.
            const std::complex<float> a(ref.data[i][0], -ref.data[i][1]);
            const std::complex<float> b(mov.data[i][0], mov.data[i][1]);
            const std::complex<float> c = a * b * wgt;
            cross[i][0] = c.real();
            cross[i][1] = c.imag();
        }
    }
    RealBuf corr(fftwf_alloc_real(size_t(nx) * ny));
    // FFTW leaves the result unscaled, which does not matter here: neither the peak's position nor
    // the parabola's vertex depends on scale. The transform may overwrite cross, which is not read
    // again.
    fftwf_execute_dft_c2r(plans.inverse, cross.get(), corr.get());
    size_t best = 0;
    for (size_t i = 1; i < size_t(nx) * ny; ++i)
        if (corr[i] > corr[best]) best = i;
    // Written as a negation so that NaN values are rejected along with a correlation that has no
    // positive peak.
    if (!(corr[best] > 0)) return false;
    const int px = int(best % nx), py = int(best / nx);
    // The correlation is periodic, so the neighbours of a peak at index 0 are found at the far
    // end.
    auto at = [&](int x, int y) {
        return double(corr[size_t((y + ny) % ny) * nx + size_t((x + nx) % nx)]);
    };
    // Vertex of the parabola through three neighbouring values: 2, 4, 3 gives 0.5 * (2 - 3) / -3,
    // about 0.17 towards the larger neighbour. Values that do not curve downwards give 0.
    auto vertex = [](double l, double c, double r) {
        const double den = l - 2 * c + r;
        return den < 0 ? std::clamp(0.5 * (l - r) / den, -0.5, 0.5) : 0.0;
    };
    // Peaks beyond half the size stand for negative shifts: with nx = 270, px = 268 means -2.
    dx = (px > nx / 2 ? px - nx : px) + vertex(at(px - 1, py), at(px, py), at(px + 1, py));
    dy = (py > ny / 2 ? py - ny : py) + vertex(at(px, py - 1), at(px, py), at(px, py + 1));
    return std::isfinite(dx) && std::isfinite(dy);
}

// The reference at one level: values and spline gradients at the region's pixels.
struct TemplateLevel {
    int b = 1;
    Rect r;
    // These arrays and ok cover only the region, row by row with r.w values a row; index 0 is
    // pixel (r.x, r.y) of the level image.
    std::vector<float> val, gx, gy;
    std::vector<uint8_t> ok; // reference valid here and at the four neighbours
};

// The moving image at one level: spline coefficients and validity.
struct MovingLevel {
    int b = 1, w = 0, h = 0;
    // Coefficients and flags cover the whole level image, because the shifted region reads beyond
    // its own rectangle.
    std::vector<float> coef;
    std::vector<uint8_t> valid;
};

// The spline's weights exactly on a pixel, for its value and for its first derivative. The slope
// comes to half the difference of the right and left coefficients.
const float kKnot[4] = {1.0f / 6, 4.0f / 6, 1.0f / 6, 0.0f};
const float kSlope[4] = {-0.5f, 0.0f, 0.5f, 0.0f};

TemplateLevel makeTemplate(const Image& img, const Rect& r, int b) {
    TemplateLevel t;
    t.b = b;
    t.r = r;
    std::vector<float> coef;
    std::vector<uint8_t> valid;
    // The recursive spline filter would carry a NaN along the entire line, so holes are filled
    // first and remembered in valid.
    fillInvalid(img.values.data(), img.w, img.h, coef, valid);
    splineCoefficients(coef.data(), img.w, img.h);
    const size_t n = size_t(r.w) * r.h;
    t.val.resize(n);
    t.gx.resize(n);
    t.gy.resize(n);
    t.ok.resize(n);
    // All three samplings use zero shift. Mixing the slope weights on one axis with the value
    // weights on the other gives that axis's gradient.
    separable(coef.data(), img.w, img.h, r.x, r.y, r.w, r.h, 0, kKnot, 0, kKnot, t.val.data());
    separable(coef.data(), img.w, img.h, r.x, r.y, r.w, r.h, 0, kSlope, 0, kKnot, t.gx.data());
    separable(coef.data(), img.w, img.h, r.x, r.y, r.w, r.h, 0, kKnot, 0, kSlope, t.gy.data());
    // Positions outside the image count as invalid, so pixels on its border are never ok.
    auto v = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < img.w && y < img.h && valid[size_t(y) * img.w + x];
    };
    for (int j = 0; j < r.h; ++j)
        for (int i = 0; i < r.w; ++i) {
            const int x = r.x + i, y = r.y + j;
            t.ok[size_t(j) * r.w + i] =
                v(x, y) && v(x - 1, y) && v(x + 1, y) && v(x, y - 1) && v(x, y + 1);
        }
    return t;
}

MovingLevel makeMoving(const Image& img, int b) {
    MovingLevel m;
    m.b = b;
    m.w = img.w;
    m.h = img.h;
    fillInvalid(img.values.data(), img.w, img.h, m.coef, m.valid);
    splineCoefficients(m.coef.data(), img.w, img.h);
    return m;
}

// Solves the 4 × 4 system a·x = y by elimination with pivoting.
bool solve4(double a[4][4], double y[4], double x[4]) {
    // Works in place and destroys a and y. Taking the largest remaining entry of the column as
    // pivot keeps the factors f at 1 or below in size.
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
        // The negated test also refuses a NaN pivot. A zero pivot arises, for example, when one of
        // the gradients is zero at all pixels.
        if (!(std::abs(a[p][c]) > 1e-300)) return false;
        std::swap(a[p], a[c]);
        std::swap(y[p], y[c]);
        for (int r = c + 1; r < 4; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 4; ++k)
                a[r][k] -= f * a[c][k];
            y[r] -= f * y[c];
        }
    }
    // Back substitution from the last unknown, since x[c] needs all x[k] with k > c.
    for (int c = 3; c >= 0; --c) {
        double s = y[c];
        for (int k = c + 1; k < 4; ++k)
            s -= a[c][k] * x[k];
        x[c] = s / a[c][c];
    }
    return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]) && std::isfinite(x[3]);
}

// Gauss-Newton on (dx, dy) with a gain and an offset between the images, at one level:
// mov(p + d) ≈ gain · ref(p) + offset over the valid region pixels. d in level pixels.
bool refine(const TemplateLevel& t, const MovingLevel& m, double& dx, double& dy, int maxIter,
            double tol, double* fitCorrelation) {
    const Rect& r = t.r;
    std::vector<float> warped(size_t(r.w) * r.h);
    // A shift beyond half the larger side of the region counts as a runaway fit.
    const double limit = 0.5 * std::max(r.w, r.h);
    for (int it = 0; it < maxIter; ++it) {
        int nx, ny;
        double fx, fy;
        splitShift(dx, nx, fx);
        splitShift(dy, ny, fy);
        float wx[4], wy[4];
        bsplineWeights(fx, wx);
        bsplineWeights(fy, wy);
        // The moving image is resampled at the current shift in each round, while the reference's
        // gradients stay fixed; that is why they can be prepared once for many images.
        separable(m.coef.data(), m.w, m.h, r.x, r.y, r.w, r.h, nx, wx, ny, wy, warped.data());
        const int ex = fx > 0 ? 1 : 0, ey = fy > 0 ? 1 : 0;
        double a[4][4] = {}, y[4] = {}, sm = 0, smm = 0;
        size_t n = 0;
        for (int j = 0; j < r.h; ++j) {
            const int sy = r.y + j + ny;
            // Rows whose sample would need source rows outside the moving image are skipped, so
            // the fit rests on the overlap alone.
            if (sy < 0 || sy + ey >= m.h) continue;
            const uint8_t* v0 = m.valid.data() + size_t(sy) * m.w;
            const uint8_t* v1 = v0 + size_t(ey) * m.w;
            const size_t o = size_t(j) * r.w;
            // row sums in double: the region may hold millions of pixels
            double rs[14] = {};
            size_t rn = 0;
            for (int i = 0; i < r.w; ++i) {
                const int sx = r.x + i + nx;
                // A pixel counts only if the reference is valid around it and all source pixels
                // around the sample are valid. Filled values therefore do not enter the sums
                // directly.
                if (sx < 0 || sx + ex >= m.w || !t.ok[o + i]) continue;
                if (!(v0[sx] && v0[sx + ex] && v1[sx] && v1[sx + ex])) continue;
                const double gx = t.gx[o + i], gy = t.gy[o + i], v = t.val[o + i],
                             w = warped[o + i];
                // The unknowns are ordered x gradient, y gradient, reference value, constant. Sums
                // 0 to 8 are the upper triangle of the normal matrix without the pixel count, 9 to
                // 12 the right-hand side, and 13 the squares needed for the correlation.
                rs[0] += gx * gx;
                rs[1] += gx * gy;
                rs[2] += gx * v;
                rs[3] += gx;
                rs[4] += gy * gy;
                rs[5] += gy * v;
                rs[6] += gy;
                rs[7] += v * v;
                rs[8] += v;
                rs[9] += gx * w;
                rs[10] += gy * w;
                rs[11] += v * w;
                rs[12] += w;
                rs[13] += w * w;
                ++rn;
            }
            a[0][0] += rs[0];
            a[0][1] += rs[1];
            a[0][2] += rs[2];
            a[0][3] += rs[3];
            a[1][1] += rs[4];
            a[1][2] += rs[5];
            a[1][3] += rs[6];
            a[2][2] += rs[7];
            a[2][3] += rs[8];
            y[0] += rs[9];
            y[1] += rs[10];
            y[2] += rs[11];
            y[3] += rs[12];
            sm += rs[12];
            smm += rs[13];
            n += rn;
        }
        // Too small an overlap could fit almost anything, so the match is given up.
        if (n < 64) return false;
        a[3][3] = double(n);
        // Only the upper triangle was summed; the matrix is symmetric and the solver needs all of
        // it.
        for (int p = 0; p < 4; ++p)
            for (int q = 0; q < p; ++q)
                a[p][q] = a[q][p];
        double theta[4], aa[4][4], yy[4];
        // solve4 overwrites its arguments, and y is needed again for the residual below.
        std::copy(&a[0][0], &a[0][0] + 16, &aa[0][0]);
        std::copy(y, y + 4, yy);
        if (!solve4(aa, yy, theta)) return false;
        // The gradient terms carry the gain as a factor, so it has to be divided out to get
        // pixels, and a vanishing gain leaves the shift undefined. Only its size is tested: a
        // negative gain, meaning inverted contrast, is accepted.
        const double gain = theta[2];
        if (!(std::abs(gain) > 1e-12)) return false;
        double sx = theta[0] / gain, sy = theta[1] / gain;
        const double step = std::hypot(sx, sy);
        // The direction is kept and the length cut to 1: a step of (3, 4) becomes (0.6, 0.8). step
        // itself keeps the value 5, so the tolerance test below does not end the loop here.
        if (step > 1.0) { // keep far starts from overshooting
            sx /= step;
            sy /= step;
        }
        // If the current shift is too large by e, the resampled image looks like the reference
        // plus e times its gradient. The fit finds e, hence the subtraction.
        dx -= sx;
        dy -= sy;
        if (!std::isfinite(dx) || !std::isfinite(dy) || std::abs(dx) > limit ||
            std::abs(dy) > limit)
            return false;
        // Compares what the fit leaves over with the total variation of the moving values. It
        // describes the shift this round started from, not the one just updated, and a zero
        // variation gives 0. The root carries no sign, so inverted contrast also scores high.
        if (fitCorrelation) {
            const double sst = smm - sm * sm / double(n);
            const double ssr =
                smm - (theta[0] * y[0] + theta[1] * y[1] + theta[2] * y[2] + theta[3] * y[3]);
            *fitCorrelation = sst > 0 ? std::sqrt(std::clamp(1.0 - ssr / sst, 0.0, 1.0)) : 0.0;
        }
        // Running out of rounds is no failure: the last shift is returned as it stands.
        if (step < tol) break;
    }
    return true;
}

// Below this correlation between the matched images the match says nothing.
constexpr double kMinFitCorrelation = 0.2;
// Below this, a match to the reference is biased by the content that differs (a species that
// shows only above the edge): a chain of neighbours that match better is preferred.
constexpr double kDirectCorrelation = 0.9;

// What a pair needs of the reference image, made once per reference.
struct PreparedReference {
    // In pixels of the full image; each level holds its own reduced rectangle.
    Rect region;
    int coarse = 1;
    std::vector<TemplateLevel> levels; // coarsest first
    Spectrum spectrum;
};

PreparedReference prepareReference(const float* ref, int w, int h, const Rect& region) {
    PreparedReference p;
    p.region = region;
    p.coarse = coarsestBin(region);
    // regions of 1024 pixels a side and more end at half resolution: still ~0.01 pixel, and a
    // quarter of the work
    const int finest = std::min(p.region.w, p.region.h) >= 1024 ? 2 : 1;
    std::vector<Image> images = pyramid(ref, w, h, finest, p.coarse);
    for (size_t li = 0; li < images.size(); ++li) {
        // Halves with each level: a coarsest bin of 4 gives 4, 2, 1, or ends at 2 for large
        // regions.
        const int b = p.coarse >> li;
        Image& img = images[li];
        // matchPrepared filters the moving image with the same sigma at each level. The two must
        // stay alike, or the fit would compare different bands of detail.
        highPass(img, kHighPassSigma);
        const Rect rb = levelRect(region, b);
        // The correlation runs only once, at the coarsest level, so the other levels need no
        // spectrum.
        if (b == p.coarse) p.spectrum = regionSpectrum(img, rb);
        p.levels.push_back(makeTemplate(img, rb, b));
    }
    return p;
}

bool matchPrepared(const PreparedReference& p, const float* mov, int w, int h, Shift& out) {
    out = Shift();
    // Set to failure up front, so that each early return below leaves a shift marked as without
    // structure.
    out.noStructure = true;
    if (!hasStructure(mov, w, p.region)) return false;
    double dx = 0, dy = 0, rho = 0;
    // Uses the reference's finest and coarsest bins, so images[li] and p.levels[li] belong to the
    // same scale.
    std::vector<Image> images = pyramid(mov, w, h, p.levels.back().b, p.coarse);
    for (size_t li = 0; li < p.levels.size(); ++li) {
        const TemplateLevel& t = p.levels[li];
        Image& img = images[li];
        highPass(img, kHighPassSigma);
        if (li == 0) {
            const Spectrum s = regionSpectrum(img, t.r);
            if (!coarseShift(p.spectrum, s, dx, dy)) return false;
        } else {
            // Shifts are counted in pixels of the level, and the next level has twice as many: 3
            // at bin 4 becomes 6 at bin 2 and 12 at bin 1.
            dx *= 2;
            dy *= 2;
        }
        const MovingLevel m = makeMoving(img, t.b);
        const bool last = li + 1 == p.levels.size();
        // Earlier levels only have to bring the next one close enough, so they stop sooner. rho is
        // overwritten by each level and ends with the finest one's value.
        if (!refine(t, m, dx, dy, last ? 30 : 10, last ? 1e-4 : 1e-2, &rho)) return false;
    }
    if (rho < kMinFitCorrelation) return false;
    // Converts from pixels of the finest level used to pixels of the full image.
    out.dx = dx * p.levels.back().b;
    out.dy = dy * p.levels.back().b;
    out.noStructure = false;
    out.correlation = rho;
    return true;
}

// Takes a copy because nth_element reorders the values.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    const size_t m = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + m, v.end());
    if (v.size() % 2) return v[m];
    // For an even count, the other middle value is the largest of those that nth_element left in
    // front: 4, 1, 3, 2 gives hi = 3 and 2 in front, so 2.5.
    const double hi = v[m];
    return 0.5 * (hi + *std::max_element(v.begin(), v.begin() + m));
}

// The rows of a stack's images that the registration reads: each image from row `from`, `height`
// rows of it.
struct RowView {
    // Only a reference, so the stack must outlive the view. Rows are counted from `from`, and a
    // region used with it has to be moved by the same amount.
    const EnergyStack& stack;
    int from = 0;
    int width = 0, height = 0;
    const float* image(int k) const { return stack.image(k) + size_t(from) * width; }
};

// Images that matched nothing, matched to their neighbours instead: in rounds outwards from the
// resolved images, each to the nearest resolved image on either side (the nearer first), its
// shift that image's plus the pair's. One that matches neither has no structure. False when
// cancelled.
bool bridge(const RowView& s, const Rect& region, std::vector<Shift>& shifts, par::Control* ctl) {
    const int n = int(shifts.size());
    std::vector<char> resolved(static_cast<size_t>(n)), failed(static_cast<size_t>(n), 0);
    // weak direct matches stand only when the neighbours match no better
    std::vector<Shift> direct(shifts);
    for (int k = 0; k < n; ++k) {
        const Shift& sh = shifts[size_t(k)];
        // A match to the reference below kDirectCorrelation stays open, so that a chain through
        // neighbours can replace it; direct keeps it as the fallback.
        resolved[size_t(k)] = !sh.noStructure && (sh.correlation >= kDirectCorrelation ||
                                                  sh.correlation == 0); // 0: the reference
    }
    auto nearest = [&](int k, int dir) {
        for (int j = k + dir; j >= 0 && j < n; j += dir)
            if (resolved[size_t(j)]) return j;
        return -1;
    };
    // Each round settles all its images as resolved or failed, and neither is taken up again, so
    // the loop ends. With only image 5 resolved, 4 and 6 go first, then 3 and 7 if those two
    // succeed.
    for (;;) {
        // the open images nearest to a resolved one go this round
        int best = n;
        std::vector<int> round;
        for (int k = 0; k < n; ++k) {
            if (resolved[size_t(k)] || failed[size_t(k)]) continue;
            int d = n;
            for (int dir : {-1, 1}) {
                const int j = nearest(k, dir);
                if (j >= 0) d = std::min(d, std::abs(j - k));
            }
            // Keeps only the images at the smallest distance found so far; a closer one discards
            // those collected before it.
            if (d > best) continue;
            if (d < best) round.clear();
            best = d;
            round.push_back(k);
        }
        // Either nothing is open, or no resolved image is within reach of the open ones.
        if (round.empty() || best == n) return true;
        // Workers write only to their own slot here. shifts and resolved stay unchanged until the
        // round is over, so the result does not depend on which worker finishes first.
        std::vector<Shift> found(round.size());
        // char and not bool, because vector<bool> packs its flags into shared words that parallel
        // workers could not write independently.
        std::vector<char> ok(round.size(), 0);
        const bool finished = par::parallelFor(
            0, int64_t(round.size()), 1,
            [&](int64_t b, int64_t e) {
                for (int64_t r = b; r < e; ++r) {
                    const int k = round[size_t(r)];
                    int from[2] = {nearest(k, -1), nearest(k, 1)};
                    // The right neighbour goes first only if it is strictly nearer; at equal
                    // distance the left one is tried first.
                    if (from[1] >= 0 && (from[0] < 0 || from[1] - k < k - from[0]))
                        std::swap(from[0], from[1]);
                    for (int j : from) {
                        if (j < 0) continue;
                        Shift p;
                        // The pair has to succeed and also beat the direct match's correlation;
                        // otherwise the other side gets its turn.
                        if (!registerPair(s.image(j), s.image(k), s.width, s.height, region, p) ||
                            p.correlation <= direct[size_t(k)].correlation)
                            continue;
                        found[size_t(r)] = p;
                        // The pair's shift is relative to image j, so j's own shift is added to
                        // express it against the reference.
                        found[size_t(r)].dx += shifts[size_t(j)].dx;
                        found[size_t(r)].dy += shifts[size_t(j)].dy;
                        ok[size_t(r)] = 1;
                        break;
                    }
                }
            },
            ctl);
        if (!finished) return false;
        for (size_t r = 0; r < round.size(); ++r) {
            const int k = round[r];
            if (!ok[r]) {
                // no better through the neighbours: the direct match, if any, stands
                shifts[size_t(k)] = direct[size_t(k)];
                if (direct[size_t(k)].noStructure)
                    failed[size_t(k)] = 1;
                else
                    resolved[size_t(k)] = 1;
                continue;
            }
            Shift& sh = shifts[size_t(k)];
            sh = Shift();
            sh.dx = found[r].dx;
            sh.dy = found[r].dy;
            // This is the correlation with the neighbour, not with the reference.
            sh.correlation = found[r].correlation;
            sh.bridged = true;
            resolved[size_t(k)] = 1;
        }
    }
}

} // namespace

QString shiftStatusName(const Shift& s) {
    // noStructure is tested first, so it wins if bridged is set as well.
    return s.noStructure ? QStringLiteral("none")
           : s.bridged   ? QStringLiteral("bridged")
                         : QStringLiteral("matched");
}

// Returns the half-open range from … to, clipped to the image. The margin above and below is
// kSearchRows plus half the region's height, and an empty region asks for all rows.
void registrationRows(const Rect& region, int height, int& from, int& to) {
    if (region.isEmpty()) {
        from = 0;
        to = height;
        return;
    }
    const int pad = kSearchRows + region.h / 2;
    from = std::clamp(region.y - pad, 0, height);
    to = std::clamp(region.y + region.h + pad, from, height);
}

bool shiftStatusFromName(const QString& name, Shift& s) {
    // An unknown name leaves s untouched. A known one sets only these two flags, not the shift or
    // the correlation.
    if (name != "none" && name != "bridged" && name != "matched") return false;
    s.noStructure = name == "none";
    s.bridged = name == "bridged";
    return true;
}

bool clipRegion(const Rect& r, int w, int h, Rect& out, QString& error) {
    if (r.isEmpty()) {
        out = {0, 0, w, h};
    } else {
        // in 64 bits: a region far out (x near INT_MAX) must not wrap around into the image
        const int64_t x0 = std::max<int64_t>(0, r.x), y0 = std::max<int64_t>(0, r.y);
        const int64_t x1 = std::min<int64_t>(w, int64_t(r.x) + r.w),
                      y1 = std::min<int64_t>(h, int64_t(r.y) + r.h);
        // A region wholly outside the image ends up with a width or height of 0 and is refused by
        // the size test below.
        out = {int(std::min<int64_t>(x0, w)), int(std::min<int64_t>(y0, h)),
               int(std::max<int64_t>(0, x1 - x0)), int(std::max<int64_t>(0, y1 - y0))};
    }
    if (out.w < kMinRegionSide || out.h < kMinRegionSide) {
        error = QCoreApplication::translate(
                    "Align",
                    "The alignment region is %1 × %2 pixels inside the image; it needs at least "
                    "%3 × %3.")
                    .arg(out.w)
                    .arg(out.h)
                    .arg(kMinRegionSide);
        return false;
    }
    return true;
}

// Each worker writes only its own images' entries. On a tie the first image wins, as max_element
// returns the earliest maximum.
int mostContrastImage(const EnergyStack& s, const Rect& region) {
    std::vector<double> sd(size_t(s.count()), 0.0);
    par::parallelFor(0, s.count(), 1, [&](int64_t b, int64_t e) {
        for (int64_t k = b; k < e; ++k) {
            double mean;
            size_t n;
            regionStats(s.image(int(k)), s.width, region, mean, sd[size_t(k)], n);
        }
    });
    return int(std::max_element(sd.begin(), sd.end()) - sd.begin());
}

bool registerPair(const float* ref, const float* mov, int w, int h, const Rect& region,
                  Shift& out) {
    // Only the reference is tested here; matchPrepared tests the moving image itself.
    if (!hasStructure(ref, w, region)) {
        out = Shift();
        out.noStructure = true;
        return false;
    }
    return matchPrepared(prepareReference(ref, w, h, region), mov, w, h, out);
}

bool registerStack(const EnergyStack& s, const AlignSettings& settings, AlignResult& result,
                   QString& error, par::Control* ctl) {
    const int n = s.count();
    // The size test ensures that the buffer holds all n images before any of them is read.
    if (n == 0 || s.width <= 0 || s.height <= 0 || s.values.size() < s.pixels() * size_t(n)) {
        error = QCoreApplication::translate("Align", "The stack holds no images.");
        return false;
    }
    Rect region;
    if (!clipRegion(settings.region, s.width, s.height, region, error)) return false;
    int ref = settings.reference;
    if (ref >= n) {
        error =
            QCoreApplication::translate("Align", "There is no image %1 in a stack of %2 images.")
                .arg(ref)
                .arg(n);
        return false;
    }
    // A negative setting asks for the image with the most contrast in the region.
    if (ref < 0) ref = mostContrastImage(s, region);
    if (!hasStructure(s.image(ref), s.width, region)) {
        error = QCoreApplication::translate(
                    "Align", "The reference image %1 has no structure in the alignment region.")
                    .arg(ref);
        return false;
    }
    result.reference = ref;
    // Stored before region.y is moved, so the result gives the region in coordinates of the
    // stack's rows while the matching below uses the view's.
    result.region = region;
    // only the rows the region and the search need, whatever the image's height: a band of
    // those rows gives the same shifts as the whole images
    int from = 0, to = 0;
    registrationRows(region, s.height, from, to);
    const RowView view{s, from, s.width, to - from};
    region.y -= from;
    // Also clears shifts of an earlier run; the reference's own entry is not written by the
    // matching loops.
    result.shifts.assign(size_t(n), Shift());
    std::vector<Shift>& shifts = result.shifts;
    bool finished;
    if (settings.mode == AlignMode::Reference) {
        // Prepared once and then only read by the workers, which saves building the reference's
        // pyramid again for each image.
        const PreparedReference prepared =
            prepareReference(view.image(ref), view.width, view.height, region);
        finished = par::parallelFor(
            0, n, 1,
            [&](int64_t b, int64_t e) {
                // The return value can be dropped because a failure is recorded in the shift
                // itself.
                for (int64_t k = b; k < e; ++k)
                    if (k != ref)
                        matchPrepared(prepared, view.image(int(k)), view.width, view.height,
                                      shifts[size_t(k)]);
            },
            ctl);
    } else {
        // pair k: image k against its neighbour toward the reference
        std::vector<Shift> pair(static_cast<size_t>(n));
        finished = par::parallelFor(
            0, n, 1,
            [&](int64_t b, int64_t e) {
                for (int64_t k = b; k < e; ++k) {
                    if (k == ref) continue;
                    // With reference 5, image 3 is matched to 4 and image 7 to 6, so the pairs do
                    // not depend on each other and can run in parallel.
                    const int link = int(k < ref ? k + 1 : k - 1);
                    registerPair(view.image(link), view.image(int(k)), view.width, view.height,
                                 region, pair[size_t(k)]);
                }
            },
            ctl);
        if (finished) {
            // accumulate outwards; an image whose neighbour failed is matched to the nearest
            // good one instead
            for (int dir : {1, -1}) {
                int good = ref;
                for (int k = ref + dir; k >= 0 && k < n; k += dir) {
                    if (ctl && ctl->cancelled()) break;
                    Shift p = pair[size_t(k)];
                    // The prepared pair was made against the direct neighbour, which failed, so it
                    // is replaced by a match to good. If image 6 failed, image 7 is matched to 5.
                    if (good != k - dir)
                        registerPair(view.image(good), view.image(k), view.width, view.height,
                                     region, p);
                    if (p.noStructure) {
                        shifts[size_t(k)] = p;
                        continue;
                    }
                    shifts[size_t(k)].bridged = good != k - dir;
                    // p is relative to good, so adding good's shift makes it relative to the
                    // reference.
                    shifts[size_t(k)].dx = shifts[size_t(good)].dx + p.dx;
                    shifts[size_t(k)].dy = shifts[size_t(good)].dy + p.dy;
                    good = k;
                }
            }
            // The loops above merely stop on a cancel; this turns it into the error below.
            finished = !(ctl && ctl->cancelled());
        }
    }
    // Runs in both modes. After the chain it gives images that failed another try, also from the
    // side away from the reference.
    if (finished) finished = bridge(view, region, shifts, ctl);
    if (!finished) {
        error = QCoreApplication::translate("Align", "Alignment cancelled.");
        return false;
    }
    markOutliers(shifts);
    return true;
}

void markOutliers(std::vector<Shift>& shifts) {
    // Pointers into shifts, valid as long as the vector is not resized. Images without a shift are
    // left out, so neighbours in good may be further apart in the stack.
    std::vector<Shift*> good;
    for (Shift& s : shifts) {
        s.outlier = false;
        if (!s.noStructure) good.push_back(&s);
    }
    const int g = int(good.size());
    // Two images give a single step, which cannot show which of them is off.
    if (g < 3) return;
    // steps between neighbouring good images, their usual value and spread
    std::vector<double> sx, sy;
    for (int i = 1; i < g; ++i) {
        sx.push_back(good[size_t(i)]->dx - good[size_t(i - 1)]->dx);
        sy.push_back(good[size_t(i)]->dy - good[size_t(i - 1)]->dy);
    }
    // The usual drift per step, taken as a median so that a few wrong matches do not move it.
    const double mx = median(sx), my = median(sy);
    std::vector<double> spread;
    for (size_t i = 0; i < sx.size(); ++i)
        spread.push_back(std::hypot(sx[i] - mx, sy[i] - my));
    // 1.4826 turns a median deviation into a standard deviation for normally spread values, so the
    // limit is five of those. A median spread of 0.2 gives about 1.48 pixels; the floor of 0.5
    // keeps very regular stacks from flagging tiny differences.
    const double limit = std::max(0.5, 5.0 * 1.4826 * median(spread));
    // distance of image i from what its neighbour j predicts with the usual step
    auto off = [&](int i, int j) {
        return std::hypot(good[size_t(i)]->dx - good[size_t(j)]->dx - (i - j) * mx,
                          good[size_t(i)]->dy - good[size_t(j)]->dy - (i - j) * my);
    };
    // an outlier stands apart from both sides; a step that the following images keep is drift
    for (int i = 0; i < g; ++i) {
        // With dx of 0, 0, 0, 5, 0, 0, 0, 0 the usual step is 0 and the limit 0.5, so only the
        // fourth image is off from both sides. With 0, 0, 0, 5, 5, 5, 5, 5 it agrees with its
        // successor and is kept.
        bool out;
        // An end image has one neighbour only. It is blamed just when that neighbour agrees with
        // the next one along; otherwise the neighbour may be the wrong one.
        if (i == 0)
            out = off(0, 1) > limit && off(1, 2) <= limit;
        else if (i == g - 1)
            out = off(i, i - 1) > limit && off(i - 1, i - 2) <= limit;
        else
            out = off(i, i - 1) > limit && off(i, i + 1) > limit;
        good[size_t(i)]->outlier = out;
    }
}

namespace {

bool shiftsUsable(const EnergyStack& s, const std::vector<Shift>& shifts, QString& error) {
    if (int(shifts.size()) != s.count()) {
        error = QCoreApplication::translate("Align", "There are %1 shifts for %2 images.")
                    .arg(shifts.size())
                    .arg(s.count());
        return false;
    }
    for (size_t k = 0; k < shifts.size(); ++k) {
        const Shift& sh = shifts[k];
        // Has to precede the size test, because comparisons with NaN are false and would let it
        // pass.
        if (!std::isfinite(sh.dx) || !std::isfinite(sh.dy)) {
            error = QCoreApplication::translate("Align", "A shift is not a number.");
            return false;
        }
        // a shift as large as the image would leave nothing of it
        if (std::abs(sh.dx) >= s.width || std::abs(sh.dy) >= s.totalHeight()) {
            error = QCoreApplication::translate(
                        "Align", "The shift of image %1 (%2, %3) is beyond the image's %4 × %5 "
                                 "pixels.")
                        .arg(k)
                        .arg(sh.dx)
                        .arg(sh.dy)
                        .arg(s.width)
                        .arg(s.totalHeight());
            return false;
        }
    }
    return true;
}

} // namespace

bool shiftedStack(const EnergyStack& src, const std::vector<Shift>& shifts, EnergyStack& dst,
                  QString& error, par::Control* ctl) {
    if (!shiftsUsable(src, shifts, error)) return false;
    if (src.firstRow != 0 || src.totalHeight() != src.height) {
        // a band needs the rows around it: shifted in place on a copy
        dst = src;
        return applyShifts(dst, shifts, error, ctl);
    }
    dst.name = src.name;
    dst.width = src.width;
    dst.height = src.height;
    dst.energies = src.energies;
    dst.pixelSizeUm = src.pixelSizeUm;
    dst.firstRow = 0;
    // dst holds whole images, so its band fields are reset in case it held a band before.
    dst.fullHeight = 0;
    dst.values.allocateUninitialised(src.values.size());
    // an interpolation holds its coefficients and flags (5 bytes a pixel): so many at once
    // that together they stay within a tenth of the stack
    const int n = src.count();
    // Progress is counted in images, while the loop below runs over lanes. parallelFor therefore
    // gets no control, and the lanes do the counting and the cancel check themselves.
    if (ctl) {
        ctl->totalItems = n;
        ctl->doneItems = 0;
    }
    // values.size() * 4 / 10 is a tenth of the stack's bytes, divided by 5 bytes for each pixel of
    // an image. 100 images of equal size allow 7 lanes; the result is at least 1 and at most the
    // thread count.
    const int64_t lanes =
        std::clamp<int64_t>(int64_t(src.values.size() * 4 / 10) / int64_t(5 * src.pixels() + 1), 1,
                            std::max(1, par::threadCount()));
    const bool finished = par::parallelFor(
        0, lanes, 1,
        [&](int64_t b, int64_t e) {
            for (int64_t lane = b; lane < e; ++lane)
                for (int64_t k = lane; k < n; k += lanes) {
                    if (ctl && ctl->cancelled()) return;
                    const Shift& sh = shifts[size_t(k)];
                    // An unshifted image is copied directly, which avoids all work on it and keeps
                    // its values exactly.
                    if (sh.dx == 0 && sh.dy == 0)
                        std::copy_n(src.image(int(k)), src.pixels(), dst.image(int(k)));
                    else
                        shiftImage(src.image(int(k)), src.width, src.height, sh.dx, sh.dy,
                                   dst.image(int(k)));
                    if (ctl) ctl->doneItems.fetch_add(1, std::memory_order_relaxed);
                }
        },
        nullptr);
    // A lane that stops on a cancel simply returns, so the flag has to be checked besides the
    // loop's own result.
    if (!finished || (ctl && ctl->cancelled())) {
        error = QCoreApplication::translate("Align", "Shifting cancelled.");
        return false;
    }
    return true;
}

bool applyShifts(EnergyStack& s, const std::vector<Shift>& shifts, QString& error,
                 par::Control* ctl) {
    if (!shiftsUsable(s, shifts, error)) return false;
    // the rows this band can give: those whose sources it holds (all, for whole images)
    const int h = s.totalHeight(), first = s.firstRow, last = s.firstRow + s.height;
    const auto computable = [&](int y) {
        for (const Shift& sh : shifts) {
            int a, b;
            shiftSourceRows(h, sh.dy, y, 1, a, b);
            // An empty source range is no obstacle: such a row lies outside the shifted image and
            // becomes NaN anyway.
            if (a < b && (a < first || b > last)) return false;
        }
        return true;
    };
    // Trims the band from both ends until its outermost rows can be computed for all shifts, so
    // one row range applies to the entire stack.
    int from = first, to = last;
    while (from < to && !computable(from))
        ++from;
    while (to > from && !computable(to - 1))
        --to;
    const bool finished = par::parallelFor(
        0, s.count(), 1,
        [&](int64_t b, int64_t e) {
            // The result needs a buffer of its own, because shiftImageRows still reads source rows
            // after it has written output rows. Rows outside from … to are not written and stay
            // NaN, also when the buffer is reused for the next image.
            std::vector<float> out(s.pixels(), std::numeric_limits<float>::quiet_NaN());
            for (int64_t k = b; k < e; ++k) {
                const Shift& sh = shifts[size_t(k)];
                // An image with zero shift is left as it is, including the rows that become NaN in
                // the shifted images.
                if (sh.dx == 0 && sh.dy == 0) continue;
                // If the band cannot give a single row, the shifted images become NaN throughout.
                if (to > from)
                    shiftImageRows(s.image(int(k)), s.width, h, first, s.height, sh.dx, sh.dy, from,
                                   to - from, out.data() + size_t(from - first) * s.width);
                std::copy(out.begin(), out.end(), s.image(int(k)));
            }
        },
        ctl);
    // The shifting is done in place, so a cancelled run cannot be undone here, and the message
    // says so.
    if (!finished) {
        error = QCoreApplication::translate(
            "Align", "Shifting cancelled; some images are shifted and others are not.");
        return false;
    }
    return true;
}

void shiftedBandSource(const std::vector<Shift>& shifts, int height, int from, int to, int& first,
                       int& end) {
    // Starts from the requested rows themselves, since unshifted images need exactly those, and
    // then widens to the union over all shifts. For height 1000, rows 500 to 599 and dy = 0.5 it
    // gives first = 467 and end = 634.
    first = from;
    end = to;
    for (const Shift& sh : shifts) {
        if (sh.dx == 0 && sh.dy == 0) continue;
        int a, b;
        shiftSourceRows(height, sh.dy, from, to - from, a, b);
        // A shift that needs no source rows must not widen the range with its meaningless limits.
        if (a >= b) continue;
        first = std::min(first, a);
        end = std::max(end, b);
    }
}

} // namespace align
