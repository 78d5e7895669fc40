/*
 * Writes a run's output under temporary names and gives it its final names only once it is
 * complete. begin() settles the target folder and clears leftovers, each file is then written at
 * path() and synced by flush() or place(), and commit() or abort() ends the job. A whole-folder
 * run gathers its files in a sibling folder that commit() swaps in, while an in-place run renames
 * each file in place(). The host name and process id inside the temporary names tie their
 * creation, abort() and the later removal of leftovers together.
 */
#include "map/outputwriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bands of one job run on several machines into one shared folder: a temporary names its
// machine and process, and only a process of this machine can be found gone.
QString hostName() {
    char buf[256] = {};
    // One byte less than the buffer is offered, so a truncated name still ends in a zero.
    if (gethostname(buf, sizeof buf - 1) != 0) return QStringLiteral("host");
    QString h = QString::fromLocal8Bit(buf);
    h.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    return h.isEmpty() ? QStringLiteral("host") : h;
}

QString tag() {
    return QStringLiteral("tavrix-%1-%2").arg(hostName()).arg(qint64(getpid()));
}

// The host part may itself hold hyphens and digits: the greedy group leaves only the last number
// as the process id. ".out.tavrix-node-7-4211.new" gives host "node-7" and process 4211.
const QRegularExpression& temporaryName() {
    static const QRegularExpression re(QStringLiteral("^\\..*\\.tavrix-(.+)-(\\d+)\\.(new|part)$"));
    return re;
}

QString sysError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// fsync works on the file, not on the descriptor that wrote it, so a fresh descriptor is enough.
// Bytes still in a writer's own buffer are not covered: flush or close it first.
bool syncPath(const QString& path, bool directory) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          (directory ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL; // some file systems cannot sync folders
    ::close(fd);
    return ok;
}

bool removePath(const QString& path) {
    const QFileInfo fi(path);
    // A link to a folder is removed as a link; its target keeps its content.
    if (fi.isDir() && !fi.isSymLink()) return QDir(path).removeRecursively();
    return QFile::remove(path);
}

// OUTDIR and the new folder swapped in one step; where the file system cannot (some network
// file systems), OUTDIR is moved aside first: a reader then finds no result for a moment, but
// never a mix.
bool exchange(const QString& a, const QString& b, QString& error) {
    // On success the old content of b ends up under a, where the caller removes it.
    const QByteArray pa = QFile::encodeName(a), pb = QFile::encodeName(b);
#ifdef RENAME_EXCHANGE
    if (::renameat2(AT_FDCWD, pa.constData(), AT_FDCWD, pb.constData(), RENAME_EXCHANGE) == 0)
        return true;
    // Only these two errors mean that the swap is not supported here; any other one is a real
    // failure and ends the attempt.
    if (errno != EINVAL && errno != ENOSYS) {
        error = QStringLiteral("cannot put the new result in place of %1: %2").arg(b, sysError());
        return false;
    }
#endif
    const QByteArray aside = QFile::encodeName(b + QStringLiteral(".%1.part").arg(tag()));
    if (::rename(pb.constData(), aside.constData()) != 0 ||
        ::rename(pa.constData(), pb.constData()) != 0) {
        // The message is built before the rename back, which could overwrite errno.
        error = QStringLiteral("cannot put the new result in place of %1: %2").arg(b, sysError());
        ::rename(aside.constData(), pb.constData());
        return false;
    }
    return ::rename(aside.constData(), pa.constData()) == 0 || removePath(QFile::decodeName(aside));
}

} // namespace

void removeDeadTemporaries(const QString& dir) {
    const QString host = hostName();
    for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot)) {
        const auto m = temporaryName().match(fi.fileName());
        if (!m.hasMatch() || m.captured(1) != host) continue;
        const qint64 pid = m.captured(2).toLongLong();
        // kill() takes zero and negative ids as process groups, and an id too large for pid_t
        // would be narrowed to some other process. Files of this very process may still be in use.
        if (pid <= 0 || pid == getpid() || pid > std::numeric_limits<pid_t>::max()) continue;
        // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists
        // under another user, so ESRCH alone proves it gone.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue; // alive, or not ours to see
        removePath(fi.filePath());
    }
}

OutputWriter::~OutputWriter() {
    abort();
}

bool OutputWriter::begin(const QString& outDir, Kind kind, QString& error,
                         const QStringList& inputs) {
    // A writer used again first drops what it had not committed. This also leaves committed_ true,
    // so a begin() that fails below leaves nothing for abort() to remove.
    abort();
    kind_ = kind;
    placed_.clear();
    pending_.clear();
    {
        std::lock_guard<std::mutex> lock(flushedMutex_);
        flushed_.clear();
    }
    QFileInfo out(outDir);
    // a symbolic link to the folder: the folder is replaced, not the link
    outDir_ = out.exists() ? out.canonicalFilePath() : out.absoluteFilePath();
    out = QFileInfo(outDir_);
    if (out.exists() && !out.isDir()) {
        error = QStringLiteral("%1 is not a folder").arg(outDir);
        return false;
    }
    const QString parent = out.absolutePath();
    if (!QDir().mkpath(parent)) {
        error = QStringLiteral("cannot make the folder %1").arg(parent);
        return false;
    }
    removeDeadTemporaries(parent);
    if (out.exists()) removeDeadTemporaries(outDir_);
    if (kind == Kind::InPlace) {
        if (!QDir().mkpath(outDir_)) {
            error = QStringLiteral("cannot make the folder %1").arg(outDir);
            return false;
        }
        stage_.clear();
        committed_ = false;
        return true;
    }
    // the whole folder is replaced: refuse one that holds more than a result
    if (out.exists()) {
        const QDir dir(outDir_);
        const QStringList sub = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (!sub.isEmpty()) {
            error = QStringLiteral("%1 holds the folder %2; a run replaces its output folder "
                                   "as a whole: give a new or empty one")
                        .arg(outDir, sub.first());
            return false;
        }
        // Looking at the folder directly above each input is enough, since a target with
        // subfolders was refused just before.
        for (const QString& in : inputs)
            if (!in.isEmpty() && QFileInfo(in).absoluteDir().canonicalPath() == outDir_) {
                error = QStringLiteral("the input %1 is in %2, which the run replaces as a "
                                       "whole: give another output folder")
                            .arg(in, outDir);
                return false;
            }
    }
    // The stage sits beside the target so that both are normally on one file system, as rename
    // needs. For /data/run it is /data/.run.tavrix-node7-4211.new.
    stage_ = QDir(parent).filePath(QStringLiteral(".%1.%2.new").arg(out.fileName(), tag()));
    // A leftover with this same process id was passed over by removeDeadTemporaries() and would
    // make mkdir fail.
    removePath(stage_);
    if (::mkdir(QFile::encodeName(stage_).constData(), 0777) != 0) {
        error = QStringLiteral("cannot make a folder beside %1: %2").arg(outDir, sysError());
        return false;
    }
    committed_ = false;
    return true;
}

QString OutputWriter::path(const QString& name) const {
    if (kind_ == Kind::Folder) return QDir(stage_).filePath(name);
    return QDir(outDir_).filePath(QStringLiteral(".%1.%2.part").arg(name, tag()));
}

// Call it after the last write to the file: place() trusts the mark and would not sync later
// changes. The lock covers only the set, so syncs from several threads can overlap.
bool OutputWriter::flush(const QString& name, QString& error) const {
    if (syncPath(path(name), false)) {
        std::lock_guard<std::mutex> lock(flushedMutex_);
        flushed_.insert(name);
        return true;
    }
    error = QStringLiteral("cannot write %1: %2").arg(QDir(outDir_).filePath(name), sysError());
    return false;
}

QString OutputWriter::placedPath(const QString& name) const {
    return kind_ == Kind::Folder ? path(name) : QDir(outDir_).filePath(name);
}

bool OutputWriter::place(const QString& name, QString& error) {
    const QString from = path(name), to = QDir(outDir_).filePath(name);
    bool onDisk = false;
    {
        std::lock_guard<std::mutex> lock(flushedMutex_);
        // The mark is used up here, so placing the same name again syncs again unless flush() is
        // called anew.
        onDisk = flushed_.erase(name) > 0;
    }
    if (!onDisk && !syncPath(from, false)) {
        error = QStringLiteral("cannot write %1: %2").arg(to, sysError());
        return false;
    }
    if (kind_ == Kind::InPlace) {
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            error = QStringLiteral("cannot write %1: %2").arg(to, sysError());
            QFile::remove(from);
            return false;
        }
        // Syncing the folder makes the rename itself durable; a failure here does not undo the
        // placement.
        syncPath(outDir_, true);
    } else {
        pending_ << name;
    }
    // For a whole-folder run this final path holds the new file only after commit().
    placed_ << to;
    return true;
}

bool OutputWriter::write(const QString& name, const QByteArray& bytes, QString& error) {
    QFile f(path(name));
    // A short write counts as a failure. The flush hands Qt's buffer to the system, so a full disk
    // can show up here, before the file is placed.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() ||
        !f.flush()) {
        error = QStringLiteral("cannot write %1: %2")
                    .arg(QDir(outDir_).filePath(name), f.errorString());
        f.close();
        QFile::remove(f.fileName());
        return false;
    }
    f.close();
    return place(name, error);
}

bool OutputWriter::commit(QString& error) {
    if (committed_) return true;
    if (kind_ == Kind::Folder) {
        // The stage's entries are synced before the swap, so that the new folder does not appear
        // under the final name ahead of its contents.
        syncPath(stage_, true);
        if (QFileInfo::exists(outDir_)) {
            // On failure committed_ stays false, so abort() or the destructor still removes the
            // stage.
            if (!exchange(stage_, outDir_, error)) return false;
            committed_ = true;
            removePath(stage_); // now the old content
        } else {
            if (::rename(QFile::encodeName(stage_).constData(),
                         QFile::encodeName(outDir_).constData()) != 0) {
                error = QStringLiteral("cannot make the folder %1: %2").arg(outDir_, sysError());
                return false;
            }
            committed_ = true;
        }
        syncPath(QFileInfo(outDir_).absolutePath(), true);
    }
    committed_ = true;
    return true;
}

void OutputWriter::abort() {
    // committed_ also stands for "nothing to clean up": it starts true, so a writer that never
    // began does not scan a folder here.
    if (committed_) return;
    committed_ = true;
    if (kind_ == Kind::Folder) {
        removePath(stage_);
        placed_.clear();
        return;
    }
    // in place: the temporaries of files not placed; placed files stay (a band's own files)
    for (const QFileInfo& fi : QDir(outDir_).entryInfoList(QDir::Files | QDir::Hidden)) {
        const QString n = fi.fileName();
        // The full tag is matched, so temporaries of other machines and processes sharing the
        // folder are left alone.
        if (n.startsWith('.') && n.endsWith(QStringLiteral(".%1.part").arg(tag())))
            QFile::remove(fi.filePath());
    }
}

QString fileChecksum(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    QCryptographicHash h(QCryptographicHash::Sha256);
    // The file is read through to its end by the hash, and a read error gives an empty string. An
    // empty file still gives a 64-digit checksum.
    return h.addData(&f) ? QString::fromLatin1(h.result().toHex()) : QString();
}
