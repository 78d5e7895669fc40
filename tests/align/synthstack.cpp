#include "tests/align/synthstack.h"

#include <algorithm>
#include <cmath>
#include <random>

// Blobs of many sizes and both signs, spread a little beyond the image: texture with real
// structure at several scales.
std::vector<Blob> makeBlobs(unsigned seed, int w, int h, int count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(-10, w + 10), uy(-10, h + 10),
        ul(std::log(1.2), std::log(9.0)), ua(-1, 1);
    std::vector<Blob> b(static_cast<size_t>(count));
    for (Blob& o : b)
        o = {ux(rng), uy(rng), std::exp(ul(rng)), ua(rng)};
    return b;
}

// img += weight · blobs moved by (dx, dy), evaluated exactly (no interpolation).
void render(const std::vector<Blob>& blobs, int w, int h, double dx, double dy, double weight,
            float* img) {
    for (const Blob& b : blobs) {
        const double cx = b.x + dx, cy = b.y + dy, r = 4 * b.s;
        const int x0 = std::max(0, int(cx - r)), x1 = std::min(w - 1, int(cx + r) + 1);
        const int y0 = std::max(0, int(cy - r)), y1 = std::min(h - 1, int(cy + r) + 1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                img[size_t(y) * w + x] += float(weight * b.a * std::exp(-d2 / (2 * b.s * b.s)));
            }
    }
}

// A stack across an edge: a matrix A whose absorption stays, particles B whose absorption jumps
// sevenfold at the middle energy (as at a K edge),
// every image drifted by its own (dx, dy), Gaussian noise of `noise` times the mean level 1.
EnergyStack makeStack(int w, int h, const std::vector<std::pair<double, double>>& drift,
                      double noise, unsigned seed, double matrix, bool onlyAbove) {
    EnergyStack s;
    s.name = "synthetic";
    s.width = w;
    s.height = h;
    const int n = int(drift.size());
    s.values.assign(s.pixels() * size_t(n), 1.0f);
    const auto a = makeBlobs(seed, w, h, w * h / 40);
    const auto b = makeBlobs(seed + 1, w, h, w * h / 60);
    std::mt19937 rng(seed + 2);
    std::normal_distribution<double> gauss(0, noise);
    for (int k = 0; k < n; ++k) {
        s.energies.push_back(8950 + 2.0 * k);
        const double on = 1.0 / (1.0 + std::exp(-(k - n / 2.0) * 8.0 / n));
        float* img = s.image(k);
        render(a, w, h, drift[size_t(k)].first, drift[size_t(k)].second, matrix, img);
        render(b, w, h, drift[size_t(k)].first, drift[size_t(k)].second,
               onlyAbove ? 0.25 * on : 0.25 * (1 + 6 * on) / 7, img);
        if (noise > 0)
            for (size_t i = 0; i < s.pixels(); ++i)
                img[i] += float(gauss(rng));
    }
    return s;
}

std::vector<std::pair<double, double>> randomDrift(int n, double range, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-range, range);
    std::vector<std::pair<double, double>> d(static_cast<size_t>(n));
    for (auto& p : d)
        p = {u(rng), u(rng)};
    return d;
}
