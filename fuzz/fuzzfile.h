// Shared by the fuzz targets: a quiet Qt and a scratch file holding the input.
#pragma once

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>

// Largest pixel count a fuzzed own-file header may claim before the target skips the input.
constexpr qint64 kFuzzMaxPixels = qint64(1) << 22;

// Silences Qt's debug output and creates the core application object once.
void fuzzInitQt();

// Writes the input to this process's scratch file and returns its path.
QString fuzzWriteInput(const uint8_t* data, size_t size, const char* suffix = "");
