// Kernel density histogram of a relation plot: 200 x 200 bins of Gaussian-weighted counts and
// their red-to-yellow colours.
#pragma once

#include "composite/scattermap.h"

#include <cstdint>
#include <vector>

constexpr int kHistSize = 200;
// Larger half widths are taken as this one: the kernel then already spans the plot many times.
constexpr int kMaxKernelHw = 1000;

// Weights exp(i^2 ln(b) / w / w), i = -w..w. The centre weight is 1; weights that are not
// finite numbers (b <= 0, b infinite) count as 0, so w = 0 or such a b counts points without
// spreading them. Empty for w < 0.
std::vector<double> kernelWeights1D(int w, double b);

// The full (2w + 1)^2 kernel, row-major: K[i + w][j + w] = exp((i^2 + j^2) ln(b) / w / w), with
// the same rules as above.
std::vector<double> kernelWeights(int w, double b);

// hist: kHistSize * kHistSize doubles, [row = y bin][column = x bin]. Every pixel of D1's grid
// (inside D2's) adds the kernel around its bin (trunc of 200 v / axisMax); cells outside the
// grid are dropped. Counts per bin are spread once, separably.
void kernelHistogram(const RelationInput& in, int w, double b, double* hist);

// Colour of every cell, opaque (255, c, 0) with c = trunc(h / (maxV R) * 255) up to 255. With
// R <= 0 (or not a number) the quotient is taken as its limit: any non-empty cell is yellow. An
// empty histogram is all red.
void histColors(const double* hist, double R, uint32_t* img, int stride);
