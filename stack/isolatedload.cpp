/*
 * Loads an energy stack, or answers a short question about a file, in a child process, so that a
 * crash while reading HDF5 ends the child and not the caller. The parent turns the request into
 * arguments, starts the server program and reads its stdout line by line; the child's side runs
 * the plain loader and prints those lines. The stack itself travels through a temporary file that
 * the parent creates, the child fills and the parent maps once the child has exited with status 0.
 * Requests without an HDF5 file skip the child and call the plain functions directly.
 */
#include "stack/isolatedload.h"

#include "parallel/parallelfor.h"
#include "stack/pagesource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file the child writes: this header, the energies, the name, then the values from
// `valuesAt` (page-aligned, so that they are mapped as they lie).
struct ServedHeader {
    // The header goes to disk as raw memory, so the writing and the reading program need the same
    // field order and sizes. A default-constructed header already carries these bytes, and
    // mapServedStack compares a file's first bytes with them.
    char magic[8] = {'T', 'V', 'X', 'S', 'T', 'K', '2', 0};
    int32_t width = 0, height = 0, count = 0, nameBytes = 0;
    uint64_t valuesAt = 0;
    double pixelSizeUm = 0;
};
constexpr uint64_t kPage = 4096;

bool writeAll(int fd, const void* data, size_t n, off_t at) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // One pwrite may take fewer bytes than asked, so the loop goes on from where it stopped; a
        // request is capped at 1 GiB. With n of 0 nothing is written and the result is true, which
        // lets an empty name through.
        const ssize_t w = ::pwrite(fd, p, std::min<size_t>(n, size_t(1) << 30), at);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
        at += w;
    }
    return true;
}

// The parent splits the child's output at newlines, so a line break inside a message would cut it
// in two and the rest would be read as a line of its own.
QString oneLine(QString s) {
    return s.replace('\n', ' ').replace('\r', ' ');
}

// The HDF5 file of the request (for the message when the child dies), or empty.
QString hdf5FileOf(const StackRequest& req) {
    QStringList files;
    // The request's files count only when there is a single one; with several, just the flat and
    // then the dark file are looked at.
    if (req.files.size() == 1) files << req.files.first();
    files << req.flatFile << req.darkFile;
    for (const QString& f : files)
        if (!f.isEmpty() && QFileInfo(f).isFile() && isHdf5File(f)) return f;
    return QString();
}

} // namespace

// A path from the environment is returned as it is; runStackServer checks that it can be executed.
QString stackServerProgram() {
    const QString env = qEnvironmentVariable("TAVRIX_STACK_SERVER");
    if (!env.isEmpty()) return env;
    const QDir dir(QCoreApplication::applicationDirPath());
    // installed beside it, or in the build tree (the window in app/, the tests in tests/NAME/)
    for (const QString& p : {dir.filePath("tavrix-map"), dir.filePath("../map/tavrix-map"),
                             dir.filePath("../../map/tavrix-map")})
        if (QFileInfo(p).isExecutable()) return QDir::cleanPath(p);
    // Nothing was found: this path still gives runStackServer a name to put in its message.
    return dir.filePath("tavrix-map");
}

// The files come first as plain arguments, then only those options that differ from their empty or
// default value, so the child's defaults have to match those of StackRequest.
QStringList stackRequestArguments(const StackRequest& req) {
    QStringList a = req.files;
    const std::pair<const char*, const QString*> options[] = {
        {"--energies", &req.energyFile},
        {"--flat", &req.flatFile},
        {"--dark", &req.darkFile},
        {"--flat-index", &req.flatIndexFile},
        {"--h5-data", &req.h5Data},
        {"--h5-energy", &req.h5Energy},
        {"--h5-flat", &req.h5Flat},
        {"--h5-dark", &req.h5Dark},
        {"--h5-flat-index", &req.h5FlatIndex}};
    for (const auto& [name, value] : options)
        if (!value->isEmpty()) a << QString::fromLatin1(name) << *value;
    // 17 significant digits bring a double back exactly when the text is parsed.
    if (req.i0 > 0) a << "--i0" << QString::number(req.i0, 'g', 17);
    if (req.bin != 1) a << "--bin" << QString::number(req.bin);
    return a;
}

void serverSays(const char* kind, const QString& text) {
    std::fprintf(stdout, "%s %s\n", kind, oneLine(text).toUtf8().constData());
    // Stdout is a pipe here and would be buffered in blocks: without the flush, lines would reach
    // the parent late, or be lost if the child dies.
    std::fflush(stdout);
}

void serverProgress(par::Control& ctl) {
    ctl.progress = [](int64_t done, int64_t total) {
        std::fprintf(stdout, "progress %lld %lld\n", static_cast<long long>(done),
                     static_cast<long long>(total));
        std::fflush(stdout);
    };
}

bool writeServedStack(const EnergyStack& s, const QString& file, QString& error) {
    ServedHeader h;
    h.width = s.width;
    h.height = s.height;
    h.count = s.count();
    h.pixelSizeUm = s.pixelSizeUm;
    const QByteArray name = QByteArray::fromStdString(s.name);
    h.nameBytes = int32_t(name.size());
    const uint64_t head = sizeof h + uint64_t(h.count) * sizeof(double) + uint64_t(name.size());
    // Rounds up to the next multiple of kPage. With 3 energies and a 5-byte name, head is 40 + 24
    // + 5 = 69 and the values start at 4096; a head of exactly 4096 stays 4096, and 4097 gives
    // 8192.
    h.valuesAt = (head + kPage - 1) / kPage * kPage;
    // Without O_CREAT the file has to exist already; the parent made it.
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && ::ftruncate(fd, off_t(h.valuesAt + s.values.size() * sizeof(float))) == 0 &&
        writeAll(fd, &h, sizeof h, 0) &&
        writeAll(fd, s.energies.data(), s.energies.size() * sizeof(double), sizeof h) &&
        writeAll(fd, name.constData(), size_t(name.size()),
                 off_t(sizeof h + s.energies.size() * sizeof(double))) &&
        writeAll(fd, s.values.data(), s.values.size() * sizeof(float), off_t(h.valuesAt));
    // Taken before close, which may change errno.
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    if (!written)
        error = QCoreApplication::translate("EnergyStack", "cannot write %1: %2")
                    .arg(file, QString::fromLocal8Bit(std::strerror(saved)));
    return written;
}

int serveStack(const StackRequest& req, const QString& file) {
    EnergyStack s;
    QString error;
    QStringList notices;
    par::Control ctl;
    serverProgress(ctl);
    const bool ok = loadEnergyStack(req, s, error, notices, &ctl);
    // Notices are sent even when the load failed, ahead of the error.
    for (const QString& n : notices)
        serverSays("notice", n);
    if (!ok || !writeServedStack(s, file, error)) {
        serverSays("error", error);
        return 1;
    }
    return 0;
}
bool mapServedStack(const QString& path, EnergyStack& out, QString& error) {
    // Every rejected file gives the same message, and `out` is left untouched until all checks
    // have passed.
    const auto fail = [&] {
        error = QCoreApplication::translate("EnergyStack",
                                            "the stack reader handed back no stack it could read");
        return false;
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail();
    struct stat st {};
    ServedHeader h;
    if (::fstat(fd, &st) != 0 || size_t(st.st_size) < sizeof h ||
        ::pread(fd, &h, sizeof h, 0) != ssize_t(sizeof h) ||
        std::memcmp(h.magic, ServedHeader().magic, sizeof h.magic) != 0 || h.width <= 0 ||
        h.height <= 0 || h.count <= 0 || h.nameBytes < 0 || h.valuesAt % kPage != 0) {
        ::close(fd);
        return fail();
    }
    const uint64_t n = uint64_t(h.width) * uint64_t(h.height) * uint64_t(h.count);
    // The same sum as in writeServedStack: the energies and the name must end at or before
    // valuesAt, or they would overlap the values.
    const uint64_t head = sizeof h + uint64_t(h.count) * sizeof(double) + uint64_t(h.nameBytes);
    if (head > h.valuesAt || h.valuesAt + n * sizeof(float) > uint64_t(st.st_size)) {
        ::close(fd);
        return fail();
    }
    std::vector<double> energies(size_t(h.count));
    QByteArray name(h.nameBytes, '\0');
    if (::pread(fd, energies.data(), energies.size() * sizeof(double), sizeof h) !=
            ssize_t(energies.size() * sizeof(double)) ||
        ::pread(fd, name.data(), size_t(name.size()),
                off_t(sizeof h + energies.size() * sizeof(double))) != ssize_t(name.size())) {
        ::close(fd);
        return fail();
    }
    const size_t length = size_t(h.valuesAt + n * sizeof(float));
    // The mapping starts at offset 0, which suits any system page size, and takes in the header
    // too. MAP_SHARED with PROT_WRITE means that changes to the values go to the file, hence
    // O_RDWR above.
    void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd); // the mapping keeps the file
    if (base == MAP_FAILED) return fail();
    out = EnergyStack();
    out.width = h.width;
    out.height = h.height;
    out.energies = std::move(energies);
    out.name = name.toStdString();
    out.pixelSizeUm = h.pixelSizeUm;
    // The values begin valuesAt bytes into the mapping, but munmap needs its start and full
    // length, so the release function keeps both.
    out.values.adopt(reinterpret_cast<float*>(static_cast<char*>(base) + h.valuesAt), size_t(n),
                     [base, length] { ::munmap(base, length); });
    return true;
}

bool runStackServer(const QStringList& args, const QString& file, QStringList& notices,
                    par::Control* ctl, QString& error, QStringList* answers) {
    error.clear();
    const QString program = stackServerProgram();
    if (!QFileInfo(program).isExecutable()) {
        error = QCoreApplication::translate("EnergyStack",
                                            "%1, which reads HDF5 files apart from the window, "
                                            "is not there")
                    .arg(program);
        return false;
    }
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // The child's stderr is dropped; what the parent needs comes as lines on stdout.
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(program, args);
    QString childError;
    bool cancelled = false;
    const auto readLines = [&] {
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine()).trimmed();
            // For "progress 3 10" kind is "progress" and text is "3 10", so done is 3 and total
            // 10. Lines of an unknown kind are skipped.
            const QString kind = line.section(' ', 0, 0), text = line.section(' ', 1);
            if (kind == "notice") {
                notices << text;
            } else if (kind == "error") {
                childError = text;
            } else if (kind == "answer" && answers) {
                *answers << text;
            } else if (kind == "progress" && ctl) {
                const qint64 done = text.section(' ', 0, 0).toLongLong(),
                             total = text.section(' ', 1, 1).toLongLong();
                ctl->totalItems.store(total);
                ctl->doneItems.store(done);
                if (ctl->progress) ctl->progress(done, total);
            }
        }
    };
    if (!child.waitForStarted(30000)) {
        error = QCoreApplication::translate("EnergyStack", "%1 cannot be started: %2")
                    .arg(program, child.errorString());
        return false;
    }
    // Wakes at least every 50 ms to pass on lines and look for a cancel, so a cancel is noticed
    // even while the child prints nothing.
    while (!child.waitForFinished(50)) {
        readLines();
        if (ctl && ctl->cancelled()) {
            cancelled = true;
            child.kill();
            // Waits until the killed child is really gone, so it no longer writes to the file when
            // the caller removes it.
            child.waitForFinished(-1);
            break;
        }
    }
    // Picks up what arrived between the last look and the exit, which is often the error line
    // itself.
    readLines();
    if (cancelled) {
        error = QCoreApplication::translate("EnergyStack", "loading cancelled");
        return false;
    }
    // A nonzero status without an error line counts as a death too: a child that failed in an
    // orderly way has said why.
    if (child.exitStatus() != QProcess::NormalExit ||
        (child.exitCode() != 0 && childError.isEmpty())) {
        error = QCoreApplication::translate("EnergyStack", "the HDF5 library failed reading %1")
                    .arg(file);
        return false;
    }
    if (child.exitCode() != 0) {
        error = childError;
        return false;
    }
    return true;
}

bool loadEnergyStackIsolated(const StackRequest& req, EnergyStack& out, QString& error,
                             QStringList& notices, par::Control* ctl) {
    const QString h5 = hdf5FileOf(req);
    if (h5.isEmpty()) return loadEnergyStack(req, out, error, notices, ctl);
    out = EnergyStack();
    error.clear();
    // Opening creates the file under a unique name, and tmp must live until mapServedStack has
    // opened it by that name.
    QTemporaryFile tmp(QDir::tempPath() + QStringLiteral("/tavrix-stack-XXXXXX"));
    if (!tmp.open()) {
        error = QCoreApplication::translate("EnergyStack", "cannot write %1: %2")
                    .arg(tmp.fileTemplate(), tmp.errorString());
        return false;
    }
    if (!runStackServer(QStringList{"--serve-stack", tmp.fileName()} + stackRequestArguments(req),
                        h5, notices, ctl, error))
        return false;
    return mapServedStack(tmp.fileName(), out, error); // the file goes when tmp does; the map stays
}

int serveIsAnalysis(const QString& path) {
    QString why;
    const std::unique_ptr<H5File> h5 = H5File::open(path, why);
    // No answer line means no. The status is 0 either way, so a file that cannot be opened reads
    // as "not an analysis", and the reason is dropped.
    if (h5 && h5->hasAttribute(QStringLiteral("/entry"), QStringLiteral("tavrix_format")))
        serverSays("answer", QStringLiteral("analysis"));
    return 0;
}

bool isAnalysisFileIsolated(const QString& path) {
    // Files of other kinds are turned away here without starting a child.
    if (!isHdf5File(path)) return false;
    QStringList notices, answers;
    QString error;
    return runStackServer({"--serve-is-analysis", path}, path, notices, nullptr, error, &answers) &&
           answers.contains(QStringLiteral("analysis"));
}

int serveCounts(const StackRequest& req) {
    double i0 = 0;
    QString error;
    // A failure is told by the missing answer line, not by the exit status;
    // countsWithoutFlatIsolated checks for it.
    if (countsWithoutFlat(req, i0, error)) serverSays("answer", QString::number(i0, 'g', 17));
    return 0;
}

bool countsWithoutFlatIsolated(const StackRequest& req, double& i0, QString& error) {
    const QString h5 = hdf5FileOf(req);
    if (h5.isEmpty()) return countsWithoutFlat(req, i0, error);
    QStringList notices, answers;
    // i0 keeps its old value when the child fails or gives no answer; only the first answer is
    // parsed.
    if (!runStackServer(QStringList{"--serve-counts"} + stackRequestArguments(req), h5, notices,
                        nullptr, error, &answers) ||
        answers.isEmpty())
        return false;
    bool ok = false;
    i0 = answers.first().toDouble(&ok);
    return ok;
}
