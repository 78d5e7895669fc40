// The alignment panel over an in-memory stack: a run on the worker fills the table and the plot,
// an edit and a CSV round trip change the shifts, applying needs a yes and fitting rows, and
// closing or changing the rows during a run is safe.
#include "alignpanel/alignpanel.h"
#include "tests/align/synthstack.h"

#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// The rows of a window, as the panel sees them.
struct Rows {
    EnergyStack stack;
    std::optional<QRect> region; // drawn on image regionImage
    int regionImage = -1;
    int applied = 0;

    void attach(AlignPanel& p) {
        p.stack = [this](QString& error) -> std::shared_ptr<const EnergyStack> {
            if (stack.count() < 2) {
                error = "A stack needs at least two rows";
                return nullptr;
            }
            return std::make_shared<const EnergyStack>(stack);
        };
        p.apply = [this](std::shared_ptr<const EnergyStack> s) {
            stack = *s;
            ++applied;
        };
        p.imageCount = [this] { return stack.count(); };
        p.regionOf = [this](int k) { return k == regionImage ? region : std::nullopt; };
        p.confirm = [](const QString&) { return true; };
    }
};

const std::vector<std::pair<double, double>> kDrift{{0, 0},     {0.6, -0.3}, {1.4, -0.9},
                                                    {2.1, 0.2}, {2.6, 1.1},  {3.2, 1.5}};

QLineSeries* plotted(AlignPanel& p, int i) {
    return qobject_cast<QLineSeries*>(p.findChild<QChartView*>()->chart()->series().at(i));
}

bool runAndWait(AlignPanel& p, void (AlignPanel::*start)()) {
    QSignalSpy ended(&p, &AlignPanel::jobEnded);
    (p.*start)();
    return ended.count() == 1 || ended.wait(60000);
}

} // namespace

class TstAlignPanel : public QObject {
    Q_OBJECT
private slots:
    void alignShowsShiftsAndApplies();
    void editSaveLoad();
    void regionFromTheRows();
    void refusalsReachTheUser();
    void safeDuringARun();
};

void TstAlignPanel::alignShowsShiftsAndApplies() {
    Rows rows;
    rows.stack = makeStack(128, 128, kDrift, 0.003);
    AlignPanel p;
    rows.attach(p);
    p.findChild<QSpinBox*>("Reference")->setValue(0);
    QVERIFY(runAndWait(p, &AlignPanel::startAlign));
    QVERIFY(!p.running());
    QCOMPARE(p.shifts().size(), kDrift.size());
    auto* table = p.findChild<QTableWidget*>("Table");
    QCOMPARE(table->rowCount(), int(kDrift.size()));
    for (size_t k = 0; k < kDrift.size(); ++k) {
        QVERIFY(std::abs(p.shifts()[k].dx - kDrift[k].first) < 0.05);
        QVERIFY(std::abs(table->item(int(k), 2)->text().toDouble() - kDrift[k].first) < 0.05);
    }
    // the plot: dx and dy against energy
    QLineSeries* dx = plotted(p, 0);
    QCOMPARE(dx->count(), int(kDrift.size()));
    QCOMPARE(dx->at(2).x(), rows.stack.energies[2]);
    QVERIFY(std::abs(dx->at(2).y() - kDrift[2].first) < 0.05);
    QVERIFY(std::abs(plotted(p, 1)->at(2).y() - kDrift[2].second) < 0.05);
    // applied in place: the next run finds nothing left
    QVERIFY(runAndWait(p, &AlignPanel::applyShifts));
    QCOMPARE(rows.applied, 1);
    QVERIFY(std::isnan(rows.stack.image(5)[size_t(127) * 128 + 127])); // came from outside
    QVERIFY(runAndWait(p, &AlignPanel::startAlign));
    for (const align::Shift& s : p.shifts())
        QVERIFY(std::hypot(s.dx, s.dy) < 0.05);
}

void TstAlignPanel::editSaveLoad() {
    Rows rows;
    rows.stack = makeStack(96, 96, kDrift, 0.003);
    AlignPanel p;
    rows.attach(p);
    QVERIFY(runAndWait(p, &AlignPanel::startAlign));
    auto* table = p.findChild<QTableWidget*>("Table");
    // a hand edit far from the neighbours: taken, marked edited and outlier
    table->item(3, 2)->setText("9.5");
    QCOMPARE(p.shifts()[3].dx, 9.5);
    QVERIFY(p.shifts()[3].edited && p.shifts()[3].outlier);
    QVERIFY(table->item(3, 4)->text().contains("outlier"));
    QCOMPARE(plotted(p, 0)->at(3).y(), 9.5);
    // not a number: refused with a message, the shift kept
    table->item(2, 3)->setText("abc");
    QVERIFY(p.message().contains("abc"));
    QCOMPARE(table->item(2, 3)->text().toDouble(), std::round(p.shifts()[2].dy * 1000) / 1000);

    QTemporaryDir dir;
    QString error;
    QVERIFY2(p.saveCsv(dir.filePath("s.csv"), error), qPrintable(error));
    AlignPanel q;
    rows.attach(q);
    QVERIFY2(q.loadCsv(dir.filePath("s.csv"), error), qPrintable(error));
    QCOMPARE(q.shifts().size(), p.shifts().size());
    QCOMPARE(q.shifts()[3].dx, 9.5);
    QVERIFY(q.findChild<QPushButton*>("ApplyB")->isEnabled());
    QVERIFY(!q.loadCsv(dir.filePath("none.csv"), error));
}

void TstAlignPanel::regionFromTheRows() {
    Rows rows;
    rows.stack = makeStack(128, 128, kDrift, 0.003);
    AlignPanel p;
    rows.attach(p);
    rows.regionImage = 4;
    rows.region = QRect(10, 20, 90, 80);
    p.stackChanged();
    auto* label = p.findChild<QLabel*>("RegionLabel");
    QVERIFY(label->text().contains("90 × 80") && label->text().contains("image 4"));
    QVERIFY(runAndWait(p, &AlignPanel::startAlign));
    QCOMPARE(p.shifts()[4].dx, 0.0); // the image the region was drawn on is the reference
    QVERIFY(std::abs(p.shifts()[0].dx - (kDrift[0].first - kDrift[4].first)) < 0.05);
    // a region below 16 × 16 is refused with the reason
    rows.region = QRect(10, 20, 12, 80);
    QVERIFY(runAndWait(p, &AlignPanel::startAlign));
    QVERIFY(p.message().contains("16 × 16"));
}

void TstAlignPanel::refusalsReachTheUser() {
    Rows rows;
    rows.stack = makeStack(64, 64, {{0, 0}}, 0.0);
    AlignPanel p;
    rows.attach(p);
    p.startAlign();
    QVERIFY(!p.running());
    QVERIFY(p.message().contains("at least two rows"));
    // shifts for other rows are not applied
    rows.stack = makeStack(64, 64, kDrift, 0.003);
    QVERIFY(runAndWait(p, &AlignPanel::startAlign));
    rows.stack = makeStack(64, 64, {{0, 0}, {1, 1}, {2, 2}}, 0.003);
    p.applyShifts();
    QVERIFY(!p.running());
    QCOMPARE(rows.applied, 0);
    QVERIFY(p.message().contains("for 6 images"));
    // a no to the question leaves the stack alone
    rows.stack = makeStack(64, 64, kDrift, 0.003);
    p.confirm = [](const QString&) { return false; };
    p.applyShifts();
    QVERIFY(!p.running());
    QCOMPARE(rows.applied, 0);
}

void TstAlignPanel::safeDuringARun() {
    Rows rows;
    rows.stack =
        makeStack(256, 256, std::vector<std::pair<double, double>>(40, {0.5, 0.25}), 0.003);
    {
        // the panel goes (its window closed and destroyed) while the worker runs
        AlignPanel p;
        rows.attach(p);
        p.startAlign();
        QVERIFY(p.running());
    }
    // the rows change during a run: the run finishes on its own copy
    AlignPanel p;
    rows.attach(p);
    p.startAlign();
    QVERIFY(p.running());
    QVERIFY(!p.findChild<QPushButton*>("AlignB")->isEnabled());
    rows.stack = EnergyStack();
    QSignalSpy ended(&p, &AlignPanel::jobEnded);
    QVERIFY(ended.wait(60000));
    QCOMPARE(p.shifts().size(), size_t(40));
    // cancel: the run ends with the reason and the old shifts stay
    rows.stack = makeStack(256, 256, std::vector<std::pair<double, double>>(40, {0, 0}), 0.003);
    p.startAlign();
    p.cancel();
    QVERIFY(ended.wait(60000));
    QVERIFY(p.message().contains("cancelled"));
    QCOMPARE(p.shifts().size(), size_t(40));
}

QTEST_MAIN(TstAlignPanel)
#include "tst_alignpanel.moc"
