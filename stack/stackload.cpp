// The stack loader: finds the images, energies, flats and darks of a request, checks that they
// fit together and in memory, then reads one image at a time into its place as mu t.
#include "stack/stackload.h"
#include "text/textfile.h"

#include "data/memoryguard.h"
#include "parallel/largepages.h"
#include "parallel/parallelfor.h"
#include "stack/pagesource.h"
#include "stack/stackhints.h"
#include "stack/vectorlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <set>

namespace {

// The shortest text that reads back as the same number; an energy stored as float32 is written
// as the float it is (8931.2, not 8931.2001953125).
QByteArray shortestText(double e) {
    // The shortest form of a double has at most 24 characters, so the buffer is large enough and
    // the error code of to_chars need not be looked at.
    char buf[64];
    const float f = float(e);
    // The float form is taken only when the conversion to float loses nothing. The double 8931.2
    // is no exact float, so it takes the other branch and is still written as 8931.2.
    const std::to_chars_result r = double(f) == e ? std::to_chars(buf, buf + sizeof buf, f)
                                                  : std::to_chars(buf, buf + sizeof buf, e);
    return QByteArray(buf, int(r.ptr - buf));
}

// "img2" before "img10".
bool naturalLess(const QString& a, const QString& b) {
    // Two positions, because equal numbers can have runs of different length: after "007" and "7"
    // one index has moved by three and the other by one.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype i1 = i, j1 = j;
            while (i1 < a.size() && a[i1].isDigit())
                ++i1;
            while (j1 < b.size() && b[j1].isDigit())
                ++j1;
            // compare the runs as numbers: without leading zeros, the longer is larger
            QStringView x = QStringView(a).mid(i, i1 - i), y = QStringView(b).mid(j, j1 - j);
            while (x.size() > 1 && x[0] == '0')
                x = x.mid(1);
            while (y.size() > 1 && y[0] == '0')
                y = y.mid(1);
            // For "img2" and "img10" the runs are "2" and "10", and length 1 < 2 decides. Runs are
            // never converted to an integer, so a long one such as a time stamp cannot overflow.
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = i1;
            j = j1;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name is used up, and the one with less left comes first: "img" before "img2".
    return a.size() - i < b.size() - j;
}

// Stable, because naturalLess holds names that differ only in leading zeros, such as "img1" and
// "img01", to be equal; they keep the order they came in.
QStringList naturalSorted(QStringList files) {
    std::stable_sort(files.begin(), files.end(), naturalLess);
    return files;
}

// Judges by the suffix alone, in upper or lower case, without opening the file. It picks the
// images out of a folder and tells a single image from a text list.
bool isImageName(const QString& name) {
    static const QStringList suffixes{"tif", "tiff", "img", "png", "jpg", "jpeg", "bmp", "tvx"};
    return suffixes.contains(QFileInfo(name).suffix().toLower());
}

// Up to 32 MB of a text file (lists of files and indices are far smaller), decoded.
bool readText(const QString& path, QByteArray& text, QString& error) {
    return text::readTextFile(path, qint64(32) << 20, text, error);
}

// Lines of a text list, without '#' comments and blank lines.
QStringList listLines(const QByteArray& text) {
    QStringList out;
    for (QByteArray line : text.split('\n')) {
        const qsizetype hash = line.indexOf('#');
        // Cut before trimming, so that a line with nothing but a comment becomes blank and is
        // dropped. The trim also removes the carriage return of Windows line ends.
        if (hash >= 0) line.truncate(hash);
        line = line.trimmed();
        if (!line.isEmpty()) out << QString::fromUtf8(line);
    }
    return out;
}

// A text file naming one image file per line (relative to the list's folder).
bool readFileList(const QString& path, QStringList& files, QString& error) {
    QByteArray raw, text;
    // Read and decoded in two steps: a file that cannot be read keeps the reader's own message,
    // while one whose bytes are no text is reported as being no list.
    if (!text::readBoundedFile(path, qint64(32) << 20, raw, error)) return false;
    // a file of some other kind is no list: say so rather than quote its bytes as a name
    QString why;
    if (!text::decodeText(raw, text, why) || !QByteArrayView(text).isValidUtf8()) {
        error = QCoreApplication::translate(
                    "EnergyStack", "%1 is neither an image stack nor a list of image files")
                    .arg(path);
        return false;
    }
    const QDir dir = QFileInfo(path).absoluteDir();
    for (const QString& line : listLines(text)) {
        // absoluteFilePath leaves an absolute line as it is, so a list may mix absolute and
        // relative names.
        const QString file = QDir::cleanPath(dir.absoluteFilePath(line));
        if (!QFileInfo(file).isFile()) {
            // The quoted name is cut to 200 characters, so that one very long line cannot swell
            // the message.
            error = QCoreApplication::translate("EnergyStack", "%1 names %2, which is not a file")
                        .arg(path, line.left(200));
            return false;
        }
        files << file;
    }
    // A list with only comments and blank lines ends up here: it is text, but names no image.
    if (files.isEmpty()) {
        error = QCoreApplication::translate(
                    "EnergyStack", "%1 is neither an image stack nor a list of image files")
                    .arg(path);
        return false;
    }
    return true;
}

// Gives one index per listed line, in the order of the flat images. The range is not checked here
// but in assign, which knows how many images the stack has. After a failure `out` may hold the
// lines read so far.
bool readIndexList(const QString& path, std::vector<double>& out, QString& error) {
    QByteArray text;
    if (!readText(path, text, error)) return false;
    for (const QString& line : listLines(text)) {
        bool ok = false;
        // Only the first column counts, and what follows a blank, comma or semicolon is ignored:
        // "12, 8931.2" gives 12. A first column such as "12.5" is refused, as toInt takes whole
        // numbers only.
        const int k = line.section(QRegularExpression(QStringLiteral("[\\s,;]+")), 0, 0).toInt(&ok);
        if (!ok) {
            error = QCoreApplication::translate("EnergyStack", "%1: \"%2\" is not an image index")
                        .arg(path, line.left(40));
            return false;
        }
        // Tested before the value is added, so the list never grows past 65536 entries, the limit
        // openData also sets for the images of a stack.
        if (out.size() == 65536) {
            error = QCoreApplication::translate(
                        "EnergyStack", "%1 lists more than %2 images: no stack has so many")
                        .arg(path)
                        .arg(65536);
            return false;
        }
        out.push_back(k);
    }
    return true;
}

// Selects which dataset of a known layout layoutPath looks for.
enum class Role { Data, Flat, Dark };

// The detector's pixel size in µm where the file's layout keeps it with its units; 0 otherwise.
double detectorPixelUm(const H5File& f) {
    static const char* const paths[] = {"/measurement/instrument/detector/pixel_size",
                                        "/measurement/instrument/detector/actual_pixel_size_x",
                                        "/entry/instrument/detector/x_pixel_size",
                                        "/entry1/instrument/detector/x_pixel_size"};
    // The first usable path wins. One that is missing, unreadable, empty or not positive is passed
    // over and its message dropped: without a pixel size the stack still loads, with a size of 0.
    for (const char* path : paths) {
        std::vector<double> v;
        QString ignored;
        if (!f.exists(path) || !f.numbers(path, v, ignored) || v.empty() || !(v[0] > 0)) continue;
        const QString u = f.textAttribute(path, QStringLiteral("units")).toLower();
        // The factor from the stated unit to µm: 6.5e-6 in "m" gives 6.5. A unit not listed gives
        // 0, which skips the path rather than guess a scale.
        const double um = u == "m" || u == "meter" || u == "metre" ? 1e6
                          : u == "mm"                              ? 1e3
                          : u == "um" || u == QStringLiteral("µm") || u == "micron" ||
                                  u == "microns" || u == "micrometer" || u == "micrometre"
                              ? 1
                          : u == "nm" ? 1e-3
                                      : 0;
        if (um > 0 && std::isfinite(v[0] * um)) return v[0] * um;
    }
    return 0;
}

// What one request resolves to: the image source, the energies in file order, the flat and
// dark sources and which of their images each stack image uses.
struct Plan {
    // HDF5 files first: their sources must close before them
    std::unique_ptr<H5File> h5, flatH5, darkH5;
    // Members are destroyed in reverse order of declaration, so these go before the files above
    // that they read from. A flat or dark found in the stack's own HDF5 file reads through h5, and
    // flatH5 or darkH5 then stays null.
    std::unique_ptr<PageSource> data, flat, dark;
    QString dataName; // for messages
    // Stays in file order after a load too: fill sorts through an index of its own, so that one
    // plan can serve many loads.
    std::vector<double> energies;
    QString energyName;
    std::vector<int> flatFor, darkFor; // per stack image; empty: none
    // When set, darkFor holds only zeros and image 0 stands for the mean, which fill computes
    // before any image is converted.
    bool darkMean = false;             // every dark image averaged into one
    QStringList series;                // the image files of a folder, list or several files
};

// layoutData goes in and out: an empty one is set to the layout found in the file, a given one is
// kept and selects the names. A path that belongs to neither layout gives an empty result, so
// flats and darks beside such a dataset have to be named in the request.
QString layoutPath(const H5File& f, Role role, QString& layoutData) {
    // the Data Exchange layout, then the transmission-XANES layout
    static const char* const exchange[] = {"/exchange/data", "/exchange/data_white",
                                           "/exchange/data_flat", "/exchange/data_dark"};
    static const char* const xanes[] = {"/img_xanes", "/img_bkg", "", "/img_dark"};
    if (layoutData.isEmpty())
        layoutData = f.exists(exchange[0]) ? exchange[0] : f.exists(xanes[0]) ? xanes[0] : "";
    const bool ex = layoutData == exchange[0];
    const char* const* names = ex ? exchange : xanes;
    if (layoutData != exchange[0] && layoutData != xanes[0]) return QString();
    switch (role) {
    case Role::Data:
        return layoutData;
    case Role::Flat:
        if (f.exists(names[1])) return names[1];
        // Only the first layout has a second name for its flats; in the other table that place is
        // empty and must not be looked up.
        return ex && f.exists(names[2]) ? names[2] : QString();
    case Role::Dark:
        return f.exists(names[3]) ? names[3] : QString();
    }
    return QString();
}

// A flat or dark given as a file: an HDF5 dataset, a TIFF file's pages, or one image.
bool openImageFile(const QString& path, const QString& h5Path, Role role,
                   std::unique_ptr<H5File>& h5, std::unique_ptr<PageSource>& src, QString& error) {
    if (!QFileInfo(path).isFile()) {
        error = QCoreApplication::translate("EnergyStack", "%1 is not a file").arg(path);
        return false;
    }
    if (isHdf5File(path)) {
        h5 = H5File::open(path, error);
        if (!h5) return false;
        // Left empty so that layoutPath detects the layout of this very file: a flat file may
        // follow another layout than the stack it belongs to.
        QString layout;
        const QString name = h5Path.isEmpty() ? layoutPath(*h5, role, layout) : h5Path;
        if (name.isEmpty()) {
            error = QCoreApplication::translate(
                        "EnergyStack",
                        "%1 holds no flat or dark dataset of a known layout: give its path")
                        .arg(path);
            return false;
        }
        src = h5->pages(name, 2, error);
    } else if (isTiffFile(path)) {
        src = openTiffPages(path, error);
    } else {
        src = openImageFiles({path}, error);
    }
    return bool(src);
}

// imagesOnly: the image source alone, without the energies (a look at the images before loading).
bool openData(const StackRequest& req, Plan& p, QString& error, QStringList& notices,
              bool imagesOnly = false) {
    if (req.files.isEmpty()) {
        error = QCoreApplication::translate("EnergyStack", "no stack file given");
        return false;
    }
    QStringList series;
    QString energyFile = req.energyFile;
    const QString first = req.files.first();
    const QFileInfo fi(first);
    p.dataName = first;
    // The order of these tests decides how a request is read: several files are always a series,
    // then come the folder, HDF5, TIFF and other images by suffix, and whatever is left is tried
    // as a text list of images. HDF5 and a single TIFF file set p.data here, the others only fill
    // `series`.
    if (req.files.size() > 1) {
        // Image k of the sorted series gets energy k, whatever order the files were picked in.
        series = naturalSorted(req.files);
    } else if (fi.isDir()) {
        const QDir dir(first);
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
            if (isImageName(name)) series << dir.filePath(name);
        series = naturalSorted(series);
        if (series.isEmpty()) {
            error = QCoreApplication::translate("EnergyStack", "the folder %1 holds no image files")
                        .arg(first);
            return false;
        }
    } else if (!fi.isFile()) {
        error = QCoreApplication::translate("EnergyStack", "%1 is not a file").arg(first);
        return false;
    } else if (isHdf5File(first)) {
        p.h5 = H5File::open(first, error);
        if (!p.h5) return false;
        // Holds the dataset path in the end, whether given or filled in by layoutPath, and the
        // energy dataset below is chosen by it. So a request that names /img_xanes itself still
        // finds /X_eng.
        QString layout = req.h5Data;
        const QString name =
            req.h5Data.isEmpty() ? layoutPath(*p.h5, Role::Data, layout) : req.h5Data;
        if (name.isEmpty()) {
            error = QCoreApplication::translate(
                        "EnergyStack",
                        "%1 has neither /exchange/data nor /img_xanes: give the dataset path")
                        .arg(first);
            return false;
        }
        p.data = p.h5->pages(name, 3, error, 4);
        if (!p.data) return false;
        p.dataName = first + ", " + name;
        // An energy file in the request wins: the file's own energy dataset is then not read at
        // all.
        if (energyFile.isEmpty() && !imagesOnly) {
            QString energyName = req.h5Energy;
            if (energyName.isEmpty())
                energyName = layout == "/exchange/data" ? "/exchange/energy"
                             : layout == "/img_xanes"   ? "/X_eng"
                                                        : "";
            if (energyName.isEmpty()) {
                error = QCoreApplication::translate("EnergyStack",
                                                    "%1: give the energy list or its dataset path")
                            .arg(first);
                return false;
            }
            if (!p.h5->numbers(energyName, p.energies, error)) return false;
            p.energyName = first + ", " + energyName;
            // the same rules as for a text list: positive numbers, keV recognised
            QByteArray text;
            // Goes through text so that parseEnergyList can be used as it is. A float32 energy of
            // 8931.2 comes back as 8931.2 and not as its widened value.
            for (double e : p.energies)
                text += shortestText(e) + '\n';
            QString why;
            if (!parseEnergyList(text, p.energies, why, notices)) {
                error = QCoreApplication::translate("EnergyStack", "%1: %2").arg(p.energyName, why);
                return false;
            }
        }
    } else if (isTiffFile(first)) {
        p.data = openTiffPages(first, error);
        if (!p.data) return false;
    } else if (isImageName(first)) {
        series << first; // one image of another kind: a stack of one
    } else {
        if (!readFileList(first, series, error)) return false;
    }

    p.series = series;
    // One way for all that named image files: a folder, a list, several files or one image that is
    // neither HDF5 nor TIFF.
    if (!series.isEmpty()) {
        p.dataName = series.first();
        p.data = tiffVolumeDepth(series) > 1 ? openTiffVolumes(series, error)
                                             : openImageFiles(series, error);
        if (!p.data) return false;
    }
    // Leaves before the search for an energy list and before the checks of count and size, so a
    // missing list does not stop a look at the images. The caller has to check the count itself.
    if (imagesOnly) return true;
    // An HDF5 stack has its energies from the dataset read above or gets them from the file given,
    // so nothing is searched beside it.
    if (energyFile.isEmpty() && !p.h5) {
        // the usual names beside the stack, else the only text file there
        energyFile = findEnergyList(req.files);
        if (energyFile.isEmpty()) {
            error = QCoreApplication::translate(
                        "EnergyStack",
                        "no energy list given, and none beside the stack (%1, or one .txt file)")
                        .arg(energyListNames(req.files).join(QStringLiteral(", ")));
            return false;
        }
        // the stack's own name is the documented rule; any other find is told
        if (QFileInfo(energyFile).fileName() != energyListNames(req.files).value(0))
            notices << QCoreApplication::translate("EnergyStack", "energies read from %1")
                           .arg(QDir::toNativeSeparators(energyFile));
    }
    if (!energyFile.isEmpty()) {
        if (!readEnergyList(energyFile, p.energies, error, notices)) return false;
        p.energyName = energyFile;
    }
    // Energies and images are paired by position alone, so one too many or too few leaves no way
    // to tell which belongs to which.
    if (int(p.energies.size()) != p.data->count) {
        error = QCoreApplication::translate("EnergyStack", "%1 holds %2 energies for %3 images")
                    .arg(p.energyName)
                    .arg(p.energies.size())
                    .arg(p.data->count);
        return false;
    }
    // a row of a stack costs more than its pixels: lists of tiny images are no stacks
    if (p.data->count > 65536) {
        error = QCoreApplication::translate("EnergyStack",
                                            "%1 holds %2 images: at most %3 energies are read")
                    .arg(p.dataName)
                    .arg(p.data->count)
                    .arg(65536);
        return false;
    }
    if (p.data->width < 2 || p.data->height < 2) {
        error = QCoreApplication::translate(
                    "EnergyStack", "%1: images of %2 × %3 pixels; a stack needs at least 2 × 2")
                    .arg(p.dataName)
                    .arg(p.data->width)
                    .arg(p.data->height);
        return false;
    }
    return true;
}

// Which flat image each stack image uses: one for all, one each, or the nearest by index.
bool assign(const PageSource& src, const QString& what, const std::vector<double>& index, int n,
            std::vector<int>& use, QString& error) {
    // Image 0 for all is already the answer when there is just one flat or dark, so that case
    // below returns without further work.
    use.assign(size_t(n), 0);
    if (!index.empty()) {
        if (int(index.size()) != src.count) {
            error = QCoreApplication::translate(
                        "EnergyStack", "%1: the flat index lists %2 images for %3 %4 images")
                        .arg(src.name)
                        .arg(index.size())
                        .arg(src.count)
                        .arg(what);
            return false;
        }
        // Written as a negated range so that a NaN is refused too: each comparison with it is
        // false.
        for (double v : index)
            if (!(v >= 0 && v < n)) {
                error = QCoreApplication::translate("EnergyStack",
                                                    "%1: the flat index names image %2 of %3")
                            .arg(src.name)
                            .arg(v)
                            .arg(n);
                return false;
            }
        for (int k = 0; k < n; ++k) {
            // The index need not be sorted, and on a tie the earlier entry stays, as only a
            // smaller distance replaces it. With flats taken at images 0 and 10, images 0 to 5 use
            // the first and 6 onwards the second.
            int best = 0;
            for (int j = 1; j < src.count; ++j)
                if (std::abs(index[size_t(j)] - k) < std::abs(index[size_t(best)] - k)) best = j;
            use[size_t(k)] = best;
        }
        return true;
    }
    if (src.count == 1) return true;
    if (src.count == n) {
        std::iota(use.begin(), use.end(), 0);
        return true;
    }
    error = QCoreApplication::translate(
                "EnergyStack",
                "%1: %2 %3 images for %4 images: give a flat index (which image each one belongs "
                "to)")
                .arg(src.name)
                .arg(src.count)
                .arg(what)
                .arg(n);
    return false;
}

// Opens the flat and the dark, checks that they fit the stack and settles which of their images
// each stack image uses. It needs p.data from openData. The flat comes first because the darks may
// share its index. A request with neither succeeds and leaves both sources null.
bool openFlatDark(const StackRequest& req, Plan& p, QString& error, QStringList& notices) {
    const auto open = [&](Role role, const QString& file, const QString& h5Path,
                          std::unique_ptr<H5File>& ownH5, std::unique_ptr<PageSource>& src) {
        // A file in the request goes before the stack's own HDF5 file. There, a dataset that is
        // not found under the layout's names is no error and leaves src null; one that was found
        // or named but cannot be opened is.
        if (!file.isEmpty()) return openImageFile(file, h5Path, role, ownH5, src, error);
        if (!p.h5) return true;
        // A copy, since layoutPath may write to it; the request itself must stay as it was given.
        QString layout = req.h5Data;
        const QString name = h5Path.isEmpty() ? layoutPath(*p.h5, role, layout) : h5Path;
        if (name.isEmpty()) return true;
        src = p.h5->pages(name, 2, error);
        return bool(src);
    };
    if (p.data->depth > 1) {
        // a volume is reconstructed: its values are mu t already
        if (!req.flatFile.isEmpty() || !req.darkFile.isEmpty() || req.i0 > 0) {
            error = QCoreApplication::translate(
                        "EnergyStack",
                        "%1 is a volume stack (%2 slices): flat, dark and I0 are not applied to "
                        "volumes")
                        .arg(p.dataName)
                        .arg(p.data->depth);
            return false;
        }
        // Flat and dark stay null even if the file holds some, so fill takes the values as they
        // are and only marks the non-finite ones.
        return true;
    }
    if (!open(Role::Flat, req.flatFile, req.h5Flat, p.flatH5, p.flat)) return false;
    if (!open(Role::Dark, req.darkFile, req.h5Dark, p.darkH5, p.dark)) return false;
    const int n = p.data->count;
    // The correction works pixel by pixel on the unbinned images, so the sizes must be equal
    // before any binning.
    for (const auto* s : {p.flat.get(), p.dark.get()})
        if (s && (s->width != p.data->width || s->height != p.data->height)) {
            error = QCoreApplication::translate(
                        "EnergyStack", "%1: the %2 images have %3 × %4 pixels, the stack %5 × %6")
                        .arg(s->name, s == p.flat.get()
                                          ? QCoreApplication::translate("EnergyStack", "flat")
                                          : QCoreApplication::translate("EnergyStack", "dark"))
                        .arg(s->width)
                        .arg(s->height)
                        .arg(p.data->width)
                        .arg(p.data->height);
            return false;
        }
    // The dark is subtracted only in toMut, which runs only with a flat or I0; without them it
    // would be left out without a word.
    if (p.dark && !p.flat && !(req.i0 > 0)) {
        error = QCoreApplication::translate("EnergyStack", "a dark image needs a flat image or I0");
        return false;
    }
    if (p.flat && req.i0 > 0)
        notices << QCoreApplication::translate("EnergyStack", "the flat is used; I0 is ignored");

    // Stays empty when no index is given or found. It is kept beyond the flats because as many
    // darks as flats are matched by the same index.
    std::vector<double> index;
    if (p.flat) {
        if (!req.flatIndexFile.isEmpty()) {
            if (!readIndexList(req.flatIndexFile, index, error)) return false;
        } else {
            // The index is looked up in the file the flats came from: their own HDF5 file, else
            // that of the stack. It is null when they come from a TIFF or another image file, and
            // then only a text index can match them.
            const H5File* h5 = p.flatH5                 ? p.flatH5.get()
                               : req.flatFile.isEmpty() ? p.h5.get()
                                                        : nullptr;
            const QString name = !req.h5FlatIndex.isEmpty() ? req.h5FlatIndex
                                 : h5 && h5->exists("/exchange/flat_index")
                                     ? QStringLiteral("/exchange/flat_index")
                                     : QString();
            if (h5 && !name.isEmpty() && !h5->numbers(name, index, error)) return false;
        }
        if (!assign(*p.flat, QCoreApplication::translate("EnergyStack", "flat"), index, n,
                    p.flatFor, error))
            return false;
    }
    if (p.dark) {
        // A single dark or one per image is matched without the index, even where the flats use
        // one.
        if (p.dark->count == 1 || p.dark->count == n) {
            if (!assign(*p.dark, QCoreApplication::translate("EnergyStack", "dark"), {}, n,
                        p.darkFor, error))
                return false;
        } else if (!index.empty() && p.dark->count == p.flat->count) {
            // An index is read only when there is a flat, so p.flat cannot be null once `index` is
            // not empty.
            if (!assign(*p.dark, QCoreApplication::translate("EnergyStack", "dark"), index, n,
                        p.darkFor, error))
                return false;
        } else {
            // the dark does not change with the energy: a few are averaged
            p.darkMean = true;
            // With the same number for every image, fill sees one shared dark and keeps the mean
            // in a single buffer.
            p.darkFor.assign(size_t(n), 0);
            notices << QCoreApplication::translate("EnergyStack", "%1 dark images averaged")
                           .arg(p.dark->count);
        }
    }
    return true;
}

// mu t of one image in place, from its flat and dark (or I0); a ratio that is not positive or
// not finite makes the pixel invalid.
void toMut(float* v, const float* flat, const float* dark, float i0, int64_t n) {
    par::parallelFor(0, n, 1 << 15, [&](int64_t b, int64_t e) {
        constexpr float nan = std::numeric_limits<float>::quiet_NaN();
        // Short blocks keep both arrays on the thread's stack and still hand vmath::logf many
        // values in one call.
        constexpr int64_t block = 1024;
        float r[block], ln[block];
        for (int64_t at = b; at < e; at += block) {
            const int64_t m = std::min(block, e - at);
            float* x = v + at;
            for (int64_t i = 0; i < m; ++i) {
                const float d = dark ? dark[at + i] : 0.0f;
                const float f = flat ? flat[at + i] : i0;
                // A value of 600 with a dark of 100 and a flat of 1100 gives 500 / 1000 = 0.5, so
                // mu t = 0.693. Where flat and dark are equal the division gives an infinity or
                // NaN, which is caught below.
                r[i] = (x[i] - d) / (f - d);
            }
            vmath::logf(r, ln, size_t(m));
            for (int64_t i = 0; i < m; ++i) {
                const float mu = -ln[i];
                // The test r > 0 is false for NaN as well, and an infinite ratio is caught by its
                // logarithm. A pixel brighter than its flat has a ratio above 1 and keeps its
                // negative mu t as a valid value.
                x[i] = r[i] > 0 && std::isfinite(mu) ? mu : nan;
            }
        }
    });
}

// For values taken as mu t already. Infinities become NaN too, so that an invalid pixel has a
// single mark; binInto tests for NaN alone and would let an infinity spoil the mean of its block.
void keepFinite(float* v, int64_t n) {
    par::parallelFor(0, n, 1 << 16, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i)
            if (!std::isfinite(v[i])) v[i] = std::numeric_limits<float>::quiet_NaN();
    });
}

// Mean of the valid pixels of each bin × bin block; NaN where none is valid.
void binInto(const float* in, int w, float* out, int ow, int oh, int bin) {
    par::parallelFor(0, oh, 8, [&](int64_t b, int64_t e) {
        for (int64_t oy = b; oy < e; ++oy)
            for (int ox = 0; ox < ow; ++ox) {
                // Only the valid pixels are counted: a 2 × 2 block of 1, 2, 3 and NaN gives 6 / 3
                // = 2.
                float sum = 0;
                int valid = 0;
                for (int dy = 0; dy < bin; ++dy) {
                    // The row start counts the full source width w, while ox stays below ow. For w
                    // = 101 and a bin of 2, ow is 50 and column 100 is stepped over.
                    const float* row = in + size_t(oy * bin + dy) * size_t(w) + size_t(ox * bin);
                    for (int dx = 0; dx < bin; ++dx)
                        if (!std::isnan(row[dx])) {
                            sum += row[dx];
                            ++valid;
                        }
                }
                out[size_t(oy) * size_t(ow) + size_t(ox)] =
                    valid ? sum / float(valid) : std::numeric_limits<float>::quiet_NaN();
            }
    });
}

// Rows y0 … y1 − 1 of image `want` of src into buf unless they are there already.
bool fetch(PageSource& src, int want, int y0, int y1, int& have, std::vector<float>& buf,
           QString& error) {
    // `have` records the image but not its rows, so one buffer must be used with the same y0 and
    // y1 throughout; otherwise rows of another band would pass as the wanted ones.
    if (want == have) return true;
    // Cleared before the read: a failed one may leave buf partly overwritten, and that must not
    // pass for the image it held before.
    have = -1;
    if (!src.readRows(want, 0, y0, y1, buf.data(), error)) return false;
    have = want;
    return true;
}

// `mean` must come in with the size of the band, rows × source width, as its size fixes both the
// scratch and the sum. A pixel that is NaN in one image is NaN in the mean.
bool averageAll(PageSource& src, int y0, int y1, std::vector<float>& mean, QString& error) {
    std::vector<float> one(mean.size());
    std::fill(mean.begin(), mean.end(), 0.0f);
    for (int k = 0; k < src.count; ++k) {
        if (!src.readRows(k, 0, y0, y1, one.data(), error)) return false;
        for (size_t i = 0; i < mean.size(); ++i)
            mean[i] += one[i];
    }
    for (float& v : mean)
        v /= float(src.count);
    return true;
}

// One switch for the whole process. Each call of fill reads it once, so a change takes effect with
// the next load or band and not in the middle of one.
std::atomic<bool> concurrentLoading{true};

// The part of a request that the reading of its images needs.
struct Band {
    int n = 0, w = 0, ow = 0;    // images, source and binned width
    // sy1 is one past the last row. Both are multiples of bin, so no block of pixels reaches over
    // the edge of what is read.
    int sy0 = 0, sy1 = 0, z = 0; // source rows and z slice read
    int bin = 1;
    float i0 = 0;
    // Not owned: it points to a vector in fill, which outlives the reading.
    const std::vector<int>* pos = nullptr; // each file image's place in energy order
    // where the band goes in each image: slices loaded together lie one below the other
    size_t offset = 0, slicePixels = 0;
};

// Buffers of one band of rows, reused by the items of a loop.
struct Scratch {
    // `page` is used only when binning and holds the images of a group one after the other. `flat`
    // and `dark` hold the rows of the current band and stay unused when one image is shared by
    // all.
    std::vector<float> page, flat, dark;
};

// A band takes a Scratch, has it to itself and gives it back, so there are never more of them than
// bands running at once. The vectors keep their capacity, which spares later bands most
// allocations. The lock guards the list only, not the buffers.
class ScratchPool {
public:
    std::unique_ptr<Scratch> take() {
        std::lock_guard<std::mutex> lock(m);
        if (idle.empty()) return std::make_unique<Scratch>();
        std::unique_ptr<Scratch> s = std::move(idle.back());
        idle.pop_back();
        return s;
    }
    void give(std::unique_ptr<Scratch> s) {
        std::lock_guard<std::mutex> lock(m);
        idle.push_back(std::move(s));
    }

private:
    std::mutex m;
    std::vector<std::unique_ptr<Scratch>> idle;
};

// A NaN is not zero, so a flat that holds one does not count as empty. True for n = 0.
bool allZero(const float* v, size_t n) {
    return std::all_of(v, v + n, [](float x) { return x == 0.0f; });
}

// A flat without counts leaves its images all invalid: the note that says so.
QString zeroFlatNote(const PageSource& flats, int f) {
    return QCoreApplication::translate("EnergyStack",
                                       "%1: flat image %2 holds only zeros: the images it belongs "
                                       "to are all invalid")
        .arg(flats.name)
        .arg(f + 1);
}

// Every image read into place as mu t (binned) by bands of rows on the shared pool: each worker
// reads its own rows from the file, converts them as they arrive and is the first to touch its
// part of the stack. flatAll and darkAll hold the band of the one flat and dark when every image
// uses the same (empty otherwise: each band reads the rows of its own). The results are those
// of reading one image after another, bit for bit.
bool readConcurrently(const Plan& p, const Band& b, EnergyStack& out,
                      const std::vector<float>& flatAll, const std::vector<float>& darkAll,
                      QString& error, QStringList& notices, par::Control* ctl) {
    const int w = b.w, n = b.n;
    // bands cut at multiples of `step` source rows: of the bin, of the reader's strips and
    // tiles, and about 512 KB of floats
    const int unit = std::clamp(p.data->rowUnit(), 1, std::max(1, p.data->height));
    // The least common multiple of the two: a unit of 16 with a bin of 4 gives 16, a unit of 5
    // with a bin of 2 gives 10. A cut then never splits a bin block or one of the reader's pieces.
    int step = unit / std::gcd(unit, b.bin) * b.bin;
    const int target = std::max(1, int((size_t(512) << 10) / (size_t(w) * sizeof(float))));
    // Rounded up to a whole multiple, to keep that property. For w = 2048 the target is 524288 /
    // 8192 = 64 rows, and a step of 10 becomes 70.
    if (step < target) step *= (target + step - 1) / step;
    // Cuts count from row 0 of the image and not from sy0, so they fall on the reader's pieces
    // wherever the request starts. With a step of 64 and rows 100 to 299, firstCut is 64 and there
    // are 4 pieces: 100–127, 128–191, 192–255 and 256–299.
    const int firstCut = b.sy0 / step * step;
    const int pieces = (b.sy1 - firstCut + step - 1) / step;
    // images read together where the reader's pieces hold several (HDF5 chunks across images)
    const int group = std::clamp(p.data->imageUnit(), 1, std::max(n, 1));
    const int groups = (n + group - 1) / group;
    // Item i is band i % pieces of group i / pieces, so a smaller item lies earlier in the file.
    // The failure handling relies on this order.
    const int64_t items = int64_t(groups) * pieces;

    // Finished bands per image; an image counts as done when its number reaches `pieces`. The
    // trailing () starts all of them at 0.
    std::unique_ptr<std::atomic<int>[]> piecesDone(new std::atomic<int>[size_t(n)]());
    const int flats = p.flat ? p.flat->count : 0;
    // Set once a band finds a value other than zero in that flat. A band sees only its own rows,
    // so the verdict must wait until all have run.
    std::unique_ptr<std::atomic<bool>[]> flatCounts(new std::atomic<bool>[size_t(flats)]());
    // The value `items`, which no band has, stands for no failure.
    std::atomic<int64_t> firstFailed{items};
    std::mutex said; // the first failure's message, and progress in order
    QString why;
    int completed = 0;
    ScratchPool pool;
    const bool flatShared = !flatAll.empty(), darkShared = !darkAll.empty();
    const auto band = [&](int64_t i) {
        // Only bands after the first known failure are skipped. Earlier ones still run, because
        // one of them may fail as well and its message is then the one to report.
        if ((ctl && ctl->cancelled()) || i > firstFailed.load(std::memory_order_relaxed)) return;
        const int k0 = int(i / pieces) * group, j = int(i % pieces);
        const int kn = std::min(group, n - k0);
        const int y0 = std::max(b.sy0, firstCut + j * step);
        const int y1 = std::min(b.sy1, firstCut + (j + 1) * step);
        const int64_t m = int64_t(y1 - y0) * w;
        const int oy0 = (y0 - b.sy0) / b.bin, oy1 = (y1 - b.sy0) / b.bin;
        // Where the band begins in the sorted place of file image k. No two items share rows of
        // the same image, so they write to the stack without a lock.
        const auto dst = [&](int k) {
            return out.image((*b.pos)[size_t(k)]) + b.offset + size_t(oy0) * size_t(b.ow);
        };
        std::unique_ptr<Scratch> s = pool.take();
        // Unbinned rows are read straight into the stack and converted there; only binning needs a
        // page in between.
        if (b.bin > 1) s->page.resize(size_t(m) * size_t(kn));
        // Up to 64 pointers fit on the stack; the vector is filled only for a larger group and
        // otherwise allocates nothing.
        float* imgs[64];
        std::vector<float*> many(kn > 64 ? size_t(kn) : 0);
        float** img = kn > 64 ? many.data() : imgs;
        for (int k = k0; k < k0 + kn; ++k)
            img[k - k0] = b.bin > 1 ? s->page.data() + size_t(k - k0) * size_t(m) : dst(k);
        QString failure;
        // The whole group comes in one call, each image through its own pointer; the loop then
        // converts them one at a time.
        bool ok = p.data->readImagesRows(k0, kn, b.z, y0, y1, img, failure);
        for (int k = k0; ok && k < k0 + kn; ++k) {
            const float* flat = nullptr;
            const float* dark = nullptr;
            if (p.flat) {
                if (flatShared) {
                    // The shared buffer starts at source row sy0, not at row 0 of the image, hence
                    // the difference.
                    flat = flatAll.data() + size_t(y0 - b.sy0) * size_t(w);
                } else {
                    s->flat.resize(size_t(m));
                    const int f = p.flatFor[size_t(k)];
                    ok = p.flat->readRows(f, 0, y0, y1, s->flat.data(), failure);
                    flat = s->flat.data();
                    // Relaxed order is enough: the flag only ever goes to true and is read after
                    // the parallel loop has ended.
                    if (ok && !allZero(flat, size_t(m)))
                        flatCounts[size_t(f)].store(true, std::memory_order_relaxed);
                }
            }
            if (ok && p.dark) {
                if (darkShared) {
                    dark = darkAll.data() + size_t(y0 - b.sy0) * size_t(w);
                } else {
                    s->dark.resize(size_t(m));
                    ok = p.dark->readRows(p.darkFor[size_t(k)], 0, y0, y1, s->dark.data(), failure);
                    dark = s->dark.data();
                }
            }
            if (ok) {
                float* v = img[k - k0];
                // Converted before binning, so that the mean is one of mu t and not of counts, and
                // invalid pixels are already NaN and left out of it.
                if (p.flat || b.i0 > 0)
                    toMut(v, flat, dark, b.i0, m);
                else
                    keepFinite(v, m);
                if (b.bin > 1) binInto(v, w, dst(k), b.ow, oy1 - oy0, b.bin);
            }
        }
        pool.give(std::move(s));
        std::lock_guard<std::mutex> lock(said);
        if (!ok) {
            // the message of the first image and band in file order, as a serial read gives it
            if (i < firstFailed.load()) {
                // Number and message change together under the lock, so `why` always belongs to
                // the lowest failed item seen so far.
                firstFailed.store(i);
                why = failure;
            }
            return;
        }
        // Counted under the lock as well, so `completed` rises by one at a time. The progress
        // callback runs with the lock held: its calls never overlap, but a slow one holds up the
        // other bands.
        for (int k = k0; k < k0 + kn; ++k)
            if (piecesDone[size_t(k)].fetch_add(1) + 1 == pieces) {
                ++completed;
                if (ctl && !ctl->cancelled()) {
                    ctl->doneItems.store(completed);
                    if (ctl->progress) ctl->progress(completed, n);
                }
            }
    };
    par::parallelFor(0, items, 1, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i)
            band(i);
    });
    // A read error goes before a cancellation: when both happened, the message tells what failed.
    if (firstFailed.load() < items) {
        error = why;
        return false;
    }
    if (ctl && ctl->cancelled()) {
        error = QCoreApplication::translate("EnergyStack", "loading cancelled");
        return false;
    }
    if (p.flat) {
        // a flat without counts leaves its images all invalid: say so, once for each
        std::set<int> told;
        // The bands do not look for zeros in a shared flat and leave its flatCounts entry unset,
        // so the buffer is tested here once. As in a serial load it holds the rows of the request,
        // not the whole image.
        const bool sharedZero = flatShared && allZero(flatAll.data(), flatAll.size());
        for (int k = 0; k < n; ++k) {
            const int f = p.flatFor[size_t(k)];
            const bool zero = flatShared ? sharedZero : !flatCounts[size_t(f)].load();
            if (told.insert(f).second && zero) notices << zeroFlatNote(*p.flat, f);
        }
    } else if (!(b.i0 > 0)) {
        // unbinned: the first file image as it was read (non-finite values do not count)
        const float* first = out.image((*b.pos)[0]) + b.offset;
        // With several slices, only the one just read is looked at, not the full height of the
        // stacked image.
        const size_t pixels = b.slicePixels > 0 ? b.slicePixels : out.pixels();
        if (looksLikeCounts(first, pixels))
            notices << countsWarning(i0FromBrightest(first, pixels));
    }
    return true;
}

// The binned size and the memory a load of the request's band takes.
bool shapeOf(const StackRequest& req, const Plan& p, StackShape& shape, QString& error) {
    const int w = p.data->width, h = p.data->height, bin = req.bin;
    // Whole blocks only: a width of 2049 binned by 4 gives 512. Images of 3 × 3 pass openData but
    // give 0 here and are refused.
    shape.width = w / bin;
    shape.height = h / bin;
    shape.count = p.data->count;
    // 0 marks a stack of plain images; fill goes by it to demand a slice or to refuse one.
    shape.slices = p.data->depth > 1 ? p.data->depth : 0;
    if (shape.width < 1 || shape.height < 1) {
        error = QCoreApplication::translate("EnergyStack",
                                            "images of %1 × %2 pixels cannot be binned %3 × %3")
                    .arg(w)
                    .arg(h)
                    .arg(bin);
        return false;
    }
    // per row: the stack's, and of each source row one each of scratch (when binned), flat and
    // dark (two for a mean of darks), and the reader's raw samples
    const qint64 perSourceRow = qint64(w) * qint64(sizeof(float)) *
                                    ((bin > 1) + bool(p.flat) + (p.dark ? 1 + p.darkMean : 0)) +
                                qint64(w) * 8;
    // For w = 2048, 100 images, a bin of 2, a flat and one dark: the stack takes 1024 × 100 × 4 =
    // 409600 bytes, a source row 2048 × 4 × 3 + 2048 × 8 = 40960, and two of them 81920, so 491520
    // in all.
    shape.bytesPerRow =
        qint64(shape.width) * shape.count * qint64(sizeof(float)) + perSourceRow * bin;
    return true;
}

// Slices req.slice … req.slice + slices − 1 of a volume are loaded one below the other, as the
// rows of one stack of images (their pixels analysed alike, in the order of the slices).
bool fill(const StackRequest& req, Plan& p, EnergyStack& out, QString& error, QStringList& notices,
          par::Control* ctl, int slices = 1) {
    StackShape shape;
    if (!shapeOf(req, p, shape, error)) return false;
    const int n = p.data->count, w = p.data->width, h = p.data->height, bin = req.bin;
    const int ow = shape.width, oh = shape.height;
    if (shape.slices > 0 && (req.slice < 0 || req.slice + slices > shape.slices)) {
        error =
            req.slice < 0
                ? QCoreApplication::translate(
                      "EnergyStack", "%1 is a volume stack of %2 slices: choose the slice to load")
                      .arg(p.dataName)
                      .arg(shape.slices)
                : QCoreApplication::translate("EnergyStack", "%1 has %2 slices, not a slice %3")
                      .arg(p.dataName)
                      .arg(shape.slices)
                      .arg(req.slice);
        return false;
    }
    // Slice 0 and a negative slice are both accepted for plain images and mean the same, as z
    // becomes 0 below.
    if (shape.slices == 0 && req.slice > 0) {
        error =
            QCoreApplication::translate("EnergyStack", "%1 is no volume stack: it has no slice %2")
                .arg(p.dataName)
                .arg(req.slice);
        return false;
    }
    // Rows are counted after binning and rowTo is one past the last. A negative rowTo means up to
    // the end, and one beyond the end is cut back; rowFrom is not, so a start past the last row is
    // an error.
    const int r0 = req.rowFrom, r1 = req.rowTo < 0 ? oh : std::min(req.rowTo, oh);
    if (r0 < 0 || r0 >= r1) {
        error =
            QCoreApplication::translate("EnergyStack", "%1: rows %2 … %3 are not in its %4 rows")
                .arg(p.dataName)
                .arg(r0)
                .arg(req.rowTo < 0 ? oh - 1 : req.rowTo - 1)
                .arg(oh);
        return false;
    }
    // Back to source rows: binned rows 10 to 19 with a bin of 2 are read from source rows 20 to
    // 39.
    const int rows = r1 - r0, sy0 = r0 * bin, sy1 = r1 * bin;
    const int z = std::max(req.slice, 0);
    // energy order: sorted with the images, duplicates refused
    std::vector<int> order(static_cast<size_t>(n));
    // order[r] becomes the file image with the r-th lowest energy. Only these numbers are sorted,
    // not the plan.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return p.energies[size_t(a)] < p.energies[size_t(b)]; });
    // Equal energies are neighbours after sorting, so one pass over the pairs finds them.
    for (int r = 1; r < n; ++r) {
        const int a = order[size_t(r - 1)], b = order[size_t(r)];
        if (p.energies[size_t(a)] == p.energies[size_t(b)]) {
            error = QCoreApplication::translate(
                        "EnergyStack", "%1: the energy %2 eV is listed twice (images %3 and %4)")
                        .arg(p.energyName)
                        .arg(p.energies[size_t(a)], 0, 'g', 10)
                        .arg(std::min(a, b) + 1)
                        .arg(std::max(a, b) + 1);
            return false;
        }
    }
    // The numbers themselves ascend only if no image moved.
    if (!std::is_sorted(order.begin(), order.end()))
        notices << QCoreApplication::translate("EnergyStack",
                                               "energy list out of order: images sorted with it");

    const qint64 pix = qint64(w) * (sy1 - sy0); // source pixels of the band
    const qint64 stackBytes = qint64(ow) * rows * slices * n * qint64(sizeof(float));
    // the readers' caches are memory too (the HDF5 chunk cache can reach 2 GB)
    qint64 cacheBytes = 0;
    for (const PageSource* src : {p.data.get(), p.flat.get(), p.dark.get()})
        cacheBytes += src ? qint64(src->cacheBytes) : 0;
    QString why;
    // Asked before anything is allocated, so a request that is too big ends with advice and not
    // with a failed allocation. The sum covers every slice, the readers' caches and the scratch.
    if (!memoryFits(shape.bytesPerRow * rows * slices + cacheBytes, &why)) {
        error = bin < 4 ? QCoreApplication::translate(
                              "EnergyStack",
                              "%1: %2 images of %3 × %4 pixels do not fit in memory (%5); "
                              "binning 2 × 2 or 4 × 4 at load needs a quarter or a sixteenth, "
                              "and tavrix-map analyses the whole stack band by band")
                              .arg(p.dataName)
                              .arg(n)
                              .arg(w)
                              .arg(h)
                              .arg(why)
                        : QCoreApplication::translate(
                              "EnergyStack",
                              "%1: %2 images of %3 × %4 pixels do not fit in memory even "
                              "binned 4 × 4 (%5); tavrix-map analyses it band by band")
                              .arg(p.dataName)
                              .arg(n)
                              .arg(w)
                              .arg(h)
                              .arg(why);
        return false;
    }
    if (bin > 1 && (w % bin || h % bin))
        notices << QCoreApplication::translate(
                       "EnergyStack",
                       "binned %1 × %1: the last %2 columns and %3 rows are left out")
                       .arg(bin)
                       .arg(w % bin)
                       .arg(h % bin);

    // True also for a source of many flats when the index gives every image the same one. That
    // flat is then read once and kept for the whole load.
    const bool oneFlat = p.flat && std::all_of(p.flatFor.begin(), p.flatFor.end(),
                                               [&](int f) { return f == p.flatFor[0]; });
    const bool oneDark = p.dark && std::all_of(p.darkFor.begin(), p.darkFor.end(),
                                               [&](int d) { return d == p.darkFor[0]; });
    // concurrently unless a source must be read from one thread (HDF5), or the counts check
    // needs the first image unbinned
    const bool concurrent = concurrentLoading.load() && p.data->concurrentReads() &&
                            (!p.flat || oneFlat || p.flat->concurrentReads()) &&
                            (!p.dark || oneDark || p.dark->concurrentReads()) &&
                            (bin == 1 || p.flat || req.i0 > 0);
    std::vector<float> page, flat, dark;
    try {
        // a buffer kept from an earlier band is reused when it has the size; one of another
        // size goes first, so that the two are never held together. Every value is written by
        // the readers: no zero-filling, and large pages
        const size_t values = size_t(stackBytes / qint64(sizeof(float)));
        if (out.values.size() != values) out.values.clear();
        out.values.allocateUninitialised(values);
        par::preferLargePages(out.values.data(), out.values.size() * sizeof(float));
        if (bin > 1 && !concurrent) page.resize(size_t(pix));
        // The serial loop needs room for the whole band in any case; the concurrent one only for a
        // shared image, since its bands bring their own buffers. readConcurrently takes an empty
        // vector to mean "not shared", so these must not be sized without need.
        if (p.flat && (oneFlat || !concurrent)) flat.resize(size_t(pix));
        if (p.dark && (oneDark || !concurrent)) dark.resize(size_t(pix));
    } catch (const std::bad_alloc&) {
        error = QCoreApplication::translate("EnergyStack", "%1: out of memory for %2 images")
                    .arg(p.dataName)
                    .arg(n);
        return false;
    }
    out.width = ow;
    out.height = rows * slices;
    // For one slice these tell where the band lies in the full binned image. Stacked slices have
    // no such place, and both are 0.
    out.firstRow = slices > 1 ? 0 : r0;
    out.fullHeight = slices > 1 ? 0 : oh;
    out.energies.resize(size_t(n));
    // The inverse of `order`: energies 9000, 8900, 8950 give an order of 1, 2, 0 and a pos of 2,
    // 0, 1, so file image 0 goes last.
    std::vector<int> pos(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) {
        pos[size_t(order[size_t(r)])] = r;
        out.energies[size_t(r)] = p.energies[size_t(order[size_t(r)])];
    }
    // Must follow the sizing of `dark`, from which averageAll takes the length of the band, and
    // precede both ways of reading, which only use the result.
    if (p.darkMean && !averageAll(*p.dark, sy0, sy1, dark, error)) return false;

    if (ctl) {
        ctl->totalItems.store(n);
        ctl->doneItems.store(0);
    }
    // With a mean, haveDark starts at 0: darkFor asks for image 0 throughout, so fetch takes the
    // buffer as loaded and does not overwrite the mean with a single dark.
    int haveFlat = -1, haveDark = p.darkMean ? 0 : -1;
    std::set<int> checkedFlats;
    const float i0 = req.i0 > 0 ? float(req.i0) : 0.0f;
    // several slices of a volume: each below the one before
    const size_t slicePixels = size_t(ow) * size_t(rows);
    if (concurrent) {
        // The shared images are read here by the calling thread before any band starts. This is
        // why a shared flat or dark does not have to allow concurrent reads for `concurrent` to
        // hold.
        if (oneFlat && !fetch(*p.flat, p.flatFor[0], sy0, sy1, haveFlat, flat, error)) return false;
        if (oneDark && !fetch(*p.dark, p.darkFor[0], sy0, sy1, haveDark, dark, error)) return false;
        Band b;
        b.n = n;
        b.w = w;
        b.ow = ow;
        b.sy0 = sy0;
        b.sy1 = sy1;
        b.bin = bin;
        b.i0 = i0;
        b.pos = &pos;
        for (int j = 0; j < slices; ++j) {
            b.z = z + j;
            b.offset = size_t(j) * slicePixels;
            b.slicePixels = slicePixels;
            QStringList said; // the notes of the first slice
            if (!readConcurrently(p, b, out, flat, dark, error, j == 0 ? notices : said, ctl))
                return false;
        }
        return true;
    }
    // One image after another in file order, each written to its place by energy. Neighbours with
    // the same flat or dark share one read, because fetch reloads only when the number changes.
    for (int k = 0; k < n; ++k) {
        if (ctl && ctl->cancelled()) {
            error = QCoreApplication::translate("EnergyStack", "loading cancelled");
            return false;
        }
        for (int j = 0; j < slices; ++j) {
            // Without binning the image is read into its final place and converted there;
            // otherwise `page` is used again for each one.
            float* img =
                bin > 1 ? page.data() : out.image(pos[size_t(k)]) + size_t(j) * slicePixels;
            if (!p.data->readRows(k, z + j, sy0, sy1, img, error)) return false;
            if (p.flat && !fetch(*p.flat, p.flatFor[size_t(k)], sy0, sy1, haveFlat, flat, error))
                return false;
            // a flat without counts leaves its images all invalid: say so, once for each
            if (p.flat && checkedFlats.insert(haveFlat).second && allZero(flat.data(), flat.size()))
                notices << zeroFlatNote(*p.flat, haveFlat);
            if (p.dark && !fetch(*p.dark, p.darkFor[size_t(k)], sy0, sy1, haveDark, dark, error))
                return false;
            if (p.flat || i0 > 0) {
                toMut(img, p.flat ? flat.data() : nullptr, p.dark ? dark.data() : nullptr, i0, pix);
            } else {
                // Looks at the first image before it is binned: a block of 1, 2, 2 and 2 counts
                // would average to 1.75 and no longer be an integer. That is also why a binned
                // load without flat and I0 takes this serial way.
                if (k == 0 && j == 0 && looksLikeCounts(img, size_t(pix)))
                    notices << countsWarning(i0FromBrightest(img, size_t(pix)));
                keepFinite(img, pix);
            }
            if (bin > 1)
                binInto(img, w, out.image(pos[size_t(k)]) + size_t(j) * slicePixels, ow, rows, bin);
        }
        if (ctl) {
            ctl->doneItems.store(k + 1);
            if (ctl->progress) ctl->progress(k + 1, n);
        }
    }
    return true;
}

bool checkRequest(const StackRequest& req, QString& error) {
    // Has to run before shapeOf and fill, which divide by bin; a bin of 0 must not reach them.
    if (req.bin != 1 && req.bin != 2 && req.bin != 4) {
        error = QCoreApplication::translate("EnergyStack", "binning must be 1, 2 or 4, not %1")
                    .arg(req.bin);
        return false;
    }
    // The negated comparison refuses NaN along with negative numbers. 0 is allowed and means that
    // no I0 is given.
    if (!(req.i0 >= 0) || !std::isfinite(req.i0)) {
        error = QCoreApplication::translate("EnergyStack", "I0 must be a positive number");
        return false;
    }
    return true;
}

} // namespace

// One load from start to end; the files close with the local plan when it returns. On failure
// `out` is emptied, so no half-filled stack reaches the caller, though notices gathered up to then
// stay in the list.
bool loadEnergyStack(const StackRequest& req, EnergyStack& out, QString& error,
                     QStringList& notices, par::Control* ctl) {
    out = EnergyStack();
    error.clear();
    if (!checkRequest(req, error)) return false;
    Plan p;
    bool ok = openData(req, p, error, notices) && openFlatDark(req, p, error, notices) &&
              fill(req, p, out, error, notices, ctl);
    if (!ok) {
        out = EnergyStack();
        return false;
    }
    out.name = stackBaseName(req).toStdString();
    // A size given in the request goes before the one in the file, and 0 remains when there is
    // neither. Only the stack's own HDF5 file is asked, not that of a flat or dark.
    const double detector = req.pixelSizeUm > 0 ? req.pixelSizeUm
                            : p.h5              ? detectorPixelUm(*p.h5)
                                                : 0;
    // A binned pixel spans bin detector pixels: 6.5 µm with a bin of 2 gives 13 µm.
    out.pixelSizeUm = detector * req.bin;
    return true;
}

// Keeps the files open and the plan made between loads, so that reading many bands or slices does
// not open and check them again each time.
struct StackReader::Impl {
    StackRequest req;
    Plan plan;
    StackShape shape;
    QStringList openNotices;
    double pixelSizeUm = 0;
};

StackReader::StackReader() = default;
// Defined after Impl, whose full type is needed to destroy it.
StackReader::~StackReader() = default;

// Replaces whatever was open before. shapeOf comes last, as it needs the sources and a checked
// bin. On failure nothing is open, load will refuse, and the notices are dropped with the rest.
bool StackReader::open(const StackRequest& req, QString& error, QStringList& notices) {
    d = std::make_unique<Impl>();
    d->req = req;
    error.clear();
    if (!checkRequest(req, error) || !openData(req, d->plan, error, d->openNotices) ||
        !openFlatDark(req, d->plan, error, d->openNotices) ||
        !shapeOf(req, d->plan, d->shape, error)) {
        d.reset();
        return false;
    }
    // The notices of the opening are handed over once here; load adds only those of its own band.
    notices << d->openNotices;
    const double detector = req.pixelSizeUm > 0 ? req.pixelSizeUm
                            : d->plan.h5        ? detectorPixelUm(*d->plan.h5)
                                                : 0;
    d->pixelSizeUm = detector * req.bin;
    return true;
}

// Empty for an HDF5 stack and a single TIFF file as well as with no stack open, as only named
// image files form a series.
QStringList StackReader::imageFiles() const {
    return d ? d->plan.series : QStringList();
}

const StackShape& StackReader::shape() const {
    // Gives the returned reference something to point to when no stack is open. Otherwise it
    // points into the open stack and is valid only until the next open.
    static const StackShape none;
    return d ? d->shape : none;
}

bool StackReader::load(int slice, int rowFrom, int rowTo, EnergyStack& out, QString& error,
                       QStringList& notices, par::Control* ctl, int slices) {
    // The buffer is set aside while everything else in `out` is reset. A caller that loads band
    // after band into the same stack thus reuses its memory, and fill lets it go when the size
    // differs.
    StackBuffer keep = std::move(out.values);
    out = EnergyStack();
    error.clear();
    if (!d) {
        error = QCoreApplication::translate("EnergyStack", "no stack is open");
        return false;
    }
    out.values = std::move(keep);
    // A copy, so that slice and rows of one load do not carry over into the next.
    StackRequest req = d->req;
    req.slice = slice;
    req.rowFrom = rowFrom;
    req.rowTo = rowTo;
    // Slices are stacked as whole images, so rows other than 0 to the end are refused rather than
    // applied to each slice.
    if (slices > 1 && (rowFrom != 0 || rowTo >= 0)) {
        error = QCoreApplication::translate("EnergyStack", "several slices are loaded whole");
        return false;
    }
    // A slice count below 1 is taken as 1. After a failure the buffer is given up too, so nothing
    // half-read stays in `out`.
    if (!fill(req, d->plan, out, error, notices, ctl, std::max(slices, 1))) {
        out = EnergyStack();
        return false;
    }
    out.name = stackBaseName(req).toStdString();
    out.pixelSizeUm = d->pixelSizeUm;
    return true;
}

// Makes the same checks as a load up to the shape and stops before fill. Slice, row range,
// energies listed twice and the fit in memory are therefore not checked yet.
bool probeEnergyStack(const StackRequest& req, StackShape& shape, QString& error,
                      QStringList& notices) {
    shape = StackShape();
    error.clear();
    Plan p;
    return checkRequest(req, error) && openData(req, p, error, notices) &&
           openFlatDark(req, p, error, notices) && shapeOf(req, p, shape, error);
}

// Gives true and a suggested i0 when the first image looks like counts and neither a flat nor I0
// is there. False also covers a failure: only then is `error` written, and it is not cleared at
// the start, so the caller should pass it in empty.
bool countsWithoutFlat(const StackRequest& req, double& i0, QString& error) {
    i0 = 0;
    if (req.i0 > 0) return false;
    Plan p;
    QStringList notices;
    StackRequest images = req;
    images.energyFile.clear();
    if (!openData(images, p, error, notices, true) || !openFlatDark(images, p, error, notices))
        return false;
    // Asked after opening, because a flat can also come from the stack's own HDF5 file without
    // being named in the request.
    if (p.flat || p.data->count < 1) return false;
    std::vector<float> image;
    try {
        image.resize(size_t(p.data->width) * size_t(p.data->height));
    } catch (const std::bad_alloc&) {
        error = QCoreApplication::translate("EnergyStack", "%1: out of memory for %2 images")
                    .arg(p.dataName)
                    .arg(1);
        return false;
    }
    // The first image in file order, whole and unbinned: one image is enough for the answer, and
    // the rest of the stack is not read.
    if (!p.data->read(0, image.data(), error)) return false;
    if (!looksLikeCounts(image.data(), image.size())) return false;
    i0 = i0FromBrightest(image.data(), image.size());
    return true;
}

// Both settings change together. A load that has already passed the test in fill finishes the way
// it began.
void setConcurrentLoading(bool on) {
    concurrentLoading.store(on);
    setOwnHdf5ChunkReads(on);
}

QString stackBaseName(const StackRequest& req) {
    if (req.files.isEmpty()) return QString();
    if (req.files.size() == 1) {
        const QFileInfo fi(req.files.first());
        // completeBaseName drops only the last suffix, so "scan.01.tif" gives "scan.01". A
        // folder's name is kept whole, dots included.
        return fi.isDir() ? QDir(req.files.first()).dirName() : fi.completeBaseName();
    }
    // "Cu_001.tif", "Cu_002.tif": "Cu"
    const QString first = naturalSorted(req.files).first();
    // The first file in natural order gives the name, so it does not depend on the order in which
    // the files were picked.
    QString base = QFileInfo(first).completeBaseName();
    while (!base.isEmpty() &&
           (base.back().isDigit() || QStringLiteral("_-. ").contains(base.back())))
        base.chop(1);
    // A name of digits and separators only, such as "001.tif", is stripped to nothing; the
    // folder's name then stands in for it.
    return base.isEmpty() ? QFileInfo(first).absoluteDir().dirName() : base;
}
