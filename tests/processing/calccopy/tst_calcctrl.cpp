// Calculator panel over a real data list: formula lines, evaluation, result names.
#include "processing/calcctrl.h"

#include "app/notices.h"

#include "panelfixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

class TestCalcCtrl : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<TDDataWL*>(); }
    void init();
    void cleanup();
    void linesFollowSelection();
    void gen_data();
    void gen();
    void sizesRegionsValidity();
    void nothingToCompute();
    void badFormulaGivesNoRow_data();
    void badFormulaGivesNoRow();

private:
    QLineEdit* line(const char* name) { return calc->findChild<QLineEdit*>(name); }
    QCheckBox* box(const char* name) { return calc->findChild<QCheckBox*>(name); }
    TDDataWL* clickGen(int expected = 1);

    DataList* list = nullptr;
    CalcCtrl* calc = nullptr;
};

void TestCalcCtrl::init() {
    list = new DataList;
    calc = new CalcCtrl;
    calc->setDcs(&list->dcs);
    // the main window's connection
    connect(&list->dcs, &DataCtrls::selsChanged, calc,
            [this](int s1, int s2, QList<bool> a, QList<bool> b) {
                QMetaObject::invokeMethod(calc, "selsChanged", Q_ARG(int, s1), Q_ARG(int, s2),
                                          Q_ARG(QList<bool>, a), Q_ARG(QList<bool>, b));
            });
}

void TestCalcCtrl::cleanup() {
    delete calc;
    delete list;
}

TDDataWL* TestCalcCtrl::clickGen(int expected) {
    QSignalSpy spy(calc, &CalcCtrl::newDataGenerated);
    calc->findChild<QPushButton*>("Gen")->click();
    if (spy.size() != expected) {
        qWarning("emitted %d results, expected %d", int(spy.size()), expected);
        return nullptr;
    }
    return expected ? spy.at(0).at(0).value<TDDataWL*>() : nullptr;
}

// The lines are rewritten from sets A and B on every change, keeping typed coefficients.
void TestCalcCtrl::linesFollowSelection() {
    QList<DataCtrl*> rows;
    for (int i = 0; i < 4; ++i)
        rows.append(list->add(grid(
            2, 2, [](int, int) { return 1.0; }, QString::number(i + 1))));
    rows[0]->multiSelA()->setChecked(true);
    rows[2]->multiSelA()->setChecked(true);
    rows[1]->multiSelB()->setChecked(true);
    QCOMPARE(line("Numerators")->text(), QStringLiteral("I[1]+I[3]"));
    QCOMPARE(line("Denominators")->text(), QStringLiteral("I[2]"));

    line("Numerators")->setText("0.5*I[1]+I[3]");
    line("Denominators")->setText("-2*I[2]");
    rows[3]->multiSelA()->setChecked(true);
    QCOMPARE(line("Numerators")->text(), QStringLiteral("0.5*I[1]+I[3]+I[4]"));
    QCOMPARE(line("Denominators")->text(), QStringLiteral("-2*I[2]"));

    // a deleted row leaves the line; the others keep their numbers
    list->dcs.removeDc(rows[2], true);
    QCOMPARE(line("Numerators")->text(), QStringLiteral("0.5*I[1]+I[4]"));
    rows[0]->multiSelA()->setChecked(false);
    QCOMPARE(line("Numerators")->text(), QStringLiteral("I[4]"));
}

// Rows 1 and 3 over row 2, through Log and Neg; the name follows the switches.
void TestCalcCtrl::gen_data() {
    QTest::addColumn<bool>("useLog");
    QTest::addColumn<bool>("negate");
    QTest::addColumn<QString>("name");
    QTest::newRow("defaults") << true << false << "Cl[log(I[1]+I[3]/I[2])]";
    QTest::newRow("log neg") << true << true << "Cl[-log(I[1]+I[3]/I[2])]";
    QTest::newRow("plain") << false << false << "Cl[I[1]+I[3]/I[2]]";
    QTest::newRow("neg") << false << true << "Cl[-I[1]+I[3]/I[2]]";
}

void TestCalcCtrl::gen() {
    QFETCH(bool, useLog);
    QFETCH(bool, negate);
    QFETCH(QString, name);
    auto* r1 = list->add(grid(
        3, 2, [](int x, int y) { return 1.0 + x + 3 * y; }, "a"));
    auto* r2 = list->add(grid(
        3, 2, [](int, int) { return 2.0; }, "b", 2));
    auto* r3 = list->add(grid(
        3, 2, [](int x, int) { return 1.0 * x; }, "c", 1));
    r1->multiSelA()->setChecked(true);
    r3->multiSelA()->setChecked(true);
    r2->multiSelB()->setChecked(true);
    box("Log")->setChecked(useLog);
    box("Neg")->setChecked(negate);

    TDDataWL* res = clickGen();
    QVERIFY(res);
    QCOMPARE(res->dataId, name);
    QCOMPARE(res->level, 3);
    QCOMPARE(res->width, 3);
    QCOMPARE(res->height, 2);
    QVERIFY(res->overlays.isEmpty());
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            double v = (1.0 + x + 3 * y + x) / 2.0;
            if (useLog) v = std::log(v);
            if (negate) v = -v;
            QVERIFY(res->valids[y * 3 + x]);
            QCOMPARE(res->vals[y * 3 + x], v);
        }
    }
    delete res;
}

// Smallest width and height over the terms; a display region, drawn either way round, admits
// the columns and rows between its corners inclusive; invalid pixels spoil the result pixel.
void TestCalcCtrl::sizesRegionsValidity() {
    auto* r1 = list->add(grid(
        5, 3, [](int x, int y) { return 10.0 * y + x; }, "wide"));
    TDDataWL* tall = grid(
        4, 4, [](int, int) { return 1.0; }, "tall");
    tall->setVal(2 * 4 + 3, 1.0, false); // pixel (3, 2)
    list->add(tall);
    // dragged from the lower right to the upper left: columns 1..3, rows 1..2
    r1->imgDisp.cornerA = QPointF(3.0, 2.0);
    r1->imgDisp.cornerB = QPointF(1.0, 1.0);
    r1->imgDisp.regionState = 1;
    line("Numerators")->setText("I[1]");
    line("Denominators")->setText("I[2]");
    box("Log")->setChecked(false);

    TDDataWL* res = clickGen();
    QVERIFY(res);
    QCOMPARE(res->width, 4);
    QCOMPARE(res->height, 3);
    const QList<bool> valid{false, false, false, false, //
                            false, true,  true,  true,  //
                            false, true,  true,  false};
    QCOMPARE(res->valids, valid);
    QCOMPARE(res->vals[1 * 4 + 3], 13.0);
    QCOMPARE(res->vals[2 * 4 + 3], 0.0);
    delete res;

    // a negative quotient is invalid through the logarithm only
    line("Numerators")->setText("-I[2]");
    res = clickGen();
    QVERIFY(res);
    QCOMPARE(res->vals[0], -1.0);
    QVERIFY(res->valids[0]);
    delete res;
    box("Log")->setChecked(true);
    res = clickGen();
    QVERIFY(res);
    QVERIFY(!res->valids.contains(true));
    delete res;
}

void TestCalcCtrl::nothingToCompute() {
    list->add(grid(
        2, 2, [](int, int) { return 1.0; }, "a"));
    QVERIFY(!clickGen(0));
    QCOMPARE(Notices::instance().last().level, Notices::Warning); // says both are empty
    line("Numerators")->setText("I[7]+I[8]");                     // no such rows
    QVERIFY(!clickGen(0));
    line("Numerators")->setText("I[1]");
    TDDataWL* res = clickGen();
    QVERIFY(res);
    QCOMPARE(res->dataId, QStringLiteral("Cl[log(I[1]/)]"));
    delete res;
    calc->setDcs(nullptr);
    QVERIFY(!clickGen(0));
}

// A formula read only in part used to give an image of the terms before the fault: now no
// row, a notice pointing at where reading stopped, and the field marked there.
void TestCalcCtrl::badFormulaGivesNoRow_data() {
    QTest::addColumn<QString>("numerator");
    QTest::addColumn<QString>("denominator");
    QTest::addColumn<QString>("field");   // the line marked
    QTest::addColumn<int>("selected");    // where its selection starts, -1 none
    QTest::addColumn<QString>("pointer"); // a piece of the notice
    QTest::newRow("open bracket") << "I[1]*(2+"
                                  << "I[2]"
                                  << "Numerators" << 4 << "*(2+";
    QTest::newRow("function") << "foo(I[1])"
                              << ""
                              << "Numerators" << 0 << "foo(I[1])";
    QTest::newRow("space for a sign") << "I[1] I[2]"
                                      << ""
                                      << "Numerators" << 5 << "I[2]";
    QTest::newRow("ends inside a term") << "I[1]"
                                        << "I[2]+"
                                        << "Denominators" << -1 << "I[2]+";
    QTest::newRow("no such row") << "I[1]+I[17]"
                                 << ""
                                 << "Numerators" << -1 << "17";
}

void TestCalcCtrl::badFormulaGivesNoRow() {
    QFETCH(QString, numerator);
    QFETCH(QString, denominator);
    QFETCH(QString, field);
    QFETCH(int, selected);
    QFETCH(QString, pointer);
    list->add(grid(
        2, 2, [](int, int) { return 1.0; }, "a"));
    list->add(grid(
        2, 2, [](int, int) { return 2.0; }, "b"));
    line("Numerators")->setText(numerator);
    line("Denominators")->setText(denominator);
    Notices::instance().clear();
    QVERIFY(!clickGen(0));
    QCOMPARE(Notices::instance().all().size(), 1);
    const Notice n = Notices::instance().last();
    QCOMPARE(n.level, Notices::Error);
    QVERIFY2(n.text.contains(pointer), qPrintable(n.text));
    QLineEdit* marked = line(qPrintable(field));
    QVERIFY(marked->styleSheet().contains("255, 192, 192"));
    QCOMPARE(marked->selectionStart(), selected);
    // typing clears the mark; a sound formula computes again
    marked->setText(field == "Numerators" ? "I[1]" : "I[2]");
    QVERIFY(!marked->styleSheet().contains("255, 192, 192"));
    line(field == "Numerators" ? "Denominators" : "Numerators")->setText("I[1]");
    TDDataWL* res = clickGen();
    QVERIFY(res);
    delete res;
}

QTEST_MAIN(TestCalcCtrl)
#include "tst_calcctrl.moc"
