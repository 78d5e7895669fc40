// Opening a stack in the LCF window against the command line's load of the same stack: the load
// is what tavrix-map does (analysis::runLoad of the same request), the window's part what the
// program does once its loader is done (the rows over passes of the event loop, then the window
// and its image window shown and painted). `open_over_load` is (load + window) / load, the time
// a user waits for the window against the command line's load (goal at most 1.3); the steps are
// timed apart (`load_s`, `rows_s`, `show_s`), each the median of the runs. The stack is a 16-bit
// TIFF with I0 in the current folder (800 MB at the default 2048 x 2048 x 100).
#include "analysis/analysismodel.h"
#include "stackfile.h"
#include "xafs/lcfa.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void BM_OpenInWindow(benchmark::State& st) {
    const int size = int(st.range(0)), count = int(st.range(1));
    const QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench_stackwindow-XXXXXX"));
    StackRequest req;
    req.files = {dir.filePath(QStringLiteral("s.tif"))};
    req.i0 = 60000;
    if (!writeBenchStack(req.files[0], dir.filePath(QStringLiteral("s.txt")), size, size, count)) {
        st.SkipWithError("cannot write the stack");
        return;
    }
    std::vector<double> load, rows, show, ratio;
    bool warm = false;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        analysis::AnalysisModel m;
        QString error;
        QStringList notices;
        if (!analysis::runLoad(m, req, error, notices)) {
            st.SkipWithError(qPrintable(error));
            return;
        }
        const double l = t.nsecsElapsed() * 1e-9;
        // as the program hands the loader's stack over: taken, not copied
        t.restart();
        auto w = std::make_unique<LcfA>(nullptr);
        w->addStackInSteps(m.stack(), req);
        while (w->isAddingStack())
            QCoreApplication::processEvents();
        const double r = t.nsecsElapsed() * 1e-9;
        t.restart();
        w->show();
        w->imageWindow()->show();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        const double s = t.nsecsElapsed() * 1e-9;
        st.PauseTiming();
        w.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        st.ResumeTiming();
        if (!warm) { // the first run pulls the file into the page cache
            warm = true;
            continue;
        }
        load.push_back(l);
        rows.push_back(r);
        show.push_back(s);
        ratio.push_back((l + r + s) / l);
    }
    st.counters["load_s"] = median(load);
    st.counters["rows_s"] = median(rows);
    st.counters["show_s"] = median(show);
    st.counters["open_over_load"] = median(ratio);
}

} // namespace

BENCHMARK(BM_OpenInWindow)
    ->Args({2048, 100})
    ->Args({512, 400})
    ->Iterations(6)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
