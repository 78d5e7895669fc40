// The energy shift of each reference that fits a stack best: the one dE per reference that
// minimises the total residual of the pixels the analysis keeps.
#pragma once

#include "xanes/xanesmaps.h"

#include <QRect>

namespace xanes {

// Finds references[k].dE within [−range, range] eV for every reference, starting from the given
// values, over the kept pixels of region (empty: the whole stack; up to kShiftFitPixels of them,
// evenly spread). The settings' ranges stay as given. dE gets one value per reference; false
// with the reason when no pixel is kept or the analysis cannot be prepared.
constexpr int kShiftFitPixels = 4096;
bool fitReferenceShifts(const EnergyStack& stack, const Settings& settings,
                        const std::vector<Reference>& references, double range, const QRect& region,
                        std::vector<double>& dE, QString& error, par::Control* control = nullptr);

} // namespace xanes
