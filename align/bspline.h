// Cubic B-spline interpolation of float images with mirror boundaries: coefficients, separable
// sampling at one fixed translation, and the shift of a whole image with invalid pixels kept NaN.
#pragma once

#include <cstdint>
#include <vector>

namespace align {

// Index i reflected into 0 … n − 1 (whole-sample mirror, as the spline borders).
int mirrorIndex(int i, int n);

// Invalid (NaN or infinite) pixels of src replaced along their row by a line between the
// nearest valid ones, so the spline does not ring around holes; valid gets 1 per valid pixel.
void fillInvalid(const float* src, int w, int h, std::vector<float>& out,
                 std::vector<uint8_t>& valid);

// Interpolating cubic B-spline coefficients of img (w, h ≥ 1, all finite), in place.
void splineCoefficients(float* img, int w, int h);

// out[j * rw + i] = Σ wx[a] wy[b] coef(x0 + i + nx - 1 + a, y0 + j + ny - 1 + b), a, b in 0..3,
// indices mirrored at the borders. With the weights of bsplineWeights this samples the spline
// at (x0 + i + nx + fx, y0 + j + ny + fy).
void separable(const float* coef, int w, int h, int x0, int y0, int rw, int rh, int nx,
               const float wx[4], int ny, const float wy[4], float* out);

// Weights of the four coefficients around a sample at fractional offset t in [0, 1).
void bsplineWeights(double t, float wt[4]);

// Splits a shift into its whole part n (floor) and fraction f in [0, 1).
void splitShift(double d, int& n, double& f);

// dst(x, y) = src(x + dx, y + dy) by cubic B-spline interpolation; a pixel whose sample position
// lies outside the image or next to an invalid source pixel is NaN. Whole-pixel shifts copy.
void shiftImage(const float* src, int w, int h, double dx, double dy, float* dst);

// The same for rows outFirst … outFirst + outRows − 1 of an image of w × h pixels from the rows
// srcFirst … srcFirst + srcRows − 1 of it (src points at row srcFirst), which must include
// shiftSourceRows. Each value only depends on source rows near it (the column pass of the
// spline is a filter of bounded reach), so a band gives those rows of the whole image's shift
// bit for bit.
void shiftImageRows(const float* src, int w, int h, int srcFirst, int srcRows, double dx, double dy,
                    int outFirst, int outRows, float* dst);
// Source rows first … end − 1 that rows outFirst … outFirst + outRows − 1 shifted by dy need.
void shiftSourceRows(int h, double dy, int outFirst, int outRows, int& first, int& end);

} // namespace align
