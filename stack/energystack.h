// An energy stack in memory: one image per X-ray energy, float32, NaN where a pixel is invalid.
#pragma once

#include "stack/stackbuffer.h"

#include <cstddef>
#include <string>
#include <vector>

struct EnergyStack {
    std::string name; // base name shown to the user ("Cu stack")
    int width = 0;
    int height = 0;
    std::vector<double> energies; // eV, strictly increasing, one per image
    StackBuffer values;           // image k, row y, column x at (k * height + y) * width + x
    double pixelSizeUm = 0;       // size of one pixel of the images (binning included), 0: unknown
    // a band of rows: its row 0 is row firstRow of images of fullHeight rows
    int firstRow = 0;
    int fullHeight = 0; // 0: height (the whole images)

    int count() const { return int(energies.size()); }
    int totalHeight() const { return fullHeight > 0 ? fullHeight : height; }
    size_t pixels() const { return size_t(width) * size_t(height); }
    float* image(int k) { return values.data() + size_t(k) * pixels(); }
    const float* image(int k) const { return values.data() + size_t(k) * pixels(); }
};
