// Normalised inner product of a reference against every window of a line: the matching kernel,
// with a portable path and an AVX2/FMA path chosen at run time.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// Raw cosine between the rw x rh window with top-left (ix, iy) of a width x height grid and
// the reference r (rw x rh, row by row), or -2 when the window has no score (its sum of
// squares is not positive). masked holds the grid's values with 0 at invalid pixels; pixels
// outside the grid count as invalid. The straightforward sum, one window at a time.
double windowCosine(const double* masked, int width, int height, int ix, int iy, int rw, int rh,
                    const double* r, double a2);

// 1 - arccos(c)/pi; c is clamped to [-1, 1] first, so rounding never yields NaN.
double arcCosSimilarity(double c);

enum class MatchPath { Portable, Avx2 };

// The path in use: AVX2/FMA where the processor has it, unless forced. Forcing a path the
// processor lacks falls back to the portable one.
MatchPath matchPath();
void setMatchPath(MatchPath p);
bool avx2Available();

// A run's input: the grid's values and flags (read in place: they must outlive the plane) and
// the reference with its energy. Each call masks the rows it needs (0 at invalid pixels, zeros
// to the right so that every window of a line reads inside them) into the calling thread's own
// buffer, so a plane costs nothing to make and no thread ever waits for another's rows.
class MatchPlane {
public:
    // vals and valids: width x height, row by row. ref: rw x rh. Scored windows: top-left x in
    // [sx1, sx2), clipped to the grid; any line y of the grid.
    MatchPlane(const double* vals, const bool* valids, int width, int height,
               std::vector<double> ref, int rw, int rh, int sx1, int sx2);

    // Raw cosines of the windows at x = sx1 ... sx2-1 of line y into out (sx2 - sx1 values),
    // -2 where a window has no score. Thread-safe: it only reads the plane.
    void line(int y, double* out) const;
    // Lines y ... y+count-1 into out, out + outStride, ...: the same values as line() gives
    // each, computed LinesAtOnce at a time where the path allows (fewer loads per product).
    void lines(int y, int count, double* out, std::ptrdiff_t outStride) const;
    static constexpr int LinesAtOnce = 2;

    int lineLength() const { return sx2 > sx1 ? sx2 - sx1 : 0; }
    double refEnergy() const { return a2; }

private:
    const double* vals;
    const bool* valids;
    int width = 0, height = 0;
    std::vector<double> ref;
    int rw = 0, rh = 0;
    double a2 = 0;
    int sx1 = 0, sx2 = 0;
};
