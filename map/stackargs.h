// Stacks named on tavrix's command line ("--stack STACK" with tavrix-map's input options after
// it), and the request a tavrix-map command line makes of the stack loader.
#pragma once

#include "map/mapoptions.h"
#include "stack/stackload.h"

#include <QString>
#include <QStringList>

#include <vector>

// The loader's request for o's input options.
StackRequest stackRequestOf(const MapOptions& o);

struct StackArgument {
    StackRequest req;
    QString error; // empty: req is the stack to open; otherwise why it cannot be
};
// Every "--stack STACK" in args (argv without the program) with the input options that follow
// it up to the next "--stack", checked as tavrix-map checks them. Other arguments are left to
// the program.
std::vector<StackArgument> stackArguments(const QStringList& args);
