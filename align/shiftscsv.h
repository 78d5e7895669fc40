// The shifts of a stack as CSV (columns index, energy, dx, dy, status), so the same shifts can
// be applied to a stack loaded again. Files of the first four columns alone read as well.
#pragma once

#include "align/registration.h"

#include <QString>

#include <vector>

namespace align {

bool writeShiftsCsv(const QString& path, const std::vector<double>& energies,
                    const std::vector<Shift>& shifts, QString& error);

// Reads the rows back in index order; every index 0 … n − 1 must appear once.
bool readShiftsCsv(const QString& path, std::vector<double>& energies, std::vector<Shift>& shifts,
                   QString& error);

// Checks that shifts read from a file belong to a stack with these energies.
bool shiftsFitStack(const std::vector<double>& fileEnergies,
                    const std::vector<double>& stackEnergies, QString& error);

} // namespace align
