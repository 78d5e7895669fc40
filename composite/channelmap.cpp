/*
 * Turns channel values into bytes and assembles the composite picture one row at a time. For each
 * row the sources first write their bytes into a buffer of three colour planes, then each mask is
 * reduced to a row of flags as wide as the picture, and a last loop without bounds checks merges
 * both into pixels. The row buffers are allocated once and reused. channelValue goes through the
 * same conversion as the picture, so both give the same byte for a value.
 */
#include "composite/channelmap.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

inline uint8_t channelByte(double v, double lo, double den) {
    // den must not be 0; both callers sort out the empty range first. With lo = 0 and den = 1, a
    // value of 0.5 gives 127.5 and is cut to 127. The clamping comes before the cast because
    // converting a double that int can't hold is undefined.
    double q = (v - lo) / den * 255.0;
    q = q > 0.0 ? q : 0.0; // NaN lands here too
    q = q < 255.0 ? q : 255.0;
    return static_cast<uint8_t>(static_cast<int>(q));
}

} // namespace

int channelValue(double v, double rangeMin, double rangeMax) {
    if (rangeMax == rangeMin) return 0;
    return channelByte(v, rangeMin, rangeMax - rangeMin);
}

void compositeRgb32(const ChannelSource* sources, int nSources, const SelectionMask* masks,
                    int nMasks, uint32_t bgColor, uint32_t* out, int width, int height,
                    int stride) {
    if (width <= 0 || height <= 0) return;
    // channel bytes of one picture row, computed per source in a tight loop first
    std::vector<uint8_t> chan(3 * static_cast<size_t>(width));
    const std::vector<uint8_t> zeros(static_cast<size_t>(width), 0);
    std::vector<uint8_t> padded(3 * static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        // Cleared for each row, since a source that is skipped or narrower than the picture leaves
        // its bytes untouched and the previous row would show through.
        std::fill(chan.begin(), chan.end(), 0);
        for (int k = 0; k < nSources; ++k) {
            const ChannelSource& s = sources[k];
            if (!s.vals || s.rgb < 0 || s.rgb > 2 || y >= s.height) continue;
            const int n = std::min(width, s.width);
            if (n <= 0 || s.rangeMax == s.rangeMin) continue; // an empty range gives 0
            // The planes lie one after another: with width 4, green starts at byte 4. Two sources
            // with the same rgb don't add up; the later one overwrites.
            uint8_t* c = chan.data() + static_cast<size_t>(s.rgb) * width;
            const double* v = s.vals + static_cast<size_t>(y) * s.width;
            const double lo = s.rangeMin, den = s.rangeMax - s.rangeMin;
            for (int x = 0; x < n; ++x)
                c[x] = channelByte(v[x], lo, den);
        }
        const uint8_t* r = chan.data();
        const uint8_t* g = r + width;
        const uint8_t* b = g + width;
        // the flags of up to three masks, a row of zeros where a mask does not reach
        const uint8_t* f[3] = {zeros.data(), zeros.data(), zeros.data()};
        uint32_t col[3] = {0, 0, 0};
        for (int m = 0; m < std::min(nMasks, 3); ++m) {
            const SelectionMask& sm = masks[m];
            col[m] = sm.color;
            if (!sm.flags || y >= sm.height || sm.width <= 0) continue;
            const uint8_t* row = sm.flags + static_cast<size_t>(y) * sm.width;
            if (sm.width >= width) {
                f[m] = row;
            } else {
                // Each mask has its own third of the buffer, because all three rows must stay
                // valid until the pixel loop below.
                uint8_t* part = padded.data() + static_cast<size_t>(m) * width;
                std::copy(row, row + sm.width, part);
                std::fill(part + sm.width, part + width, 0);
                f[m] = part;
            }
        }
        const uint8_t *f0 = f[0], *f1 = f[1], *f2 = f[2];
        const uint32_t c0 = col[0], c1 = col[1], c2 = col[2];
        uint32_t* o = out + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = (uint32_t(r[x]) << 16) | (uint32_t(g[x]) << 8) | b[x];
            // The test is on the bytes, so a pixel whose values are above the range minimum but
            // truncate to 0 also takes the background.
            uint32_t v = rgb ? (0xff000000u | rgb) : bgColor;
            v = f2[x] ? c2 : v; // the first mask that flags the pixel wins
            v = f1[x] ? c1 : v;
            v = f0[x] ? c0 : v;
            o[x] = v;
        }
    }
}
