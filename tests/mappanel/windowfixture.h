// The synthetic stack of the LCF window's tests: pixels that are known mixes of two reference
// spectra, the references' files, and a window over them with settings for exact fractions.
#pragma once

#include "data/tddata.h"
#include "mappanel/mappanel.h"
#include "stack/energystack.h"
#include "workspace/datactrl.h"
#include "workspace/datactrls.h"
#include "xafs/lcfa.h"
#include "xafs/lcfreference.h"

#include "ui_mappanel.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QSignalSpy>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace windowfixture {

// Normalised shapes of the two references: 0 below 8960 eV and 1 above 9020 eV (so the edge
// lines of any mix are exact), edges near 8980 and 8985 eV, different white lines.
inline double step(double E, double from, double width) {
    const double u = std::clamp((E - from) / width, 0.0, 1.0);
    return u * u * (3 - 2 * u);
}
inline double bump(double E, double from, double width) {
    return E > from && E < from + width ? std::pow(std::sin(M_PI * (E - from) / width), 2) : 0;
}
inline double shapeA(double E) {
    return step(E, 8965, 30) + 0.6 * bump(E, 8985, 20);
}
inline double shapeB(double E) {
    return step(E, 8970, 30) + 0.2 * bump(E, 9000, 20);
}
// The references as measured: a sloping background under the edge.
inline double refA(double E) {
    return 0.3 - 2e-4 * (E - 8980) + 1.0 * shapeA(E);
}
inline double refB(double E) {
    return 0.1 - 1e-4 * (E - 8980) + 0.7 * shapeB(E);
}
constexpr double jumpA = 1.0, jumpB = 0.7;

// Energies on the references' 0.5 eV grid: coarse before and after the edge, fine across it.
inline std::vector<double> stackEnergies() {
    std::vector<double> e;
    for (double x = 8850; x <= 8950; x += 10)
        e.push_back(x);
    for (double x = 8960; x <= 9010; x += 2)
        e.push_back(x);
    for (double x = 9020; x <= 9150; x += 10)
        e.push_back(x);
    return e;
}

// Fraction of reference A at column x (B makes up the rest); rows differ in thickness.
inline double fractionA(int x, int w) {
    return double(x) / double(w - 1);
}

// Pixel (x, y) = background + t · (fA/jA · refA + fB/jB · refB): its normalised spectrum is
// exactly fA · normA + fB · normB. Column `badColumn` is invalid at one energy.
inline EnergyStack makeStack(int w, int h, int badColumn = -1) {
    EnergyStack s;
    s.name = "syn";
    s.width = w;
    s.height = h;
    s.energies = stackEnergies();
    s.values.resize(s.pixels() * s.energies.size());
    for (int k = 0; k < s.count(); ++k) {
        const double E = s.energies[size_t(k)];
        float* img = s.image(k);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double fa = fractionA(x, w);
                const double t = 1.0 + 0.5 * y;
                const double mu = 0.8 - 3e-4 * (E - 8980) +
                                  t * (fa / jumpA * refA(E) + (1 - fa) / jumpB * refB(E));
                img[y * w + x] = (x == badColumn && k == 20) ? NAN : float(mu);
            }
    }
    return s;
}

// A reference file on a 0.5 eV grid from 8700 to 9300 eV.
inline QString writeReference(const QDir& dir, const QString& name, double (*mu)(double)) {
    const QString path = dir.filePath(name + ".dat");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write("# energy mu\n");
    for (double E = 8700; E <= 9300; E += 0.5)
        f.write(QString("%1 %2\n").arg(E, 0, 'f', 1).arg(mu(E), 0, 'E', 15).toLatin1());
    return path;
}

// The window's maps become rows of `mainList`, as the main window makes them (and owns them).
inline void collectMaps(LcfA& win, DataCtrls& mainList) {
    QObject::connect(&win, &LcfA::newMapData, &mainList, [&mainList](TDDataWL* d) {
        auto* row = new DataCtrl(nullptr);
        row->setData(d);
        mainList.addDc(row);
    });
}

// A window over makeStack(w, h, badColumn) with the references A and B (B from `muB`) loaded,
// fixed E0, straight lines, both constraints and no mask; its maps go to `mainList`.
inline std::unique_ptr<LcfA> makeWindow(const QDir& dir, DataCtrls& mainList, int w = 8, int h = 6,
                                        int badColumn = -1, double (*muB)(double) = refB) {
    auto win = std::make_unique<LcfA>(nullptr);
    win->addStack(makeStack(w, h, badColumn));
    collectMaps(*win, mainList);
    win->reference->newFile(writeReference(dir, "refA", refA));
    win->addReference()->newFile(writeReference(dir, muB == refB ? "refB" : "refB2", muB));
    Ui_MapPanel* ui = win->analysis->ui;
    // fixed E0 and straight lines: normalisation is then linear in the pixel's spectrum
    ui->E0Mode->setCurrentIndex(0);
    ui->E0->setText("8981");
    ui->FitMode->setCurrentIndex(2); // both
    ui->MaskK->setText("0");
    win->analysis->inputsChanged();
    return win;
}

// Runs the window's fit to its end; true when it made maps.
inline bool runToEnd(LcfA& w) {
    QSignalSpy done(w.analysis, &MapPanel::runFinished);
    w.analysis->ui->Run->click();
    if (!w.analysis->running()) return false;
    if (!done.wait(120000)) return false;
    return done.first().first().toBool();
}

} // namespace windowfixture
