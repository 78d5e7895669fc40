// The command line of tavrix-map: every option of every stage, parsed in one place.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

struct MapRange {
    double from = 0;
    double to = 0;
};

struct MapOptions {
    // input (stack loading)
    QStringList stack; // STACK: a multi-page TIFF, an HDF5 file, a folder, a list file, or files
    QString energies, flat, dark;
    QString flatIndex; // for each flat image, the index of the stack image it belongs to
    std::optional<double> i0;
    QString h5Data, h5Energy, h5Flat, h5Dark, h5FlatIndex;
    int bin = 1;
    std::optional<double> pixelSizeUm; // the detector's pixel, µm (else the HDF5 file's)
    bool mut = false;                  // write mut.tif and energies.txt
    QString outDir;

    // alignment
    bool align = false;
    std::optional<int> alignRef; // index into the energy-ordered stack
    bool alignChain = false;
    std::optional<std::vector<int>> alignRegion; // x, y, w, h
    QString shiftsIn;

    // per-pixel analysis (runs when at least one reference is given)
    std::vector<std::pair<QString, QString>> refs; // NAME, FILE
    std::optional<MapRange> pre, post, fit;
    std::vector<std::pair<QString, double>> refShifts; // NAME, dE (the window's sign)
    bool fitShifts = false;                            // find each reference's dE
    double fitShiftsRange = 5;                         // eV either side
    std::optional<double> e0;
    QString e0Rule = QStringLiteral("half"); // half | derivative
    std::optional<double> maxRFactor;
    QString mode = QStringLiteral("both"); // nonneg | sum1 | both | free
    bool victoreen = false;
    std::optional<double> maskK;
    std::optional<std::pair<int, int>> rows; // Y0:Y1, Y1 exclusive
    int threads = 0;                         // 0: every core

    // larger than memory, volumes, clusters
    std::optional<qint64> memory;              // bytes; overrides TAVRIX_AVAILABLE_MEMORY
    std::optional<std::pair<int, int>> slices; // Z0:Z1 of a volume stack, Z1 exclusive
    bool printSize = false;                    // print WIDTH HEIGHT ENERGIES [SLICES] and end

    // a saved analysis in place of STACK and every input and analysis option
    QString analysis;
    QString saveAnalysis;                        // write the analysis to this file at the end
    QString saveStack = QStringLiteral("embed"); // embed | refer

    // exploration: PCA, clusters, unmixing (each needs the whole image)
    std::optional<int> pca; // components kept
    std::optional<MapRange> pcaRange;
    bool pcaMut = false; // on mu t instead of normalised spectra
    bool pcaUncentred = false;
    std::optional<int> clusters; // k-means clusters
    std::optional<int> unmix;    // non-negative components
    quint64 seed = 1;
    int clusterStarts = 10;
    bool unmixSum1 = false;
    double unmixTol = 1e-6;
    int unmixIter = 200;
    bool explore() const { return pca || clusters || unmix; }

    bool help = false;
};

// Parses argv[1..]; on a bad option or value returns false with one line saying why.
bool parseMapOptions(const QStringList& args, MapOptions& o, QString& error);
// "512M", "1.5G", "4096": bytes with an optional K, M, G or T (powers of 1024); false when not.
bool parseMemorySize(const QString& text, qint64& bytes);
QString mapUsage();
