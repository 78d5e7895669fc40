// Physical constants of X-ray energy conversion, carried by value by the spectrum classes.
#pragma once

struct PhysConstants {
    double dSi111 = 3.1355316; // Si(111) lattice spacing, Å
    double PI = 3.141592653589793;
    double c = 299792458.0;                     // m/s
    double hbar = 1.05457266e-34;               // J·s
    double h = 6.6260754426652935e-34;          // J·s, 2π·hbar
    double e = 1.60217733e-19;                  // C
    double me = 9.10938356e-31;                 // kg
    double eps0 = 8.85418782e-12;               // F/m
    double hc_eV = 12398.424360742056;          // eV·Å
    double hc_keV = 12.398424360742055;         // keV·Å
    double hbar2_2m_eV = 3.809986606798852;     // eV·Å²
    double hbar2_2m_keV = 0.003809986606798852; // keV·Å²

    // Photon energy (eV) reflected at Bragg angle thetaDeg (degrees) by lattice spacing d (Å).
    double braggEnergy(double thetaDeg, double d) const;
};
