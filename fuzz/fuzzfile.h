// Shared by the fuzz targets: a quiet Qt and a scratch file holding the input.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

// Silences Qt's debug output and creates the core application object once.
void fuzzInitQt();

// Writes the input to this process's scratch file and returns its path.
QString fuzzWriteInput(const uint8_t* data, size_t size, const char* suffix = "");
