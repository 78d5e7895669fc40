// Finding what a stack holds before any reference: principal components, k-means clusters of the
// scores, non-negative unmixing and the target test, as plain functions over an energy stack on
// the shared pool. The window, tavrix-map and the Python module call the same code.
//
// Every sum over pixels is formed in fixed blocks of pixels added in a fixed order, so the
// results do not depend on the thread count.
#pragma once

#include "parallel/parallelfor.h"
#include "stack/energystack.h"
#include "xanes/xanesmaps.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace explore {

// Which spectra are analysed and which pixels count.
struct Input {
    bool mut = false;                  // μt as it is instead of normalised spectra
    std::optional<xanes::Range> range; // energies analysed (default: all)
    xanes::Range pre, post;            // edge lines: the normalisation and the noise level
    double e0 = 0;                     // eV, the edge energy of the normalisation (fixed)
    bool victoreen = false;            // Victoreen lines instead of straight ones
    double maskK = 0;                  // leave out pixels whose jump < maskK · pre-edge noise
    std::vector<std::uint8_t> mask;    // empty, or width × height: 0 leaves the pixel out
};

// The stack's mean μt spectrum over the pixels valid at every energy (NaN when none is).
std::vector<double> meanSpectrum(const EnergyStack& stack, par::Control* control = nullptr);

// Edge lines from the stack alone: the edge of its mean spectrum, and the ranges the fit would
// take from a reference with that edge. False when the stack has no valid pixel.
bool defaultInput(const EnergyStack& stack, Input& in, QString& error, bool victoreen = false);

// Reads the analysed spectra of pixels: the normalisation prepared once for a stack's energies.
class SpectraReader {
public:
    static constexpr int kBlock = 256; // pixels read at once at most

    // False with the reason when the ranges do not fit the energies.
    bool prepare(const std::vector<double>& energies, const Input& in, QString& error);
    int size() const { return range1 - range0; } // energies analysed
    std::vector<double> energies() const;        // and their values
    const Input& input() const { return in; }
    // Σ over the analysed energies of the pre-edge line's variance there, in units of one
    // energy's noise variance: the noise the normalisation carries into a few components
    // (0 for μt).
    double lineLeverage() const;

    // The pixels [p0, p1) of the stack (at most kBlock) that count: their analysed spectra into
    // X (size() rows, `stride` apart; a column a pixel), their indices into idx and, when
    // given, their noise variance in the units of X and their edge jump (μt). Returns how many
    // count.
    int read(const EnergyStack& stack, size_t p0, size_t p1, double* X, int stride, int64_t* idx,
             double* noiseVar, double* jumps = nullptr) const;
    // A run of pixels read at once for the matrix kernels: the span of [p0, p1) from its first
    // to its last pixel that is valid at the first energy needed (and kept by the mask), every
    // energy's values a column of the span, so each image is read in one stretch.
    static constexpr int kTile = 2048; // pixels a tile at most
    struct Tile {
        int64_t first = 0; // the pixel of row 0
        int rows = 0;      // pixels in the span
        int ld = 0;        // rows rounded up to a multiple of 8: the columns' stride
        int kept = 0;      // rows that count
        // the analysed spectra: size() columns of ld values, 0 in the rows that do not count
        // and in the padding; cols[size() …] point to a column of zeros (up to a multiple of 4)
        std::vector<double*> cols;
        std::vector<double> keep;     // 1 where a row counts, else 0
        std::vector<double> noiseVar; // as read() gives it, for the rows that count
        std::vector<double> T, lines, zero;
        std::vector<float> bad;
        std::vector<const double*> edge;
        std::vector<float> run; // the scores' pass: a run of pixels of every image
        std::vector<const float*> planes;
    };
    // Reads pixels [p0, p1) (at most kTile) into t; returns how many count.
    int readTile(const EnergyStack& stack, size_t p0, size_t p1, Tile& t) const;
    // The scores of the pixels of [p0, p1) (at most kTile) on K components, V (K × size())
    // and off (K) as V x − off of the analysed spectra x, straight from the stack's values:
    // into S (K rows of t.ld) for the rows of t that count; returns how many count.
    int projectTile(const EnergyStack& stack, size_t p0, size_t p1, int K, const double* V,
                    const double* off, Tile& t, std::vector<double>& S) const;

    // One μt spectrum on the stack's energies: its analysed form (size() values); false when it
    // would not count. jump gets its edge jump in μt units when given.
    bool spectrum(const std::vector<double>& mut, std::vector<double>& out,
                  double* jump = nullptr) const;

private:
    // The span of [p0, p1) that may count into t (false when none).
    bool span(const EnergyStack& stack, size_t p0, size_t p1, Tile& t) const;
    // From the edge lines' columns of t.T: the line coefficients, jumps, residuals, which rows
    // count (t.keep, t.kept), their noise and 1 / jump.
    void edgeRows(Tile& t) const;

    Input in;
    std::vector<double> E;
    int s0 = 0, s1 = 0;         // every energy that must be valid
    int range0 = 0, range1 = 0; // energies analysed
    int pre0 = 0, pre1 = 0, post0 = 0, post1 = 0;
    int m = 2;                       // line parameters
    std::vector<double> prePinv;     // m × (pre1 − pre0): line coefficients from μ
    std::vector<double> prePhi;      // N × m: the line basis at every energy
    std::vector<double> wPre, wPost; // each line's value at e0 from μ over its range
};

// Principal components of the analysed spectra.
struct Pca {
    int width = 0, height = 0;
    bool centred = true;
    int64_t pixels = 0;                          // spectra analysed
    std::vector<double> energies;                // the energies analysed
    std::vector<double> mean;                    // per energy (zeros when uncentred)
    std::vector<double> eigenvalues;             // every one, largest first
    std::vector<double> explained;               // each a fraction of their sum
    std::vector<std::vector<double>> components; // the first K eigen-spectra
    std::vector<std::vector<float>> scores;      // K maps width × height, NaN where not analysed
    double noiseVariance = 0;  // mean pre-edge noise variance of one energy, in data units
    double noiseThreshold = 0; // kNoiseFactor × noiseVariance × (1 + the line leverage)
    int significant = 0;       // eigenvalues above noiseThreshold
};
constexpr double kNoiseFactor = 2;

// The covariance (centred) or second-moment matrix (uncentred) of the spectra in one pass, its
// eigen-decomposition, and the scores of the first K components (K < 1: the significant count,
// at least one; at least atLeast). False when cancelled or when nothing can be analysed, with
// the reason.
bool pca(const EnergyStack& stack, const Input& in, int K, bool centred, Pca& out,
         par::Control* control, QString& error, int atLeast = 0);

struct KMeansSettings {
    int clusters = 8;
    // k-means++ starts, each refined on an evenly spaced sample of at most 65,536 points; the
    // one with the least inertia there goes on over every point
    int starts = 10;
    int maxIterations = 100;
    uint64_t seed = 1;
};

// k-means of n points of points.size() coordinates (an array of n per coordinate): labels
// 0 … clusters − 1, centres clusters × dims. False with the reason, or when cancelled.
struct KMeansResult {
    std::vector<int> labels;
    std::vector<double> centres;
    std::vector<int64_t> counts;
    double inertia = 0; // Σ squared distances to the own centre
    int iterations = 0; // of the start kept
};
bool kmeans(const std::vector<const float*>& points, int64_t n, const KMeansSettings& s,
            KMeansResult& out, par::Control* control, QString& error);

// Clusters of the pixels on their first `dims` PCA scores, with each cluster's mean spectra.
struct Clusters {
    int width = 0, height = 0;
    std::vector<float> labels;                // 1 … N, NaN where not analysed
    std::vector<int64_t> counts;              // pixels per cluster
    std::vector<std::vector<double>> spectra; // mean analysed spectrum (pca.energies)
    std::vector<std::vector<double>> mut;     // mean μt at every energy of the stack
    double inertia = 0;
    int iterations = 0;
};
bool clusters(const EnergyStack& stack, const Input& in, const Pca& pca, int dims,
              const KMeansSettings& s, Clusters& out, par::Control* control, QString& error);

struct UnmixSettings {
    bool sum1 = false; // abundances add up to one
    double tol = 1e-6; // stop when the squared residual falls by less than tol · itself
    int maxIterations = 200;
};
struct Unmix {
    int width = 0, height = 0;
    std::vector<std::vector<double>> spectra;   // K component spectra ≥ 0 (pca.energies)
    std::vector<std::vector<float>> abundances; // K maps ≥ 0, NaN where not analysed
    std::vector<float> residual;                // RMS residual per pixel
    int iterations = 0;
    bool converged = false; // the tolerance was met before the iteration count
};
// Alternating non-negative least squares from the start spectra (negative values start at 0),
// at most xanes::LcfSolver::kMaxReferences components.
bool unmix(const EnergyStack& stack, const Input& in, const std::vector<std::vector<double>>& start,
           const UnmixSettings& s, Unmix& out, par::Control* control, QString& error);

// How well the first K components reproduce a spectrum (μt on the stack's energies): the RMS of
// what the components (and the mean, when centred) leave, over the spectrum's edge jump;
// present when that is at most kPresentResidual.
struct TargetTest {
    double residual = 0;
    bool present = false;
};
constexpr double kPresentResidual = 0.02;
// A reference on the stack's energies as the fit takes it (after its shift), NaN outside it.
std::vector<double> referenceOnEnergies(const xanes::Reference& ref,
                                        const std::vector<double>& energies);
bool targetTest(const std::vector<double>& energies, const Input& in, const Pca& pca, int K,
                const std::vector<double>& mut, TargetTest& out, QString& error);

} // namespace explore
