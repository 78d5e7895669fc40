// Stacks of known spectra in known domains for the exploration's tests.
#pragma once

#include "explore/explore.h"
#include "synthetic.h"

// Domain of pixel x of a stack W wide: 0, 1, 2 in thirds (0, 1 in halves with two).
int domain(int x, int W, int domains = 3);

struct Fixture {
    xanes::XanesModel model; // the three references on the stack's energies
    EnergyStack stack;
    explore::Input in;
    std::vector<std::vector<double>> truth; // amounts per pixel
};

// W × H pixels: pure references in vertical domains, or (mixed) two references in a ratio
// running along x; Gaussian noise, thickness and background varying; the first row invalid at
// one energy and two pixels left out by the mask.
Fixture makeFixture(int W, int H, bool mixed, double noise = 0.002, int domains = 3);
