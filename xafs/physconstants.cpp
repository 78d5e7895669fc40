/*
 * Applies Bragg's law, E = hc / (2 d sin θ), with θ converted to radians.
 */
#include "xafs/physconstants.h"

#include <cmath>

double PhysConstants::braggEnergy(double thetaDeg, double d) const {
    return hc_eV / (2.0 * d * std::sin(thetaDeg * PI / 180.0));
}
