// Readers behind the stack loader: each gives the size and count of its images up front, checked
// against what the file holds, and then reads one image at a time as floats.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

enum class SampleKind { U8, I8, U16, I16, U32, I32, U64, I64, F32, F64, None };
size_t sampleBytes(SampleKind k);
// n raw samples of kind k into floats, on the shared pool.
void samplesToFloat(SampleKind k, const void* raw, float* out, int64_t n);
// The same on the calling thread alone (for readers that convert small pieces on the pool's
// workers).
void samplesToFloatHere(SampleKind k, const void* raw, float* out, int64_t n);
// Byte order reversed in place, n samples of `bytes` bytes.
void swapSampleBytes(unsigned char* p, size_t n, int bytes);
// n bytes of file descriptor fd at offset `at` (pread: any thread may call it at once); false
// with the reason when they cannot be read whole.
bool readFileAt(int fd, void* to, size_t n, uint64_t at, QString& why);

class PageSource {
public:
    virtual ~PageSource() = default;
    // Image k (in file order) into width * height floats; false with a message naming the
    // file and page.
    virtual bool read(int k, float* out, QString& error) = 0;
    // Rows y0 … y1 − 1 of z slice z of image k into (y1 − y0) * width floats. Sources that can
    // read part of an image read only what holds those rows; the others read it whole.
    virtual bool readRows(int k, int z, int y0, int y1, float* out, QString& error);
    // True when readRows may run on several threads at once (each call with its own output).
    virtual bool concurrentReads() const { return false; }
    // Rows a band of an image is best a multiple of (counted from the image's first row), so
    // that no compressed strip or tile is unpacked for two bands; 1 when any band reads only
    // its own rows, the height when images are read whole.
    virtual int rowUnit() const { return 1; }
    // Rows y0 … y1 − 1 of slice z of images k0 … k0 + kn − 1, image k0 + i into outs[i]: what
    // readRows gives each, read together. Sources whose stored pieces hold several images
    // (HDF5 chunks across images) unpack each piece once for all of them.
    virtual bool readImagesRows(int k0, int kn, int z, int y0, int y1, float* const* outs,
                                QString& error);
    // Images a group for readImagesRows is best a multiple of (counted from the first image).
    virtual int imageUnit() const { return 1; }

    int width = 0;
    int height = 0;
    int count = 0;
    int depth = 1; // z slices of each image: more than one for a volume stack
    QString name;  // the file, or the file and dataset, for messages
    // memory the reader keeps besides one image (the HDF5 chunk cache), for the memory check
    int64_t cacheBytes = 0;

private:
    std::vector<float> whole_; // readRows of a source that reads whole images
};

// Recognised from the first bytes.
bool isTiffFile(const QString& path);
bool isHdf5File(const QString& path);

// Every page of a TIFF file. The pages' sizes, sample types and strips are checked at open.
std::unique_ptr<PageSource> openTiffPages(const QString& path, QString& error);
// One image per file, through the TIFF reader above or the single-image importers.
std::unique_ptr<PageSource> openImageFiles(const QStringList& files, QString& error);
// One multi-page TIFF volume per file (one per energy), every file with the same page count:
// each page is a z slice.
std::unique_ptr<PageSource> openTiffVolumes(const QStringList& files, QString& error);
// Pages in the first TIFF file of `files` when each file has more than one, the same number;
// 0 otherwise (a series of single images).
int tiffVolumeDepth(const QStringList& files);

// Whether HDF5 chunks that are deflated, shuffled or stored as they are, with plain samples, are
// read and unpacked by the loader itself (on any thread, without the library), or through the
// library (one image at a time, under its lock). On by default; off for comparisons.
void setOwnHdf5ChunkReads(bool on);

// The HDF5 library is not thread-safe: whoever calls it holds this lock meanwhile.
std::recursive_mutex& hdf5Lock();
// The library's own reason for its last failure, taken off its error stack.
QString h5Reason();
// For command lines: when the process dies of a fault (segmentation fault, bus error, ...) while
// an HDF5 file is open through H5File, "PROGRAM: the HDF5 library failed reading FILE" goes to
// stderr before the fault takes its course (the handler met before, a sanitizer's say, or the
// default), so the user reads which file ended the run. The library cannot be trusted with
// hostile files; the window reads them in a child process instead.
void reportHdf5Crashes(const char* program);

// HDF5 datasets of a file, opened one at a time (the library is not thread-safe: a source
// holds the library's lock while it lives).
class H5File {
public:
    ~H5File();
    static std::unique_ptr<H5File> open(const QString& path, QString& error);
    bool exists(const QString& dataset) const;
    // A 3-D dataset as a page source; minRank 2 also takes one 2-D image, maxRank 4 a volume
    // stack (energy, z, y, x).
    std::unique_ptr<PageSource> pages(const QString& dataset, int minRank, QString& error,
                                      int maxRank = 3);
    // A 1-D dataset of numbers (energies, flat index).
    bool numbers(const QString& dataset, std::vector<double>& out, QString& error) const;
    // Whether an object (a group or dataset) carries the attribute.
    bool hasAttribute(const QString& object, const QString& name) const;
    // A text attribute of an object ("units"); empty when there is none.
    QString textAttribute(const QString& object, const QString& name) const;
    QString path;

private:
    H5File() = default;
    struct Impl;
    std::unique_ptr<Impl> d;
    friend struct H5Pages;
};
