// HDF5 stacks through the C library: datasets checked against what the file holds, read one
// image (hyperslab) at a time.
#include "stack/pagesource.h"

#include "data/libraryhint.h"
#include "data/memoryguard.h"
#include "data/tddata.h"

#include <QCoreApplication>
#include <QFile>

#include <hdf5.h>

#include <QSysInfo>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

std::recursive_mutex& hdf5Lock() {
    static std::recursive_mutex m;
    return m;
}

namespace {

// The files H5Files have open, for the fault handler: names copied into fixed slots (the
// handler may read no memory that is freed meanwhile), filled and emptied under the library's
// lock; the handler names the latest one still open.
struct OpenSlot {
    std::atomic<const void*> owner{nullptr};
    std::atomic<unsigned> order{0};
    char name[1024] = {};
};
OpenSlot openSlots[8];
unsigned openOrder = 0;

void noteOpen(const void* owner, const QByteArray& name) {
    for (OpenSlot& slot : openSlots)
        if (!slot.owner.load()) {
            const size_t n = std::min(size_t(name.size()), sizeof(slot.name) - 1);
            std::memcpy(slot.name, name.constData(), n);
            slot.name[n] = 0;
            slot.order.store(++openOrder);
            slot.owner.store(owner);
            return;
        }
}

void noteClosed(const void* owner) {
    for (OpenSlot& slot : openSlots)
        if (slot.owner.load() == owner) slot.owner.store(nullptr);
}

const char* programName = "tavrix";
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction before[sizeof(kFaults) / sizeof(kFaults[0])];

void say(const char* text) {
    for (size_t n = std::strlen(text); n > 0;) {
        const ssize_t w = ::write(STDERR_FILENO, text, n);
        if (w <= 0) return;
        text += w;
        n -= size_t(w);
    }
}

void onFault(int sig) {
    const OpenSlot* latest = nullptr;
    for (const OpenSlot& slot : openSlots)
        if (slot.owner.load() && (!latest || slot.order.load() > latest->order.load()))
            latest = &slot;
    if (latest) {
        say(programName);
        say(": the HDF5 library failed reading ");
        say(latest->name);
        say("\n");
    }
    // the handler met before takes over; a fault instruction faults again on return, abort()
    // raises again itself
    for (size_t i = 0; i < sizeof(kFaults) / sizeof(kFaults[0]); ++i)
        if (kFaults[i] == sig) sigaction(sig, &before[i], nullptr);
    if (sig != SIGSEGV && sig != SIGBUS && sig != SIGFPE && sig != SIGILL) raise(sig);
}

} // namespace

void reportHdf5Crashes(const char* program) {
    programName = program;
    struct sigaction a {};
    a.sa_handler = onFault;
    sigemptyset(&a.sa_mask);
    for (size_t i = 0; i < sizeof(kFaults) / sizeof(kFaults[0]); ++i)
        sigaction(kFaults[i], &a, &before[i]);
}

namespace {

constexpr hsize_t kMaxChunkBytes = hsize_t(256) << 20;
constexpr hsize_t kDefaultCache = hsize_t(64) << 20;
constexpr hsize_t kMaxCache = hsize_t(2) << 30;
// Energies and flat indices: one per image.
constexpr hsize_t kMaxNumbers = 1000000;

herr_t innermost(unsigned, const H5E_error2_t* e, void* data) {
    if (e->desc && *e->desc) *static_cast<QString*>(data) = QString::fromLocal8Bit(e->desc);
    return 0;
}

} // namespace

QString h5Reason() {
    QString why;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, innermost, &why);
    H5Eclear2(H5E_DEFAULT);
    return why.isEmpty()
               ? QCoreApplication::translate("EnergyStack", "the HDF5 library gives no reason")
               : withPlainHint(why);
}

namespace {

// Closes an HDF5 handle with the function that matches its kind.
struct Handle {
    hid_t id = -1;
    herr_t (*close)(hid_t) = nullptr;
    Handle(hid_t i, herr_t (*c)(hid_t)) : id(i), close(c) {}
    ~Handle() {
        if (id >= 0) close(id);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : id(o.id), close(o.close) { o.id = -1; }
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            if (id >= 0) close(id);
            id = o.id;
            close = o.close;
            o.id = -1;
        }
        return *this;
    }
    bool ok() const { return id >= 0; }
};

} // namespace

struct H5File::Impl {
    std::unique_lock<std::recursive_mutex> lock{hdf5Lock()};
    Handle file{-1, H5Fclose};
    hsize_t fileSize = 0;
};

H5File::~H5File() {
    // handles close before the lock is given back
    if (d) {
        d->file = Handle(-1, H5Fclose);
        noteClosed(d.get());
    }
}

std::unique_ptr<H5File> H5File::open(const QString& path, QString& error) {
    std::unique_ptr<H5File> f(new H5File);
    f->d = std::make_unique<Impl>();
    f->path = path;
    const QByteArray name = QFile::encodeName(path);
    noteOpen(f->d.get(), name);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    f->d->file = Handle(H5Fopen(name.constData(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!f->d->file.ok()) {
        error = QCoreApplication::translate("EnergyStack", "%1 cannot be opened as HDF5: %2")
                    .arg(path, h5Reason());
        return nullptr;
    }
    H5Fget_filesize(f->d->file.id, &f->d->fileSize);
    return f;
}

bool H5File::exists(const QString& dataset) const {
    // every link along the path must exist before the next one may be asked for
    const QStringList parts = dataset.split('/', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return false;
    QString at;
    for (const QString& p : parts) {
        at += '/' + p;
        if (H5Lexists(d->file.id, at.toUtf8().constData(), H5P_DEFAULT) <= 0) {
            H5Eclear2(H5E_DEFAULT);
            return false;
        }
    }
    const htri_t isData = H5Oexists_by_name(d->file.id, at.toUtf8().constData(), H5P_DEFAULT);
    H5Eclear2(H5E_DEFAULT);
    return isData > 0;
}

namespace {

// Where each chunk of a dataset lies in the file, for reading chunks without the library: taken
// from its index at open, for pipelines this reader unpacks itself (shuffle, then deflate, either
// or none) and plain samples.
struct ChunkTable {
    struct Entry {
        uint64_t at = 0, bytes = 0;
        unsigned skipped = 0; // the filters left out when the chunk was written (a bit each)
    };
    std::vector<hsize_t> chunk, grid;   // values per chunk and chunks in each dimension
    std::vector<Entry> entries;         // in the order of the chunks' grid, the last index fastest
    int shuffleAt = -1, deflateAt = -1; // the filters' places in the pipeline, -1 if absent
    size_t chunkBytes = 0;
    bool ok() const { return !entries.empty(); }
};

// An open dataset whose rank, type, layout and size have been checked.
struct Checked {
    Handle set{-1, H5Dclose};
    hsize_t cacheBytes = 0; // the chunk cache asked for
    std::vector<hsize_t> dims;
    SampleKind kind = SampleKind::None; // None: the library converts to float itself
    // A compression filter of the dataset that this machine lacks, said when a read fails
    // (chunks an optional filter was not applied to read without it).
    QString missingFilter;
    QString reason() const { return missingFilter.isEmpty() ? h5Reason() : missingFilter; }
    // contiguous plain samples in the file's first bytes' order: read with pread from `at` on,
    // by any thread and without the library
    bool plain = false;
    bool swapped = false; // in the other byte order than the machine's
    uint64_t at = 0;
    ChunkTable table; // chunks read without the library; empty when they are not
};

std::atomic<bool> ownChunkReads{true};

// Whether the samples are stored as the plain integers or IEEE floats of their kind.
bool plainSamples(hid_t type, SampleKind kind, bool& swapped) {
    if (kind == SampleKind::None) return false;
    const H5T_order_t order = H5Tget_order(type);
    if (order != H5T_ORDER_LE && order != H5T_ORDER_BE) return false;
    swapped = (order == H5T_ORDER_BE) != (QSysInfo::ByteOrder == QSysInfo::BigEndian);
    if (H5Tget_class(type) == H5T_FLOAT) {
        const bool le = order == H5T_ORDER_LE;
        return kind == SampleKind::F32 ? H5Tequal(type, le ? H5T_IEEE_F32LE : H5T_IEEE_F32BE) > 0
                                       : H5Tequal(type, le ? H5T_IEEE_F64LE : H5T_IEEE_F64BE) > 0;
    }
    return H5Tget_class(type) == H5T_INTEGER && H5Tget_offset(type) == 0 &&
           H5Tget_precision(type) == 8 * H5Tget_size(type);
}

SampleKind kindOf(hid_t type) {
    const size_t size = H5Tget_size(type);
    if (H5Tget_class(type) == H5T_FLOAT)
        return size == 4 ? SampleKind::F32 : size == 8 ? SampleKind::F64 : SampleKind::None;
    const bool sign = H5Tget_sign(type) == H5T_SGN_2;
    switch (size) {
    case 1:
        return sign ? SampleKind::I8 : SampleKind::U8;
    case 2:
        return sign ? SampleKind::I16 : SampleKind::U16;
    case 4:
        return sign ? SampleKind::I32 : SampleKind::U32;
    case 8:
        return sign ? SampleKind::I64 : SampleKind::U64;
    default:
        return SampleKind::None;
    }
}

hid_t nativeType(SampleKind k) {
    switch (k) {
    case SampleKind::U8:
        return H5T_NATIVE_UINT8;
    case SampleKind::I8:
        return H5T_NATIVE_INT8;
    case SampleKind::U16:
        return H5T_NATIVE_UINT16;
    case SampleKind::I16:
        return H5T_NATIVE_INT16;
    case SampleKind::U32:
        return H5T_NATIVE_UINT32;
    case SampleKind::I32:
        return H5T_NATIVE_INT32;
    case SampleKind::U64:
        return H5T_NATIVE_UINT64;
    case SampleKind::I64:
        return H5T_NATIVE_INT64;
    case SampleKind::F32:
        return H5T_NATIVE_FLOAT;
    case SampleKind::F64:
        return H5T_NATIVE_DOUBLE;
    case SampleKind::None:
        break;
    }
    return H5T_NATIVE_FLOAT;
}

// Registered HDF5 filters that beamline files use, with the Debian package of each plugin.
struct FilterPlugin {
    H5Z_filter_t id;
    const char* name;
    const char* package;
};

const FilterPlugin* filterPlugin(H5Z_filter_t id) {
    static const FilterPlugin known[] = {
        {307, "BZip2", "hdf5-filter-plugin"},
        {32000, "LZF", "hdf5-plugin-lzf"},
        {32001, "Blosc", "hdf5-filter-plugin-blosc-serial"},
        {32004, "LZ4", "hdf5-filter-plugin"},
        {32008, "Bitshuffle", "bitshuffle"},
        {32013, "ZFP", "hdf5-filter-plugin-zfp-serial"},
        {32015, "Zstandard", ""},
    };
    for (const FilterPlugin& f : known)
        if (f.id == id) return &f;
    return nullptr;
}

// Indices along the first dimension (images, or values of a list) with a chunk that was never
// written: an aborted acquisition leaves them, and the library would read them as the fill
// value. `ranges` gets the first few as [from, to]; false when every chunk is there.
bool unwritten(hid_t set, const std::vector<hsize_t>& dims, const std::vector<hsize_t>& chunk,
               std::vector<std::pair<hsize_t, hsize_t>>& ranges, hsize_t& count) {
    const size_t rank = dims.size();
    std::vector<hsize_t> per(rank);
    hsize_t total = 1;
    for (size_t i = 0; i < rank; ++i) {
        per[i] = (dims[i] + chunk[i] - 1) / chunk[i];
        total = std::min<hsize_t>(total * per[i], hsize_t(1) << 40);
    }
    hsize_t written = 0;
    Handle space(H5Dget_space(set), H5Sclose);
    if (!space.ok() || H5Dget_num_chunks(set, space.id, &written) < 0) {
        H5Eclear2(H5E_DEFAULT);
        return false; // the library cannot count them: the read says what is wrong
    }
    if (written >= total) return false;
    count = 0;
    ranges.clear();
    // chunk by chunk only while that stays cheap; beyond, the count alone
    if (total > 4000000 || rank == 0) {
        count = dims.empty() ? 1 : dims[0];
        return true;
    }
    std::vector<hsize_t> at(rank, 0), offset(rank, 0);
    const hsize_t rowChunks = total / per[0];
    for (hsize_t r = 0; r < per[0]; ++r) {
        bool whole = true;
        for (hsize_t j = 0; j < rowChunks && whole; ++j) {
            hsize_t rest = j;
            offset[0] = r * chunk[0];
            for (size_t i = rank; i-- > 1;) {
                offset[i] = (rest % per[i]) * chunk[i];
                rest /= per[i];
            }
            hsize_t bytes = 0;
            whole = H5Dget_chunk_storage_size(set, offset.data(), &bytes) >= 0 && bytes > 0;
        }
        H5Eclear2(H5E_DEFAULT);
        if (whole) continue;
        const hsize_t from = r * chunk[0], to = std::min(dims[0], from + chunk[0]) - 1;
        count += to - from + 1;
        if (!ranges.empty() && ranges.back().second + 1 == from)
            ranges.back().second = to;
        else if (ranges.size() < 3)
            ranges.emplace_back(from, to);
    }
    return count > 0;
}

// The table of a chunked dataset's chunks (left empty where the library has to read them: other
// filters, samples that are not plain, a user block, chunks missing, beyond the file or larger
// than their values can be packed into).
void chunkTable(hid_t file, hid_t dcpl, hid_t type, hsize_t fileSize, Checked& c) {
    const int rank = int(c.dims.size());
    if (rank < 2 || !plainSamples(type, c.kind, c.swapped)) return;
    Handle fcpl(H5Fget_create_plist(file), H5Pclose);
    hsize_t userBlock = 1;
    if (!fcpl.ok() || H5Pget_userblock(fcpl.id, &userBlock) < 0 || userBlock != 0) return;
    ChunkTable t;
    t.chunk.assign(size_t(rank), 1);
    if (H5Pget_chunk(dcpl, rank, t.chunk.data()) != rank) return;
    const int filters = H5Pget_nfilters(dcpl);
    for (int i = 0; i < filters; ++i) {
        unsigned flags = 0;
        size_t nValues = 0;
        const H5Z_filter_t id =
            H5Pget_filter2(dcpl, unsigned(i), &flags, &nValues, nullptr, 0, nullptr, nullptr);
        if (id == H5Z_FILTER_SHUFFLE && t.shuffleAt < 0 && t.deflateAt < 0)
            t.shuffleAt = i;
        else if (id == H5Z_FILTER_DEFLATE && t.deflateAt < 0)
            t.deflateAt = i;
        else
            return;
    }
    t.chunkBytes = sampleBytes(c.kind);
    hsize_t total = 1;
    t.grid.resize(size_t(rank));
    for (int i = 0; i < rank; ++i) {
        t.grid[size_t(i)] = (c.dims[size_t(i)] + t.chunk[size_t(i)] - 1) / t.chunk[size_t(i)];
        t.chunkBytes *= size_t(t.chunk[size_t(i)]);
        total *= t.grid[size_t(i)];
        if (total > (hsize_t(1) << 20) || t.chunkBytes > size_t(kMaxChunkBytes)) return;
    }
    t.entries.resize(size_t(total));
    std::vector<hsize_t> at(size_t(rank), 0);
    for (hsize_t n = 0; n < total; ++n) {
        hsize_t rest = n;
        for (int i = rank; i-- > 0;) {
            at[size_t(i)] = (rest % t.grid[size_t(i)]) * t.chunk[size_t(i)];
            rest /= t.grid[size_t(i)];
        }
        unsigned mask = 0;
        haddr_t addr = HADDR_UNDEF;
        hsize_t size = 0;
        if (H5Dget_chunk_info_by_coord(c.set.id, at.data(), &mask, &addr, &size) < 0 ||
            addr == HADDR_UNDEF || size == 0 || addr > fileSize || size > fileSize - addr) {
            H5Eclear2(H5E_DEFAULT);
            return;
        }
        // a deflated chunk is never much larger than its values; one stored as it is has
        // exactly their size
        const bool deflated = t.deflateAt >= 0 && !(mask >> t.deflateAt & 1u);
        if (deflated ? size > t.chunkBytes + t.chunkBytes / 8 + 4096 : size != t.chunkBytes) return;
        t.entries[size_t(n)] = {uint64_t(addr), uint64_t(size), mask};
    }
    c.table = std::move(t);
}

bool openChecked(hid_t file, hsize_t fileSize, const QString& filePath, const QString& name,
                 bool numeric1d, int minRank, int maxRank, Checked& c, QString& error) {
    const auto fail = [&](const QString& why) {
        error = QCoreApplication::translate("EnergyStack", "%1, dataset %2: %3")
                    .arg(filePath, name, why);
        return false;
    };
    Handle dapl(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
    // one image of a chunked stack touches a row of chunks: keep them for the next image
    H5Pset_chunk_cache(dapl.id, 12421, size_t(kDefaultCache), H5D_CHUNK_CACHE_W0_DEFAULT);
    c.cacheBytes = kDefaultCache;
    c.set = Handle(H5Dopen2(file, name.toUtf8().constData(), dapl.id), H5Dclose);
    if (!c.set.ok())
        return fail(QCoreApplication::translate("EnergyStack", "not found (%1)").arg(h5Reason()));

    Handle type(H5Dget_type(c.set.id), H5Tclose);
    const H5T_class_t cls = type.ok() ? H5Tget_class(type.id) : H5T_NO_CLASS;
    const size_t typeSize = type.ok() ? H5Tget_size(type.id) : 0;
    if ((cls != H5T_INTEGER && cls != H5T_FLOAT) || typeSize == 0 || typeSize > 8)
        return fail(QCoreApplication::translate(
            "EnergyStack", "holds neither integers nor floating-point numbers"));

    // what the library's conversion would trust: a corrupt precision, offset or order crashes
    // it, so only the types files really hold are read
    if (cls == H5T_INTEGER) {
        const H5T_order_t order = H5Tget_order(type.id);
        const H5T_sign_t sign = H5Tget_sign(type.id);
        if (H5Tget_precision(type.id) != typeSize * 8 || H5Tget_offset(type.id) != 0 ||
            (order != H5T_ORDER_LE && order != H5T_ORDER_BE) ||
            (sign != H5T_SGN_NONE && sign != H5T_SGN_2))
            return fail(
                QCoreApplication::translate(
                    "EnergyStack", "its integer type (%1 bits in %2 bytes) is not one that is read")
                    .arg(qint64(H5Tget_precision(type.id)))
                    .arg(typeSize));
    } else {
        bool ieee = false;
        for (hid_t t : {H5T_IEEE_F32LE, H5T_IEEE_F32BE, H5T_IEEE_F64LE, H5T_IEEE_F64BE})
            ieee = ieee || H5Tequal(type.id, t) > 0;
        H5Eclear2(H5E_DEFAULT);
        if (!ieee)
            return fail(QCoreApplication::translate(
                "EnergyStack", "its floating-point type is neither IEEE single nor double"));
    }

    // an external link at the path: its file is not the one checked here
    {
        const QStringList parts = name.split('/', Qt::SkipEmptyParts);
        QString at;
        for (const QString& part : parts) {
            at += '/' + part;
            H5L_info_t info;
            if (H5Lget_info(file, at.toUtf8().constData(), &info, H5P_DEFAULT) < 0) break;
            if (info.type != H5L_TYPE_EXTERNAL) continue;
            QString target;
            std::vector<char> val(std::min<size_t>(info.u.val_size, 1 << 16) + 1, 0);
            const char *linkFile = nullptr, *linkPath = nullptr;
            unsigned flags = 0;
            if (H5Lget_val(file, at.toUtf8().constData(), val.data(), val.size(), H5P_DEFAULT) >=
                    0 &&
                H5Lunpack_elink_val(val.data(), val.size(), &flags, &linkFile, &linkPath) >= 0 &&
                linkFile && linkPath)
                target = QString::fromUtf8(linkFile) + ':' + QString::fromUtf8(linkPath);
            H5Eclear2(H5E_DEFAULT);
            return fail(QCoreApplication::translate(
                            "EnergyStack",
                            "%1 is an external link (to %2), which is not followed: open that file")
                            .arg(at, target.isEmpty() ? QStringLiteral("?") : target));
        }
        H5Eclear2(H5E_DEFAULT);
    }

    Handle space(H5Dget_space(c.set.id), H5Sclose);
    const int rank = space.ok() ? H5Sget_simple_extent_ndims(space.id) : -1;
    if (rank < minRank || rank > maxRank) {
        return fail(
            minRank == maxRank
                ? QCoreApplication::translate("EnergyStack", "has %1 dimensions, %2 are needed")
                      .arg(rank)
                      .arg(minRank)
                : QCoreApplication::translate("EnergyStack",
                                              "has %1 dimensions, %2 to %3 are needed")
                      .arg(rank)
                      .arg(minRank)
                      .arg(maxRank));
    }
    c.kind = kindOf(type.id);
    c.dims.assign(size_t(rank), 0);
    std::vector<hsize_t> maxDims(size_t(rank), 0);
    if (rank > 0) H5Sget_simple_extent_dims(space.id, c.dims.data(), maxDims.data());
    hsize_t elements = 1;
    int longDims = 0;
    for (hsize_t n : c.dims) {
        if (n == 0) return fail(QCoreApplication::translate("EnergyStack", "is empty"));
        if (n > hsize_t(TDMaxPixels))
            return fail(QCoreApplication::translate("EnergyStack", "has a dimension of %1").arg(n));
        if (n > 1) ++longDims;
        // three factors below 2^28 could overflow: far beyond any file long before that
        if (elements > (hsize_t(1) << 48) / n)
            return fail(QCoreApplication::translate("EnergyStack", "claims far too many values"));
        elements *= n;
    }
    if (numeric1d && longDims > 1)
        return fail(QCoreApplication::translate("EnergyStack", "is not a list of numbers"));

    Handle dcpl(H5Dget_create_plist(c.set.id), H5Pclose);
    const H5D_layout_t layout = H5Pget_layout(dcpl.id);
    if (layout == H5D_VIRTUAL || H5Pget_external_count(dcpl.id) > 0)
        return fail(QCoreApplication::translate("EnergyStack",
                                                "its data lie in other files, which are not read"));
    const int filters = H5Pget_nfilters(dcpl.id);
    const bool filtered = filters > 0;
    // Compression filters beyond the library's own come as plugins: name one that is missing,
    // and the Debian package that brings it, instead of the library's reason (a folder).
    for (int i = 0; i < filters && c.missingFilter.isEmpty(); ++i) {
        unsigned flags = 0, config = 0;
        size_t nValues = 0;
        char stored[80] = {0};
        const H5Z_filter_t id = H5Pget_filter2(dcpl.id, unsigned(i), &flags, &nValues, nullptr,
                                               sizeof stored, stored, &config);
        if (id < 0 || H5Zfilter_avail(id) > 0) continue;
        H5Eclear2(H5E_DEFAULT);
        const FilterPlugin* known = filterPlugin(id);
        QString filterName = (known ? QString::fromLatin1(known->name)
                                    : QString::fromLatin1(stored).section(QLatin1Char(';'), 0, 0))
                                 .trimmed();
        if (filterName.isEmpty()) filterName = QStringLiteral("?");
        c.missingFilter =
            known && *known->package
                ? QCoreApplication::translate(
                      "EnergyStack", "its values are compressed with the HDF5 filter %1 (number "
                                     "%2), which is not installed on this computer; the Debian "
                                     "package %3 brings it")
                      .arg(filterName)
                      .arg(int(id))
                      .arg(QString::fromLatin1(known->package))
                : QCoreApplication::translate(
                      "EnergyStack", "its values are compressed with the HDF5 filter %1 (number "
                                     "%2), which is not installed on this computer")
                      .arg(filterName)
                      .arg(int(id));
    }
    if (layout == H5D_CHUNKED) {
        std::vector<hsize_t> chunk(size_t(std::max(rank, 1)), 1);
        // chunks larger than a dataset that cannot grow are no file the library wrote: reading
        // them runs wild
        if (H5Pget_chunk(dcpl.id, rank, chunk.data()) != rank)
            return fail(QCoreApplication::translate(
                "EnergyStack", "its chunks have another number of dimensions than it has"));
        for (int i = 0; i < rank; ++i)
            if (chunk[size_t(i)] == 0 ||
                (chunk[size_t(i)] > c.dims[size_t(i)] && maxDims[size_t(i)] != H5S_UNLIMITED &&
                 chunk[size_t(i)] > maxDims[size_t(i)]))
                return fail(QCoreApplication::translate(
                                "EnergyStack", "its chunks (%1 in dimension %2) are larger than "
                                               "it is (%3)")
                                .arg(chunk[size_t(i)])
                                .arg(i + 1)
                                .arg(c.dims[size_t(i)]));
        hsize_t chunkBytes = typeSize;
        for (hsize_t n : chunk)
            chunkBytes = std::min(chunkBytes * std::min(n, kMaxChunkBytes + 1), kMaxChunkBytes + 1);
        if (chunkBytes > kMaxChunkBytes || chunkBytes == 0)
            return fail(QCoreApplication::translate("EnergyStack", "its chunks are too large"));
        // chunks that span several images: keep every chunk of one image until the next images
        // have used it, or each would be read and unpacked once per image
        if (rank == 3 && chunk[0] > 1) {
            const hsize_t perImage = ((c.dims[1] + chunk[1] - 1) / std::max<hsize_t>(chunk[1], 1)) *
                                     ((c.dims[2] + chunk[2] - 1) / std::max<hsize_t>(chunk[2], 1));
            const hsize_t want = (perImage + 1) * chunkBytes;
            if (want > kDefaultCache && want <= kMaxCache && memoryFits(qint64(want))) {
                Handle big(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
                H5Pset_chunk_cache(big.id, size_t(std::min<hsize_t>(perImage * 10 + 1, 1 << 24)),
                                   size_t(want), 1.0);
                c.cacheBytes = want;
                // a second open of a dataset shares the first one's cache: close it first
                c.set = Handle(-1, H5Dclose);
                c.set = Handle(H5Dopen2(file, name.toUtf8().constData(), big.id), H5Dclose);
                if (!c.set.ok())
                    return fail(QCoreApplication::translate("EnergyStack", "not found (%1)")
                                    .arg(h5Reason()));
            }
        }
    }
    const hsize_t stored = H5Dget_storage_size(c.set.id);
    // nothing stored and no filter: the size check below says so
    if (layout == H5D_CHUNKED && (stored > 0 || filtered)) {
        std::vector<hsize_t> chunk(size_t(rank), 1);
        H5Pget_chunk(dcpl.id, rank, chunk.data());
        std::vector<std::pair<hsize_t, hsize_t>> ranges;
        hsize_t missing = 0;
        if (unwritten(c.set.id, c.dims, chunk, ranges, missing)) {
            QStringList named;
            for (const auto& [from, to] : ranges)
                named << (from == to ? QString::number(from + 1)
                                     : QStringLiteral("%1 … %2").arg(from + 1).arg(to + 1));
            if (rank == 2 && !numeric1d)
                return fail(QCoreApplication::translate("EnergyStack",
                                                        "parts of its image were never written"));
            return fail((numeric1d ? QCoreApplication::translate(
                                         "EnergyStack", "values %1 were never written (%2 of %3)")
                                   : QCoreApplication::translate(
                                         "EnergyStack",
                                         "images %1 were never written (%2 of %3): an aborted "
                                         "acquisition?"))
                            .arg(named.isEmpty() ? QStringLiteral("?") : named.join(", "))
                            .arg(missing)
                            .arg(c.dims.empty() ? 1 : c.dims[0]));
        }
    }
    const hsize_t claim = elements * typeSize;
    if (layout == H5D_CONTIGUOUS) {
        const haddr_t at = H5Dget_offset(c.set.id);
        H5Eclear2(H5E_DEFAULT);
        if (at == HADDR_UNDEF || at > fileSize || claim > fileSize - at)
            return fail(QCoreApplication::translate("EnergyStack",
                                                    "its %1 values lie beyond the end of the file")
                            .arg(elements));
        // the address counts from the file's first byte when no user block comes before
        Handle fcpl(H5Fget_create_plist(file), H5Pclose);
        hsize_t userBlock = 1;
        if (fcpl.ok() && H5Pget_userblock(fcpl.id, &userBlock) >= 0 && userBlock == 0 &&
            plainSamples(type.id, c.kind, c.swapped)) {
            c.plain = true;
            c.at = uint64_t(at);
        }
        H5Eclear2(H5E_DEFAULT);
    } else if (!filtered && claim > stored) {
        return fail(QCoreApplication::translate(
                        "EnergyStack", "claims %1 values, more than its %2 bytes in the file hold")
                        .arg(elements)
                        .arg(stored));
    } else if (filtered) {
        // compressed chunks may expand by any ratio: what bounds them is the memory
        QString room;
        if (!memoryFits(qint64(std::min<hsize_t>(claim, hsize_t(1) << 62)), &room))
            return fail(
                QCoreApplication::translate("EnergyStack", "its %1 values do not fit in memory: %2")
                    .arg(elements)
                    .arg(room));
    }
    if (layout == H5D_CHUNKED && !numeric1d && ownChunkReads.load())
        chunkTable(file, dcpl.id, type.id, fileSize, c);
    return true;
}

// Buffers of one chunk read: the stored bytes as they come from the file, rows unpacked, and a
// whole chunk where shuffled bytes need all of it or a deflated chunk is unpacked at once.
struct Unpacker {
    z_stream zs{};
    bool inflating = false;
    libdeflate_decompressor* wholeInflater = nullptr;
    std::vector<unsigned char> in, rows, whole;
    ~Unpacker() {
        if (inflating) inflateEnd(&zs);
        if (wholeInflater) libdeflate_free_decompressor(wholeInflater);
    }
};

constexpr size_t kPieceBytes = size_t(256) << 10;
// The whole chunks that shuffled datasets unpack at once, all threads together.
constexpr size_t kWholeChunkBudget = size_t(96) << 20;
// Deflated chunks up to this size are unpacked whole (faster than a stream), larger ones
// streamed, so that every thread may hold one.
constexpr size_t kWholeInflateBytes = size_t(1) << 20;

struct H5Pages : PageSource {
    Checked c;
    QString filePath, dataset;
    std::vector<unsigned char> raw; // one image as stored, converted on the pool
    int fd = -1;                    // for plain contiguous samples and chunks in the table

    std::mutex unpackersMutex;
    std::condition_variable unpackerFree;
    std::vector<std::unique_ptr<Unpacker>> idle;
    int unpackers = 0, mostUnpackers = 1;
    // deflated chunks unpacked whole, else streamed a piece at a time
    bool inflateWhole = false;

    ~H5Pages() override {
        if (fd >= 0) ::close(fd);
    }

    bool read(int k, float* out, QString& error) override {
        return readRows(k, 0, 0, height, out, error);
    }

    // Plain contiguous samples and chunks in the table need neither the library nor its lock.
    bool concurrentReads() const override { return fd >= 0; }

    int rowUnit() const override {
        return c.table.ok()
                   ? int(std::min<hsize_t>(c.table.chunk[c.dims.size() - 2], hsize_t(height)))
                   : 1;
    }
    int imageUnit() const override {
        return c.table.ok() && c.dims.size() >= 3
                   ? int(std::min<hsize_t>(c.table.chunk[0], hsize_t(std::max(count, 1))))
                   : 1;
    }

    bool readImagesRows(int k0, int kn, int z, int y0, int y1, float* const* outs,
                        QString& error) override {
        if (c.table.ok()) return readChunks(k0, kn, z, y0, y1, outs, error);
        return PageSource::readImagesRows(k0, kn, z, y0, y1, outs, error);
    }

    // The hyperslab of the rows alone: only the chunks that hold them are read.
    bool readRows(int k, int z, int y0, int y1, float* out, QString& error) override {
        if (c.table.ok()) return readChunks(k, 1, z, y0, y1, &out, error);
        if (fd >= 0) return readPlain(k, z, y0, y1, out, error);
        const int rank = int(c.dims.size());
        const hsize_t rows = hsize_t(y1 - y0);
        // (image, slice, row, column), the leading ones dropped for lower ranks
        const hsize_t start4[4] = {hsize_t(k), hsize_t(z), hsize_t(y0), 0};
        const hsize_t size4[4] = {1, 1, rows, hsize_t(width)};
        const hsize_t start3[3] = {hsize_t(k), hsize_t(y0), 0};
        const hsize_t size3[3] = {1, rows, hsize_t(width)};
        const hsize_t* start = rank == 4 ? start4 : rank == 3 ? start3 : start3 + 1;
        const hsize_t* size = rank == 4 ? size4 : rank == 3 ? size3 : size3 + 1;
        Handle fileSpace(H5Dget_space(c.set.id), H5Sclose);
        const hsize_t mem[2] = {rows, hsize_t(width)};
        Handle memSpace(H5Screate_simple(2, mem, nullptr), H5Sclose);
        const int64_t n = int64_t(rows) * width;
        const bool ok =
            fileSpace.ok() && memSpace.ok() &&
            H5Sselect_hyperslab(fileSpace.id, H5S_SELECT_SET, start, nullptr, size, nullptr) >= 0 &&
            H5Dread(c.set.id, nativeType(c.kind), memSpace.id, fileSpace.id, H5P_DEFAULT,
                    direct() ? static_cast<void*>(out) : buffer(size_t(n))) >= 0;
        if (!ok) {
            error = QCoreApplication::translate("EnergyStack", "%1, dataset %2, image %3: %4")
                        .arg(filePath, dataset)
                        .arg(k + 1)
                        .arg(c.reason());
            return false;
        }
        if (!direct()) samplesToFloat(c.kind, raw.data(), out, n);
        return true;
    }

    std::unique_ptr<Unpacker> lease() {
        std::unique_lock<std::mutex> lock(unpackersMutex);
        unpackerFree.wait(lock, [&] { return !idle.empty() || unpackers < mostUnpackers; });
        if (idle.empty()) {
            ++unpackers;
            return std::make_unique<Unpacker>();
        }
        std::unique_ptr<Unpacker> u = std::move(idle.back());
        idle.pop_back();
        return u;
    }
    void giveBack(std::unique_ptr<Unpacker> u) {
        {
            std::lock_guard<std::mutex> lock(unpackersMutex);
            idle.push_back(std::move(u));
        }
        unpackerFree.notify_one();
    }

    // The rows of the chunks that hold rows y0 … y1 − 1 of slice z of images k0 … k0 + kn − 1,
    // each chunk read from the file and unpacked once, as far as its last row needed.
    bool readChunks(int k0, int kn, int z, int y0, int y1, float* const* outs, QString& error) {
        const ChunkTable& t = c.table;
        const size_t rank = c.dims.size(), dy = rank - 2, dx = rank - 1;
        std::vector<hsize_t> lo(rank, 0), hi(rank, 0), g(rank, 0);
        if (rank >= 3) {
            lo[0] = hsize_t(k0) / t.chunk[0];
            hi[0] = hsize_t(k0 + kn - 1) / t.chunk[0];
        }
        if (rank == 4) lo[1] = hi[1] = hsize_t(z) / t.chunk[1];
        lo[dy] = hsize_t(y0) / t.chunk[dy];
        hi[dy] = hsize_t(y1 - 1) / t.chunk[dy];
        hi[dx] = t.grid[dx] - 1;
        std::unique_ptr<Unpacker> u = lease();
        bool ok = true;
        g = lo;
        for (bool more = true; more && ok;) {
            size_t at = 0;
            for (size_t i = 0; i < rank; ++i)
                at = at * size_t(t.grid[i]) + size_t(g[i]);
            ok = readChunk(*u, at, g, k0, kn, z, y0, y1, outs, error);
            // the next chunk, the last index fastest
            more = false;
            for (size_t i = rank; i-- > 0;) {
                if (g[i] < hi[i]) {
                    ++g[i];
                    more = true;
                    break;
                }
                g[i] = lo[i];
            }
        }
        giveBack(std::move(u));
        return ok;
    }

    bool readChunk(Unpacker& u, size_t index, const std::vector<hsize_t>& g, int k0, int kn, int z,
                   int y0, int y1, float* const* outs, QString& error) {
        const ChunkTable& t = c.table;
        const ChunkTable::Entry& e = t.entries[index];
        const size_t rank = c.dims.size(), dy = rank - 2, dx = rank - 1;
        const size_t bytes = sampleBytes(c.kind);
        const hsize_t cy = t.chunk[dy], cx = t.chunk[dx];
        const hsize_t c0 = rank >= 3 ? t.chunk[0] : 1, c1 = rank == 4 ? t.chunk[1] : 1;
        const hsize_t o0 = rank >= 3 ? g[0] * c0 : 0, o1 = rank == 4 ? g[1] * c1 : 0;
        const hsize_t oy = g[dy] * cy, ox = g[dx] * cx;
        const size_t rowBytes = size_t(cx) * bytes;
        const size_t columns = size_t(std::min<hsize_t>(cx, hsize_t(width) - ox));
        // the chunk's rows (image, slice, row) up to the last one wanted
        const hsize_t lastImage =
            rank >= 3 ? std::min<hsize_t>(c0 - 1, hsize_t(k0 + kn - 1) - o0) : 0;
        const hsize_t lastRow = std::min<hsize_t>(cy - 1, hsize_t(y1 - 1) - oy);
        const size_t rowsNeeded = size_t((lastImage * c1 + (hsize_t(z) - o1)) * cy + lastRow + 1);
        int failedImage = k0;
        const auto deliver = [&](size_t row0, unsigned char* rows, size_t n) {
            if (c.swapped) swapSampleBytes(rows, n * size_t(cx), int(bytes));
            for (size_t r = 0; r < n; ++r) {
                const hsize_t rho = row0 + r, iy = rho % cy, rest = rho / cy;
                const hsize_t i1 = rest % c1, i0 = rest / c1;
                const hsize_t k = o0 + i0, y = oy + iy;
                if (rank >= 3) failedImage = int(std::max<hsize_t>(k, hsize_t(k0)));
                if (k < hsize_t(k0) || k >= hsize_t(k0 + kn) || o1 + i1 != hsize_t(z) ||
                    y < hsize_t(y0) || y >= hsize_t(y1))
                    continue;
                samplesToFloatHere(c.kind, rows + r * rowBytes,
                                   outs[k - hsize_t(k0)] + size_t(y - hsize_t(y0)) * size_t(width) +
                                       size_t(ox),
                                   int64_t(columns));
            }
        };
        QString why;
        if (unpack(u, e, rowsNeeded, rowBytes, deliver, why)) return true;
        error = QCoreApplication::translate("EnergyStack", "%1, dataset %2, image %3: %4")
                    .arg(filePath, dataset)
                    .arg(std::min(failedImage, k0 + kn - 1) + 1)
                    .arg(why);
        return false;
    }

    // The chunk's bytes as they were before the filters, rows 0 … rows − 1 of rowBytes each,
    // handed to deliver(first row, bytes, rows) a piece at a time in order.
    template <typename Deliver>
    bool unpack(Unpacker& u, const ChunkTable::Entry& e, size_t rows, size_t rowBytes,
                const Deliver& deliver, QString& why) {
        const ChunkTable& t = c.table;
        const bool deflated = t.deflateAt >= 0 && !(e.skipped >> t.deflateAt & 1u);
        const bool shuffled =
            t.shuffleAt >= 0 && !(e.skipped >> t.shuffleAt & 1u) && sampleBytes(c.kind) > 1;
        const size_t pieceRows = std::max<size_t>(1, kPieceBytes / rowBytes);
        u.rows.resize(pieceRows * rowBytes);
        uint64_t used = 0; // stored bytes read so far
        if (deflated && inflateWhole) {
            if (!inflateAll(u, e, why)) return false;
        } else if (deflated && !startInflating(u, why)) {
            return false;
        }
        // `n` bytes of the chunk as stored after its filters but shuffling, into `to`
        const auto next = [&](unsigned char* to, size_t n) {
            if (!deflated) {
                if (readFileAt(fd, to, n, e.at + used, why)) {
                    used += n;
                    return true;
                }
                why = QCoreApplication::translate("EnergyStack", "a chunk cannot be read: %1")
                          .arg(why);
                return false;
            }
            return inflateInto(u, e, used, to, n, why);
        };
        if (shuffled) {
            // the first bytes of every value come first, then the second bytes, ...: the whole
            // chunk is needed before any value is whole
            if (!(deflated && inflateWhole)) {
                u.whole.resize(t.chunkBytes);
                if (!next(u.whole.data(), t.chunkBytes)) return false;
            }
            const size_t bytes = sampleBytes(c.kind), values = t.chunkBytes / bytes;
            const size_t perRow = rowBytes / bytes;
            for (size_t r = 0; r < rows; r += pieceRows) {
                const size_t n = std::min(pieceRows, rows - r);
                unsigned char* to = u.rows.data();
                for (size_t v = r * perRow, end = (r + n) * perRow; v < end; ++v)
                    for (size_t b = 0; b < bytes; ++b)
                        *to++ = u.whole[b * values + v];
                deliver(r, u.rows.data(), n);
            }
            return true;
        }
        for (size_t r = 0; r < rows; r += pieceRows) {
            const size_t n = std::min(pieceRows, rows - r);
            if (deflated && inflateWhole) {
                deliver(r, u.whole.data() + r * rowBytes, n);
                continue;
            }
            if (!next(u.rows.data(), n * rowBytes)) return false;
            deliver(r, u.rows.data(), n);
        }
        return true;
    }

    // A deflated chunk's stored bytes read whole and unpacked at once into u.whole.
    bool inflateAll(Unpacker& u, const ChunkTable::Entry& e, QString& why) {
        u.in.resize(size_t(e.bytes));
        u.whole.resize(c.table.chunkBytes);
        QString reason;
        if (!readFileAt(fd, u.in.data(), u.in.size(), e.at, reason)) {
            why = QCoreApplication::translate("EnergyStack", "a chunk cannot be read: %1")
                      .arg(reason);
            return false;
        }
        if (!u.wholeInflater) u.wholeInflater = libdeflate_alloc_decompressor();
        if (!u.wholeInflater) throw std::bad_alloc();
        size_t got = 0;
        const libdeflate_result r = libdeflate_zlib_decompress(
            u.wholeInflater, u.in.data(), u.in.size(), u.whole.data(), u.whole.size(), &got);
        if (r == LIBDEFLATE_SUCCESS && got == u.whole.size()) return true;
        why = r == LIBDEFLATE_SHORT_OUTPUT || (r == LIBDEFLATE_SUCCESS && got < u.whole.size())
                  ? QCoreApplication::translate(
                        "EnergyStack", "a compressed chunk holds fewer values than it should")
              : r == LIBDEFLATE_INSUFFICIENT_SPACE
                  ? QCoreApplication::translate(
                        "EnergyStack", "a compressed chunk holds more values than it should")
                  : QCoreApplication::translate("EnergyStack", "a chunk cannot be unpacked: %1")
                        .arg(QCoreApplication::translate("EnergyStack", "its data are corrupt"));
        return false;
    }

    static bool startInflating(Unpacker& u, QString& why) {
        const int ret = u.inflating ? inflateReset(&u.zs) : inflateInit(&u.zs);
        u.zs.next_in = nullptr;
        u.zs.avail_in = 0;
        if (ret == Z_OK) {
            u.inflating = true;
            return true;
        }
        why = QCoreApplication::translate("EnergyStack", "a chunk cannot be unpacked: %1")
                  .arg(QString::fromLatin1(u.zs.msg ? u.zs.msg : zError(ret)));
        return false;
    }

    // The next n unpacked bytes of a deflated chunk, its stored bytes read as they are needed.
    bool inflateInto(Unpacker& u, const ChunkTable::Entry& e, uint64_t& used, unsigned char* to,
                     size_t n, QString& why) {
        z_stream& zs = u.zs;
        zs.next_out = to;
        zs.avail_out = uInt(n);
        while (zs.avail_out > 0) {
            if (zs.avail_in == 0) {
                const size_t want = size_t(std::min<uint64_t>(kPieceBytes, e.bytes - used));
                if (want == 0) {
                    why = QCoreApplication::translate(
                        "EnergyStack", "a compressed chunk ends before its values do");
                    return false;
                }
                u.in.resize(kPieceBytes);
                QString reason;
                if (!readFileAt(fd, u.in.data(), want, e.at + used, reason)) {
                    why = QCoreApplication::translate("EnergyStack", "a chunk cannot be read: %1")
                              .arg(reason);
                    return false;
                }
                used += want;
                zs.next_in = u.in.data();
                zs.avail_in = uInt(want);
            }
            const int ret = inflate(&zs, Z_NO_FLUSH);
            if (ret == Z_STREAM_END && zs.avail_out > 0) {
                why = QCoreApplication::translate(
                    "EnergyStack", "a compressed chunk holds fewer values than it should");
                return false;
            }
            if (ret != Z_OK && ret != Z_STREAM_END && !(ret == Z_BUF_ERROR && zs.avail_in == 0)) {
                why = QCoreApplication::translate("EnergyStack", "a chunk cannot be unpacked: %1")
                          .arg(QString::fromLatin1(zs.msg ? zs.msg : zError(ret)));
                return false;
            }
        }
        return true;
    }

    bool readPlain(int k, int z, int y0, int y1, float* out, QString& error) const {
        const size_t bytes = sampleBytes(c.kind), n = size_t(y1 - y0) * size_t(width);
        const uint64_t first =
            ((uint64_t(k) * uint64_t(depth) + uint64_t(z)) * uint64_t(height) + uint64_t(y0)) *
            uint64_t(width) * bytes;
        const bool inPlace = c.kind == SampleKind::F32;
        std::vector<unsigned char> buffer(inPlace ? 0 : n * bytes);
        unsigned char* to = inPlace ? reinterpret_cast<unsigned char*>(out) : buffer.data();
        QString why;
        if (!readFileAt(fd, to, n * bytes, c.at + first, why)) {
            error = QCoreApplication::translate("EnergyStack", "%1, dataset %2, image %3: %4")
                        .arg(filePath, dataset)
                        .arg(k + 1)
                        .arg(why);
            return false;
        }
        if (c.swapped) swapSampleBytes(to, n, int(bytes));
        if (!inPlace) samplesToFloat(c.kind, to, out, int64_t(n));
        return true;
    }

    // floats, and types only the library converts, are read straight into place
    bool direct() const { return c.kind == SampleKind::None || c.kind == SampleKind::F32; }

    void* buffer(size_t values) {
        raw.resize(values * sampleBytes(c.kind));
        return raw.data();
    }
};

} // namespace

std::unique_ptr<PageSource> H5File::pages(const QString& dataset, int minRank, QString& error,
                                          int maxRank) {
    auto p = std::make_unique<H5Pages>();
    p->filePath = path;
    p->dataset = dataset;
    p->name = path + ", " + dataset;
    if (!openChecked(d->file.id, d->fileSize, path, dataset, false, minRank, maxRank, p->c, error))
        return nullptr;
    const size_t rank = p->c.dims.size();
    const hsize_t h = p->c.dims[rank - 2], w = p->c.dims[rank - 1];
    if (w * h > hsize_t(TDMaxPixels)) {
        error = QCoreApplication::translate("EnergyStack",
                                            "%1, dataset %2: images of %3 × %4 pixels are not read")
                    .arg(path, dataset)
                    .arg(w)
                    .arg(h);
        return nullptr;
    }
    p->width = int(w);
    p->height = int(h);
    p->count = rank >= 3 ? int(p->c.dims[0]) : 1;
    p->depth = rank == 4 ? int(p->c.dims[1]) : 1;
    p->cacheBytes = int64_t(p->c.cacheBytes);
    if (p->c.plain || p->c.table.ok())
        p->fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (p->fd < 0) p->c.table = ChunkTable();
    if (p->c.table.ok()) {
        // the library's chunk cache stays empty; what the readers hold instead
        const ChunkTable& t = p->c.table;
        p->inflateWhole = t.deflateAt >= 0 && t.chunkBytes <= kWholeInflateBytes;
        const bool whole = t.shuffleAt >= 0 || p->inflateWhole;
        const size_t each =
            2 * kPieceBytes + (whole ? t.chunkBytes : 0) + (p->inflateWhole ? t.chunkBytes : 0);
        p->mostUnpackers = whole ? int(std::max<size_t>(1, kWholeChunkBudget / each)) : 1 << 20;
        p->cacheBytes = int64_t(each) * std::min(p->mostUnpackers, 64);
    }
    return p;
}

void setOwnHdf5ChunkReads(bool on) {
    ownChunkReads.store(on);
}

bool H5File::hasAttribute(const QString& object, const QString& name) const {
    if (H5Lexists(d->file.id, object.toUtf8().constData(), H5P_DEFAULT) <= 0) {
        H5Eclear2(H5E_DEFAULT);
        return false;
    }
    const htri_t has = H5Aexists_by_name(d->file.id, object.toUtf8().constData(),
                                         name.toUtf8().constData(), H5P_DEFAULT);
    H5Eclear2(H5E_DEFAULT);
    return has > 0;
}

QString H5File::textAttribute(const QString& object, const QString& name) const {
    if (!exists(object)) return QString();
    const QByteArray o = object.toUtf8(), n = name.toUtf8();
    if (H5Aexists_by_name(d->file.id, o.constData(), n.constData(), H5P_DEFAULT) <= 0) {
        H5Eclear2(H5E_DEFAULT);
        return QString();
    }
    Handle a(H5Aopen_by_name(d->file.id, o.constData(), n.constData(), H5P_DEFAULT, H5P_DEFAULT),
             H5Aclose);
    Handle t(a.id >= 0 ? H5Aget_type(a.id) : -1, H5Tclose);
    Handle space(a.id >= 0 ? H5Aget_space(a.id) : -1, H5Sclose);
    QString out;
    if (t.id >= 0 && space.id >= 0 && H5Tget_class(t.id) == H5T_STRING &&
        H5Sget_simple_extent_npoints(space.id) == 1) {
        if (H5Tis_variable_str(t.id) > 0) {
            char* s = nullptr;
            if (H5Aread(a.id, t.id, &s) >= 0 && s) out = QString::fromUtf8(s);
            if (s) H5free_memory(s);
        } else if (const size_t size = H5Tget_size(t.id); size > 0 && size <= 256) {
            std::vector<char> buf(size + 1, 0);
            if (H5Aread(a.id, t.id, buf.data()) >= 0) out = QString::fromUtf8(buf.data());
        }
    }
    H5Eclear2(H5E_DEFAULT);
    return out.trimmed();
}

bool H5File::numbers(const QString& dataset, std::vector<double>& out, QString& error) const {
    Checked c;
    if (!openChecked(d->file.id, d->fileSize, path, dataset, true, 0, 2, c, error)) return false;
    hsize_t n = 1;
    for (hsize_t k : c.dims)
        n *= k;
    if (n > kMaxNumbers) {
        error = QCoreApplication::translate("EnergyStack",
                                            "%1, dataset %2: %3 numbers are far too many")
                    .arg(path, dataset)
                    .arg(n);
        return false;
    }
    out.assign(size_t(n), 0.0);
    if (H5Dread(c.set.id, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()) < 0) {
        error = QCoreApplication::translate("EnergyStack", "%1, dataset %2: %3")
                    .arg(path, dataset, c.reason());
        out.clear();
        return false;
    }
    return true;
}
