// Resident memory of a 2048 x 2048 x 100 stack in the LCF window: the peak growth from just
// before loading to the loaded window with one image shown (goal: at most 1.25 x the stack's
// float32 size), and the peak while the window applies shifts to it (goal: at most 2.25 x).
// The stack is a 16-bit TIFF with I0, written to the current folder (800 MB).
#include "alignpanel/alignpanel.h"
#include "procstatus.h"
#include "stack/stackload.h"
#include "stackfile.h"
#include "xafs/lcfa.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <string>
#include <vector>

namespace {

constexpr int kW = 2048, kH = 2048, kN = 100;

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

void BM_WindowMemory(benchmark::State& st) {
    const QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench_window-XXXXXX"));
    const QString tif = dir.filePath(QStringLiteral("stack.tif"));
    if (!writeBenchStack(tif, dir.filePath(QStringLiteral("stack.txt")), kW, kH, kN)) {
        st.SkipWithError("cannot write the stack");
        return;
    }
    StackRequest req;
    req.files = {tif};
    req.i0 = 60000;
    const double bytes = 4.0 * kW * kH * kN;
    for (auto _ : st) {
        malloc_trim(0);
        const long before = statusKb("VmRSS:");
        resetPeak();
        EnergyStack s;
        QString error;
        QStringList notices;
        if (!loadEnergyStack(req, s, error, notices)) {
            st.SkipWithError(qPrintable(error));
            return;
        }
        auto w = std::make_unique<LcfA>(nullptr);
        w->addStack(std::make_shared<const EnergyStack>(std::move(s)));
        w->show();
        w->dcs.showImgBase(true);
        settle();
        const long loaded = statusKb("VmHWM:");
        st.counters["shown_rows"] = w->rowsHoldingValues();
        st.counters["load_peak_ratio"] = double(loaded - before) * 1024.0 / bytes;

        // shifts of half a pixel, applied as "Apply to Stack" does
        const QString csv = dir.filePath(QStringLiteral("shifts.csv"));
        QFile f(csv);
        if (!f.open(QIODevice::WriteOnly)) return;
        QTextStream out(&f);
        out << "index,energy,dx,dy\n";
        for (int k = 0; k < kN; ++k)
            out << k << ',' << 8900 + 2 * k << ',' << 0.5 << ',' << -0.25 << '\n';
        out.flush();
        f.close();
        AlignPanel* p = w->alignPanel;
        p->confirm = [](const QString&) { return true; };
        if (!p->loadCsv(csv, error)) {
            st.SkipWithError(qPrintable(error));
            return;
        }
        resetPeak();
        QSignalSpy ended(p, &AlignPanel::jobEnded);
        p->applyShifts();
        if (!ended.wait(600000)) st.SkipWithError("applying the shifts did not end");
        settle();
        st.counters["apply_peak_ratio"] = double(statusKb("VmHWM:") - before) * 1024.0 / bytes;
        w.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

BENCHMARK(BM_WindowMemory)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
