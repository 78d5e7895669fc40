/*
 * Generates spectra and pixel stacks from formulas, so that an analysis can be compared with
 * amounts known beforehand. Shapes become references, a model prepared by the caller puts those on
 * its energy grid, and the pixels are then mixed from the model's own reference curves. Because of
 * that, a stack made without noise differs from an exact mixture by little more than float
 * rounding. All random numbers of a stack come from one seeded generator, so the order of the
 * draws is part of the result.
 */
#include "synthetic.h"

#include <cmath>

using xanes::FitMode;
using xanes::Reference;
using xanes::Settings;

const double kHc = 12398.424360742056;

double sq(double x) {
    return x * x;
}

// The arctan is 0 at e0, so the step is at one half there and the oscillation passes through 0.
// The pre-edge peak sits 4 eV below e0. The jump scales everything but the sloping background.
double shapeMu(const Shape& s, double E) {
    const double step = 0.5 + std::atan((E - s.e0) / 1.5) / M_PI;
    const double osc = 0.08 * std::sin((E - s.e0) / 9.0) * std::exp(-std::abs(E - s.e0) / 120.0);
    return 0.4 - 2e-4 * (E - 8900) +
           s.jump *
               (step * (1 - 1.5e-4 * (E - s.e0) + osc) + s.wlH * std::exp(-sq((E - s.wlE) / 4)) +
                s.peak * std::exp(-sq((E - s.e0 + 4) / 1.2)));
}

Reference synthetic(const QString& name, const Shape& s, double from, double to) {
    Reference r;
    r.name = name;
    // 0.5 is exact in binary, so the sum does not drift and the end is included: 8700 to 9400
    // gives 1401 points.
    for (double E = from; E <= to; E += 0.5) {
        r.energies.push_back(E);
        r.mu.push_back(shapeMu(s, E));
    }
    return r;
}

std::vector<Reference> threeReferences() {
    return {synthetic("Cu", {8979, 8983, 0.1, 0.15, 1.2}),
            synthetic("Cu2O", {8981.5, 8995, 0.4, 0.3, 0.8}),
            synthetic("CuO", {8984, 8998, 0.6, 0.05, 2.0})};
}

// Coarse before the edge, fine across it, coarser after; the first energy is in no range.
std::vector<double> stackEnergies() {
    std::vector<double> E{8790};
    for (double e = 8800; e <= 8950; e += 10)
        E.push_back(e);
    for (double e = 8955; e < 8971; e += 5)
        E.push_back(e);
    for (double e = 8971; e <= 9010; e += 1)
        E.push_back(e);
    for (double e = 9015; e <= 9200; e += 5)
        E.push_back(e);
    return E;
}

Settings baseSettings(bool victoreen, bool perPixel, FitMode mode) {
    Settings s;
    s.pre = {8800, 8950};
    s.post = {9030, 9200};
    s.fit = {8960, 9060};
    s.e0PerPixel = perPixel;
    s.e0 = 8980;
    s.victoreen = victoreen;
    s.mode = mode;
    return s;
}

// μt of a pixel holding amounts a of the references on the grid, over a background of the
// line model (which the edge lines take away exactly).
std::vector<double> mixture(const xanes::XanesModel& model, const std::vector<double>& a,
                            double bg0, double bg1) {
    // The model must be prepared already: its energies set the length of the result, and its
    // settings choose the background.
    const auto& E = model.energies();
    std::vector<double> mu(E.size());
    for (size_t k = 0; k < E.size(); ++k) {
        const double l = kHc / E[k];
        mu[k] = bg0 + bg1 * (model.settings().victoreen ? l * l * l : (E[k] - 8900) / 100);
        for (size_t m = 0; m < a.size(); ++m)
            mu[k] += a[m] * model.referenceMu(int(m))[k];
    }
    return mu;
}

// Amounts per pixel: pure references, pairs with a zero, and random mixes.
std::vector<double> amounts(int i, int K, std::mt19937& rng) {
    std::uniform_real_distribution<double> uni(0.05, 1.0);
    std::vector<double> a(K, 0.0);
    if (i < K) {
        a[i] = 0.7;
    } else if (i < 2 * K) {
        a[i % K] = uni(rng);
        a[(i + 1) % K] = uni(rng);
    } else {
        for (double& v : a)
            v = uni(rng);
    }
    return a;
}

EnergyStack makeStack(const xanes::XanesModel& model, int W, int H, double noise, unsigned seed,
                      std::vector<std::vector<double>>* truth) {
    EnergyStack st;
    st.name = "synthetic";
    st.width = W;
    st.height = H;
    st.energies = model.energies();
    st.values.resize(st.pixels() * st.energies.size());
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0, noise);
    std::uniform_real_distribution<double> bg(-0.2, 0.2);
    for (int p = 0; p < W * H; ++p) {
        const std::vector<double> a = amounts(p, model.referenceCount(), rng);
        // Appends without clearing, so truth[p] belongs to pixel p only if the caller passes an
        // empty vector.
        if (truth) truth->push_back(a);
        const std::vector<double> mu = mixture(model, a, 1 + bg(rng), bg(rng));
        for (int k = 0; k < st.count(); ++k)
            st.image(k)[p] = float(mu[k] + (noise > 0 ? gauss(rng) : 0.0));
    }
    return st;
}

// The pointers refer into m, so they hold only while m lives and its fractions vector is not
// resized.
std::vector<const std::vector<float>*> allMaps(const xanes::XanesMaps& m) {
    std::vector<const std::vector<float>*> v{
        &m.jump,  &m.e0,          &m.whiteLineEnergy, &m.whiteLineHeight,
        &m.noise, &m.fractionSum, &m.rFactor,         &m.rmsResidual};
    for (const auto& f : m.fractions)
        v.push_back(&f);
    return v;
}
