// Float32 multi-page TIFF output: maps and mu t stacks for other programs to read.
#pragma once

#include <QString>

#include <vector>

// Writes float32 pages (NaN for invalid pixels) as one TIFF file, one page per pointer.
bool writeFloatTiff(const QString& path, int width, int height,
                    const std::vector<const float*>& pages, QString& error);
