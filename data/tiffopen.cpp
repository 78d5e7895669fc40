/*
 * Opens a TIFF with handlers attached to that one handle, so its messages bypass libtiff's global
 * handlers. The error handler writes through lastError for as long as the handle is in use, so
 * that string must outlive it.
 */
#include "data/tiffopen.h"

#include <QFile>

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>

namespace {

int keepTiffError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    char line[512];
    std::vsnprintf(line, sizeof line, fmt, ap);
    QString* last = static_cast<QString*>(user);
    // Later errors are often consequences of the first, so only an empty string is filled.
    if (last->isEmpty()) *last = QString::fromLocal8Bit(line);
    return 1;
}

int dropTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

} // namespace

TIFF* openTiffKeepingErrors(const QString& path, const char* mode, QString* lastError,
                            qint64 maxAlloc) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, keepTiffError, lastError);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, dropTiffWarning, nullptr);
    if (maxAlloc > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(maxAlloc));
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), mode, opts);
    // libtiff copies the settings while opening, so the options can go even though the handle
    // lives on.
    TIFFOpenOptionsFree(opts);
    return tif;
}
