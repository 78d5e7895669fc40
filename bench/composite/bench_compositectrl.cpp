// The composite panel's composite() over three 2048 x 2048 rows of a real data list, against one
// plain pass that reads the three grids' values.
#include "composite/compositectrl.h"
#include "composite/relationdispctrl.h"
#include "data/tddata.h"
#include "workspace/datactrl.h"
#include "workspace/datactrls.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

constexpr int kN = 2048;

// Members are destroyed in reverse order, so comp goes before dcs, whose address it was given in
// setDcs().
struct Panel {
    DataCtrls dcs{nullptr};
    CompositeCtrl comp{nullptr};
    // The same pointers the rows received through setData(), kept so the plain pass can read the
    // grids directly.
    QList<TDDataWL*> data;
    Panel() {
        for (int k = 0; k < 3; ++k) {
            auto* d = new TDDataWL(kN, kN);
            uint32_t s = 777 + k;
            for (int y = 0; y < kN; ++y)
                for (int x = 0; x < kN; ++x) {
                    // The multiplication wraps modulo 2^32, so each grid gets the same
                    // reproducible noise on every run; the seeds are 777, 778 and 779.
                    s = s * 1664525u + 1013904223u;
                    // The top 24 bits divided by 2^24 give n in [0, 1), so the value stored below
                    // lies between 0.1 and 1.1.
                    const double n = (s >> 8) * (1.0 / 16777216.0);
                    d->setVal(y * kN + x,
                              0.5 + 0.4 * std::sin(x * 0.01 * (k + 1) + y * 0.003) + 0.2 * n, true);
                }
            d->dataId = QStringLiteral("grid %1").arg(k);
            auto* row = new DataCtrl(nullptr);
            row->setData(d);
            row->showImg(false);
            dcs.addDc(row);
            row->multiSelA()->setChecked(true);
            data.append(d);
        }
        comp.setDcs(&dcs);
        // The button is looked up by object name; findChild() returns null if none matches, and
        // the click would then crash.
        comp.findChild<QPushButton*>(QStringLiteral("Set"))->click();
        // a sector selection in each plot
        for (RelationDispCtrl* p : {comp.rgCtrl(), comp.rbCtrl(), comp.gbCtrl()}) {
            p->rIn = 300;
            p->rOut = 1100;
            p->theta0 = 0.8;
            p->sectHw = 0.35;
        }
        comp.composite();
    }
};

// Benchmark functions receive only their State, so they reach the shared panel through this
// pointer, which main sets before running them.
Panel* panel = nullptr;

void BM_PlainPass(benchmark::State& st) {
    const double* a = panel->data[0]->vals.constData();
    const double* b = panel->data[1]->vals.constData();
    const double* c = panel->data[2]->vals.constData();
    for (auto _ : st) {
        double sum = 0;
        for (size_t i = 0; i < size_t(kN) * kN; ++i)
            sum += a[i] + b[i] + c[i];
        benchmark::DoNotOptimize(sum);
    }
}

// a trigger that changes no plot: background, colour, RangeMax, a finished drag
void BM_CompositeSlot(benchmark::State& st) {
    for (auto _ : st)
        panel->comp.composite();
}

// RangeMin of the first row changes, so the two plots on it are rebuilt as well
void BM_CompositeSlotAfterRangeMin(benchmark::State& st) {
    CompositeItem* it = panel->comp.items[0];
    double lo = it->rangeMin;
    for (auto _ : st) {
        // Alternates 0.1 and 0.11 so that every iteration really changes the minimum; a repeated
        // value could leave nothing to rebuild.
        lo = lo == 0.1 ? 0.11 : 0.1;
        it->setRangeMin(lo);
        panel->comp.composite();
    }
}

// one pointer move of a selecting drag
void BM_MakeMapDragStep(benchmark::State& st) {
    RelationDispCtrl* p = panel->comp.rgCtrl();
    double r = 1100;
    for (auto _ : st) {
        // The radius starts equal to the constructor's rOut of 1100, so the first pass moves it to
        // 1101 and later passes alternate.
        r = r == 1100 ? 1101 : 1100;
        p->rOut = r;
        p->makeMap();
    }
}

void BM_ReDrawHistogramHw10(benchmark::State& st) {
    RelationDispCtrl* p = panel->comp.rgCtrl();
    for (auto _ : st)
        p->reMakeHistMap();
}

} // namespace

BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompositeSlot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompositeSlotAfterRangeMin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeMapDragStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReDrawHistogramHw10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The platform plugin is chosen when QApplication is constructed, so this must come first for
    // the benchmark to run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Widgets need a living QApplication, so the panel is built after app and, as a later local,
    // destroyed before it.
    Panel p;
    panel = &p;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
