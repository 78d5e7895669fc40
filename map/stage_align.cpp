#include "map/stages.h"

bool mapAlignStack(const MapOptions&, EnergyStack&, QString& error) {
    error = QStringLiteral("--align is not built yet");
    return false;
}
