// Loading a 2048 x 2048 x 100 16-bit stack with a flat, against reading the file (cat, see
// bench/common) and against reading the same bytes with libtiff (or HDF5) alone plus one pass
// converting them to mu t; time and peak memory as ratios. Goals: x_read_file <= 2, peak_ratio
// (resident growth over 4 W H N bytes) <= 1.05 for these uncompressed files, 1.10 compressed.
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

void writeFiles() {
    static bool done = false;
    if (done) return;
    done = true;
    std::vector<uint16_t> page(kPix);
    TIFF* t = TIFFOpen(QFile::encodeName(pathOf("stack.tif")).constData(), "w");
    const hsize_t dims[3] = {kN, kH, kW};
    const hid_t f = H5Fcreate(QFile::encodeName(pathOf("stack.h5")).constData(), H5F_ACC_TRUNC,
                              H5P_DEFAULT, H5P_DEFAULT);
    const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(lcpl, 1);
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t set =
        H5Dcreate2(f, "/exchange/data", H5T_NATIVE_UINT16, space, lcpl, H5P_DEFAULT, H5P_DEFAULT);
    QByteArray energies;
    for (int k = 0; k < kN; ++k) {
        fillPage(k, page);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
        for (int y = 0; y < kH; y += 16)
            TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, uint32_t(y), 0),
                                  page.data() + size_t(y) * kW, tmsize_t(16) * kW * 2);
        TIFFWriteDirectory(t);
        const hsize_t start[3] = {hsize_t(k), 0, 0}, count[3] = {1, kH, kW};
        const hid_t fs = H5Dget_space(set);
        H5Sselect_hyperslab(fs, H5S_SELECT_SET, start, nullptr, count, nullptr);
        const hid_t ms = H5Screate_simple(3, count, nullptr);
        H5Dwrite(set, H5T_NATIVE_UINT16, ms, fs, H5P_DEFAULT, page.data());
        H5Sclose(ms);
        H5Sclose(fs);
        energies += QByteArray::number(8900 + k) + '\n';
    }
    TIFFClose(t);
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
    H5Pclose(lcpl);
    H5Fclose(f);
    QFile list(pathOf("stack.txt"));
    list.open(QIODevice::WriteOnly);
    list.write(energies);
    list.close();
    std::fill(page.begin(), page.end(), uint16_t(60000));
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
std::vector<float> referenceTiff() {
    std::vector<float> out(kPix * kN);
    std::vector<uint16_t> raw(kPix);
    const std::vector<float> flat(kPix, 60000.0f);
    TIFF* t = TIFFOpen(QFile::encodeName(pathOf("stack.tif")).constData(), "rm");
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
std::vector<float> referenceH5() {
    std::vector<float> out(kPix * kN);
    std::vector<uint16_t> raw(kPix);
    const std::vector<float> flat(kPix, 60000.0f);
    const hid_t f =
        H5Fopen(QFile::encodeName(pathOf("stack.h5")).constData(), H5F_ACC_RDONLY, H5P_DEFAULT);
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
void compare(benchmark::State& st, const char* file, std::vector<float> (*reference)(),
             bool withFlat) {
    writeFiles();
    double best = 1e30, bestRef = 1e30;
    size_t bytes = 0;
    double peak = 0;
    for (auto _ : st) {
        bestRef = std::min(bestRef, seconds([&] { benchmark::DoNotOptimize(reference().data()); }));
        best = std::min(best, seconds([&] {
                            EnergyStack s = load(file, withFlat);
                            bytes = s.values.size() * sizeof(float);
                            benchmark::DoNotOptimize(s.values.data());
                        }));
    }
    peak = peakBytes([&] { benchmark::DoNotOptimize(load(file, withFlat).values.data()); });
    const double refPeak = peakBytes([&] { benchmark::DoNotOptimize(reference().data()); });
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

} // namespace

BENCHMARK(BM_TiffStackWithFlat)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_H5StackWithI0)->Unit(benchmark::kSecond)->Iterations(3);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
