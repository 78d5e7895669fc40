// Loading an energy stack: a multi-page TIFF, an HDF5 file, a folder, a list of image files or
// several files, with its energies, flat and dark, turned into mu t and binned as it is read.
#pragma once

#include "stack/energystack.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace par {
class Control;
}

struct StackRequest {
    // one multi-page TIFF, one HDF5 file, one folder, one text file listing image files, or
    // several image files
    QStringList files;
    // empty: the HDF5 file's energies, else the list findEnergyList finds beside the stack
    QString energyFile;
    // image files (one image; or multi-page: one per energy, or a few with flatIndexFile), or empty
    QString flatFile, darkFile;
    QString flatIndexFile; // optional text list: for each flat, the image index it belongs to
    // HDF5 dataset paths; empty: found by layout
    QString h5Data, h5Energy, h5Flat, h5Dark, h5FlatIndex;
    double i0 = 0; // > 0 and no flat: mu t = -ln(I / i0)
    int bin = 1;   // 1, 2 or 4
    // > 0: the detector's pixel in µm (before binning); 0: the HDF5 file's, when it holds one
    double pixelSizeUm = 0;
    // a band: rows rowFrom … rowTo − 1 of the (binned) images only, and only what holds them
    // is read (flats and darks likewise); rowTo < 0 or past the last row: to the last row
    int rowFrom = 0, rowTo = -1;
    // a volume stack (a 4-D HDF5 dataset, or one multi-page TIFF volume per energy): the z
    // slice to load as a stack of images; a volume is refused without one
    int slice = -1;
};

// What a request would load, from the files' headers alone.
struct StackShape {
    int width = 0, height = 0; // binned
    int count = 0;             // energies
    int slices = 0;            // z slices of a volume stack; 0 for a stack of images
    qint64 bytesPerRow = 0;    // memory a load takes per (binned) row of the band
};

// Reads, sorts by energy, turns into mu t and bins. False with one message naming the file, page
// or dataset and the reason. `notices` gets what the user must be told although it worked
// ("energies in keV, converted to eV", "energy list out of order: images sorted with it").
// `ctl` (may be null) reports progress and is polled for cancel (a cancelled load returns false).
bool loadEnergyStack(const StackRequest& req, EnergyStack& out, QString& error,
                     QStringList& notices, par::Control* ctl = nullptr);
// A stack opened once and then loaded a band of rows or a z slice at a time (a volume slice by
// slice, a stack larger than the memory band by band): the files are opened and checked once and
// their readers kept between loads, so a slice of a volume does not open every file again.
class StackReader {
public:
    StackReader();
    ~StackReader();
    StackReader(const StackReader&) = delete;
    StackReader& operator=(const StackReader&) = delete;
    // Opens and checks what the request names (its rows and slice are ignored here); the
    // notices of the open go to `notices`.
    bool open(const StackRequest& req, QString& error, QStringList& notices);
    const StackShape& shape() const;
    // The image files a folder, a list or several files name (a volume's, one per energy);
    // empty for a stack in one file.
    QStringList imageFiles() const;
    // As loadEnergyStack of the request with these rows and slice; `out`'s buffer is reused when
    // it has the size already. With `slices` > 1 (whole slices only: rowFrom 0, rowTo −1) the
    // slices slice … slice + slices − 1 of a volume come one below the other as the rows of one
    // stack of images, for an analysis of several small slices at once.
    bool load(int slice, int rowFrom, int rowTo, EnergyStack& out, QString& error,
              QStringList& notices, par::Control* ctl = nullptr, int slices = 1);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Opens and checks what loadEnergyStack would read (sizes, energies, flats, darks) without
// reading any image.
bool probeEnergyStack(const StackRequest& req, StackShape& shape, QString& error,
                      QStringList& notices);
// Energy list: eV, one per line or the first column of a table; '#' comments and header lines
// skipped; keV when all < 100.
bool readEnergyList(const QString& path, std::vector<double>& eV, QString& error,
                    QStringList& notices);
bool parseEnergyList(const QByteArray& text, std::vector<double>& eV, QString& error,
                     QStringList& notices);
QString stackBaseName(const StackRequest& req); // "Cu stack" from "Cu stack.tif"
// Loads read the bands of their images on the shared pool where the readers allow it (the
// default); false reads one image after another on the calling thread, HDF5 chunks through the
// library, for comparing the two.
void setConcurrentLoading(bool on);
// True when the stack would be read without I0 or a flat and its first image holds detector
// counts (looksLikeCounts); i0 is then the one from its brightest pixels. Reads one image; false
// also when the stack cannot be opened (error says why; loading would say it again).
bool countsWithoutFlat(const StackRequest& req, double& i0, QString& error);
