// What opening a loaded stack in the LCF window costs (a row per image, a view of it, and the
// display image) against reading the same stack from a 16-bit TIFF with a flat. Compare the
// two times of one size in one run; the window's steps are timed apart (fill, rows).
#include "data/tddata.h"
#include "stack/stackload.h"
#include "stackfixture.h"
#include "workspace/datactrl.h"
#include "xafs/lcfa.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>

namespace {

struct Sample {
    QTemporaryDir dir;
    StackRequest req;
    int size = 0, count = 0;
};

Sample* sample(int size, int count) {
    static std::unique_ptr<Sample> s;
    if (s && s->size == size && s->count == count) return s.get();
    s = std::make_unique<Sample>();
    s->size = size;
    s->count = count;
    std::vector<double> flat(size_t(size) * size, 20000);
    std::vector<TiffPage> pages;
    QByteArray energies;
    for (int k = 0; k < count; ++k) {
        std::vector<double> v(flat.size());
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = std::round(20000 * std::exp(-0.1 - 0.01 * k - 1e-7 * double(i)));
        pages.push_back(u16Page(size, size, v));
        energies += QByteArray::number(8900 + k) + '\n';
    }
    const QString tif = s->dir.filePath("s.tif");
    writeTiffPages(tif, pages);
    writeTiffPages(s->dir.filePath("flat.tif"), {u16Page(size, size, flat)});
    writeText(s->dir.filePath("s.txt"), energies);
    s->req.files = {tif};
    s->req.flatFile = s->dir.filePath("flat.tif");
    return s.get();
}

void BM_ReadStack(benchmark::State& st) {
    Sample* s = sample(int(st.range(0)), int(st.range(1)));
    for (auto _ : st) {
        EnergyStack out;
        QString error;
        QStringList notices;
        if (!loadEnergyStack(s->req, out, error, notices)) st.SkipWithError(qPrintable(error));
        benchmark::DoNotOptimize(out.values.data());
    }
}

void BM_OpenInWindow(benchmark::State& st) {
    Sample* s = sample(int(st.range(0)), int(st.range(1)));
    EnergyStack stack;
    QString error;
    QStringList notices;
    if (!loadEnergyStack(s->req, stack, error, notices)) st.SkipWithError(qPrintable(error));
    // handed over as the program does (the window keeps the loaded stack itself, no copy)
    const auto shared = std::make_shared<const EnergyStack>(std::move(stack));
    for (auto _ : st) {
        auto w = std::make_unique<LcfA>(nullptr);
        w->addStack(shared);
        QCoreApplication::processEvents();
        st.PauseTiming();
        w.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        st.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_ReadStack)->Args({512, 100})->Args({1024, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenInWindow)->Args({512, 100})->Args({1024, 50})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
