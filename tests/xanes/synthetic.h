// Synthetic references with realistic Cu K edges, the stack's energies, and stacks of known
// mixtures of them, for the analysis tests.
#pragma once

#include "xanes/xanesmaps.h"

#include <random>
#include <vector>

extern const double kHc; // eV·Å

double sq(double x);

// A Cu K-edge-like absorption: falling background, pre-edge peak, arctan step with a white
// line and damped oscillations above it.
struct Shape {
    double e0, wlE, wlH, peak, jump;
};
double shapeMu(const Shape& s, double E);
xanes::Reference synthetic(const QString& name, const Shape& s, double from = 8700,
                           double to = 9400);
// Cu, Cu2O and CuO alike, each with its own jump.
std::vector<xanes::Reference> threeReferences();
// Coarse before the edge, fine across it, coarser after; the first energy is in no range.
std::vector<double> stackEnergies();
// pre 8800 … 8950, post 9030 … 9200, fit 8960 … 9060, fixed E0 8980.
xanes::Settings baseSettings(bool victoreen, bool perPixel, xanes::FitMode mode);

// μt of a pixel holding amounts a of the references on the grid, over a background of the
// line model (which the edge lines take away exactly).
std::vector<double> mixture(const xanes::XanesModel& model, const std::vector<double>& a,
                            double bg0, double bg1);
// Amounts for pixel i: pure references, pairs with a zero, and random mixes.
std::vector<double> amounts(int i, int K, std::mt19937& rng);
// W × H pixels of amounts(p), with Gaussian noise on μt; truth gets the amounts.
EnergyStack makeStack(const xanes::XanesModel& model, int W, int H, double noise, unsigned seed,
                      std::vector<std::vector<double>>* truth = nullptr);
std::vector<const std::vector<float>*> allMaps(const xanes::XanesMaps& m);
