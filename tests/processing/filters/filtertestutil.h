// Small grids for the filter tests.
#pragma once

#include "data/tddata.h"
#include "processing/filter.h"

#include <QList>
#include <QObject>
#include <cmath>

// A grid from rows of values; NAN marks an invalid pixel.
inline TDDataWL* gridOf(const QList<QList<double>>& rows,
                        const QString& id = QStringLiteral("img")) {
    const int h = int(rows.size()), w = h ? int(rows[0].size()) : 0;
    auto* d = new TDDataWL(w, h);
    d->dataId = id;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = rows[y][x];
            if (!std::isnan(v)) d->setVal(y * w + x, v, true);
        }
    return d;
}

// Collects what a filter emits; the results are deleted with the catcher.
struct Catcher {
    QList<TDDataWL*> results;
    QList<int> lines;
    QList<qlonglong> times;
    void listen(Filter* f) {
        QObject::connect(f, &Filter::newFilteredData, [this](TDDataWL* d) { results.append(d); });
        QObject::connect(f, &Filter::filteringLine, [this](int y) { lines.append(y); });
        QObject::connect(f, &Filter::filterProcTime, [this](qlonglong t) { times.append(t); });
    }
    ~Catcher() { qDeleteAll(results); }
};

// NAN for an invalid pixel, else its value.
inline double px(const TDDataWL* d, int x, int y) {
    const int i = y * d->width + x;
    return d->valids[i] ? d->vals[i] : NAN;
}

inline QList<double> rowOf(const TDDataWL* d, int y) {
    QList<double> r;
    for (int x = 0; x < d->width; ++x)
        r.append(px(d, x, y));
    return r;
}

// Element-wise equal, NAN matching NAN (an invalid pixel), within a relative tolerance.
inline bool sameRow(const QList<double>& a, const QList<double>& b, double tol = 1e-12) {
    if (a.size() != b.size()) return false;
    for (int i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) || std::isnan(b[i])) {
            if (std::isnan(a[i]) != std::isnan(b[i])) return false;
        } else if (std::abs(a[i] - b[i]) > tol * std::max(1.0, std::abs(b[i]))) {
            return false;
        }
    }
    return true;
}
