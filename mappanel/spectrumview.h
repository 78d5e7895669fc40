// What the spectrum plot and the spectrum export show for one pixel or one region: the stack's
// energies with mu t, its edge lines, the normalised spectrum, the fit and its components.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <vector>

struct SpectrumView {
    bool valid = false; // something to show
    QString why;        // why not, or why the pixel is masked
    bool region = false;
    QRect area;     // the pixel (1 x 1) or the region, inclusive corners
    int pixels = 0; // pixels averaged (1 for a pixel)
    std::vector<double> energies;
    std::vector<double> mut, pre, post; // mu t and the edge lines at each energy
    std::vector<double> norm;           // (mu t - pre) / jump
    bool fitted = false;
    std::vector<double> fit;                     // the fitted sum, NaN outside the fit range
    std::vector<std::vector<double>> components; // fraction x reference, one per reference
    QStringList names;                           // reference names, one per component
    std::vector<double> fractions;
    double e0 = 0, jump = 0;
    double fitFrom = 0, fitTo = 0;
    double rFactor = 0;
    bool masked = false;
};
