// Cost of one row when N small files are loaded at once through the main window, and when N
// rows are added to a data list one per event-loop pass: a per-row time that grows with N
// means some step is O(rows) per row. Compare per_file_ms across N in one run.
#include "data/tddata.h"
#include "workspace/body.h"
#include "workspace/datactrl.h"
#include "workspace/datactrls.h"
#include "workspace/filedialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

namespace {

TDDataWL* grid(int w, int h, const QString& name) {
    auto* d = new TDDataWL(w, h);
    for (int i = 0; i < w * h; ++i)
        d->setVal(i, 1.0 + i, true);
    d->dataId = name;
    return d;
}

// 8 x 8 files, written once for the largest N.
struct Files {
    QTemporaryDir dir;
    QStringList names;
    QStringList first(int n) {
        while (names.size() < n) {
            const QString name = QStringLiteral("n%1").arg(names.size(), 4, 10, QLatin1Char('0'));
            names << dir.filePath(name + QStringLiteral(".tvx"));
            QScopedPointer<TDDataWL> d(grid(8, 8, name));
            d->save(names.last());
        }
        return names.mid(0, n);
    }
};

Files* files = nullptr;

// The user picks N files in the load dialog; one file per queued call, as in the application.
// Argument 2: the main window shown (1) or not (0). The time until the last row is there and
// the loop is idle again; destroying the window with its rows is reported apart.
void BM_LoadFiles(benchmark::State& st) {
    const int n = int(st.range(0));
    const bool shown = st.range(1) != 0;
    const QStringList names = files->first(n);
    double total = 0, teardown = 0;
    for (auto _ : st) {
        auto body = std::make_unique<Body>();
        if (shown) body->show();
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        emit body->loadDialog->filesSelected(names);
        while (body->dataCtrls.dcs.size() < n)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents(); // the layout and paint that follow the last row
        const double s = t.nsecsElapsed() * 1e-9;
        st.SetIterationTime(s);
        total += s;
        t.restart();
        body.reset();
        teardown += t.nsecsElapsed() * 1e-9;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const double it = double(st.iterations());
    st.counters["per_file_ms"] = 1e3 * total / (double(n) * it);
    st.counters["teardown_ms"] = 1e3 * teardown / it;
}

// N rows with in-memory data added to a data list in a shown scroll area, each followed by a
// pass of the event loop, so that every row is laid out and painted before the next one.
void BM_AddRows(benchmark::State& st) {
    const int n = int(st.range(0));
    double total = 0;
    for (auto _ : st) {
        QScrollArea area;
        area.setWidgetResizable(true);
        auto* list = new DataCtrls(nullptr);
        area.setWidget(list);
        area.resize(900, 700);
        area.show();
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i) {
            auto* row = new DataCtrl(nullptr);
            row->setData(grid(8, 8, QString::number(i)));
            list->addDc(row);
            QCoreApplication::processEvents();
        }
        const double s = t.nsecsElapsed() * 1e-9;
        st.SetIterationTime(s);
        total += s;
    }
    st.counters["per_row_ms"] = 1e3 * total / (double(n) * double(st.iterations()));
}

// The file writer's and the platform plugin's messages would bury the results.
void quiet(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type != QtDebugMsg && type != QtWarningMsg && type != QtInfoMsg)
        fprintf(stderr, "%s\n", qPrintable(msg));
}

} // namespace

BENCHMARK(BM_LoadFiles)
    ->ArgsProduct({{100, 300, 1000}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddRows)
    ->Arg(100)
    ->Arg(300)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qInstallMessageHandler(quiet);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Files f;
    files = &f;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
