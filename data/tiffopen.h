// libtiff opened so that its messages are kept for the user instead of printed to stderr.
#pragma once

#include <QString>

typedef struct tiff TIFF;

// Opens `path` in libtiff `mode`; the library's first error goes to *lastError (kept until
// the caller clears it), warnings are dropped. maxAlloc > 0 caps libtiff's own allocations.
TIFF* openTiffKeepingErrors(const QString& path, const char* mode, QString* lastError,
                            qint64 maxAlloc = 0);
