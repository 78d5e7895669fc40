// Sub-pixel registration of the images of an energy stack (translation only): a band-passed
// correlation for the start, then Gauss-Newton matching of spline-interpolated images.
#pragma once

#include "stack/energystack.h"

#include <QString>

#include <vector>

namespace par {
class Control;
}

namespace align {

// A rectangle of image pixels; empty means the whole image.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool isEmpty() const { return w <= 0 || h <= 0; }
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// The drift of one image against the reference: its content sits (dx, dy) pixels further
// right and down. Aligning samples the image at (x + dx, y + dy).
struct Shift {
    double dx = 0;
    double dy = 0;
    bool noStructure = false; // nothing to match: left at 0
    // matched through its neighbours, not to the reference (or, chained, its neighbour) itself
    bool bridged = false;
    double correlation = 0; // of the high-passed images as matched (0: not matched)
    bool outlier = false;   // far from its neighbours' shifts
    bool edited = false;    // typed in by hand
};

// How an image's shift was found: "matched", "bridged", "none" (shifts.csv's status column).
QString shiftStatusName(const Shift& s);
// Sets noStructure and bridged from such a word; false for another word.
bool shiftStatusFromName(const QString& name, Shift& s);

enum class AlignMode { Reference, Chain };

struct AlignSettings {
    AlignMode mode = AlignMode::Reference;
    int reference = -1; // image index; -1: the one with the most contrast in the region
    Rect region;        // in image pixels; empty: the whole image
};

struct AlignResult {
    int reference = -1;
    Rect region; // as used, clipped to the image
    std::vector<Shift> shifts;
};

// Smallest region side that carries enough structure to match.
constexpr int kMinRegionSide = 16;

// Clips r (empty: the whole image) to a w × h image; refuses what ends smaller than
// kMinRegionSide on a side.
bool clipRegion(const Rect& r, int w, int h, Rect& out, QString& error);

// Rows beyond half the region's height on either side that the registration reads: the spline,
// the high-pass and the binned levels at the edge of a search reaching half the region.
constexpr int kSearchRows = 32;

// Rows from … to − 1 of images of `height` rows that registering on `region` (clipped) reads:
// the region's rows and those of the search around them. A stack of just those rows, its region
// moved up by `from`, gives the same shifts as the whole images, bit for bit.
void registrationRows(const Rect& region, int height, int& from, int& to);

// The image whose region has the largest standard deviation of its valid values.
int mostContrastImage(const EnergyStack& s, const Rect& region);

// Drift of mov against ref inside region (already clipped). False when there is nothing to
// match; out then holds 0 with noStructure set.
bool registerPair(const float* ref, const float* mov, int w, int h, const Rect& region, Shift& out);

// Every image against the reference (or its neighbour, chained), in parallel over images. An
// image that does not match the reference is matched to its neighbours, from the nearest
// matched image outwards, and marked bridged; only one that matches none of them is left at 0.
// Fails with a reason on a bad region or reference, a reference without structure, or cancel.
// Reads only the rows registrationRows gives.
bool registerStack(const EnergyStack& s, const AlignSettings& settings, AlignResult& result,
                   QString& error, par::Control* ctl = nullptr);

// Sets outlier on each shift that jumps far from the median of its neighbours'.
void markOutliers(std::vector<Shift>& shifts);

// The images of `src` moved back by their shifts into `dst` (made here, src left as it is), as
// applyShifts does. Few images are interpolated at once, so that the work space stays a tenth
// of the stack's size or less. False with the reason (dst then incomplete).
bool shiftedStack(const EnergyStack& src, const std::vector<Shift>& shifts, EnergyStack& dst,
                  QString& error, par::Control* ctl = nullptr);

// Moves every image back by its shift (cubic B-spline; pixels from outside become NaN). A band
// of rows (firstRow, fullHeight set) gives its rows as the whole images' shift does, bit for
// bit, where it holds the rows they need (shiftSourceRows); its other rows become NaN.
bool applyShifts(EnergyStack& s, const std::vector<Shift>& shifts, QString& error,
                 par::Control* ctl = nullptr);
// Rows first … end − 1 of the images that rows from … to − 1 shifted by `shifts` need.
void shiftedBandSource(const std::vector<Shift>& shifts, int height, int from, int to, int& first,
                       int& end);

} // namespace align
