#include "map/stages.h"

bool mapLoadStack(const MapOptions&, EnergyStack&, QString& error) {
    error = QStringLiteral("loading stacks is not built yet");
    return false;
}

bool mapWriteMut(const MapOptions&, const EnergyStack&, QString& error) {
    error = QStringLiteral("--mut is not built yet");
    return false;
}
