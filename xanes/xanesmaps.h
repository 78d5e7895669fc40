// Per-pixel XANES analysis of an energy stack: pre- and post-edge lines, edge maps and
// constrained linear-combination fits, as precomputed linear maps over each pixel's spectrum.
#pragma once

#include "parallel/parallelfor.h"
#include "stack/energystack.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <limits>
#include <memory>
#include <vector>

namespace xanes {

// Constraints of the fractions: f >= 0, sum f = 1, both, or none.
enum class FitMode { NonNeg, Sum1, Both, Free };

// "nonneg", "sum1", "both", "free" (the command line's words) and back; false for others.
QString fitModeName(FitMode m);
bool fitModeFromName(const QString& name, FitMode& m);

// How E0 is found per pixel: where the spectrum, averaged over kE0Width eV, crosses halfway
// between the edge lines, or where its slope over the same width is largest.
enum class E0Rule { Half, Derivative };
constexpr double kE0Width = 5.0; // eV: wide enough for noise, narrow against an edge

// "half", "derivative" (the command line's words) and back; false for others.
QString e0RuleName(E0Rule r);
bool e0RuleFromName(const QString& name, E0Rule& r);

// The loops of the per-pixel analysis in use, every kernel of it at once (chosen when a run or a
// spectrum's analysis starts): AVX2 where the processor has it, unless forced to the portable ones
// (a processor without AVX2 always runs those). Both give the same bits.
enum class XanesPath { Portable, Avx2 };
XanesPath xanesPath();
void setXanesPath(XanesPath p);

// Why a pixel is left out of the maps: the values of mask.tif.
enum class MaskCode {
    Kept = 0,
    NotFinite = 1, // a value not finite at an energy used
    NoJump = 2,    // edge jump not positive
    LowJump = 3,   // edge jump below maskK × pre-edge noise
    PoorFit = 4,   // R-factor above maxRFactor
};

// Energies from .. to in eV, both ends included.
struct Range {
    double from = 0;
    double to = 0;
};

struct Settings {
    Range pre;              // pre-edge line
    Range post;             // post-edge line
    Range fit;              // linear-combination fit, white line
    bool e0PerPixel = true; // e0Rule per pixel, between the pre- and post-edge ranges
    E0Rule e0Rule = E0Rule::Half;
    double e0 = 0; // eV, the fixed edge energy
    FitMode mode = FitMode::Both;
    bool victoreen = false; // Victoreen lines a + b·λ³ + c·λ⁴ instead of straight ones
    double maskK = 3;       // leave out pixels whose edge jump < maskK · pre-edge noise
    // leave out pixels whose R-factor is above this
    double maxRFactor = std::numeric_limits<double>::infinity();
};

// A reference spectrum as measured: energies (eV, increasing) and μ; dE shifts it as for
// spectra (the point at energy x stands at x − dE).
struct Reference {
    QString name;
    std::vector<double> energies;
    std::vector<double> mu;
    double dE = 0;
    QStringList notes; // what reading it changed (keV converted)
};

// The raw basis of an edge line at E: 1, (E − centre) / scale; or for Victoreen lines 1, q³, q⁴
// with q = (hc / E) / centre.
void lineBasis(bool victoreen, double centre, double scale, double E, double* out);

// Reads a reference file (9809 or plain two columns) into ref; false with the reason.
bool loadReference(const QString& name, const QString& file, Reference& ref, QString& error);

// Sensible settings for a stack's energies from the first reference's edge E0: pre-edge
// E0 − 150 … E0 − 30, post-edge E0 + 50 … the last energy, fit E0 − 20 … E0 + 80, each
// clipped to the energies (and widened to the first or last few energies when too short).
// E0 per pixel, mode both, the given line model, maskK 3; e0 holds the reference's edge.
Settings defaultSettings(const std::vector<double>& energies, const Reference& first,
                         bool victoreen = false);

// One spectrum's analysis on the stack's energies: what the live plot shows.
struct PixelAnalysis {
    bool valid = false;  // the spectrum could be analysed (finite over the energies used)
    bool masked = false; // valid, but left out of the maps by the mask rule
    MaskCode maskCode = MaskCode::NotFinite;
    std::vector<double> energies;       // the stack's
    std::vector<double> mut;            // μt per energy (NaN where invalid)
    std::vector<double> norm;           // (μt − pre) / jump per energy
    std::vector<double> pre;            // pre-edge line per energy (μt units)
    std::vector<double> post;           // post-edge line per energy
    double e0 = 0, jump = 0, noise = 0; // noise: rms pre-edge residual, n − 2 (n − 3) d.o.f.
    double whiteLineEnergy = 0, whiteLineHeight = 0;
    Range fit;                                   // the fit range
    int fitBegin = 0, fitEnd = 0;                // energies [fitBegin, fitEnd) are in the fit range
    std::vector<double> fitSum;                  // Σ f_k · ref_k, one per fit energy
    std::vector<std::vector<double>> components; // per reference: f_k · ref_k per fit energy
    std::vector<double> fractions;               // per reference
    double fractionSum = 0, rFactor = 0, rmsResidual = 0;
    int pixels = 0; // pixels averaged (1 for one pixel)
};

// Maps of rows y0 … y1 − 1, width × (y1 − y0) each, row-major; NaN where masked.
struct XanesMaps {
    int width = 0;
    int y0 = 0, y1 = 0;
    std::vector<float> jump, e0, whiteLineEnergy, whiteLineHeight, noise;
    std::vector<std::vector<float>> fractions; // one map per reference
    std::vector<float> fractionSum, rFactor, rmsResidual;
    std::vector<float> mask; // MaskCode of every pixel, never NaN
    int rows() const { return y1 - y0; }
    size_t pixels() const { return size_t(width) * size_t(rows()); }
};

// Everything that does not depend on the pixel, prepared once for a grid of energies,
// settings and references: line pseudo-inverses, references on the grid, subset solutions.
// Const after prepare, so any number of threads may analyse with it at once.
class XanesModel {
public:
    XanesModel();
    ~XanesModel();
    XanesModel(XanesModel&&) noexcept;
    XanesModel& operator=(XanesModel&&) noexcept;

    // Checks the settings against the energies (a range with fewer than two energies, too
    // few energies for the line model or the references, references that do not cover the
    // energies used, references that the fit range cannot tell apart) and prepares. False
    // with a message for the user; the model is then not ready.
    bool prepare(const std::vector<double>& energies, const Settings& settings,
                 const std::vector<Reference>& references, QString& error);
    bool ready() const;

    const Settings& settings() const;
    const std::vector<double>& energies() const;
    int referenceCount() const;
    QString referenceName(int k) const;
    // Reference k interpolated to the energies after its shift (μ) and normalised like the
    // pixels, one value per energy; its own edge energy and jump.
    const std::vector<double>& referenceMu(int k) const;
    const std::vector<double>& referenceNorm(int k) const;
    double referenceE0(int k) const;
    double referenceJump(int k) const;
    double referenceShift(int k) const; // its dE
    // Said about the references when preparing (one much coarser than the stack at the edge).
    const QStringList& warnings() const;

    // Maps of rows [y0, y1) of the stack (whose energies must be those prepared) on the
    // shared pool, a row at a time; progress counts rows. False when cancelled (maps then
    // incomplete) or when the stack does not match, with the reason in error.
    bool run(const EnergyStack& stack, int y0, int y1, XanesMaps& maps, par::Control* control,
             QString& error) const;
    // The same for the normalisation alone: the maps of jump, e0, noise and mask (codes Kept,
    // NotFinite, NoJump, LowJump), the fit's maps left empty.
    bool runEdges(const EnergyStack& stack, int y0, int y1, XanesMaps& maps, par::Control* control,
                  QString& error) const;

    // One pixel, or the mean of the region's pixels that are valid at every energy used.
    PixelAnalysis pixel(const EnergyStack& stack, int x, int y) const;
    PixelAnalysis region(const EnergyStack& stack, const QRect& rect) const;
    // Any spectrum on the prepared energies (μt per energy).
    PixelAnalysis spectrum(const std::vector<double>& mut) const;

private:
    bool runRows(const EnergyStack& stack, int y0, int y1, XanesMaps& maps, par::Control* control,
                 QString& error, bool fit) const;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace xanes
