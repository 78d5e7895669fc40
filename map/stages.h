// The stages of tavrix-map, each in its own file; main runs them in this order. Each returns
// false with one line in `error` when it cannot go on.
#pragma once

#include "map/mapoptions.h"
#include "map/outputwriter.h"
#include "stack/energystack.h"
#include "stack/stackload.h"

#include <QString>

// What the stages share: the writer every output goes through (a new folder exchanged with
// OUTDIR for a whole run, files renamed into place for a band), and what the record notes.
struct MapRun {
    OutputWriter out;
    QString shifts; // checksum of the shift file applied; empty: none
};

// The loader's request for the options' STACK, energies, flat, dark and binning.
StackRequest mapStackRequest(const MapOptions& o);
// Loads STACK with its energies, flat and dark and binning (stage_load.cpp).
bool mapLoadStack(const MapOptions& o, EnergyStack& stack, QString& error);
// Registers the images or applies --shifts-in, writes OUTDIR/shifts.csv, and shifts the stack
// in place (stage_align.cpp). Runs only with --align or --shifts-in.
bool mapAlignStack(const MapOptions& o, MapRun& run, EnergyStack& stack, QString& error);
// Writes OUTDIR/mut.tif and OUTDIR/energies.txt (stage_load.cpp). Runs only with --mut.
bool mapWriteMut(const MapOptions& o, MapRun& run, const EnergyStack& stack, QString& error);
// Per-pixel normalisation and fit with their maps and summary.csv (stage_fit.cpp). Runs only
// with at least one --ref.
bool mapFitStack(const MapOptions& o, MapRun& run, const EnergyStack& stack, QString& error);
