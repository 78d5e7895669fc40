// Channel mapping of the RGB composite: value -> 0..255 through a linear range, and the
// per-pixel assembly of three channels and three selection masks into an RGB32 buffer.
#pragma once

#include <cstdint>

// trunc((v - rangeMin) / (rangeMax - rangeMin) * 255) clamped to 0..255; NaN and an empty
// range give 0.
int channelValue(double v, double rangeMin, double rangeMax);

// One channel row of the composite: a grid of values read with its own width.
struct ChannelSource {
    const double* vals = nullptr;
    int width = 0;
    int height = 0;
    double rangeMin = 0.0;
    double rangeMax = 1.0;
    int rgb = 0; // 0 red, 1 green, 2 blue
};

// One relation panel's selection: one flag per pixel of its own grid, and its highlight.
struct SelectionMask {
    const uint8_t* flags = nullptr;
    int width = 0;
    int height = 0;
    uint32_t color = 0; // 0xffRRGGBB
};

// Paints a width x height RGB32 picture (stride in pixels), with at most three masks. Pixels
// outside a source's or a
// mask's grid get nothing from it. The first mask that flags a pixel wins; a pixel whose three
// channels are 0 takes bgColor.
void compositeRgb32(const ChannelSource* sources, int nSources, const SelectionMask* masks,
                    int nMasks, uint32_t bgColor, uint32_t* out, int width, int height, int stride);
