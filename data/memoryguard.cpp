/*
 * Compares a requested byte count with nine tenths of the memory reported available and words a
 * refusal through formatBytes. The available figure is read afresh for each check: the environment
 * override first, then /proc/meminfo, then a huge fallback. Each refusal raises a per-thread
 * counter, so a caller can compare it before and after a call.
 */
#include "data/memoryguard.h"

#include <QCoreApplication>
#include <QFile>

#include <limits>

qint64 availableMemoryBytes() {
    bool ok = false;
    const qint64 forced = qEnvironmentVariable("TAVRIX_AVAILABLE_MEMORY").toLongLong(&ok);
    if (ok && forced >= 0) return forced;
    QFile f(QStringLiteral("/proc/meminfo"));
    if (f.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (const QByteArray& line : lines)
            if (line.startsWith("MemAvailable:")) {
                // In "MemAvailable:   2048 kB" the label takes 13 characters, and the first word
                // after trimming, 2048, becomes 2097152 bytes.
                const qint64 kb = line.mid(13).trimmed().split(' ').value(0).toLongLong(&ok);
                if (ok) return kb * 1024;
            }
    }
    return qint64(1) << 62; // unknown: do not refuse
}

namespace {
thread_local int refusals = 0;
}

int memoryRefusals() {
    return refusals;
}

bool memoryFits(qint64 bytes, QString* why) {
    const qint64 avail = availableMemoryBytes();
    // keep a tenth free for the rest of the program and the system
    if (bytes >= 0 && bytes <= avail - avail / 10) return true;
    // A negative count is refused too, and the message shows it as the largest qint64.
    ++refusals;
    if (why)
        *why = QCoreApplication::translate("Memory", "needs %1 of memory, %2 available")
                   .arg(formatBytes(bytes < 0 ? std::numeric_limits<qint64>::max() : bytes),
                        formatBytes(avail));
    return false;
}

QString formatBytes(qint64 bytes) {
    const double b = double(bytes);
    if (b >= 1e9) return QStringLiteral("%1 GB").arg(b / 1e9, 0, 'f', 1);
    if (b >= 1e6) return QStringLiteral("%1 MB").arg(b / 1e6, 0, 'f', 0);
    if (b >= 1e3) return QStringLiteral("%1 kB").arg(b / 1e3, 0, 'f', 0);
    return QStringLiteral("%1 bytes").arg(bytes);
}
