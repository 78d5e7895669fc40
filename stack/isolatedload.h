// Loading a stack in a child process: the HDF5 library cannot be trusted with a hostile file, so
// the window reads HDF5 files through `tavrix-map --serve-stack`, which hands the stack back in a
// memory-mapped temporary file that becomes the stack's values without a copy. When the child
// dies, the caller reads "the HDF5 library failed reading FILE" and lives on.
#pragma once

#include "stack/stackload.h"

// As loadEnergyStack; a request that reads no HDF5 file is read in this process.
bool loadEnergyStackIsolated(const StackRequest& req, EnergyStack& out, QString& error,
                             QStringList& notices, par::Control* ctl = nullptr);

// The child's side: loads the request and writes the stack to `file` in the form the parent
// maps; notices, progress and the error go to stdout as lines. Returns the exit status.
int serveStack(const StackRequest& req, const QString& file);

// What the window asks of a file before it loads it, answered as loadEnergyStackIsolated reads:
// an HDF5 file in the child. A child that dies answers no (the load then says why).
// True when `path` is a saved analysis (an HDF5 file whose /entry has tavrix_format).
bool isAnalysisFileIsolated(const QString& path);
// As countsWithoutFlat.
bool countsWithoutFlatIsolated(const StackRequest& req, double& i0, QString& error);
// The child's sides: "answer ..." lines on stdout, exit status returned.
int serveIsAnalysis(const QString& path);
int serveCounts(const StackRequest& req);

// The parts the analysis file's reader shares (analysis/isolatedopen.cpp).
// The served form: a header, the energies and the name, then the values page-aligned, so that
// the parent maps them as the stack's values without a copy. `file` exists already.
bool writeServedStack(const EnergyStack& s, const QString& file, QString& error);
bool mapServedStack(const QString& file, EnergyStack& out, QString& error);
// The child's lines on stdout: notices, the error, and progress through `ctl`.
void serverSays(const char* kind, const QString& text);
void serverProgress(par::Control& ctl);
// Runs the server with `args` and waits for it, passing on its notices, progress and error, and
// cancelling it through `ctl`. When it dies, `error` is "the HDF5 library failed reading FILE".
// Its "answer" lines go to `answers`.
bool runStackServer(const QStringList& args, const QString& file, QStringList& notices,
                    par::Control* ctl, QString& error, QStringList* answers = nullptr);

// The program that serves stacks: TAVRIX_STACK_SERVER when set, else tavrix-map beside this
// program (or in the build tree's map/ folder, for the window and the tests).
QString stackServerProgram();
// tavrix-map's arguments for the request (without --serve-stack FILE).
QStringList stackRequestArguments(const StackRequest& req);
