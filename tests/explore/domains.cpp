/*
 * Builds stacks of spectra with known composition, so that tests can hold an analysis against the
 * truth. makeFixture prepares the model first, because its energies set the depth of the stack,
 * then draws amounts, thickness and background pixel by pixel and stores the noisy mixture energy
 * by energy. Without mixing, domain chooses the one reference of a pixel.
 */
#include "domains.h"

#include <cmath>
#include <random>

// Integer division sets the borders: with W 60 and three domains, x 19 gives 57 / 60 = 0 and x 20
// gives 1.
int domain(int x, int W, int domains) {
    return std::min(domains - 1, domains * x / W);
}

Fixture makeFixture(int W, int H, bool mixed, double noise, int domains) {
    Fixture f;
    QString error;
    const auto refs = threeReferences();
    const xanes::Settings s = baseSettings(false, false, xanes::FitMode::Both);
    if (!f.model.prepare(stackEnergies(), s, refs, error)) qFatal("%s", qPrintable(error));
    f.stack.width = W;
    f.stack.height = H;
    f.stack.energies = f.model.energies();
    f.stack.values.resize(f.stack.pixels() * f.stack.energies.size());
    // The fixed seed repeats the same stack for the same arguments; adding or reordering draws
    // changes every later pixel.
    std::mt19937 rng(7);
    std::normal_distribution<double> gauss(0, noise);
    std::uniform_real_distribution<double> uni(-1, 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            std::vector<double> a(3, 0.0);
            const double t = 1 + 0.3 * uni(rng);
            if (mixed) {
                // Runs from 0 in the first column to 1 in the last, so W must be at least 2.
                const double r = double(x) / (W - 1);
                a[0] = t * r;
                a[1] = t * (1 - r);
            } else {
                a[size_t(domain(x, W, domains))] = t;
            }
            f.truth.push_back(a);
            const auto mu = mixture(f.model, a, 1 + 0.1 * uni(rng), 0.1 * uni(rng));
            for (int k = 0; k < f.stack.count(); ++k)
                f.stack.image(k)[size_t(y * W + x)] = float(mu[size_t(k)] + gauss(rng));
        }
    for (int x = 0; x < W; ++x)
        f.stack.image(5)[size_t(x)] = NAN;
    f.in.pre = s.pre;
    f.in.post = s.post;
    f.in.e0 = s.e0;
    f.in.mask.assign(f.stack.pixels(), 1);
    // Tests address these two pixels by position: column 3 of row 1 and column 7 of row 2.
    f.in.mask[size_t(W + 3)] = 0;
    f.in.mask[size_t(2 * W + 7)] = 0;
    return f;
}
