// Own file save and load of a 4096 x 4096 data set against a plain write and read of the same
// bytes in the same folder; import of a 16-bit TIFF against reading its scanlines with libtiff.
#include "data/imgfile.h"
#include "data/tddata.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int kN = 4096;

// Discards every Qt message, so logging by the measured code does not reach the console.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

const QTemporaryDir& folder() {
    // Created on first use and removed with its contents at exit. Every benchmark writes here, so
    // the compared files share one file system.
    static const QTemporaryDir d(QDir::currentPath() + QStringLiteral("/bench_data-XXXXXX"));
    return d;
}

QString pathOf(const char* name) {
    return folder().filePath(QLatin1String(name));
}

// Built once on the first call, then shared by the save and load benchmarks and never deleted.
TDData0& dataSet() {
    static TDData0* d = [] {
        auto* t = new TDData0(kN, kN);
        uint32_t s = 12345;
        double* v = t->vals.data();
        for (qsizetype i = 0; i < qsizetype(kN) * kN; ++i) {
            s = s * 1664525u + 1013904223u;
            // The top 24 bits divided by 4096 give values from 0 up to just below 4096, in steps
            // of 1/4096.
            v[i] = (s >> 8) * (1.0 / 4096.0);
            // The generator's low four bits repeat with period 16, so exactly one pixel in 16 is
            // invalid. As 4096 is a multiple of 16, the invalid pixels fall in the same columns in
            // every row.
            t->valids[i] = (s & 15) != 0;
            t->takeStat(v[i]);
        }
        t->dataId = QStringLiteral("bench");
        return t;
    }();
    return *d;
}

// Nine bytes a pixel, eight of them for the double: 4096 x 4096 x 9 = 150994944. Anything a file
// holds beyond that is left out of the reported throughput.
qint64 fileBytes() {
    return qint64(kN) * kN * 9;
}

void BM_Save(benchmark::State& st) {
    TDData0& d = dataSet();
    const QString fn = pathOf("save.tvx");
    for (auto _ : st)
        benchmark::DoNotOptimize(d.save(fn));
    st.SetBytesProcessed(st.iterations() * fileBytes());
}

void BM_PlainWrite(benchmark::State& st) {
    // Filled before the loop, so neither allocation nor first touching of the pages is timed. The
    // extra 512 bytes are written but not counted in the rate.
    const std::vector<char> buf(size_t(fileBytes()) + 512, 1);
    const QString fn = pathOf("plain.bin");
    for (auto _ : st) {
        QFile f(fn);
        f.open(QIODevice::WriteOnly);
        benchmark::DoNotOptimize(f.write(buf.data(), qint64(buf.size())));
        f.close();
    }
    st.SetBytesProcessed(st.iterations() * fileBytes());
}

// The same bytes through QSaveFile, which also syncs the file to disk at commit.
void BM_PlainWriteSaveFile(benchmark::State& st) {
    const std::vector<char> buf(size_t(fileBytes()) + 512, 1);
    const QString fn = pathOf("plainsave.bin");
    for (auto _ : st) {
        QSaveFile f(fn);
        f.open(QIODevice::WriteOnly);
        benchmark::DoNotOptimize(f.write(buf.data(), qint64(buf.size())));
        // Without commit() the temporary file would be discarded and the target never replaced.
        f.commit();
    }
    st.SetBytesProcessed(st.iterations() * fileBytes());
}

void BM_NewDataSet(benchmark::State& st) {
    for (auto _ : st) {
        // The destructor runs inside the loop too, so the time covers allocating, initialising and
        // freeing.
        TDDataWL d(kN, kN);
        benchmark::DoNotOptimize(d.vals.constData());
    }
}

void BM_Load(benchmark::State& st) {
    const QString fn = pathOf("load.tvx");
    // Saved here, outside the timed loop, so this benchmark also works when a filter runs it
    // alone.
    dataSet().save(fn);
    for (auto _ : st) {
        // A new empty object each time, so no iteration can reuse buffers left by the previous
        // load.
        TDData0 d(0, 0);
        benchmark::DoNotOptimize(d.load(fn));
        benchmark::DoNotOptimize(d.vals.constData());
    }
    st.SetBytesProcessed(st.iterations() * fileBytes());
}

void BM_PlainRead(benchmark::State& st) {
    const QString fn = pathOf("load.tvx");
    dataSet().save(fn);
    for (auto _ : st) {
        QFile f(fn);
        f.open(QIODevice::ReadOnly);
        // new char[] leaves the buffer uninitialised; std::make_unique would zero about 151 MB
        // first and add that to the read time.
        std::unique_ptr<char[]> buf(new char[size_t(f.size())]);
        benchmark::DoNotOptimize(f.read(buf.get(), f.size()));
        benchmark::DoNotOptimize(buf.get());
    }
    st.SetBytesProcessed(st.iterations() * fileBytes());
}

const QString& tiffFile() {
    // The image is written once, on the first call, and reused by the three TIFF benchmarks.
    static const QString fn = [] {
        const QString name = pathOf("img.tif");
        TIFF* tif = TIFFOpen(QFile::encodeName(name).constData(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(kN));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(kN));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        // Sixteen rows a strip splits the 4096 rows into 256 strips.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
        std::vector<uint16_t> row(kN);
        for (uint32_t y = 0; y < uint32_t(kN); ++y) {
            // The ramp wraps at 65536: the last pixel, x = y = 4095, gives 81900 and is stored as
            // 16364.
            for (int x = 0; x < kN; ++x)
                row[size_t(x)] = uint16_t((x * 7 + y * 13) & 0xffff);
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        TIFFClose(tif);
        return name;
    }();
    return fn;
}

void BM_TiffScanlines(benchmark::State& st) {
    const QByteArray fn = QFile::encodeName(tiffFile());
    for (auto _ : st) {
        TIFF* tif = TIFFOpen(fn.constData(), "r");
        uint32_t h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        std::vector<void*> rows(h);
        for (uint32_t y = 0; y < h; ++y) {
            // Each scanline gets its own buffer, so the cost of 4096 allocations is part of this
            // baseline. The buffers belong to the caller and outlive TIFFClose().
            rows[y] = _TIFFmalloc(TIFFScanlineSize(tif));
            TIFFReadScanline(tif, rows[y], y, 0);
        }
        TIFFClose(tif);
        benchmark::DoNotOptimize(rows.data());
        for (void* r : rows)
            _TIFFfree(r);
    }
}

void BM_ImportTiff(benchmark::State& st) {
    // Fetched before the loop, so creating the file is not timed.
    const QString fn = tiffFile();
    for (auto _ : st) {
        ImgFile img;
        benchmark::DoNotOptimize(img.load(fn));
    }
}

// The import as the data list does it: the record, then the data set built from it.
void BM_ImportTiffToData(benchmark::State& st) {
    const QString fn = tiffFile();
    for (auto _ : st) {
        ImgFile img;
        img.load(fn);
        // The caller owns the data set returned by toData(); freeing it at the end of each
        // iteration is timed as well.
        std::unique_ptr<TDDataWL> d(img.toData(true));
        benchmark::DoNotOptimize(d->vals.constData());
    }
}

// The comma expression installs the handler during static initialisation, before the main()
// supplied by BENCHMARK_MAIN starts.
const bool silenced = (qInstallMessageHandler(quiet), true);

} // namespace

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWriteSaveFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewDataSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffScanlines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportTiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportTiffToData)->Unit(benchmark::kMillisecond);
// The generated main() creates no QCoreApplication, so code measured here must work without one.
BENCHMARK_MAIN();
