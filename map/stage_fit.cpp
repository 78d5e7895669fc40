#include "map/stages.h"

bool mapFitStack(const MapOptions&, const EnergyStack&, QString& error) {
    error = QStringLiteral("--ref is not built yet");
    return false;
}
