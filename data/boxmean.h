// Separable box mean over the valid pixels of a grid: running sums along the rows, then down
// the columns of the row means, split over the shared pool and vectorised.
#pragma once

#include <cstdint>

// Smallest and largest non-zero value written, and whether a 0 was (NaN never counts; an
// invalid pixel writes 0).
struct BoxMeanStats {
    double lo;
    double hi;
    bool zero;
};

// Writes every pixel of out and outValid (width x height, row by row): a pixel whose source is
// invalid gets 0 / false; a valid one gets the mean over the valid pixels of the row window
// (half width hx, clipped at the border) and then the mean of those row means over the valid
// pixels of the column window (half width hy). A half width below 1 skips that pass. A window
// holding a NaN, or both infinities, gives NaN; one infinity gives it with its sign. Each pass
// costs the same whatever its half width; sums are compensated, so a mean is accurate to the
// values in its window even after large values have passed through the sum.
BoxMeanStats boxMean(const double* vals, const bool* valids, int width, int height, int hx, int hy,
                     double* out, bool* outValid);

// The loops in use: AVX2 where the processor has it, unless forced to the portable ones (a
// processor without AVX2 always runs those). Both give the same bits.
enum class BoxMeanPath { Portable, Avx2 };
BoxMeanPath boxMeanPath();
void setBoxMeanPath(BoxMeanPath p);
