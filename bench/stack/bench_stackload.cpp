// Loading a 2048 x 2048 x 100 16-bit stack with a flat, against reading the file (cat, see
// bench/common) and against reading the same bytes with libtiff (or HDF5) alone plus one pass
// converting them to mu t; time and peak memory as ratios. Uncompressed, and deflated or LZW
// TIFF strips and deflated HDF5 chunks across images. Goals: x_read_file <= 2 uncompressed,
// peak_ratio (resident growth over 4 W H N bytes) <= 1.05 uncompressed, 1.10 compressed.
#include "baseline.h"
#include "parallel/parallelfor.h"
#include "procstatus.h"
#include "stack/stackload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <hdf5.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

constexpr int kW = 2048, kH = 2048, kN = 100;
constexpr size_t kPix = size_t(kW) * kH;

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

const QTemporaryDir& folder() {
    static const QTemporaryDir d(QDir::currentPath() + QStringLiteral("/bench_stack-XXXXXX"));
    return d;
}

QString pathOf(const char* name) {
    return folder().filePath(QLatin1String(name));
}

// Counts of a smooth field with noise, a flat a little above them.
void fillPage(int k, std::vector<uint16_t>& page) {
    uint32_t s = 777u + uint32_t(k);
    for (size_t i = 0; i < kPix; ++i) {
        s = s * 1664525u + 1013904223u;
        page[i] = uint16_t(20000 + (i % kW) * 4 + k * 30 + (s >> 26));
    }
}

// A 16-bit TIFF stack in strips of 16 rows, compressed as asked (COMPRESSION_NONE, _LZW,
// _ADOBE_DEFLATE at its fastest level).
void writeTiff(const char* name, int compression) {
    std::vector<uint16_t> page(kPix);
    TIFF* t = TIFFOpen(QFile::encodeName(pathOf(name)).constData(), "w");
    for (int k = 0; k < kN; ++k) {
        fillPage(k, page);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        if (compression == COMPRESSION_ADOBE_DEFLATE) TIFFSetField(t, TIFFTAG_ZIPQUALITY, 1);
        for (int y = 0; y < kH; y += 16)
            TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, uint32_t(y), 0),
                                  page.data() + size_t(y) * kW, tmsize_t(16) * kW * 2);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    QFile list(pathOf(name).replace(QStringLiteral(".tif"), QStringLiteral(".txt")));
    list.open(QIODevice::WriteOnly);
    for (int k = 0; k < kN; ++k)
        list.write(QByteArray::number(8900 + k) + '\n');
}

// The same images in HDF5 (Data Exchange layout): contiguous, or deflated at its fastest level
// in chunks of 4 images x 256 x 256 pixels.
void writeHdf5(const char* name, bool deflate) {
    std::vector<uint16_t> page(kPix);
    const hsize_t dims[3] = {kN, kH, kW}, chunk[3] = {4, 256, 256};
    const hid_t f = H5Fcreate(QFile::encodeName(pathOf(name)).constData(), H5F_ACC_TRUNC,
                              H5P_DEFAULT, H5P_DEFAULT);
    const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(lcpl, 1);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    if (deflate) {
        H5Pset_chunk(dcpl, 3, chunk);
        H5Pset_deflate(dcpl, 1);
    }
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t set =
        H5Dcreate2(f, "/exchange/data", H5T_NATIVE_UINT16, space, lcpl, dcpl, H5P_DEFAULT);
    // four images at a time: every chunk is written whole, once
    std::vector<uint16_t> four(kPix * 4);
    for (int k0 = 0; k0 < kN; k0 += 4) {
        const int kn = std::min(4, kN - k0);
        for (int k = k0; k < k0 + kn; ++k) {
            fillPage(k, page);
            std::copy(page.begin(), page.end(), four.begin() + ptrdiff_t(k - k0) * ptrdiff_t(kPix));
        }
        const hsize_t start[3] = {hsize_t(k0), 0, 0}, count[3] = {hsize_t(kn), kH, kW};
        const hid_t fs = H5Dget_space(set);
        H5Sselect_hyperslab(fs, H5S_SELECT_SET, start, nullptr, count, nullptr);
        const hid_t ms = H5Screate_simple(3, count, nullptr);
        H5Dwrite(set, H5T_NATIVE_UINT16, ms, fs, H5P_DEFAULT, four.data());
        H5Sclose(ms);
        H5Sclose(fs);
    }
    std::vector<double> ev;
    for (int k = 0; k < kN; ++k)
        ev.push_back(8.9 + 0.001 * k);
    const hsize_t n = kN;
    const hid_t es = H5Screate_simple(1, &n, nullptr);
    const hid_t e =
        H5Dcreate2(f, "/exchange/energy", H5T_NATIVE_DOUBLE, es, lcpl, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(e, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, ev.data());
    H5Dclose(e);
    H5Sclose(es);
    H5Dclose(set);
    H5Sclose(space);
    H5Pclose(dcpl);
    H5Pclose(lcpl);
    H5Fclose(f);
}

// Each file once, when a benchmark first needs it.
void writeFile(const char* name) {
    static std::vector<std::string> done;
    if (std::find(done.begin(), done.end(), name) != done.end()) return;
    done.emplace_back(name);
    const std::string n = name;
    if (n == "stack.tif") writeTiff(name, COMPRESSION_NONE);
    if (n == "deflate.tif") writeTiff(name, COMPRESSION_ADOBE_DEFLATE);
    if (n == "lzw.tif") writeTiff(name, COMPRESSION_LZW);
    if (n == "stack.h5") writeHdf5(name, false);
    if (n == "deflate.h5") writeHdf5(name, true);
    if (QFile::exists(pathOf("flat.tif"))) return;
    std::vector<uint16_t> page(kPix, uint16_t(60000));
    TIFF* ft = TIFFOpen(QFile::encodeName(pathOf("flat.tif")).constData(), "w");
    TIFFSetField(ft, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(ft, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(ft, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(ft, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(ft, TIFFTAG_ROWSPERSTRIP, kH);
    TIFFWriteEncodedStrip(ft, 0, page.data(), tmsize_t(kPix * 2));
    TIFFClose(ft);
}

// The same mu t as the loader, over one page, on the shared pool.
void convertPage(const uint16_t* raw, const std::vector<float>& flat, float* out) {
    par::parallelFor(0, int64_t(kPix), 1 << 15, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
            const float r = float(raw[i]) / flat[size_t(i)];
            const float mu = -std::log(r);
            out[i] = r > 0 && std::isfinite(mu) ? mu : NAN;
        }
    });
}

// libtiff alone: every strip of every page into one page buffer, then the conversion.
std::vector<float> referenceTiff(const char* name) {
    std::vector<float> out(kPix * kN);
    std::vector<uint16_t> raw(kPix);
    const std::vector<float> flat(kPix, 60000.0f);
    TIFF* t = TIFFOpen(QFile::encodeName(pathOf(name)).constData(), "rm");
    for (int k = 0; k < kN; ++k) {
        for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s)
            TIFFReadEncodedStrip(t, s, raw.data() + size_t(s) * 16 * kW, tmsize_t(-1));
        convertPage(raw.data(), flat, out.data() + size_t(k) * kPix);
        if (k + 1 < kN) TIFFReadDirectory(t);
    }
    TIFFClose(t);
    return out;
}

// HDF5 alone: one hyperslab per image as stored, then the conversion.
std::vector<float> referenceH5(const char* name) {
    std::vector<float> out(kPix * kN);
    std::vector<uint16_t> raw(kPix);
    const std::vector<float> flat(kPix, 60000.0f);
    const hid_t f =
        H5Fopen(QFile::encodeName(pathOf(name)).constData(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t set = H5Dopen2(f, "/exchange/data", H5P_DEFAULT);
    const hsize_t count[3] = {1, kH, kW};
    const hid_t ms = H5Screate_simple(3, count, nullptr);
    for (int k = 0; k < kN; ++k) {
        const hsize_t start[3] = {hsize_t(k), 0, 0};
        const hid_t fs = H5Dget_space(set);
        H5Sselect_hyperslab(fs, H5S_SELECT_SET, start, nullptr, count, nullptr);
        H5Dread(set, H5T_NATIVE_UINT16, ms, fs, H5P_DEFAULT, raw.data());
        H5Sclose(fs);
        convertPage(raw.data(), flat, out.data() + size_t(k) * kPix);
    }
    H5Sclose(ms);
    H5Dclose(set);
    H5Fclose(f);
    return out;
}

EnergyStack load(const char* file, bool withFlat) {
    StackRequest req;
    req.files = {pathOf(file)};
    if (withFlat)
        req.flatFile = pathOf("flat.tif");
    else
        req.i0 = 60000;
    EnergyStack s;
    QString error;
    QStringList notices;
    if (!loadEnergyStack(req, s, error, notices)) std::fprintf(stderr, "%s\n", qPrintable(error));
    return s;
}

// Peak resident memory that `work` adds, in bytes (the kernel's high-water mark, reset first).
template <typename F> double peakBytes(F work) {
    malloc_trim(0);
    const long before = statusKb("VmRSS:");
    resetPeak();
    work();
    return double(statusKb("VmHWM:") - before) * 1024.0;
}

template <typename F> double seconds(F work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One run: the loader and the reference alternately (the file in the page cache for both),
// best of the iterations; counters are the ratios.
void compare(benchmark::State& st, const char* file, std::vector<float> (*reference)(const char*),
             bool withFlat) {
    writeFile(file);
    double best = 1e30, bestRef = 1e30;
    size_t bytes = 0;
    double peak = 0;
    for (auto _ : st) {
        bestRef =
            std::min(bestRef, seconds([&] { benchmark::DoNotOptimize(reference(file).data()); }));
        best = std::min(best, seconds([&] {
                            EnergyStack s = load(file, withFlat);
                            bytes = s.values.size() * sizeof(float);
                            benchmark::DoNotOptimize(s.values.data());
                        }));
    }
    peak = peakBytes([&] { benchmark::DoNotOptimize(load(file, withFlat).values.data()); });
    const double refPeak = peakBytes([&] { benchmark::DoNotOptimize(reference(file).data()); });
    const std::string path = QFile::encodeName(pathOf(file)).toStdString();
    const double read = bench::readFileSeconds(path),
                 piped = bench::readFileThroughPipeSeconds(path);
    st.counters["load_s"] = best;
    st.counters["read_file_s"] = read;
    st.counters["x_read_file"] = best / read;
    st.counters["x_read_file_pipe"] = best / piped;
    st.counters["reference_s"] = bestRef;
    st.counters["time_ratio"] = best / bestRef;
    st.counters["peak_ratio"] = peak / double(bytes);
    st.counters["reference_peak_ratio"] = refPeak / double(bytes);
    st.counters["bytes_per_pixel_energy"] = double(bytes) / (double(kPix) * kN);
}

void BM_TiffStackWithFlat(benchmark::State& st) {
    compare(st, "stack.tif", referenceTiff, true);
}

void BM_H5StackWithI0(benchmark::State& st) {
    compare(st, "stack.h5", referenceH5, false);
}

// compressed: goal peak_ratio <= 1.10
void BM_TiffDeflateWithFlat(benchmark::State& st) {
    compare(st, "deflate.tif", referenceTiff, true);
}

void BM_TiffLzwWithFlat(benchmark::State& st) {
    compare(st, "lzw.tif", referenceTiff, true);
}

void BM_H5DeflateChunksWithI0(benchmark::State& st) {
    compare(st, "deflate.h5", referenceH5, false);
}

} // namespace

BENCHMARK(BM_TiffStackWithFlat)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_H5StackWithI0)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_TiffDeflateWithFlat)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_TiffLzwWithFlat)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_H5DeflateChunksWithI0)->Unit(benchmark::kSecond)->Iterations(3);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
