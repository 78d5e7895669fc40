// Text inputs (energy lists, flat indices, shift tables, file lists): read with a bound
// whatever size the file claims, from regular files only, and decoded to UTF-8 with LF line
// ends, so that every parser sees one form.
#pragma once

#include <QByteArray>
#include <QString>

namespace text {

// At most maxBytes of the regular file at path, as they are (a device, FIFO or folder is
// refused without blocking on it; a longer file is refused, not cut).
bool readBoundedFile(const QString& path, qint64 maxBytes, QByteArray& raw, QString& error);

// At most maxBytes of the regular file at path (a device, FIFO or folder is refused without
// blocking on it; a longer file is refused, not cut), decoded as decodeText does. False with
// the reason naming the file.
bool readTextFile(const QString& path, qint64 maxBytes, QByteArray& utf8, QString& error);

// A UTF-8 byte-order mark skipped, UTF-16 with a byte-order mark decoded, CR LF and CR-only
// line ends made LF. Bytes that are no text (NUL bytes, e.g. UTF-16 without a mark) are refused
// with the reason.
bool decodeText(const QByteArray& raw, QByteArray& utf8, QString& error);

} // namespace text
