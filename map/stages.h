// The stages of tavrix-map, each in its own file; main runs them in this order. Each returns
// false with one line in `error` when it cannot go on.
#pragma once

#include "map/mapoptions.h"
#include "stack/energystack.h"

#include <QString>

struct StackRequest;
struct StackShape;

// Its size from the headers, and what of the options does not go with it.
bool mapProbeStack(const MapOptions& o, StackShape& shape, QString& error);
// Loads STACK of `height` rows: with --rows only the band's rows and those its shifts move into
// it (stage_load.cpp).
bool mapLoadStack(const MapOptions& o, int height, EnergyStack& stack, QString& error);
// Registers the images or applies --shifts-in, writes OUTDIR/shifts.csv, and shifts the stack
// in place (stage_align.cpp). Runs only with --align or --shifts-in.
bool mapAlignStack(const MapOptions& o, EnergyStack& stack, QString& error);
// Writes OUTDIR/mut.tif and OUTDIR/energies.txt (stage_load.cpp). Runs only with --mut.
bool mapWriteMut(const MapOptions& o, const EnergyStack& stack, QString& error);
// Per-pixel normalisation and fit with their maps and summary.csv (stage_fit.cpp). Runs only
// with at least one --ref.
bool mapFitStack(const MapOptions& o, const EnergyStack& stack, QString& error);
