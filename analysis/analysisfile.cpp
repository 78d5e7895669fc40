/*
 * Writes an analysis (settings, references, stack, shifts, maps and exploration) to an HDF5 file
 * laid out in NeXus style, and reads it back with checks of type, shape and range. Saving goes
 * through saveThroughTemporary, whose callback fills the file with a Writer; opening goes through
 * readParts, which collects everything in a Parts before intoModel touches the model. Writer and
 * Reader each keep their first error and skip most later work, so callers can chain calls and test
 * once. HDF5 calls run under hdf5Lock(). A stack is embedded, referred to by its source files, or
 * served by a child process that reads the file.
 */
#include "analysis/analysisfile.h"

#include "analysis/settingsrecord.h"
#include "data/memoryguard.h"
#include "parallel/parallelfor.h"
#include "stack/isolatedload.h"
#include "stack/pagesource.h"
#include "xanes/maptable.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace analysis {

namespace {

// Bounds of what a file may declare before anything is allocated for it.
constexpr hsize_t kMaxSide = hsize_t(1) << 20;
// dataset() holds each dimension of a dataset to this number too, so it also bounds images and
// maps.
constexpr hsize_t kMaxCount = 1000000; // energies, points of a reference
// Limits the entries of a group and the number of strings in one text list.
constexpr hsize_t kMaxChildren = 100000;
// In bytes: 1,048,576. A longer variable-length text is cut there, a longer fixed-length one is
// refused.
constexpr hsize_t kMaxText = 1 << 20;

// An HDF5 identifier closed with the function of its kind.
template <herr_t (*Close)(hid_t)> class Id {
public:
    // HDF5 returns a negative identifier on failure, so -1 stands for none and ok() doubles as the
    // test of whether the call that made it succeeded.
    explicit Id(hid_t v = -1) : v_(v) {}
    ~Id() { reset(); }
    // The source is left at -1; otherwise both objects would close the same identifier.
    Id(Id&& o) noexcept : v_(o.v_) { o.v_ = -1; }
    // Swapping leaves the identifier held before in the source object, which closes it when it is
    // destroyed.
    Id& operator=(Id&& o) noexcept {
        std::swap(v_, o.v_);
        return *this;
    }
    Id(const Id&) = delete;
    Id& operator=(const Id&) = delete;
    // Can be called more than once. writeAnalysisFile uses it to close groups before the file,
    // ahead of the end of their scope.
    void reset() {
        if (v_ >= 0) Close(v_);
        v_ = -1;
    }
    bool ok() const { return v_ >= 0; }
    // Lets an Id be passed straight to HDF5 functions. The Id stays the owner, so the plain number
    // must not be closed or kept beyond it.
    operator hid_t() const { return v_; }

private:
    hid_t v_;
};
using FileId = Id<H5Fclose>;
using GroupId = Id<H5Gclose>;
using SetId = Id<H5Dclose>;
using SpaceId = Id<H5Sclose>;
using TypeId = Id<H5Tclose>;
using AttrId = Id<H5Aclose>;
using PlistId = Id<H5Pclose>;

// Text of variable length in UTF-8. In memory such a value is a char pointer, not the characters
// themselves, so reads and writes with this type pass the address of a pointer or an array of
// pointers.
TypeId utf8Type() {
    TypeId t(H5Tcopy(H5T_C_S1));
    H5Tset_size(t, H5T_VARIABLE);
    H5Tset_cset(t, H5T_CSET_UTF8);
    return t;
}

// Packs the flags of a shift into one stored integer; no structure plus edited by hand gives 1 + 4
// = 5. readAlignment takes the same bits apart, so their meaning cannot change without breaking
// files already saved.
int statusBits(const align::Shift& s) {
    return (s.noStructure ? 1 : 0) | (s.outlier ? 2 : 0) | (s.edited ? 4 : 0) | (s.bridged ? 8 : 0);
}

// Hashes the file as a stream, without loading it whole, and returns 64 hex digits. An empty
// result means failure, with the reason in error: even an empty file has a digest of full length.
QByteArray sha256(const QString& path, QString& error) {
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !h.addData(&f)) {
        error = QCoreApplication::translate("AnalysisFile", "cannot read %1: %2")
                    .arg(path, f.errorString());
        return {};
    }
    return h.result().toHex();
}

// Covers the raw bytes of the pixel values alone. Width, height and energies are not part of it,
// which is why openAnalysis compares those separately. A single changed bit in one value gives
// another digest, so the loader has to reproduce the stack exactly.
QByteArray stackDigest(const EnergyStack& s) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(QByteArrayView(reinterpret_cast<const char*>(s.values.data()),
                             qsizetype(s.values.size() * sizeof(float))));
    return h.result().toHex();
}

// --- writing ---------------------------------------------------------------------------------

class Writer {
public:
    // Empty as long as all went well. The first failure fills it and the methods that add
    // attributes or datasets then do nothing, so a sequence of calls needs one check at its end.
    QString error;
    bool ok() const { return error.isEmpty(); }

    // Makes a group and, unless nxClass is null, labels it with its NeXus class. With ordered set,
    // HDF5 records the order in which children are added; Reader::children relies on that to
    // return references in the order the user had them, where the fallback would be by name.
    GroupId group(hid_t parent, const char* name, const char* nxClass, bool ordered = false) {
        PlistId cpl(H5Pcreate(H5P_GROUP_CREATE));
        if (ordered) H5Pset_link_creation_order(cpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        GroupId g(H5Gcreate2(parent, name, H5P_DEFAULT, cpl, H5P_DEFAULT));
        if (!g.ok())
            fail(name);
        else if (nxClass)
            text(g, "NX_class", nxClass);
        return g;
    }
    // Stores a text as an attribute of obj; word() stores one as a dataset of its own. The reader
    // has to use the matching method, attrText or word.
    void text(hid_t obj, const char* name, const QString& value) {
        if (!ok()) return;
        TypeId t = utf8Type();
        SpaceId sp(H5Screate(H5S_SCALAR));
        AttrId a(H5Acreate2(obj, name, t, sp, H5P_DEFAULT, H5P_DEFAULT));
        const QByteArray u = value.toUtf8();
        // p points into u, so u has to stay alive until the write is done. HDF5 gets the address
        // of p because the type is of variable length.
        const char* p = u.constData();
        if (!a.ok() || H5Awrite(a, t, &p) < 0) fail(name);
    }
    void texts(hid_t obj, const char* name, const QStringList& values) {
        if (!ok()) return;
        TypeId t = utf8Type();
        const hsize_t n = hsize_t(values.size());
        SpaceId sp(H5Screate_simple(1, &n, nullptr));
        AttrId a(H5Acreate2(obj, name, t, sp, H5P_DEFAULT, H5P_DEFAULT));
        // u owns the UTF-8 bytes and p the pointers to them, so both must outlive the write. An
        // empty list gives an attribute with zero entries, which is read back as an empty list.
        std::vector<QByteArray> u;
        std::vector<const char*> p;
        for (const QString& v : values)
            u.push_back(v.toUtf8());
        for (const QByteArray& b : u)
            p.push_back(b.constData());
        if (!a.ok() || H5Awrite(a, t, p.data()) < 0) fail(name);
    }
    // One value becomes a scalar, several become a one-dimensional attribute. type describes both
    // the file and the memory side, so it must match T: H5T_NATIVE_INT32 with int32_t, for
    // example. A mismatch would make HDF5 read the vector's memory wrongly.
    template <typename T>
    void numberAttr(hid_t obj, const char* name, hid_t type, const std::vector<T>& v) {
        if (!ok()) return;
        const hsize_t n = hsize_t(v.size());
        SpaceId sp(n == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr));
        AttrId a(H5Acreate2(obj, name, type, sp, H5P_DEFAULT, H5P_DEFAULT));
        if (!a.ok() || H5Awrite(a, type, v.data()) < 0) fail(name);
    }
    // A dataset of `rank` dims from `data` in memory type `type`; chunked and compressed when
    // `chunk` is given. Returns the open dataset for attributes.
    SetId data(hid_t parent, const char* name, hid_t type, const void* values, int rank,
               const hsize_t* dims, const hsize_t* chunk = nullptr) {
        // After an earlier error an empty SetId is returned, which the attribute methods tolerate
        // because they check ok() first. With values null the dataset is created but not filled;
        // the stack and the volume maps use that to write one image at a time.
        if (!ok()) return SetId();
        SpaceId sp(rank == 0 ? H5Screate(H5S_SCALAR) : H5Screate_simple(rank, dims, nullptr));
        PlistId dcpl(H5Pcreate(H5P_DATASET_CREATE));
        // Compression needs a chunked layout. Shuffle is set before deflate because filters run in
        // the order they are added: grouping the bytes of equal significance first lets floats
        // compress better.
        if (chunk) {
            H5Pset_chunk(dcpl, rank, chunk);
            H5Pset_shuffle(dcpl);
            H5Pset_deflate(dcpl, 4);
        }
        SetId d(H5Dcreate2(parent, name, type, sp, H5P_DEFAULT, dcpl, H5P_DEFAULT));
        if (!d.ok() || (values && H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) < 0))
            fail(name);
        return d;
    }
    SetId doubles(hid_t parent, const char* name, const std::vector<double>& v) {
        const hsize_t n = hsize_t(v.size());
        return data(parent, name, H5T_NATIVE_DOUBLE, v.data(), 1, &n);
    }
    void word(hid_t parent, const char* name, const QString& value) {
        if (!ok()) return;
        TypeId t = utf8Type();
        const QByteArray u = value.toUtf8();
        const char* p = u.constData();
        data(parent, name, t, &p, 0, nullptr);
    }
    void fail(const char* what) {
        // Later failures are often mere consequences of the first, so the first message is kept
        // together with the reason HDF5 gave at that moment.
        if (ok())
            error = QCoreApplication::translate("AnalysisFile", "cannot write %1: %2")
                        .arg(QString::fromUtf8(what), h5Reason());
    }
};

// The name of the spectrum becomes the name of the group and is stored nowhere else;
// readReferences takes it back from there. The names must have passed referenceNamesFit before,
// since a slash would be taken as a path.
void writeReference(Writer& w, hid_t parent, const ReferenceEntry& r) {
    GroupId g = w.group(parent, r.spectrum.name.toUtf8().constData(), "NXcollection");
    if (!w.ok()) return;
    SetId e = w.doubles(g, "energy", r.spectrum.energies);
    if (e.ok()) w.text(e, "units", QStringLiteral("eV"));
    w.doubles(g, "mu", r.spectrum.mu);
    // The leading groups of attributes and datasets are what readReferences asks for; of these, it
    // treats just the file name as optional.
    w.numberAttr(g, "dE", H5T_NATIVE_DOUBLE, std::vector<double>{r.spectrum.dE});
    w.text(g, "lines", r.victoreen ? QStringLiteral("victoreen") : QStringLiteral("straight"));
    w.text(g, "file", r.file);
}

// Named values as an NXparameters group: a word as a text, one number as a scalar, a range as
// two; energies with their unit.
GroupId writeParameters(Writer& w, hid_t parent, const char* name,
                        const std::vector<SettingValue>& values) {
    GroupId g = w.group(parent, name, "NXparameters");
    for (const SettingValue& v : values) {
        if (!w.ok()) break;
        // An empty list of numbers marks the value as a word. Otherwise one number is stored with
        // rank 0 and a range with rank 1: {7} becomes a scalar, {-50, -10} a dataset of length 2.
        // readSettings and readParameter tell the two apart by rank.
        if (v.numbers.empty()) {
            w.word(g, v.name, v.word);
        } else {
            const hsize_t n = hsize_t(v.numbers.size());
            SetId d = w.data(g, v.name, H5T_NATIVE_DOUBLE, v.numbers.data(), n == 1 ? 0 : 1, &n);
            const QLatin1String key(v.name);
            // Units are attached by key, so a new setting in eV has to be added to this list to
            // get one.
            if (d.ok() && (key == QLatin1String("pre") || key == QLatin1String("post") ||
                           key == QLatin1String("fit") || key == QLatin1String("range") ||
                           key == QLatin1String("e0")))
                w.text(d, "units", QStringLiteral("eV"));
        }
    }
    return g;
}

// Returns the group still open, so that writeProcess can put the exploration's settings inside it.
GroupId writeSettings(Writer& w, hid_t parent, const char* name, const xanes::Settings& s) {
    return writeParameters(w, parent, name, settingsRecord(s));
}

// Axes x and y: positions in µm (pixel index × pixel size) when the pixel size is known,
// pixel indices otherwise.
void writeMap(Writer& w, hid_t maps, const QString& name, const QString& longName,
              const QString& unit, const std::vector<float>& values, int width, int rows,
              double pixelSizeUm) {
    // Writes one map with its axes as an NXdata group. values must hold rows × width floats, row
    // after row: HDF5 reads that many from the pointer and has no means to check the vector's
    // length.
    GroupId g = w.group(maps, name.toUtf8().constData(), "NXdata");
    w.text(g, "signal", QStringLiteral("data"));
    w.texts(g, "axes", {QStringLiteral("y"), QStringLiteral("x")});
    // The data are stored row by row, so y runs along dimension 0 and x along dimension 1. These
    // attributes tell NeXus readers which axis belongs to which dimension.
    w.numberAttr(g, "y_indices", H5T_NATIVE_INT32, std::vector<int32_t>{0});
    w.numberAttr(g, "x_indices", H5T_NATIVE_INT32, std::vector<int32_t>{1});
    const hsize_t dims[2] = {hsize_t(rows), hsize_t(width)};
    SetId d = w.data(g, "data", H5T_NATIVE_FLOAT, values.data(), 2, dims);
    w.text(d, "units", unit);
    w.text(d, "long_name", longName);
    // A pixel size that is zero, negative or not a number counts as unknown. With 0.5 µm and three
    // columns the x axis holds 0, 0.5 and 1; without a size it holds the integers 0, 1 and 2.
    const bool scaled = std::isfinite(pixelSizeUm) && pixelSizeUm > 0;
    for (const char* axis : {"x", "y"}) {
        const int n = axis[0] == 'x' ? width : rows;
        const hsize_t len = hsize_t(std::max(n, 0));
        if (scaled) {
            std::vector<double> um(len);
            for (int i = 0; i < n; ++i)
                um[size_t(i)] = i * pixelSizeUm;
            SetId a = w.data(g, axis, H5T_NATIVE_DOUBLE, um.data(), 1, &len);
            w.text(a, "units", QStringLiteral("um"));
        } else {
            std::vector<int32_t> idx(len);
            for (int i = 0; i < n; ++i)
                idx[size_t(i)] = i;
            SetId a = w.data(g, axis, H5T_NATIVE_INT32, idx.data(), 1, &len);
            w.text(a, "units", QStringLiteral("pixel"));
        }
    }
}

// A volume (slices > 0) is described only: its files are referred to, each volume it names
// checksummed as well.
void writeStack(Writer& w, hid_t entry, const AnalysisModel& m, StackStorage storage,
                const QString& path, par::Control* ctl, int slices = 0,
                const QStringList& volumes = {}) {
    // Describes the stack and, when embedding, writes its values. The model must have a stack
    // here, since the pointer is used unchecked. path is the final place of the analysis and not
    // the temporary file: the relative paths of the sources are made from it.
    const EnergyStack& s = *m.stack();
    GroupId g = w.group(entry, "stack", "NXcollection");
    w.text(g, "name", QString::fromStdString(s.name));
    w.text(g, "storage",
           storage == StackStorage::Embed   ? QStringLiteral("embed")
           : storage == StackStorage::Refer ? QStringLiteral("refer")
                                            : QStringLiteral("served"));
    SetId e = w.doubles(g, "energy", s.energies);
    w.text(e, "units", QStringLiteral("eV"));
    w.numberAttr(g, "width", H5T_NATIVE_INT32, std::vector<int32_t>{s.width});
    w.numberAttr(g, "height", H5T_NATIVE_INT32, std::vector<int32_t>{s.height});
    w.numberAttr(g, "pixel_size_um", H5T_NATIVE_DOUBLE, std::vector<double>{s.pixelSizeUm});
    // Written for volumes alone. isVolumeAnalysis and readStack take the presence of this
    // attribute, with a positive value, as the mark of a volume.
    if (slices > 0) w.numberAttr(g, "slices", H5T_NATIVE_INT32, std::vector<int32_t>{slices});
    if (!w.ok()) return;
    if (storage == StackStorage::Embed) {
        const hsize_t dims[3] = {hsize_t(s.count()), hsize_t(s.height), hsize_t(s.width)};
        // A chunk never spans two images, so reading one image does not unpack another. Within the
        // image it is at most 256 × 256: an image 2048 wide and 100 high gets chunks of 100 rows
        // by 256 columns. The minimum is needed because a chunk may not exceed a dimension of
        // fixed size.
        const hsize_t chunk[3] = {1, std::min<hsize_t>(dims[1], 256),
                                  std::min<hsize_t>(dims[2], 256)};
        SetId d = w.data(g, "mut", H5T_NATIVE_FLOAT, nullptr, 3, dims, chunk);
        if (!w.ok()) return;
        w.text(d, "units", QString());
        w.text(d, "long_name", QStringLiteral("mu t"));
        // Two selections work together: mem describes one image in memory and stays as it is,
        // while the loop moves a window of the same size through the dataset, from {0, 0, 0} to
        // {1, 0, 0} and on.
        SpaceId file(H5Dget_space(d));
        const hsize_t one[3] = {1, dims[1], dims[2]};
        SpaceId mem(H5Screate_simple(3, one, nullptr));
        for (int k = 0; k < s.count() && w.ok(); ++k) {
            // Cancelling is reported through w.error like a failed write, so the whole save fails
            // and the temporary file is dropped.
            if (ctl && ctl->cancelled()) {
                w.error = QCoreApplication::translate("AnalysisFile", "the save was cancelled");
                return;
            }
            const hsize_t start[3] = {hsize_t(k), 0, 0};
            H5Sselect_hyperslab(file, H5S_SELECT_SET, start, nullptr, one, nullptr);
            if (H5Dwrite(d, H5T_NATIVE_FLOAT, mem, file, H5P_DEFAULT, s.image(k)) < 0)
                w.fail("/entry/stack/mut");
            if (ctl) { // images written, for a progress bar
                ctl->totalItems = s.count();
                ctl->doneItems = k + 1;
            }
        }
    }
    // where it came from: for refer the source files by path and checksum, and the digest of
    // the stack they make; for embed the record alone
    const bool refer = storage == StackStorage::Refer;
    const StackRequest& r = m.source();
    // A stack that was not loaded from files gets no source group; readStack accepts that for
    // embedded and served stacks.
    if (r.files.isEmpty() || !w.ok()) return;
    GroupId src = w.group(g, "source", "NXcollection");
    // The digest is taken from the stack as the model holds it now, with applied shifts included.
    // A volume's values are not in memory, so its digest is left empty.
    if (refer) w.text(src, "sha256", slices > 0 ? QString() : QString::fromLatin1(stackDigest(s)));
    w.text(src, "energy_file", r.energyFile);
    w.text(src, "flat_file", r.flatFile);
    w.text(src, "dark_file", r.darkFile);
    w.text(src, "flat_index_file", r.flatIndexFile);
    w.text(src, "h5_data", r.h5Data);
    w.text(src, "h5_energy", r.h5Energy);
    w.text(src, "h5_flat", r.h5Flat);
    w.text(src, "h5_dark", r.h5Dark);
    w.text(src, "h5_flat_index", r.h5FlatIndex);
    w.numberAttr(src, "i0", H5T_NATIVE_DOUBLE, std::vector<double>{r.i0});
    w.numberAttr(src, "bin", H5T_NATIVE_INT32, std::vector<int32_t>{r.bin});
    // every input of the load: the stack's files first, then energies, flat, dark, index
    QStringList roles, files, relative, sums;
    std::vector<int64_t> sizes;
    // Appends one entry to each of the five lists, or to none when the file name is empty. The
    // reader matches the lists by index and refuses the group if their lengths differ, so no
    // branch may skip one of them.
    auto add = [&](const QString& role, const QString& f) {
        if (f.isEmpty() || !w.ok()) return;
        const QFileInfo fi(f);
        roles << role;
        files << fi.absoluteFilePath();
        relative << QFileInfo(path).absoluteDir().relativeFilePath(fi.absoluteFilePath());
        // A size of -1 tells findSource not to compare size and checksum. It is also used when
        // embedding, where the paths are a record and nothing is loaded from them again.
        if (fi.isDir() || !refer) { // a folder's images are covered by the stack's digest
            sizes.push_back(-1);
            sums << QString();
            return;
        }
        sizes.push_back(fi.size());
        QString why;
        const QByteArray h = sha256(fi.absoluteFilePath(), why);
        // A source that cannot be read stops the save: without its checksum, a later change of the
        // file could not be noticed.
        if (h.isEmpty()) w.error = why;
        sums << QString::fromLatin1(h);
    };
    // Several files may share the role of stack, and they are written in the order of the request;
    // readStack appends them in that order again.
    for (const QString& f : r.files)
        add(QStringLiteral("stack"), f);
    add(QStringLiteral("energies"), r.energyFile);
    add(QStringLiteral("flat"), r.flatFile);
    add(QStringLiteral("dark"), r.darkFile);
    add(QStringLiteral("flat-index"), r.flatIndexFile);
    for (const QString& f : volumes)
        add(QStringLiteral("volume"), f);
    if (!w.ok()) return;
    w.texts(src, "roles", roles);
    w.texts(src, "files", files);
    w.texts(src, "relative", relative);
    w.texts(src, "file_sha256", sums);
    const hsize_t n = hsize_t(sizes.size());
    w.data(src, "sizes", H5T_NATIVE_INT64, sizes.data(), 1, &n);
}

// The file's frame: the root's attributes, /entry with the format and `title` (empty: none),
// what `body` writes into /entry, and the file flushed; false with the reason.
bool writeAnalysisFile(const QString& tmp, const QString& title,
                       const std::function<void(Writer& w, hid_t entry)>& body, QString& error) {
    // The temporary file already exists when this runs, so it is truncated rather than created as
    // new.
    FileId f(
        H5Fcreate(QFile::encodeName(tmp).constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
    if (!f.ok()) {
        error =
            QCoreApplication::translate("AnalysisFile", "cannot make %1: %2").arg(tmp, h5Reason());
        return false;
    }
    Writer w;
    GroupId root(H5Gopen2(f, "/", H5P_DEFAULT));
    w.text(root, "default", QStringLiteral("entry"));
    w.text(root, "creator", QStringLiteral("Tavrix " TAVRIX_VERSION));
    GroupId entry = w.group(f, "entry", "NXentry");
    // readParts looks at this number before anything else in /entry and turns away files with a
    // higher one.
    w.numberAttr(entry, "tavrix_format", H5T_NATIVE_INT32, std::vector<int32_t>{kAnalysisFormat});
    if (!title.isEmpty()) w.text(entry, "title", title);
    if (w.ok()) body(w, entry);
    // HDF5 keeps a file open behind the scenes while objects in it are open. The groups are
    // therefore closed first, so that closing f really ends the access to the file before it is
    // synced and renamed.
    entry.reset();
    root.reset();
    if (!w.ok()) {
        error = w.error;
        return false;
    }
    // Id ignores what the close functions return. Flushing explicitly brings out write errors,
    // such as a full disk, while they can still be reported.
    if (H5Fflush(f, H5F_SCOPE_GLOBAL) < 0) {
        error =
            QCoreApplication::translate("AnalysisFile", "cannot write %1: %2").arg(tmp, h5Reason());
        return false;
    }
    f.reset();
    return true;
}

// /entry/process: the program, its version, the date, the command line and the settings (with
// the exploration's in settings/explore).
void writeProcess(Writer& w, hid_t entry, const QString& commandLine, const xanes::Settings& s,
                  const ExploreResult* explore = nullptr) {
    if (!w.ok()) return;
    // Words here are datasets, not attributes. The date is in UTC, so files saved in different
    // time zones can be compared.
    GroupId p = w.group(entry, "process", "NXprocess");
    w.word(p, "program", QStringLiteral("Tavrix"));
    w.word(p, "version", QStringLiteral(TAVRIX_VERSION));
    w.word(p, "date", QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    w.word(p, "command_line", commandLine);
    GroupId set = writeSettings(w, p, "settings", s);
    // Nested inside the settings group, where readExplore looks for it. A null explore leaves the
    // group out.
    if (explore && w.ok()) writeParameters(w, set, "explore", exploreRecord(*explore));
}

// K × n values as a (K, n) float64 dataset.
void writeRows(Writer& w, hid_t parent, const char* name,
               const std::vector<std::vector<double>>& rows, size_t n) {
    // The rows are joined into one block because HDF5 writes contiguous memory. Each row must have
    // exactly n values, or the block would not fill the declared shape; two rows of three become
    // six numbers in a (2, 3) dataset.
    std::vector<double> flat;
    for (const auto& r : rows)
        flat.insert(flat.end(), r.begin(), r.end());
    const hsize_t dims[2] = {hsize_t(rows.size()), hsize_t(n)};
    w.data(parent, name, H5T_NATIVE_DOUBLE, flat.data(), 2, dims);
}

// Counts from 1 for people reading the file: k = 0 with "pca-scores" gives "pca-scores-1". The
// reader builds the names with this same function.
QString pageName(const char* map, size_t k) {
    return QStringLiteral("%1-%2").arg(QLatin1String(map)).arg(k + 1);
}

// /entry/explore: the exploration's results; its settings are in the process group.
void writeExplore(Writer& w, hid_t entry, const ExploreResult& r, const EnergyStack& stack) {
    // Needs r.pca to be set, which writeFile checks before the call; clusters, unmixing and
    // targets are written if they are there. All maps go into one common group, while the numbers
    // of each method get a group of their own.
    GroupId g = w.group(entry, "explore", "NXcollection");
    const int W = stack.width, H = stack.height;
    const double um = stack.pixelSizeUm;
    if (!r.input.mask.empty()) {
        const hsize_t dims[2] = {hsize_t(H), hsize_t(W)};
        w.data(g, "mask", H5T_NATIVE_UINT8, r.input.mask.data(), 2, dims);
    }
    GroupId maps = w.group(g, "maps", "NXcollection", true);
    // kind is the name in the map table that supplies description and unit, while name is that of
    // the group. They differ for numbered maps, where several share one kind. The kind has to be
    // in the table, since the entry found is used without a test.
    const auto map = [&](const QString& name, const char* kind, const std::vector<float>& v) {
        const xanes::MapInfo* info = xanes::findMap(QLatin1String(kind));
        if (w.ok())
            writeMap(w, maps, name, QString::fromLatin1(info->description),
                     QString::fromLatin1(info->unit), v, W, H, um);
    };
    const explore::Pca& p = *r.pca;
    {
        GroupId pg = w.group(g, "pca", "NXcollection");
        SetId e = w.doubles(pg, "energy", p.energies);
        if (e.ok()) w.text(e, "units", QStringLiteral("eV"));
        w.doubles(pg, "mean", p.mean);
        w.doubles(pg, "eigenvalues", p.eigenvalues);
        w.doubles(pg, "explained", p.explained);
        // The PCA may cover fewer energies than the stack, so its components have
        // p.energies.size() columns.
        writeRows(w, pg, "components", p.components, p.energies.size());
        w.numberAttr(pg, "pixels", H5T_NATIVE_INT64, std::vector<int64_t>{p.pixels});
        w.numberAttr(pg, "significant", H5T_NATIVE_INT32, std::vector<int32_t>{p.significant});
        w.numberAttr(pg, "noise_variance", H5T_NATIVE_DOUBLE, std::vector<double>{p.noiseVariance});
        w.numberAttr(pg, "noise_threshold", H5T_NATIVE_DOUBLE,
                     std::vector<double>{p.noiseThreshold});
        for (size_t k = 0; k < p.scores.size(); ++k)
            map(pageName("pca-scores", k), "pca-scores", p.scores[k]);
    }
    if (r.clusters && w.ok()) {
        const explore::Clusters& c = *r.clusters;
        GroupId cg = w.group(g, "clusters", "NXcollection");
        const hsize_t n = hsize_t(c.counts.size());
        w.data(cg, "counts", H5T_NATIVE_INT64, c.counts.data(), 1, &n);
        // The two tables of the clusters differ in width: spectra follow the PCA's energies, mut
        // those of the whole stack. readExplore checks them against P and E in the same way.
        writeRows(w, cg, "spectra", c.spectra, p.energies.size());
        writeRows(w, cg, "mut", c.mut, stack.energies.size());
        w.numberAttr(cg, "inertia", H5T_NATIVE_DOUBLE, std::vector<double>{c.inertia});
        w.numberAttr(cg, "iterations", H5T_NATIVE_INT32, std::vector<int32_t>{c.iterations});
        map(QStringLiteral("clusters"), "clusters", c.labels);
    }
    if (r.unmix && w.ok()) {
        const explore::Unmix& u = *r.unmix;
        GroupId ug = w.group(g, "unmix", "NXcollection");
        writeRows(w, ug, "spectra", u.spectra, p.energies.size());
        w.numberAttr(ug, "iterations", H5T_NATIVE_INT32, std::vector<int32_t>{u.iterations});
        w.numberAttr(ug, "converged", H5T_NATIVE_INT32, std::vector<int32_t>{u.converged ? 1 : 0});
        for (size_t k = 0; k < u.abundances.size(); ++k)
            map(pageName("unmix-abundances", k), "unmix-abundances", u.abundances[k]);
        map(QStringLiteral("unmix-residual"), "unmix-residual", u.residual);
    }
    if (!r.targets.empty() && w.ok()) {
        GroupId tg = w.group(g, "targets", "NXcollection", true);
        // The reference's name is the group's name here as well, which is how readExplore connects
        // a test with its reference.
        for (const ExploreResult::Target& t : r.targets) {
            GroupId one = w.group(tg, t.reference.toUtf8().constData(), "NXcollection");
            w.numberAttr(one, "residual", H5T_NATIVE_DOUBLE, std::vector<double>{t.test.residual});
            w.numberAttr(one, "present", H5T_NATIVE_INT32,
                         std::vector<int32_t>{t.test.present ? 1 : 0});
        }
    }
}

// Writes the whole file at tmp, while path says where it will finally lie. HDF5's lock has to be
// held by the caller. Parts the model does not have are left out, and the reader treats their
// absence as normal.
bool writeFile(const AnalysisModel& m, const QString& tmp, const QString& path,
               StackStorage storage, const QString& commandLine, QStringList& notices,
               par::Control* ctl, QString& error) {
    return writeAnalysisFile(
        tmp, m.stack() ? m.name() : QString(),
        [&](Writer& w, hid_t entry) {
            // maps, when the settings and references give them
            const std::shared_ptr<const FitResult>& fit = m.results().fit;
            const double pixelSizeUm = m.stack() ? m.stack()->pixelSizeUm : 0;
            // readMaps builds the fit again from the saved settings and references. Maps made with
            // others would then be shown as if they belonged to these, so they are dropped with a
            // notice and the rest is still saved.
            if (fit && !fitIsCurrent(*fit, m.settings(), m.references())) {
                notices << QCoreApplication::translate(
                    "AnalysisFile",
                    "The maps were made with other settings or references: they are not "
                    "saved (run the fit again to keep them).");
            } else if (fit && w.ok()) {
                GroupId maps = w.group(entry, "maps", "NXcollection", true);
                // A fit may cover a part of the image: rows y0 up to but not including y1. The
                // maps hold just those rows and their y axis starts at 0, so this pair is what
                // puts them back in place.
                w.numberAttr(maps, "rows", H5T_NATIVE_INT32,
                             std::vector<int32_t>{fit->maps.y0, fit->maps.y1});
                const xanes::XanesMaps& mp = fit->maps;
                // The fractions are in the order of the fit's references, and each map is named
                // after its reference.
                for (size_t k = 0; k < fit->references.size() && w.ok(); ++k) {
                    const QString name = fit->references[k].spectrum.name;
                    writeMap(w, maps, name, xanes::fractionDescription(name), QString(),
                             mp.fractions[k], mp.width, mp.rows(), pixelSizeUm);
                }
                // The table gives, for each map, the member of XanesMaps that holds it. Entries
                // without such a member belong to other results and are passed over.
                for (const xanes::MapInfo& info : xanes::mapTable())
                    if (info.values && w.ok())
                        writeMap(w, maps, QString::fromLatin1(info.name),
                                 QString::fromLatin1(info.description),
                                 QString::fromLatin1(info.unit), mp.*info.values, mp.width,
                                 mp.rows(), pixelSizeUm);
            }
            if (m.stack() && w.ok()) writeStack(w, entry, m, storage, path, ctl);
            if (w.ok()) {
                // Written even when there are no references, because readReferences expects the
                // group.
                GroupId refs = w.group(entry, "references", "NXcollection", true);
                for (const ReferenceEntry& r : m.references())
                    writeReference(w, refs, r);
            }
            const Alignment& a = m.alignment();
            if (!a.empty() && w.ok()) {
                GroupId g = w.group(entry, "alignment", "NXcollection");
                std::vector<double> dx, dy;
                std::vector<int32_t> status;
                for (const align::Shift& s : a.shifts) {
                    dx.push_back(s.dx);
                    dy.push_back(s.dy);
                    // One status per shift, so dx, dy and status have equal lengths; the reader
                    // insists on one entry per image in each.
                    status.push_back(statusBits(s));
                }
                SetId x = w.doubles(g, "dx", dx);
                w.text(x, "units", QStringLiteral("pixel"));
                SetId y = w.doubles(g, "dy", dy);
                w.text(y, "units", QStringLiteral("pixel"));
                const hsize_t n = hsize_t(status.size());
                w.data(g, "status", H5T_NATIVE_INT32, status.data(), 1, &n);
                // Says whether the stack already contains these shifts. When a referred stack is
                // loaded again, openAnalysis uses it to decide whether to shift the images before
                // comparing the digest.
                w.numberAttr(g, "applied", H5T_NATIVE_INT32,
                             std::vector<int32_t>{a.applied ? 1 : 0});
                w.text(g, "file", a.file);
                w.text(g, "mode",
                       a.settings.mode == align::AlignMode::Chain ? QStringLiteral("chain")
                                                                  : QStringLiteral("reference"));
                w.numberAttr(g, "reference", H5T_NATIVE_INT32,
                             std::vector<int32_t>{a.settings.reference});
                const align::Rect& r = a.settings.region;
                w.numberAttr(g, "region", H5T_NATIVE_INT32,
                             std::vector<int32_t>{r.x, r.y, r.w, r.h});
            }
            // the exploration, with the target tests of the references the analysis still has
            std::optional<ExploreResult> explore;
            if (const auto& ex = m.results().explore; ex && ex->pca && m.stack()) {
                // A copy, because targets are removed from it below and the model's own result is
                // shared and constant.
                explore = *ex;
                const auto gone = [&](const ExploreResult::Target& t) {
                    return std::none_of(
                        m.references().begin(), m.references().end(),
                        [&](const ReferenceEntry& e) { return e.spectrum.name == t.reference; });
                };
                auto& targets = explore->targets;
                targets.erase(std::remove_if(targets.begin(), targets.end(), gone), targets.end());
                // The reader demands that a targets group exists exactly when targetK is above 0.
                // With the last target gone the group is not written, so the number has to be
                // reset as well.
                if (targets.empty()) explore->targetK = 0;
                if (w.ok()) writeExplore(w, entry, *explore, *m.stack());
            }
            // An empty command line is replaced by one made from the model. The exploration passed
            // on is the trimmed copy, so that the settings agree with the results written just
            // before.
            writeProcess(w, entry, commandLine.isEmpty() ? equivalentCommandLine(m) : commandLine,
                         m.settings(), explore ? &*explore : nullptr);
        },
        error);
}

// --- reading ---------------------------------------------------------------------------------

class Reader {
public:
    // The path is kept for the error messages.
    explicit Reader(const QString& file) : file_(file) {}
    QString error;
    bool ok() const { return error.isEmpty(); }

    // Returns false in each case, so a check can end with "return fail(...)". Only the first
    // reason is kept, as later ones tend to follow from it.
    bool fail(const QString& where, const QString& why) {
        if (ok())
            error = QCoreApplication::translate("AnalysisFile", "%1 is refused: %2 (%3)")
                        .arg(file_, why, where);
        return false;
    }
    // A child reached through a hard link only: links to other files or elsewhere are refused.
    bool hasChild(hid_t parent, const char* name) {
        // Tests for a link of any kind without following it, so hardLink has to be called before
        // the child is opened. A failed query also counts as absent, and its entries are removed
        // from HDF5's error stack so that they do not turn up in a later reason.
        if (H5Lexists(parent, name, H5P_DEFAULT) <= 0) {
            H5Eclear2(H5E_DEFAULT);
            return false;
        }
        return true;
    }
    bool hardLink(hid_t parent, const char* name, const QString& where) {
        // The link itself is examined, not its target. Soft and external links are turned away
        // here, before HDF5 would resolve them and perhaps open another file.
        H5L_info_t info;
        if (H5Lget_info(parent, name, &info, H5P_DEFAULT) < 0) return fail(where, h5Reason());
        if (info.type != H5L_TYPE_HARD)
            return fail(where,
                        QCoreApplication::translate("AnalysisFile", "a link where data should be"));
        return true;
    }
    // After an earlier error an empty GroupId comes back, and calls made with it do nothing or
    // fail without replacing the first message. Callers can therefore open a group, read from it
    // and test ok() once.
    GroupId group(hid_t parent, const char* name, const QString& where) {
        if (!ok()) return GroupId();
        if (!hasChild(parent, name)) {
            fail(where, QCoreApplication::translate("AnalysisFile", "missing"));
            return GroupId();
        }
        if (!hardLink(parent, name, where)) return GroupId();
        // A hard link can lead to a dataset as well, so the type of the object is asked before it
        // is opened as a group.
        H5O_info_t oi;
        if (H5Oget_info_by_name2(parent, name, &oi, H5O_INFO_BASIC, H5P_DEFAULT) < 0 ||
            oi.type != H5O_TYPE_GROUP) {
            H5Eclear2(H5E_DEFAULT);
            fail(where, QCoreApplication::translate("AnalysisFile", "not a group"));
            return GroupId();
        }
        GroupId g(H5Gopen2(parent, name, H5P_DEFAULT));
        if (!g.ok()) fail(where, h5Reason());
        return g;
    }
    // A dataset of the given class and dims (a dim of 0 in `want`: any, up to kMaxSide).
    SetId dataset(hid_t parent, const char* name, const QString& where, H5T_class_t cls,
                  std::vector<hsize_t>& dims, int rank) {
        // Opens a dataset after checking its link, storage, type class and rank, and returns its
        // size in dims. Comparing that size with what is expected is left to the caller, which
        // should do so before allocating or reading.
        if (!ok()) return SetId();
        if (!hasChild(parent, name)) {
            fail(where, QCoreApplication::translate("AnalysisFile", "missing"));
            return SetId();
        }
        if (!hardLink(parent, name, where)) return SetId();
        SetId d(H5Dopen2(parent, name, H5P_DEFAULT));
        if (!d.ok()) {
            fail(where,
                 QCoreApplication::translate("AnalysisFile", "not a dataset: %1").arg(h5Reason()));
            return SetId();
        }
        TypeId t(H5Dget_type(d));
        SpaceId sp(H5Dget_space(d));
        PlistId dcpl(H5Dget_create_plist(d));
        const H5D_layout_t layout = H5Pget_layout(dcpl);
        // External storage and virtual layouts make a dataset draw its values from other files
        // even though the link to it is a hard one, so they need a check of their own.
        if (H5Pget_external_count(dcpl) != 0 || layout == H5D_VIRTUAL) {
            fail(where, QCoreApplication::translate("AnalysisFile", "its data lie in other files"));
            return SetId();
        }
        // The class is compared, not the precision: HDF5 converts while reading, so a file with
        // 64-bit floats can be read into 32-bit ones.
        if (H5Tget_class(t) != cls) {
            fail(where, QCoreApplication::translate("AnalysisFile", "not of the expected type"));
            return SetId();
        }
        const int r = H5Sget_simple_extent_ndims(sp);
        if (r != rank) {
            fail(where, QCoreApplication::translate("AnalysisFile", "%1 dimensions where %2 belong")
                            .arg(r)
                            .arg(rank));
            return SetId();
        }
        dims.assign(size_t(rank), 0);
        if (rank > 0) H5Sget_simple_extent_dims(sp, dims.data(), nullptr);
        // Checked before any caller allocates memory by these numbers; a declared size costs
        // nothing in the file.
        for (hsize_t v : dims)
            if (v > kMaxCount) {
                fail(where, QCoreApplication::translate("AnalysisFile", "too large"));
                return SetId();
            }
        return d;
    }
    // A 1-D dataset of numbers of class cls, read as memType.
    template <typename T>
    bool readVector(hid_t parent, const char* name, const QString& where, H5T_class_t cls,
                    hid_t memType, std::vector<T>& out) {
        std::vector<hsize_t> dims;
        SetId d = dataset(parent, name, where, cls, dims, 1);
        if (!d.ok()) return false;
        out.assign(size_t(dims[0]), T());
        if (!out.empty() && H5Dread(d, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()) < 0)
            return fail(where, h5Reason());
        return true;
    }
    // Besides reading, it refuses NaN and infinity, so that comparisons on the values, such as the
    // test for increasing energies, mean what they say. readVector alone lets such values through.
    bool readDoubles(hid_t parent, const char* name, const QString& where,
                     std::vector<double>& out) {
        if (!readVector(parent, name, where, H5T_FLOAT, H5T_NATIVE_DOUBLE, out)) return false;
        for (double v : out)
            if (!std::isfinite(v))
                return fail(where,
                            QCoreApplication::translate("AnalysisFile", "a value is not a number"));
        return true;
    }
    bool readInts(hid_t parent, const char* name, const QString& where, std::vector<int>& out) {
        return readVector(parent, name, where, H5T_INTEGER, H5T_NATIVE_INT, out);
    }
    // A string dataset or attribute (one, or a 1-D list).
    bool readTexts(hid_t obj, hid_t type, hid_t space, bool attr, const QString& where,
                   QStringList& out) {
        // Serves attributes and datasets alike; attr says which read function fits obj. A scalar
        // counts as a list of one text, and anything above one dimension is refused.
        if (H5Tget_class(type) != H5T_STRING)
            return fail(where, QCoreApplication::translate("AnalysisFile", "not a text"));
        const int rank = H5Sget_simple_extent_ndims(space);
        hsize_t n = 1;
        if (rank == 1) H5Sget_simple_extent_dims(space, &n, nullptr);
        if (rank > 1 || n > kMaxChildren)
            return fail(where, QCoreApplication::translate("AnalysisFile", "not a text"));
        out.clear();
        if (H5Tis_variable_str(type) > 0) {
            TypeId mt = utf8Type();
            std::vector<char*> p(size_t(n), nullptr);
            const herr_t r = attr ? H5Aread(obj, mt, p.data())
                                  : H5Dread(obj, mt, H5S_ALL, H5S_ALL, H5P_DEFAULT, p.data());
            if (r < 0) return fail(where, h5Reason());
            // HDF5 may return a null pointer for an empty text, which becomes an empty string. The
            // length is searched up to kMaxText bytes and no further.
            for (char* s : p)
                out << QString::fromUtf8(s ? s : "", s ? qsizetype(qstrnlen(s, kMaxText)) : 0);
            // HDF5 allocated each of the strings during the read. They are handed back here, after
            // being copied into out.
            H5Dvlen_reclaim(mt, space, H5P_DEFAULT, p.data());
            return true;
        }
        const size_t size = H5Tget_size(type);
        if (size == 0 || size > kMaxText)
            return fail(where, QCoreApplication::translate("AnalysisFile", "not a text"));
        TypeId mt(H5Tcopy(H5T_C_S1));
        H5Tset_size(mt, size);
        // Texts of fixed length lie one after the other, size bytes each: with size 8, text 2
        // starts at byte 16. One that fills its field may have no terminating zero, so the search
        // for its end stops at size.
        std::vector<char> buf(size * size_t(n));
        const herr_t r = attr ? H5Aread(obj, mt, buf.data())
                              : H5Dread(obj, mt, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf.data());
        if (r < 0) return fail(where, h5Reason());
        for (hsize_t i = 0; i < n; ++i) {
            const char* s = buf.data() + i * size;
            out << QString::fromUtf8(s, qsizetype(qstrnlen(s, size)));
        }
        return true;
    }
    // An absent attribute is an error if required; otherwise it gives an empty list and success.
    // That is how attributes such as a reference's file name can be left out of a file.
    bool attrTexts(hid_t obj, const char* name, const QString& where, QStringList& out,
                   bool required = true) {
        if (!ok()) return false;
        if (H5Aexists(obj, name) <= 0) {
            H5Eclear2(H5E_DEFAULT);
            out.clear();
            return required ? fail(where + '@' + name,
                                   QCoreApplication::translate("AnalysisFile", "missing"))
                            : true;
        }
        AttrId a(H5Aopen(obj, name, H5P_DEFAULT));
        TypeId t(H5Aget_type(a));
        SpaceId sp(H5Aget_space(a));
        return readTexts(a, t, sp, true, where + '@' + name, out);
    }
    // Returns an empty text on failure too, so the difference shows in ok() alone.
    QString attrText(hid_t obj, const char* name, const QString& where, bool required = true) {
        QStringList l;
        if (!attrTexts(obj, name, where, l, required)) return {};
        if (l.size() > 1)
            fail(where + '@' + name, QCoreApplication::translate("AnalysisFile", "not a text"));
        return l.value(0);
    }
    QString word(hid_t parent, const char* name, const QString& where) {
        std::vector<hsize_t> dims;
        if (!ok()) return {};
        if (!hasChild(parent, name)) {
            fail(where, QCoreApplication::translate("AnalysisFile", "missing"));
            return {};
        }
        // The same order as in dataset(): existence, then the kind of link, then opening. The type
        // is judged by readTexts, which refuses anything but text.
        if (!hardLink(parent, name, where)) return {};
        SetId d(H5Dopen2(parent, name, H5P_DEFAULT));
        if (!d.ok()) {
            fail(where,
                 QCoreApplication::translate("AnalysisFile", "not a dataset: %1").arg(h5Reason()));
            return {};
        }
        TypeId t(H5Dget_type(d));
        SpaceId sp(H5Dget_space(d));
        QStringList l;
        if (!readTexts(d, t, sp, false, where, l)) return {};
        return l.value(0);
    }
    template <typename T>
    bool attrNumbers(hid_t obj, const char* name, const QString& where, hid_t memType,
                     H5T_class_t cls, size_t count, std::vector<T>& out) {
        if (!ok()) return false;
        const QString at = where + '@' + name;
        if (H5Aexists(obj, name) <= 0) {
            H5Eclear2(H5E_DEFAULT);
            return fail(at, QCoreApplication::translate("AnalysisFile", "missing"));
        }
        AttrId a(H5Aopen(obj, name, H5P_DEFAULT));
        TypeId t(H5Aget_type(a));
        SpaceId sp(H5Aget_space(a));
        if (H5Tget_class(t) != cls)
            return fail(at,
                        QCoreApplication::translate("AnalysisFile", "not of the expected type"));
        // Counts the points and not the dimensions, so a scalar and a list of length one both pass
        // for count = 1. After success out has exactly count entries; after a failure it may be
        // empty, so callers test the result before indexing.
        if (H5Sget_simple_extent_npoints(sp) != hssize_t(count))
            return fail(at, QCoreApplication::translate("AnalysisFile", "%1 values where %2 belong")
                                .arg(H5Sget_simple_extent_npoints(sp))
                                .arg(count));
        out.assign(count, T());
        if (H5Aread(a, memType, out.data()) < 0) return fail(at, h5Reason());
        return true;
    }
    // Returns 0 on failure, which is also a possible value: ok() has to be asked before the number
    // is relied on. The same holds for attrInt.
    double attrDouble(hid_t obj, const char* name, const QString& where) {
        std::vector<double> v;
        if (!attrNumbers(obj, name, where, H5T_NATIVE_DOUBLE, H5T_FLOAT, 1, v)) return 0;
        if (!std::isfinite(v[0]))
            fail(where + '@' + name,
                 QCoreApplication::translate("AnalysisFile", "a value is not a number"));
        return v[0];
    }
    int attrInt(hid_t obj, const char* name, const QString& where) {
        std::vector<int> v;
        return attrNumbers(obj, name, where, H5T_NATIVE_INT, H5T_INTEGER, 1, v) ? v[0] : 0;
    }
    // Child names in creation order when the file keeps it, else by name.
    QStringList children(hid_t g, const QString& where) {
        QStringList out;
        if (!ok()) return out;
        H5G_info_t info;
        if (H5Gget_info(g, &info) < 0) {
            fail(where, h5Reason());
            return out;
        }
        if (info.nlinks > kMaxChildren) {
            fail(where, QCoreApplication::translate("AnalysisFile", "too many entries"));
            return out;
        }
        // Without captures the lambda converts to the C callback HDF5 wants, so the list travels
        // through the data pointer. Returning 0 lets the iteration go on.
        auto collect = [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
            static_cast<QStringList*>(data)->append(QString::fromUtf8(name));
            return 0;
        };
        hsize_t idx = 0;
        // Fails for groups made without tracking of the creation order. The second attempt then
        // goes by name, after clearing whatever the first may have collected and resetting the
        // index.
        if (H5Literate(g, H5_INDEX_CRT_ORDER, H5_ITER_INC, &idx, collect, &out) < 0) {
            H5Eclear2(H5E_DEFAULT);
            out.clear();
            idx = 0;
            if (H5Literate(g, H5_INDEX_NAME, H5_ITER_INC, &idx, collect, &out) < 0)
                fail(where, h5Reason());
        }
        return out;
    }

private:
    QString file_;
};

bool readSettings(Reader& r, hid_t parent, const char* name, const QString& where,
                  xanes::Settings& out) {
    // Uses the record of default settings as the pattern: it gives the names to look for and how
    // many numbers each has. A value is applied as soon as it is read, so a refused one leaves out
    // partly filled.
    GroupId g = r.group(parent, name, where);
    if (!g.ok()) return false;
    out = {};
    for (SettingValue v : settingsRecord(out)) {
        const QString at = where + '/' + v.name;
        // An optional setting that the file lacks keeps its default. The others must be present.
        if (r.ok() && optionalSetting(v) && !r.hasChild(g, v.name)) continue;
        if (v.numbers.empty()) {
            v.word = r.word(g, v.name, at);
        } else if (r.ok()) {
            // one number is stored as a scalar, a range as two
            std::vector<hsize_t> dims;
            const int rank = v.numbers.size() == 1 ? 0 : 1;
            SetId d = r.dataset(g, v.name, at, H5T_FLOAT, dims, rank);
            if (!d.ok()) return false;
            // H5Dread fills v.numbers as far as the dataset is long, so the lengths have to agree
            // before the read.
            if (rank == 1 && dims[0] != v.numbers.size())
                return r.fail(
                    at, QCoreApplication::translate("AnalysisFile", "%1 values where %2 belong")
                            .arg(dims[0])
                            .arg(v.numbers.size()));
            if (H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.numbers.data()) < 0)
                return r.fail(at, h5Reason());
        }
        if (!r.ok()) return false;
        // The type was checked above; whether the value makes sense for this setting is decided by
        // applySetting.
        if (!applySetting(out, v))
            return r.fail(at,
                          QCoreApplication::translate("AnalysisFile", "a value it does not take"));
    }
    return true;
}

bool readReferences(Reader& r, hid_t entry, std::vector<ReferenceEntry>& out) {
    const QString where = QStringLiteral("/entry/references");
    GroupId g = r.group(entry, "references", where);
    // If the group could not be opened the list is empty and the final r.ok() reports the failure.
    // An existing but empty group means an analysis without references.
    for (const QString& name : r.children(g, where)) {
        const QString at = where + '/' + name;
        GroupId rg = r.group(g, name.toUtf8().constData(), at);
        ReferenceEntry e;
        e.spectrum.name = name;
        r.readDoubles(rg, "energy", at + "/energy", e.spectrum.energies);
        r.readDoubles(rg, "mu", at + "/mu", e.spectrum.mu);
        e.spectrum.dE = r.attrDouble(rg, "dE", at);
        const QString lines = r.attrText(rg, "lines", at);
        e.file = r.attrText(rg, "file", at, false);
        // One test for all the reads above: after the first failure the others return at once with
        // empty values, which must not reach the checks below.
        if (!r.ok()) return false;
        if (lines != QLatin1String("straight") && lines != QLatin1String("victoreen"))
            return r.fail(at + "@lines",
                          QCoreApplication::translate("AnalysisFile", "a value it does not take"));
        e.victoreen = lines == QLatin1String("victoreen");
        if (e.spectrum.energies.size() != e.spectrum.mu.size() || e.spectrum.energies.size() < 2)
            return r.fail(
                at, QCoreApplication::translate("AnalysisFile", "energies and mu do not match"));
        // Strictly increasing: 700, 700, 701 is refused at its second value, as is a descending
        // list.
        for (size_t k = 1; k < e.spectrum.energies.size(); ++k)
            if (e.spectrum.energies[k] <= e.spectrum.energies[k - 1])
                return r.fail(at + "/energy", QCoreApplication::translate(
                                                  "AnalysisFile", "the energies do not increase"));
        out.push_back(std::move(e));
    }
    return r.ok();
}

bool readAlignment(Reader& r, hid_t entry, int count, Alignment& out) {
    const QString where = QStringLiteral("/entry/alignment");
    // An analysis without an alignment is complete, so this counts as success with out unchanged.
    if (!r.hasChild(entry, "alignment")) return true;
    GroupId g = r.group(entry, "alignment", where);
    std::vector<double> dx, dy;
    std::vector<int> status;
    r.readDoubles(g, "dx", where + "/dx", dx);
    r.readDoubles(g, "dy", where + "/dy", dy);
    r.readInts(g, "status", where + "/status", status);
    out.applied = r.attrInt(g, "applied", where) != 0;
    const QString mode = r.attrText(g, "mode", where);
    out.file = r.attrText(g, "file", where, false);
    out.settings.reference = r.attrInt(g, "reference", where);
    std::vector<int> region;
    r.attrNumbers(g, "region", where, H5T_NATIVE_INT, H5T_INTEGER, 4, region);
    // Must come before region[0] to region[3] are used, as the vector has four entries only after
    // a successful read.
    if (!r.ok()) return false;
    if (int(dx.size()) != count || int(dy.size()) != count || int(status.size()) != count)
        return r.fail(where,
                      QCoreApplication::translate("AnalysisFile", "not one shift per image"));
    if (mode != QLatin1String("chain") && mode != QLatin1String("reference"))
        return r.fail(where + "@mode",
                      QCoreApplication::translate("AnalysisFile", "a value it does not take"));
    out.settings.mode =
        mode == QLatin1String("chain") ? align::AlignMode::Chain : align::AlignMode::Reference;
    out.settings.region = {region[0], region[1], region[2], region[3]};
    out.shifts.resize(size_t(count));
    for (int k = 0; k < count; ++k) {
        align::Shift& s = out.shifts[size_t(k)];
        s.dx = dx[size_t(k)];
        s.dy = dy[size_t(k)];
        // Takes apart what statusBits packed: 5 sets noStructure and edited and leaves outlier and
        // bridged unset.
        s.noStructure = status[size_t(k)] & 1;
        s.outlier = status[size_t(k)] & 2;
        s.edited = status[size_t(k)] & 4;
        s.bridged = status[size_t(k)] & 8;
    }
    return true;
}

// Used when a stack loaded again differs in size, energies or values, and also when the child
// process's two files do not agree.
QString notTheSavedStack(const QString& path) {
    return QCoreApplication::translate(
               "AnalysisFile",
               "The stack loaded from the source files of %1 is not the one it was saved with.")
        .arg(path);
}

// A referred source file, by its path relative to the analysis file first (the analysis may
// have moved with its data), then its absolute one; missing or changed is refused.
bool findSource(const QString& path, const QString& file, const QString& relative, qint64 size,
                const QString& sum, QString& at, QString& error) {
    // If nothing exists at the path relative to the analysis file, the recorded absolute path is
    // tried. at receives the path found, which goes into the request for the loader.
    at = QFileInfo(path).absoluteDir().absoluteFilePath(relative);
    if (!QFileInfo::exists(at)) at = file;
    const QFileInfo fi(at);
    if (!fi.exists()) {
        error = QCoreApplication::translate("AnalysisFile", "The source file %1 of %2 is missing.")
                    .arg(file, path);
        return false;
    }
    at = fi.absoluteFilePath();
    if (size < 0) return true; // a folder: the stack's digest covers its images
    QString why;
    // The size is compared first because it is cheap: a file of another length is refused without
    // being hashed. If hashing fails, why holds the reason and is reported in place of the message
    // about a change.
    if (fi.size() != size || sha256(at, why) != sum.toLatin1()) {
        error = why.isEmpty()
                    ? QCoreApplication::translate(
                          "AnalysisFile",
                          "The source file %1 of %2 has changed since the analysis was saved.")
                          .arg(at, path)
                    : why;
        return false;
    }
    return true;
}

// The stack: embedded, or loaded again from its source files, which must be unchanged.
bool readStack(Reader& r, hid_t entry, const QString& path, std::shared_ptr<const EnergyStack>& out,
               StackRequest& source, bool& refer, bool& served, QByteArray& digest, int& slices,
               par::Control* ctl, QString& error) {
    // Fills out with the stack's description and, for an embedded one, its values. A false return
    // has its reason either in the Reader or, for memory, cancelling and source files, in error;
    // readParts tells the two apart by r.ok(). out is set at the points of success and nowhere
    // else.
    const QString where = QStringLiteral("/entry/stack");
    GroupId g = r.group(entry, "stack", where);
    auto s = std::make_shared<EnergyStack>();
    s->name = r.attrText(g, "name", where).toStdString();
    const QString storage = r.attrText(g, "storage", where);
    r.readDoubles(g, "energy", where + "/energy", s->energies);
    s->width = r.attrInt(g, "width", where);
    s->height = r.attrInt(g, "height", where);
    // Files without a pixel size are accepted and keep the default of EnergyStack.
    if (H5Aexists(g, "pixel_size_um") > 0) s->pixelSizeUm = r.attrDouble(g, "pixel_size_um", where);
    slices = H5Aexists(g, "slices") > 0 ? r.attrInt(g, "slices", where) : 0;
    H5Eclear2(H5E_DEFAULT);
    if (r.ok() && (slices < 0 || hsize_t(slices) > kMaxSide))
        return r.fail(where + "@slices",
                      QCoreApplication::translate("AnalysisFile", "a value it does not take"));
    // a volume is only referred to: it is never held whole
    if (r.ok() && slices > 0 && storage != QLatin1String("refer"))
        return r.fail(where + "@storage",
                      QCoreApplication::translate("AnalysisFile", "a value it does not take"));
    if (!r.ok()) return false;
    // Each side is limited before the sizes are multiplied below, and an empty list of energies is
    // refused because a stack needs at least one image.
    if (s->width < 1 || s->height < 1 || hsize_t(s->width) > kMaxSide ||
        hsize_t(s->height) > kMaxSide || s->energies.empty())
        return r.fail(where,
                      QCoreApplication::translate("AnalysisFile", "no stack of that size can be"));
    for (size_t k = 1; k < s->energies.size(); ++k)
        if (s->energies[k] <= s->energies[k - 1])
            return r.fail(where + "/energy", QCoreApplication::translate(
                                                 "AnalysisFile", "the energies do not increase"));
    // The sum is done in 64 bits: 200 images of 2048 × 2048 floats come to 3,355,443,200 bytes,
    // more than a 32-bit int can hold.
    const qint64 bytes = qint64(s->pixels()) * s->count() * qint64(sizeof(float));
    // in: a file of the child reader may come; out: it came
    served = served && storage == QLatin1String("served");
    if (storage == QLatin1String("embed")) {
        refer = false;
        std::vector<hsize_t> dims;
        SetId d = r.dataset(g, "mut", where + "/mut", H5T_FLOAT, dims, 3);
        if (!d.ok()) return false;
        // The shape must agree with the energies and the size read before, because the buffer is
        // allocated from those numbers while the rows are read by the dataset's own.
        if (dims[0] != s->energies.size() || dims[1] != hsize_t(s->height) ||
            dims[2] != hsize_t(s->width))
            return r.fail(where + "/mut",
                          QCoreApplication::translate(
                              "AnalysisFile", "its shape does not match the energies and size"));
        QString why;
        // Asked before the allocation, so that too large a stack ends in a message.
        if (!memoryFits(bytes, &why)) {
            error = QCoreApplication::translate("AnalysisFile",
                                                "The stack of %1 does not fit in memory: %2")
                        .arg(path, why);
            return false;
        }
        // The values are not zeroed first, since the loop writes each image. If it is cancelled or
        // fails, s is discarded and the unfilled part is never seen.
        s->values.allocateUninitialised(size_t(bytes / qint64(sizeof(float))));
        SpaceId file(H5Dget_space(d));
        const hsize_t one[3] = {1, dims[1], dims[2]};
        SpaceId mem(H5Screate_simple(3, one, nullptr));
        for (int k = 0; k < s->count(); ++k) {
            if (ctl && ctl->cancelled()) {
                error = QCoreApplication::translate("AnalysisFile", "Opening %1 was cancelled.")
                            .arg(path);
                return false;
            }
            const hsize_t start[3] = {hsize_t(k), 0, 0};
            H5Sselect_hyperslab(file, H5S_SELECT_SET, start, nullptr, one, nullptr);
            if (H5Dread(d, H5T_NATIVE_FLOAT, mem, file, H5P_DEFAULT, s->image(k)) < 0)
                return r.fail(where + "/mut", h5Reason());
            if (ctl) {
                ctl->totalItems = s->count();
                ctl->doneItems = k + 1;
            }
        }
        // where it came from, kept for the record when there is one
        if (!r.hasChild(g, "source")) {
            out = std::move(s);
            return true;
        }
    } else if (served) {
        // the child reader's file (only where one is expected): the values come apart
        if (!r.hasChild(g, "source")) {
            out = std::move(s);
            return true;
        }
    } else if (storage != QLatin1String("refer")) {
        return r.fail(where + "@storage",
                      QCoreApplication::translate("AnalysisFile", "a value it does not take"));
    } else {
        // The values are still to come: openAnalysis loads them once the file is closed. Until
        // then out has energies and size but no pixels.
        refer = true;
    }
    const QString sw = where + "/source";
    GroupId src = r.group(g, "source", sw);
    // Kept as hex digits for openAnalysis, which compares it with the digest of the loaded stack.
    // A volume has an empty one.
    if (refer) digest = r.attrText(src, "sha256", sw).toLatin1();
    QStringList roles, files, relative, sums;
    r.attrTexts(src, "roles", sw, roles);
    r.attrTexts(src, "files", sw, files);
    r.attrTexts(src, "relative", sw, relative);
    r.attrTexts(src, "file_sha256", sw, sums);
    std::vector<int64_t> sizes;
    r.readVector(src, "sizes", sw + "/sizes", H5T_INTEGER, H5T_NATIVE_INT64, sizes);
    source.h5Data = r.attrText(src, "h5_data", sw);
    source.h5Energy = r.attrText(src, "h5_energy", sw);
    source.h5Flat = r.attrText(src, "h5_flat", sw);
    source.h5Dark = r.attrText(src, "h5_dark", sw);
    source.h5FlatIndex = r.attrText(src, "h5_flat_index", sw);
    source.i0 = r.attrDouble(src, "i0", sw);
    source.bin = r.attrInt(src, "bin", sw);
    if (!r.ok()) return false;
    const int n = int(files.size());
    // The lists are used by a common index below, so they must be equally long. At least one entry
    // has to have the role of stack, or the request would have nothing to load.
    if (roles.size() != n || relative.size() != n || sums.size() != n || int(sizes.size()) != n ||
        !roles.contains(QStringLiteral("stack")))
        return r.fail(
            sw, QCoreApplication::translate("AnalysisFile", "the list of source files is broken"));
    if (source.bin != 1 && source.bin != 2 && source.bin != 4)
        return r.fail(sw + "@bin",
                      QCoreApplication::translate("AnalysisFile", "a value it does not take"));
    for (int i = 0; i < n; ++i) {
        const QString& role = roles[i];
        QString at = files[i];
        // Files are looked up and compared just for a referred stack. For the other kinds the
        // recorded absolute path is taken over as it stands and may point to something that no
        // longer exists.
        if (refer && !findSource(path, files[i], relative[i], sizes[size_t(i)], sums[i], at, error))
            return false;
        if (role == QLatin1String("stack"))
            source.files << at;
        else if (role == QLatin1String("energies"))
            source.energyFile = at;
        else if (role == QLatin1String("flat"))
            source.flatFile = at;
        else if (role == QLatin1String("dark"))
            source.darkFile = at;
        else if (role == QLatin1String("flat-index"))
            source.flatIndexFile = at;
        else if (role == QLatin1String("volume") && slices > 0)
            continue; // one of the volumes the list names: checked, found through the list
        else
            return r.fail(sw + "@roles",
                          QCoreApplication::translate("AnalysisFile", "a value it does not take"));
    }
    // a referred stack is loaded once the file is closed: `out` describes it, without values
    out = std::move(s);
    return true;
}

// The data of map NAME in the maps group g at `where`: float32 (rows, width).
bool readMapData(Reader& r, hid_t g, const QString& name, const QString& where, int rows, int width,
                 std::vector<float>& values) {
    // name is the group's name within g; the numbers lie in its dataset "data". The shape is
    // compared with rows and width before values is sized, so the buffer and the read agree. The
    // axes are not read, as they follow from the stack.
    const QString at = where + '/' + name;
    GroupId mg = r.group(g, name.toUtf8().constData(), at);
    std::vector<hsize_t> dims;
    SetId d = r.dataset(mg, "data", at + "/data", H5T_FLOAT, dims, 2);
    if (!d.ok()) return false;
    if (dims[0] != hsize_t(rows) || dims[1] != hsize_t(width))
        return r.fail(at + "/data", QCoreApplication::translate(
                                        "AnalysisFile", "its shape does not match the stack"));
    values.assign(size_t(rows) * size_t(width), 0.0f);
    if (H5Dread(d, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
        return r.fail(at + "/data", h5Reason());
    return true;
}

// One named value of an NXparameters group: a text is a word, else one or two numbers.
bool readParameter(Reader& r, hid_t g, const QString& where, SettingValue& v) {
    // Finds out what the file holds before reading it, whereas readSettings expects the kind given
    // by the defaults. Whether a word or a number fits the setting is then up to
    // applyExploreSetting.
    const QString at = where + '/' + v.name;
    if (!r.hasChild(g, v.name))
        return r.fail(at, QCoreApplication::translate("AnalysisFile", "missing"));
    if (!r.hardLink(g, v.name, at)) return false;
    // The dataset is opened in a scope of its own just to learn class and rank. It is closed again
    // before word, readDoubles or dataset open it for the actual read.
    H5T_class_t cls = H5T_NO_CLASS;
    int rank = -1;
    {
        SetId d(H5Dopen2(g, v.name, H5P_DEFAULT));
        if (!d.ok())
            return r.fail(
                at,
                QCoreApplication::translate("AnalysisFile", "not a dataset: %1").arg(h5Reason()));
        TypeId t(H5Dget_type(d));
        SpaceId sp(H5Dget_space(d));
        cls = H5Tget_class(t);
        rank = H5Sget_simple_extent_ndims(sp);
    }
    // v arrives with a default in it. Both fields are emptied so that the one not read does not
    // keep its old content.
    v.numbers.clear();
    v.word.clear();
    if (cls == H5T_STRING) {
        v.word = r.word(g, v.name, at);
        return r.ok();
    }
    if (rank == 1) {
        if (!r.readDoubles(g, v.name, at, v.numbers)) return false;
        if (v.numbers.size() > 2)
            return r.fail(at,
                          QCoreApplication::translate("AnalysisFile", "a value it does not take"));
        return true;
    }
    std::vector<hsize_t> dims;
    SetId d = r.dataset(g, v.name, at, H5T_FLOAT, dims, 0);
    if (!d.ok()) return false;
    v.numbers.assign(1, 0.0);
    if (H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.numbers.data()) < 0)
        return r.fail(at, h5Reason());
    return true;
}

// A (rows, n) float64 dataset as `rows` vectors (rows < 0: at most −rows of them).
bool readRows(Reader& r, hid_t parent, const char* name, const QString& at, int rows, size_t n,
              std::vector<std::vector<double>>& out) {
    std::vector<hsize_t> dims;
    SetId d = r.dataset(parent, name, at, H5T_FLOAT, dims, 2);
    if (!d.ok()) return false;
    // With rows = 4 exactly four are wanted; with rows = -4 anything from none to four passes. The
    // second dimension has to be n in either case.
    if ((rows >= 0 ? dims[0] != hsize_t(rows) : dims[0] > hsize_t(-rows)) || dims[1] != hsize_t(n))
        return r.fail(at, QCoreApplication::translate("AnalysisFile",
                                                      "its shape does not match the exploration"));
    const size_t count = size_t(dims[0]) * n;
    std::vector<double> flat(count);
    if (!flat.empty() &&
        H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, flat.data()) < 0)
        return r.fail(at, h5Reason());
    out.assign(size_t(dims[0]), {});
    // Cuts the block into rows: with n = 3, row 2 is made of elements 6, 7 and 8.
    for (size_t k = 0; k < out.size(); ++k)
        out[k].assign(flat.begin() + ptrdiff_t(k * n), flat.begin() + ptrdiff_t((k + 1) * n));
    return true;
}

// /entry/explore with its settings in /entry/process/settings/explore. Every shape is checked
// against the stack and the settings, so that the exploration can be shown and run again.
bool readExplore(Reader& r, hid_t entry, const EnergyStack& stack,
                 const std::vector<ReferenceEntry>& refs, std::shared_ptr<const ExploreResult>& out,
                 QString& error) {
    const QString where = QStringLiteral("/entry/explore");
    auto res = std::make_shared<ExploreResult>();
    ExploreResult& x = *res;
    // Takes the untranslated text and translates it here. QT_TRANSLATE_NOOP at the calls marks the
    // literals so that the translation tools find them.
    const auto bad = [&](const QString& at, const char* why) {
        return r.fail(at, QCoreApplication::translate("AnalysisFile", why));
    };
    {
        const QString sw = QStringLiteral("/entry/process/settings/explore");
        GroupId p = r.group(entry, "process", QStringLiteral("/entry/process"));
        GroupId set = r.group(p, "settings", QStringLiteral("/entry/process/settings"));
        GroupId g = r.group(set, "explore", sw);
        if (!g.ok()) return false;
        // The settings come first because the results are measured against them: cluster and
        // component counts decide which groups must exist and how large they are.
        for (SettingValue v : exploreRecord(x)) {
            if (!readParameter(r, g, sw, v)) return false;
            if (!applyExploreSetting(x, v))
                return bad(sw + '/' + v.name,
                           QT_TRANSLATE_NOOP("AnalysisFile", "a value it does not take"));
        }
    }
    const ExploreSettings& s = x.settings;
    const int W = stack.width, H = stack.height, E = stack.count();
    x.energies = stack.energies;
    GroupId g = r.group(entry, "explore", where);
    if (!g.ok()) return false;
    // The mask is optional. If present it must cover the full image, one byte per pixel.
    if (r.hasChild(g, "mask")) {
        std::vector<hsize_t> dims;
        SetId d = r.dataset(g, "mask", where + "/mask", H5T_INTEGER, dims, 2);
        if (!d.ok()) return false;
        if (dims[0] != hsize_t(H) || dims[1] != hsize_t(W))
            return bad(where + "/mask",
                       QT_TRANSLATE_NOOP("AnalysisFile", "its shape does not match the stack"));
        x.input.mask.assign(stack.pixels(), 0);
        if (H5Dread(d, H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, x.input.mask.data()) < 0)
            return r.fail(where + "/mask", h5Reason());
    }
    // the PCA, which every exploration holds
    auto pca = std::make_shared<explore::Pca>();
    const QString pw = where + "/pca";
    GroupId pg = r.group(g, "pca", pw);
    if (!r.readDoubles(pg, "energy", pw + "/energy", pca->energies)) return false;
    const size_t P = pca->energies.size();
    // The PCA works on some or all of the stack's energies, so it cannot have more than E of them,
    // and needs at least one.
    if (P < 1 || P > size_t(E))
        return bad(pw + "/energy", QT_TRANSLATE_NOOP("AnalysisFile", "energies outside the stack"));
    // The negative row count lets the file hold fewer components than energies. The number found
    // becomes K below.
    if (!r.readVector(pg, "mean", pw + "/mean", H5T_FLOAT, H5T_NATIVE_DOUBLE, pca->mean) ||
        !r.readVector(pg, "eigenvalues", pw + "/eigenvalues", H5T_FLOAT, H5T_NATIVE_DOUBLE,
                      pca->eigenvalues) ||
        !r.readVector(pg, "explained", pw + "/explained", H5T_FLOAT, H5T_NATIVE_DOUBLE,
                      pca->explained) ||
        !readRows(r, pg, "components", pw + "/components", -int(P), P, pca->components))
        return false;
    // These sizes limit each other: components may not outnumber eigenvalues, nor eigenvalues
    // energies. With P = 40, ten components and 40 eigenvalues pass, while ten components and
    // eight eigenvalues are refused. At least one component is needed.
    if (pca->mean.size() != P || pca->eigenvalues.size() != pca->explained.size() ||
        pca->eigenvalues.size() > P || pca->components.size() > pca->eigenvalues.size() ||
        pca->components.empty())
        return bad(pw,
                   QT_TRANSLATE_NOOP("AnalysisFile", "its shape does not match the exploration"));
    std::vector<int64_t> pixels;
    r.attrNumbers(pg, "pixels", pw, H5T_NATIVE_INT64, H5T_INTEGER, 1, pixels);
    pca->significant = r.attrInt(pg, "significant", pw);
    pca->noiseVariance = r.attrDouble(pg, "noise_variance", pw);
    pca->noiseThreshold = r.attrDouble(pg, "noise_threshold", pw);
    // pixels[0] exists only if the attribute was read, so the reader is asked before it is used.
    if (!r.ok()) return false;
    pca->pixels = pixels[0];
    if (pca->pixels < 0 || pca->pixels > int64_t(stack.pixels()) || pca->significant < 0 ||
        size_t(pca->significant) > pca->eigenvalues.size())
        return bad(pw, QT_TRANSLATE_NOOP("AnalysisFile", "a value it does not take"));
    pca->width = W;
    pca->height = H;
    pca->centred = s.centred;
    const int K = int(pca->components.size());
    // what the settings say ran must be there, on scores the PCA has
    const QString sw = QStringLiteral("/entry/process/settings/explore");
    // Settings that refer to components the file does not hold would lead to reads past the
    // scores, in the loops below or when the exploration is run again.
    if (s.components > K || s.atLeast > K || s.unmix > K ||
        (s.clusters > 0 && (x.clusterDims < 1 || x.clusterDims > K)) || x.targetK > K)
        return bad(sw, QT_TRANSLATE_NOOP("AnalysisFile", "more components than the PCA holds"));
    // Each method must have both its setting and its group, or neither. Three clusters in the
    // settings without a clusters group are refused, and so is a group that no setting accounts
    // for.
    if ((s.clusters > 0) != r.hasChild(g, "clusters") || (s.unmix > 0) != r.hasChild(g, "unmix") ||
        (x.targetK > 0) != r.hasChild(g, "targets"))
        return bad(where,
                   QT_TRANSLATE_NOOP("AnalysisFile", "its results do not match its settings"));
    QString why;
    const qint64 maps = K + 2 * s.unmix + 2;
    // Tested before the first map is read. The number counts score maps, unmixing maps and two
    // more for cluster labels and residual, each of one float per pixel.
    if (!memoryFits(maps * qint64(stack.pixels()) * qint64(sizeof(float)), &why)) {
        error = QCoreApplication::translate("AnalysisFile", "The maps do not fit in memory: %1")
                    .arg(why);
        return false;
    }
    const QString mw = where + "/maps";
    GroupId mg = r.group(g, "maps", mw);
    pca->scores.resize(size_t(K));
    // Score maps carry names from pageName, so k = 0 reads "pca-scores-1". Each covers the whole
    // image, unlike the maps of a fit, which may have fewer rows.
    for (int k = 0; k < K; ++k)
        if (!readMapData(r, mg, pageName("pca-scores", size_t(k)), mw, H, W,
                         pca->scores[size_t(k)]))
            return false;
    x.pca = pca;
    if (s.clusters > 0) {
        auto c = std::make_shared<explore::Clusters>();
        const QString cw = where + "/clusters";
        GroupId cg = r.group(g, "clusters", cw);
        std::vector<hsize_t> dims;
        SetId d = r.dataset(cg, "counts", cw + "/counts", H5T_INTEGER, dims, 1);
        if (!d.ok()) return false;
        // The number of clusters comes from the settings, and the counts, spectra and labels are
        // read for exactly that many.
        if (dims[0] != hsize_t(s.clusters))
            return bad(
                cw + "/counts",
                QT_TRANSLATE_NOOP("AnalysisFile", "its shape does not match the exploration"));
        c->counts.assign(size_t(s.clusters), 0);
        if (H5Dread(d, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, c->counts.data()) < 0)
            return r.fail(cw + "/counts", h5Reason());
        if (!readRows(r, cg, "spectra", cw + "/spectra", s.clusters, P, c->spectra) ||
            !readRows(r, cg, "mut", cw + "/mut", s.clusters, size_t(E), c->mut))
            return false;
        c->inertia = r.attrDouble(cg, "inertia", cw);
        c->iterations = r.attrInt(cg, "iterations", cw);
        c->width = W;
        c->height = H;
        if (!readMapData(r, mg, QStringLiteral("clusters"), mw, H, W, c->labels)) return false;
        x.clusters = c;
    }
    if (s.unmix > 0) {
        auto u = std::make_shared<explore::Unmix>();
        const QString uw = where + "/unmix";
        GroupId ug = r.group(g, "unmix", uw);
        if (!readRows(r, ug, "spectra", uw + "/spectra", s.unmix, P, u->spectra)) return false;
        u->iterations = r.attrInt(ug, "iterations", uw);
        u->converged = r.attrInt(ug, "converged", uw) != 0;
        u->width = W;
        u->height = H;
        u->abundances.resize(size_t(s.unmix));
        for (int k = 0; k < s.unmix; ++k)
            if (!readMapData(r, mg, pageName("unmix-abundances", size_t(k)), mw, H, W,
                             u->abundances[size_t(k)]))
                return false;
        if (!readMapData(r, mg, QStringLiteral("unmix-residual"), mw, H, W, u->residual))
            return false;
        x.unmix = u;
    }
    if (x.targetK > 0) {
        const QString tw = where + "/targets";
        GroupId tg = r.group(g, "targets", tw);
        for (const QString& name : r.children(tg, tw)) {
            const QString at = tw + '/' + name;
            // A test can only be shown beside its reference. writeFile drops the tests of
            // references that are gone, so a name without a reference means the file does not fit
            // together.
            if (std::none_of(refs.begin(), refs.end(),
                             [&](const ReferenceEntry& e) { return e.spectrum.name == name; }))
                return bad(at, QT_TRANSLATE_NOOP("AnalysisFile",
                                                 "a target test of no reference of the analysis"));
            GroupId one = r.group(tg, name.toUtf8().constData(), at);
            ExploreResult::Target t;
            t.reference = name;
            t.test.residual = r.attrDouble(one, "residual", at);
            t.test.present = r.attrInt(one, "present", at) != 0;
            if (!r.ok()) return false;
            x.targets.push_back(t);
        }
        // targetK above 0 says that tests were made, so an empty group contradicts it.
        if (x.targets.empty())
            return bad(tw,
                       QT_TRANSLATE_NOOP("AnalysisFile", "its results do not match its settings"));
    }
    if (!r.ok()) return false;
    // Set as the very last step: a failure at any point above leaves the caller's pointer as it
    // was.
    out = std::move(res);
    return true;
}

bool readMaps(Reader& r, hid_t entry, const EnergyStack& stack, const xanes::Settings& settings,
              const std::vector<ReferenceEntry>& refs, std::shared_ptr<const FitResult>& out,
              QString& error) {
    const QString where = QStringLiteral("/entry/maps");
    // No maps means that no fit was saved, which is no error; out then stays null.
    if (!r.hasChild(entry, "maps")) return true;
    GroupId g = r.group(entry, "maps", where);
    std::vector<int> rows;
    r.attrNumbers(g, "rows", where, H5T_NATIVE_INT, H5T_INTEGER, 2, rows);
    if (!r.ok()) return false;
    // The range is half open: {0, 100} covers all of an image 100 rows high, {100, 100} is empty
    // and refused.
    if (rows[0] < 0 || rows[1] > stack.height || rows[0] >= rows[1])
        return r.fail(where + "@rows",
                      QCoreApplication::translate("AnalysisFile", "rows outside the stack"));
    auto fit = std::make_shared<FitResult>();
    auto model = std::make_shared<xanes::XanesModel>();
    // The model itself is not stored. It is prepared again from energies, settings and references,
    // which works because writeFile saves maps only when they belong to those.
    if (!model->prepare(stack.energies, settings, fitReferences(refs), error)) return false;
    xanes::XanesMaps& m = fit->maps;
    m.width = stack.width;
    m.y0 = rows[0];
    m.y1 = rows[1];
    auto readMap = [&](const QString& name, std::vector<float>& values) {
        return readMapData(r, g, name, where, m.rows(), m.width, values);
    };
    QString why;
    if (!memoryFits(fitMapBytes(stack, int(refs.size()), m.y0, m.y1), &why)) {
        error = QCoreApplication::translate("AnalysisFile", "The maps do not fit in memory: %1")
                    .arg(why);
        return false;
    }
    m.fractions.resize(refs.size());
    for (size_t k = 0; k < refs.size(); ++k)
        if (!readMap(refs[k].spectrum.name, m.fractions[k])) return false;
    for (const xanes::MapInfo& info : xanes::mapTable())
        if (info.values && !readMap(QString::fromLatin1(info.name), m.*info.values)) return false;
    fit->model = std::move(model);
    // Recorded with the fit so that a later comparison with the model's references finds it
    // current.
    fit->references = refs;
    fit->height = stack.height;
    out = std::move(fit);
    return true;
}

} // namespace

namespace {

// Every reference's name can name its group of the file.
bool referenceNamesFit(const std::vector<ReferenceEntry>& refs, QString& error) {
    // A slash separates path elements in HDF5 and "." means the group itself. Names from the map
    // table are excluded because fractions and other maps share one group: a reference called like
    // a map would collide with it.
    for (const ReferenceEntry& r : refs) {
        const QString& n = r.spectrum.name;
        if (n.isEmpty() || n.contains('/') || n == QLatin1String(".") || n == QLatin1String("..") ||
            xanes::findMap(n)) {
            error =
                QCoreApplication::translate(
                    "AnalysisFile", "The reference name \"%1\" cannot name a group of the file.")
                    .arg(n);
            return false;
        }
    }
    return true;
}

// The process's file-creation mask, read without changing it (umask() can only be read by
// setting it, which would race with files other threads create meanwhile).
mode_t creationMask() {
    // Linux shows the mask in this file, in octal. With 0022 a new file gets 0666 & ~022 = 0644.
    // Where the line or the file is absent, the usual 022 is assumed.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) return mode_t(mask & 0777);
            }
    return 022;
}

// Writes `path` through a temporary file in the same folder, synced and renamed at the end: a
// failed save leaves the old file as it was. `write` makes the file (HDF5's lock is held).
bool saveThroughTemporary(
    const QString& path,
    const std::function<bool(const QString& tmp, const QString& target, QString& why)>& write,
    QString& error) {
    const QFileInfo target(path);
    // the temporary file in the same folder, so that the rename cannot cross file systems
    QTemporaryFile tmp(
        target.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX.part").arg(target.fileName())));
    if (!tmp.open()) {
        error = QCoreApplication::translate("AnalysisFile", "Cannot write in %1: %2")
                    .arg(target.absolutePath(), tmp.errorString());
        return false;
    }
    // Closed but not deleted: HDF5 opens the file again by its name. Qt removes it when tmp is
    // destroyed, so each early return below cleans up by itself.
    tmp.close();
    {
        // Held while HDF5 works and released before the slower sync. The mutex is recursive, so
        // write may call functions that take it again.
        const std::lock_guard<std::recursive_mutex> lock(hdf5Lock());
        // Stops HDF5 from printing its error stack; the reasons are fetched with h5Reason instead.
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        QString why;
        if (!write(tmp.fileName(), target.absoluteFilePath(), why)) {
            error = QCoreApplication::translate("AnalysisFile", "Cannot save the analysis %1: %2")
                        .arg(path, why);
            return false;
        }
    }
    // on the disk before it takes the old file's place
    QFile done(tmp.fileName());
    // Without the sync, a crash soon after the rename could leave the new name with incomplete
    // contents while the old file is already gone.
    if (!done.open(QIODevice::ReadOnly) || ::fsync(done.handle()) != 0) {
        error = QCoreApplication::translate("AnalysisFile", "Cannot save the analysis %1: %2")
                    .arg(path, done.errorString());
        return false;
    }
    // the temporary file is private to its owner: give the saved file the permissions of the
    // file it replaces, or those of any new file
    struct stat replaced {};
    // Keeps the permission bits, including the set-id and sticky bits, of a file that exists, and
    // otherwise applies the creation mask to 0666.
    const mode_t mode =
        ::stat(QFile::encodeName(target.absoluteFilePath()).constData(), &replaced) == 0
            ? mode_t(replaced.st_mode & 07777)
            : mode_t(0666 & ~creationMask());
    // Done before the rename, so the file never appears under its final name with the private
    // permissions of a temporary one.
    if (::fchmod(done.handle(), mode) != 0) {
        error = QCoreApplication::translate("AnalysisFile", "Cannot save the analysis %1: %2")
                    .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    done.close();
    // rename() replaces an existing file in one step, so another program sees either the old or
    // the new one. QFile::rename would refuse if the target exists.
    if (std::rename(QFile::encodeName(tmp.fileName()).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        error = QCoreApplication::translate("AnalysisFile", "Cannot save the analysis %1: %2")
                    .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // Nothing is left under the temporary name after the rename, so the automatic removal is
    // switched off here and not earlier.
    tmp.setAutoRemove(false);
    return true;
}

} // namespace

bool saveAnalysis(const AnalysisModel& m, const QString& path, StackStorage storage, QString& error,
                  QStringList& notices, const QString& commandLine, par::Control* ctl) {
    // A referred stack has to be loaded again from its files, so without a list of files the
    // analysis could never be opened. Checked before anything is created on disk.
    if (storage == StackStorage::Refer && m.stack() && m.source().files.isEmpty()) {
        error = QCoreApplication::translate(
            "AnalysisFile",
            "The stack was not loaded from files: it can only be embedded in the analysis.");
        return false;
    }
    if (!referenceNamesFit(m.references(), error)) return false;
    return saveThroughTemporary(
        path,
        [&](const QString& tmp, const QString& target, QString& why) {
            // target is the absolute final path, needed for the relative paths of the sources; tmp
            // is where the bytes go for now.
            return writeFile(m, tmp, target, storage, commandLine, notices, ctl, why);
        },
        error);
}

namespace {

// What an analysis file holds; a referred stack is described only (no values yet).
struct Parts {
    xanes::Settings settings;
    std::vector<ReferenceEntry> refs;
    std::shared_ptr<const EnergyStack> stack;
    // How to load the stack again, with paths already resolved for a referred stack.
    StackRequest source;
    Alignment alignment;
    // Null when the file holds no maps. The same goes for explore, and for stack when the analysis
    // has none.
    std::shared_ptr<const FitResult> fit;
    std::shared_ptr<const ExploreResult> explore;
    // Set when the stack's values still have to be loaded through source and compared with digest.
    bool refer = false;
    bool served = false; // in: a file of the child reader may come; out: it came
    // Of the stack as it was saved, so after applied shifts. It is empty for volumes, and it is
    // not filled for embedded or served stacks.
    QByteArray digest;
    int slices = 0; // a volume's z slices; 0: a stack of images
};

// `volume`: the file must hold a volume analysis, read without its maps (a volume's maps are
// never held whole); otherwise a volume analysis is refused.
bool readParts(const QString& path, Parts& parts, QString& error, par::Control* ctl,
               bool volume = false) {
    // Held until the function returns, since parts are read all the way down. f and the groups are
    // destroyed before the lock is released, because it is declared first.
    const std::lock_guard<std::recursive_mutex> lock(hdf5Lock());
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // Tells a wrong path or a folder apart from a file with the wrong content, which would
    // otherwise end in the same HDF5 failure.
    if (!QFileInfo(path).isFile()) {
        error = QCoreApplication::translate("AnalysisFile", "%1 is no file.").arg(path);
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    // Looks at the signature alone. A truncated file can pass here and fail in the open below,
    // which is why the two have different messages.
    if (H5Fis_hdf5(name.constData()) <= 0) {
        H5Eclear2(H5E_DEFAULT);
        error = QCoreApplication::translate("AnalysisFile",
                                            "%1 is not an analysis: it is no HDF5 file.")
                    .arg(path);
        return false;
    }
    FileId f(H5Fopen(name.constData(), H5F_ACC_RDONLY, H5P_DEFAULT));
    if (!f.ok()) {
        error = QCoreApplication::translate("AnalysisFile",
                                            "%1 cannot be read (truncated or damaged): %2")
                    .arg(path, h5Reason());
        return false;
    }
    Reader r(path);
    if (!r.hasChild(f, "entry")) {
        error = QCoreApplication::translate("AnalysisFile",
                                            "%1 is not an analysis: it holds no /entry.")
                    .arg(path);
        return false;
    }
    GroupId entry = r.group(f, "entry", QStringLiteral("/entry"));
    // Any HDF5 file may have a group called entry. This attribute is what marks an analysis, so
    // its absence gets a message of its own.
    if (entry.ok() && H5Aexists(entry, "tavrix_format") <= 0) {
        H5Eclear2(H5E_DEFAULT);
        error = QCoreApplication::translate(
                    "AnalysisFile", "%1 is not an analysis: its /entry has no tavrix_format.")
                    .arg(path);
        return false;
    }
    const int format = r.attrInt(entry, "tavrix_format", QStringLiteral("/entry"));
    if (r.ok() && format > kAnalysisFormat) {
        error = QCoreApplication::translate(
                    "AnalysisFile",
                    "%1 was saved by a newer version (format %2; this one reads format %3 "
                    "and older).")
                    .arg(path)
                    .arg(format)
                    .arg(kAnalysisFormat);
        return false;
    }
    // Goes into the Reader and does not return: the steps below test r.ok(), skip themselves, and
    // the message comes out at the end.
    if (r.ok() && format < 1)
        r.fail(QStringLiteral("/entry@tavrix_format"),
               QCoreApplication::translate("AnalysisFile", "no format"));

    xanes::Settings& settings = parts.settings;
    std::vector<ReferenceEntry>& refs = parts.refs;
    std::shared_ptr<const EnergyStack>& stack = parts.stack;
    if (r.ok()) {
        GroupId p = r.group(entry, "process", QStringLiteral("/entry/process"));
        readSettings(r, p, "settings", QStringLiteral("/entry/process/settings"), settings);
    }
    if (r.ok()) readReferences(r, entry, refs);
    const bool hasStack = r.ok() && r.hasChild(entry, "stack");
    // Two kinds of failure meet here. If the Reader has the reason, the code goes on to the common
    // exit, which copies it; if r.ok() still holds, readStack has filled error itself and the
    // function returns at once. Maps and exploration follow the same pattern.
    if (hasStack &&
        !readStack(r, entry, path, stack, parts.source, parts.refer, parts.served, parts.digest,
                   parts.slices, ctl, error) &&
        r.ok())
        return false;
    // A file without a stack has 0 slices, so it is refused when a volume is wanted.
    if (r.ok() && (parts.slices > 0) != volume) {
        error = volume ? QCoreApplication::translate("AnalysisFile", "%1 holds no volume analysis.")
                             .arg(path)
                       : QCoreApplication::translate(
                             "AnalysisFile",
                             "%1 holds the analysis of a volume stack (%2 slices), which is "
                             "never held whole: run it with tavrix-map --analysis, slice by "
                             "slice.")
                             .arg(path)
                             .arg(parts.slices);
        return false;
    }
    // For a volume, the settings, references and description of the stack are complete at this
    // point. Its alignment, maps and exploration are not looked at.
    if (volume) {
        if (!r.ok()) {
            error = r.error;
            return false;
        }
        return true;
    }
    // Needs the stack for its number of images. Its result is not used, since each failure is
    // recorded in the Reader and found below.
    if (r.ok() && stack) readAlignment(r, entry, stack->count(), parts.alignment);
    // Comes after settings and references because the model of the fit is prepared from them.
    if (r.ok() && stack && !readMaps(r, entry, *stack, settings, refs, parts.fit, error) && r.ok())
        return false;
    if (r.ok() && stack && r.hasChild(entry, "explore") &&
        !readExplore(r, entry, *stack, refs, parts.explore, error) && r.ok())
        return false;
    if (!r.ok()) {
        error = r.error;
        return false;
    }
    // Without a stack there is no size to check maps against. Settings and references alone make a
    // valid analysis.
    if (!stack && (r.hasChild(entry, "maps") || r.hasChild(entry, "explore"))) {
        error =
            QCoreApplication::translate("AnalysisFile", "%1 is refused: maps without their stack.")
                .arg(path);
        return false;
    }
    return true;
}

} // namespace

namespace {

// The model changes only once everything was read.
void intoModel(const Parts& p, AnalysisModel& m) {
    // Nothing here can fail half way through a read: the caller has already gathered and checked
    // all parts. The results go in last, after the stack, references and settings they were made
    // from.
    m.clear();
    m.setStack(p.stack, p.source);
    m.setAlignment(p.alignment);
    m.setReferences(p.refs);
    m.setSettings(p.settings);
    if (p.fit) m.setFitResult(p.fit);
    if (p.explore) m.setExploreResult(p.explore);
}

} // namespace

bool openAnalysis(const QString& path, AnalysisModel& m, QString& error, QStringList& notices,
                  par::Control* ctl) {
    Parts p;
    if (!readParts(path, p, error, ctl)) return false;
    // Collected apart and passed on only on success, so a failed opening adds no notices to the
    // caller's list.
    QStringList said;
    if (p.refer) {
        // the analysis file is closed and the library free for the loader
        auto loaded = std::make_shared<EnergyStack>();
        // readParts has returned, so HDF5's lock is free here, and the loader can work on source
        // files of any kind.
        if (!loadEnergyStack(p.source, *loaded, error, said, ctl)) return false;
        // The digest covers only pixel values, so size and energies are compared here. The
        // energies must be equal to the last bit, which holds when unchanged files are loaded in
        // the same way.
        if (loaded->width != p.stack->width || loaded->height != p.stack->height ||
            loaded->energies != p.stack->energies) {
            error = notTheSavedStack(path);
            return false;
        }
        // Name and pixel size may have been changed after loading, so the saved ones win over
        // those of the source files.
        loaded->name = p.stack->name;
        loaded->pixelSizeUm = p.stack->pixelSizeUm;
        std::shared_ptr<const EnergyStack> stack = std::move(loaded);
        // The source files hold the images before shifting, while the digest was taken from the
        // shifted stack. Applied shifts are therefore repeated first; comparing earlier would
        // refuse each such analysis.
        if (p.alignment.applied && !computeShifted(*stack, p.alignment.shifts, stack, error, ctl))
            return false;
        if (stackDigest(*stack) != p.digest) {
            error = notTheSavedStack(path);
            return false;
        }
        p.stack = std::move(stack);
    }
    notices << said;
    intoModel(p, m);
    return true;
}

namespace {

// Map NAME of a volume: an NXdata of (z, y, x) written a slice at a time.
void writeVolumeMap(Writer& w, hid_t maps, const QString& name, const QString& longName,
                    const QString& unit, const VolumeAnalysis& v, const VolumeSlice& slice) {
    // Creates the dataset empty and asks the slice function for one z after the other, so no more
    // than one slice of the map is in memory. w.error ends the loop, whether it comes from the
    // slice function or from HDF5.
    GroupId g = w.group(maps, name.toUtf8().constData(), "NXdata");
    w.text(g, "signal", QStringLiteral("data"));
    w.texts(g, "axes", {QStringLiteral("z"), QStringLiteral("y"), QStringLiteral("x")});
    w.numberAttr(g, "z_indices", H5T_NATIVE_INT32, std::vector<int32_t>{0});
    w.numberAttr(g, "y_indices", H5T_NATIVE_INT32, std::vector<int32_t>{1});
    w.numberAttr(g, "x_indices", H5T_NATIVE_INT32, std::vector<int32_t>{2});
    const hsize_t dims[3] = {hsize_t(v.depth), hsize_t(v.height), hsize_t(v.width)};
    // One chunk per slice, the same unit in which the map is written, so each chunk is compressed
    // once.
    const hsize_t chunk[3] = {1, dims[1], dims[2]};
    SetId d = w.data(g, "data", H5T_NATIVE_FLOAT, nullptr, 3, dims, chunk);
    if (!w.ok()) return;
    w.text(d, "units", unit);
    w.text(d, "long_name", longName);
    SpaceId file(H5Dget_space(d));
    const hsize_t one[3] = {1, dims[1], dims[2]};
    SpaceId mem(H5Screate_simple(3, one, nullptr));
    // One buffer for all slices; the slice function has to fill it with width × height values each
    // time.
    std::vector<float> values;
    for (int z = 0; z < v.depth && w.ok(); ++z) {
        QString why;
        if (!slice(name, z, values, why)) {
            w.error = why;
            return;
        }
        // HDF5 would read a full slice from the pointer whatever the vector's length, so a wrong
        // size must stop the write.
        if (values.size() != size_t(v.width) * size_t(v.height)) {
            w.fail(name.toUtf8().constData());
            return;
        }
        const hsize_t start[3] = {hsize_t(z), 0, 0};
        H5Sselect_hyperslab(file, H5S_SELECT_SET, start, nullptr, one, nullptr);
        if (H5Dwrite(d, H5T_NATIVE_FLOAT, mem, file, H5P_DEFAULT, values.data()) < 0)
            w.fail(name.toUtf8().constData());
    }
    // the axes in pixels: a volume's slices need not be as far apart as its pixels
    for (const auto& [axis, n] :
         {std::pair<const char*, int>{"z", v.depth}, {"y", v.height}, {"x", v.width}}) {
        // Each axis simply counts from 0: a depth of 3 gives z = 0, 1, 2.
        const hsize_t len = hsize_t(n);
        std::vector<int32_t> idx(len);
        for (int i = 0; i < n; ++i)
            idx[size_t(i)] = i;
        SetId a = w.data(g, axis, H5T_NATIVE_INT32, idx.data(), 1, &len);
        w.text(a, "units", QStringLiteral("pixel"));
    }
}

bool writeVolumeFile(const VolumeAnalysis& v, const QStringList& maps, const VolumeSlice& slice,
                     const QString& tmp, const QString& path, const QString& commandLine,
                     QString& error) {
    // The same frame as for a stack's analysis, with maps of three dimensions. No alignment or
    // exploration is written, and the maps come from the slice function while the file is being
    // made.
    return writeAnalysisFile(
        tmp, QString::fromStdString(v.name),
        [&](Writer& w, hid_t entry) {
            if (w.ok()) {
                GroupId g = w.group(entry, "maps", "NXcollection", true);
                // First slice and the one after the last, so a depth of 50 gives {0, 50}.
                w.numberAttr(g, "slices", H5T_NATIVE_INT32, std::vector<int32_t>{0, v.depth});
                for (const QString& name : maps) {
                    if (!w.ok()) break;
                    // A name that is not in the map table is taken for a reference, and the map is
                    // described as its fraction.
                    const xanes::MapInfo* info = xanes::findMap(name);
                    writeVolumeMap(w, g, name,
                                   info ? QString::fromLatin1(info->description)
                                        : xanes::fractionDescription(name),
                                   info ? QString::fromLatin1(info->unit) : QString(), v, slice);
                }
            }
            if (w.ok()) {
                // the stack described, not held: its size, energies and files
                auto described = std::make_shared<EnergyStack>();
                described->name = v.name;
                described->width = v.width;
                described->height = v.height;
                described->energies = v.energies;
                described->pixelSizeUm = v.pixelSizeUm;
                // A model made for this call alone, because writeStack takes its stack and source
                // from one. The stack has no values, which works since a referred volume is
                // neither written out nor digested.
                AnalysisModel m;
                m.setStack(described, v.source);
                writeStack(w, entry, m, StackStorage::Refer, path, nullptr, v.depth, v.volumes);
            }
            if (w.ok()) {
                GroupId refs = w.group(entry, "references", "NXcollection", true);
                for (const ReferenceEntry& r : v.references)
                    writeReference(w, refs, r);
            }
            writeProcess(w, entry, commandLine, v.settings);
        },
        error);
}

} // namespace

bool saveVolumeAnalysis(const VolumeAnalysis& v, const QStringList& maps, const VolumeSlice& slice,
                        const QString& path, const QString& commandLine, QString& error) {
    // The fraction maps and the references use these names as group names, so they are checked
    // before a temporary file is made.
    if (!referenceNamesFit(v.references, error)) return false;
    return saveThroughTemporary(
        path,
        [&](const QString& tmp, const QString& target, QString& why) {
            return writeVolumeFile(v, maps, slice, tmp, target, commandLine, why);
        },
        error);
}

bool isVolumeAnalysis(const QString& path) {
    // A quick look for callers that must choose between openAnalysis and openVolumeAnalysis. It
    // tests for the mark alone; a true result does not mean that the file can be read completely.
    const std::lock_guard<std::recursive_mutex> lock(hdf5Lock());
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const QByteArray name = QFile::encodeName(path);
    if (!QFileInfo(path).isFile() || H5Fis_hdf5(name.constData()) <= 0) {
        H5Eclear2(H5E_DEFAULT);
        return false;
    }
    FileId f(H5Fopen(name.constData(), H5F_ACC_RDONLY, H5P_DEFAULT));
    // H5Lexists needs the earlier parts of a path to exist, so entry is tested before entry/stack.
    // The && stops at the first one absent.
    const bool volume = f.ok() && H5Lexists(f, "entry", H5P_DEFAULT) > 0 &&
                        H5Lexists(f, "entry/stack", H5P_DEFAULT) > 0 &&
                        H5Aexists_by_name(f, "entry/stack", "slices", H5P_DEFAULT) > 0;
    H5Eclear2(H5E_DEFAULT);
    return volume;
}

bool openVolumeAnalysis(const QString& path, VolumeAnalysis& v, QString& error) {
    Parts p;
    // Success implies that p.stack is set: more than 0 slices can only come from readStack, which
    // fills the stack on success. v is untouched until then.
    if (!readParts(path, p, error, nullptr, true)) return false;
    v = VolumeAnalysis();
    v.name = p.stack->name;
    v.width = p.stack->width;
    v.height = p.stack->height;
    // The depth comes from the slices attribute, since the stack describes a single slice's width
    // and height.
    v.depth = p.slices;
    v.pixelSizeUm = p.stack->pixelSizeUm;
    v.energies = p.stack->energies;
    v.source = p.source;
    v.references = p.refs;
    v.settings = p.settings;
    return true;
}

// The child's side of openAnalysisIsolated: opens the analysis in full and passes it on in two
// files, the pixel values in stackFile and everything else in restFile. Notices, progress and
// errors go through the server functions, and the return value is 0 for success, 1 for failure.
int serveAnalysis(const QString& path, const QString& stackFile, const QString& restFile) {
    AnalysisModel m;
    QString error;
    // unsaid takes the notices of writeFile, which are not passed on: they would speak of a save,
    // while the user is opening a file.
    QStringList notices, unsaid;
    par::Control ctl;
    serverProgress(ctl);
    bool ok = openAnalysis(path, m, error, notices, &ctl);
    for (const QString& n : std::as_const(notices))
        serverSays("notice", n);
    // Skipped for an analysis without a stack; the parent then finds none in restFile and does not
    // look at stackFile.
    if (ok && m.stack()) ok = writeServedStack(*m.stack(), stackFile, error);
    if (ok) {
        // writeFile expects its caller to hold this lock. openAnalysis took and released it by
        // itself, so it is taken again here.
        const std::lock_guard<std::recursive_mutex> lock(hdf5Lock());
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        // Served makes writeStack record size, energies and sources but no values. The file is
        // written in place, without the temporary step, as the parent reads it only after this
        // process has ended well.
        ok = writeFile(m, restFile, restFile, StackStorage::Served, QString(), unsaid, nullptr,
                       error);
    }
    if (!ok) {
        serverSays("error", error);
        return 1;
    }
    return 0;
}

// Opens the analysis in a child process, so that a crash inside a reading library does not take
// this one down. The results come back in two temporary files: first the description is read, then
// the values are mapped, and the model changes when both agree.
bool openAnalysisIsolated(const QString& path, AnalysisModel& m, QString& error,
                          QStringList& notices, par::Control* ctl) {
    error.clear();
    QTemporaryFile stackFile(QDir::tempPath() + QStringLiteral("/tavrix-stack-XXXXXX")),
        restFile(QDir::tempPath() + QStringLiteral("/tavrix-analysis-XXXXXX.h5"));
    // Opening creates the files and gives them their names, which the child receives as arguments.
    // Both are removed when this function returns.
    if (!stackFile.open() || !restFile.open()) {
        error = QCoreApplication::translate("AnalysisFile", "Cannot write in %1: %2")
                    .arg(QDir::tempPath(), stackFile.errorString() + restFile.errorString());
        return false;
    }
    // The child truncates and rewrites this file by name, so it is not kept open here.
    restFile.close();
    QStringList said;
    if (!runStackServer({"--serve-analysis", stackFile.fileName(), restFile.fileName(), path}, path,
                        said, ctl, error))
        return false;
    Parts p;
    // Allows the storage kind "served", which readStack refuses in an ordinary file. After the
    // read it says whether the file really was of that kind.
    p.served = true;
    if (!readParts(restFile.fileName(), p, error, nullptr)) return false;
    if (p.stack) {
        auto values = std::make_shared<EnergyStack>();
        // If the file has a stack but of another kind, the values in stackFile have no claim to
        // belong to it, so the opening fails.
        if (!p.served || !mapServedStack(stackFile.fileName(), *values, error)) return false;
        // Both files describe the stack, so they are compared before the values take the place of
        // the description. From there on the mapped stack is the one the model gets, with its
        // applied shifts already in it.
        if (values->width != p.stack->width || values->height != p.stack->height ||
            values->energies != p.stack->energies) {
            error = notTheSavedStack(path);
            return false;
        }
        p.stack = std::move(values); // the mapping outlives the temporary file's name
    }
    notices << said;
    intoModel(p, m);
    return true;
}

} // namespace analysis
