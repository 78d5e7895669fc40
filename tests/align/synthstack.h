// Synthetic energy stacks for the alignment tests: textured images with known drift, contrast
// that changes across an edge, and noise.
#pragma once

#include "stack/energystack.h"

#include <utility>
#include <vector>

struct Blob {
    double x, y, s, a;
};

std::vector<Blob> makeBlobs(unsigned seed, int w, int h, int count);
void render(const std::vector<Blob>& blobs, int w, int h, double dx, double dy, double weight,
            float* img);
// matrix: the weight of the matrix A; onlyAbove: particles B absorb nothing below the edge.
EnergyStack makeStack(int w, int h, const std::vector<std::pair<double, double>>& drift,
                      double noise, unsigned seed = 7, double matrix = 0.2, bool onlyAbove = false);
std::vector<std::pair<double, double>> randomDrift(int n, double range, unsigned seed);
