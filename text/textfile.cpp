/*
 * Reads a text input under a size bound and turns it into UTF-8 with LF line ends. readTextFile
 * chains the two steps: readBoundedFile opens the path, checks the open descriptor and hands over
 * raw bytes, then decodeText removes or decodes a byte-order mark, refuses NUL bytes and unifies
 * the line ends. Failures come back as false with a translated reason, to which the functions that
 * know the path add it.
 */
#include "text/textfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace text {

bool decodeText(const QByteArray& raw, QByteArray& utf8, QString& error) {
    QByteArray t;
    const auto u16 = [&](QStringConverter::Encoding enc) {
        QStringDecoder dec(enc);
        // The slice drops the two mark bytes, which the caller has already matched, so raw is long
        // enough. Decoding happens while s is built, so hasError is asked only after that.
        const QString s = dec(QByteArrayView(raw).sliced(2));
        if (dec.hasError()) return false;
        t = s.toUtf8();
        return true;
    };
    if (raw.startsWith("\xEF\xBB\xBF")) {
        t = raw.sliced(3);
    } else if (raw.startsWith("\xFF\xFE") || raw.startsWith("\xFE\xFF")) {
        if (!u16(raw.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                            : QStringConverter::Utf16BE)) {
            error = QCoreApplication::translate("TextFile",
                                                "it starts as UTF-16 text but is not UTF-16");
            return false;
        }
    } else {
        t = raw;
    }
    // Checked after decoding, because plain Latin text in UTF-16 is full of zero bytes until then.
    // utf8 is still untouched when this refuses.
    if (t.contains('\0')) {
        error = QCoreApplication::translate(
            "TextFile", "it holds NUL bytes, so it is no text (UTF-16 needs a byte-order mark)");
        return false;
    }
    // CR LF and CR alone (old Mac files) end lines as LF does
    utf8.clear();
    utf8.reserve(t.size());
    // Traced on a, CR, LF, CR, b: the first CR writes LF and skips the LF after it, the second
    // writes its own LF, giving a, LF, LF, b.
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] == '\r') {
            utf8 += '\n';
            if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
        } else {
            utf8 += t[i];
        }
    }
    return true;
}

bool readBoundedFile(const QString& path, qint64 maxBytes, QByteArray& raw, QString& error) {
    const auto fail = [&](const QString& why) {
        error = QCoreApplication::translate("TextFile", "cannot read %1: %2").arg(path, why);
        return false;
    };
    // not blocking: a FIFO opens at once, and is then refused as no regular file
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    // The type is asked of the open descriptor, not the path, so the file checked is the file
    // read. st starts zeroed, so a failed fstat is reported as no regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(S_ISDIR(st.st_mode)
                        ? QCoreApplication::translate("TextFile", "it is a folder")
                        : QCoreApplication::translate("TextFile", "it is not a regular file"));
    }
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(f.errorString());
    }
    // the size the file claims is not trusted: read one byte past the bound
    raw = f.read(maxBytes + 1);
    // With maxBytes 10, up to 11 bytes are asked for: a file of 10 gives 10 and passes, a longer
    // one gives 11 and is refused.
    if (raw.size() > maxBytes)
        return fail(
            QCoreApplication::translate("TextFile", "it is larger than %1 bytes").arg(maxBytes));
    if (f.error() != QFileDevice::NoError) return fail(f.errorString());
    return true;
}

bool readTextFile(const QString& path, qint64 maxBytes, QByteArray& utf8, QString& error) {
    QByteArray raw;
    if (!readBoundedFile(path, maxBytes, raw, error)) return false;
    QString why;
    if (decodeText(raw, utf8, why)) return true;
    error = QCoreApplication::translate("TextFile", "cannot read %1: %2").arg(path, why);
    return false;
}

} // namespace text
