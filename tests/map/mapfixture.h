// A small stack ready for the per-pixel analysis, written as tavrix-map reads it: float32 mu t
// pages with the energies beside them and the references as text files; and tavrix-map run as
// a script runs it.
#pragma once

#include "tests/undersanitizer.h"

#include <QString>
#include <QStringList>

#include <vector>

struct FitStackFiles {
    QString stack;       // the TIFF stack ("Cu stack.tif", its energies beside it)
    QStringList fitArgs; // --ref NAME=FILE for each reference and the ranges
};

// W × H pixels of known mixtures with a little noise; one invalid pixel.
FitStackFiles writeFitStack(const QString& dir, int width, int height, unsigned seed = 4);
// A volume stack of `depth` slices: "volume.txt" listing one multi-page TIFF per energy with
// "volume-energies.txt", and each slice also as a stack of images "sliceZ.tif" (as
// writeFitStack writes them). `stack` is the list.
FitStackFiles writeFitVolume(const QString& dir, int width, int height, int depth);

struct MapRun {
    int code = -1;
    QString out, err;
};
MapRun runProgram(const QString& program, const QStringList& args, int timeoutMs = 120000);
// The largest resident size of one run of the program, in bytes; −1 when it did not end well.
qint64 programPeak(const QString& program, const QStringList& args);

// Every page of a float32 TIFF; empty when it cannot be read.
std::vector<std::vector<float>> readFloatPages(const QString& path, int& width, int& height);
// The same numbers bit for bit (NaN where NaN); `why` says where they differ.
bool sameBits(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b,
              QString& why);
