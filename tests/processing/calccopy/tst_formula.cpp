// Calculator formulas: parsing, rewriting from the selection, naming and pixel evaluation.
#include "processing/formula.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>

using Terms = QList<QPair<double, int>>;

namespace {

// The parser asks this predicate whether an index names an existing row; the tests act as if rows
// 1 to 4 were there.
const auto rows1to4 = [](int n) { return n >= 1 && n <= 4; };

// Plain pairs can be held in a test column and compared element by element; the order of the terms
// is kept and repeated rows are not merged.
Terms pairs(const QList<FormulaTerm>& terms) {
    Terms t;
    for (const FormulaTerm& f : terms)
        t.append({f.coef, f.number});
    return t;
}

// The inverse of pairs, used to feed table rows to the rewriter.
QList<FormulaTerm> termsOf(const Terms& t) {
    QList<FormulaTerm> f;
    for (const auto& p : t)
        f.append({p.first, p.second});
    return f;
}

// A term over a row-major grid; the buffers live in the test.
CalcInput input(double coef, const QList<double>& vals, const QList<bool>& valids, int w, int h) {
    // The input borrows the buffers of vals and valids without copying them, so both lists must
    // outlive every use of the returned value. Passing a temporary list would leave dangling
    // pointers.
    CalcInput in;
    in.coef = coef;
    in.vals = vals.constData();
    in.valids = valids.constData();
    in.width = w;
    in.height = h;
    return in;
}

} // namespace

// Exercises the calculator from typed text to pixels: a formula is parsed into coefficient and row
// number pairs, rewritten for a new selection of rows, turned into a result name and evaluated
// over value and validity grids. Most slots are driven by a _data table. The round trip ties
// parser and rewriter together, since text written by one must be read by the other with the same
// coefficients. Random input and the region test build their cases in code.
class TestFormula : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void parseSurvivesAnyText();
    void rewrite_data();
    void rewrite();
    void rewriteRoundTrip();
    void resultBody_data();
    void resultBody();
    void evaluate_data();
    void evaluate();
    void evaluateRegionAndStride();
};

// complete and stoppedAt are separate results. Empty text has no stopping point (-1) yet is not
// complete, while a formula whose rows are all missing is complete with no terms.
void TestFormula::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Terms>("terms");
    QTest::addColumn<bool>("complete");
    // where reading stopped (-1: a clean end) and the indices that name no row
    QTest::addColumn<int>("stoppedAt");
    QTest::addColumn<QStringList>("missing");

    QTest::newRow("sum") << "I[1]+I[3]" << Terms{{1, 1}, {1, 3}} << true << -1 << QStringList{};
    QTest::newRow("2I") << "2I[1]" << Terms{{2, 1}} << true << -1 << QStringList{};
    QTest::newRow("2*I") << "2*I[1]" << Terms{{2, 1}} << true << -1 << QStringList{};
    QTest::newRow("2.*i") << "2.*i[1]" << Terms{{2, 1}} << true << -1 << QStringList{};
    QTest::newRow("+2I") << "+2I[1]" << Terms{{2, 1}} << true << -1 << QStringList{};
    QTest::newRow(".5I") << ".5I[1]" << Terms{{0.5, 1}} << true << -1 << QStringList{};
    // A dot without digits counts as no factor, so the coefficient is 1. Followed by a star, as in
    // the "dot star" row, the same dot is an error at the star.
    QTest::newRow("lone dot") << ".I[2]" << Terms{{1, 2}} << true << -1 << QStringList{};
    QTest::newRow("1.I") << "1.I[2]" << Terms{{1, 2}} << true << -1 << QStringList{};
    QTest::newRow("signs") << "-I[2]+0.5*I[1]-3I[4]" << Terms{{-1, 2}, {0.5, 1}, {-3, 4}} << true
                           << -1 << QStringList{};
    QTest::newRow("same row twice")
        << "I[1]+2I[1]" << Terms{{1, 1}, {2, 1}} << true << -1 << QStringList{};
    QTest::newRow("blanks removed")
        << "  2 * I [ 1 ]\t+ I[ 3 ] " << Terms{{2, 1}, {1, 3}} << true << -1 << QStringList{};
    QTest::newRow("space for a sign")
        << "I[1] I[2]" << Terms{{1, 1}} << false << 5 << QStringList{};
    // An unknown row does not stop the reading; its term is left out, its index is reported and
    // the later terms are still read.
    QTest::newRow("missing row dropped")
        << "I[1]+I[9]+I[2]" << Terms{{1, 1}, {1, 2}} << true << -1 << QStringList{"9"};
    QTest::newRow("leading zeros") << "I[003]" << Terms{{1, 3}} << true << -1 << QStringList{};
    QTest::newRow("other digits") << QString::fromUtf8("٢I[١]") << Terms{{2, 1}} << true << -1
                                  << QStringList{};
    // mathematical bold digits, beyond the basic plane: two UTF-16 units each
    QTest::newRow("digits beyond the basic plane")
        << QString::fromUcs4(U"\U0001D7D0.\U0001D7D3I[\U0001D7CF]+I[2]") << Terms{{2.5, 1}, {1, 2}}
        << true << -1 << QStringList{};
    QTest::newRow("trailing sign") << "I[1]+" << Terms{{1, 1}} << false << 5 << QStringList{};
    // A factor may only stand before its I, so reading stops at the star, index 4, and keeps the
    // term already read.
    QTest::newRow("trailing factor") << "I[1]*2" << Terms{{1, 1}} << false << 4 << QStringList{};
    // An index beyond the int range is reported as a missing row with its digits intact, not
    // wrapped round to some other row.
    QTest::newRow("index too large")
        << "I[99999999999999]+I[1]" << Terms{{1, 1}} << true << -1 << QStringList{"99999999999999"};
    QTest::newRow("row 0") << "I[0]" << Terms{} << true << -1 << QStringList{"0"};
    QTest::newRow("empty index") << "I[]+I[1]" << Terms{} << false << 2 << QStringList{};
    QTest::newRow("two signs") << "+-I[1]" << Terms{} << false << 1 << QStringList{};
    QTest::newRow("two dots") << "2.5.3I[1]" << Terms{} << false << 3 << QStringList{};
    QTest::newRow("star first") << "*I[1]" << Terms{} << false << 0 << QStringList{};
    QTest::newRow("dot star") << ".*I[1]" << Terms{} << false << 1 << QStringList{};
    // Index 8 is the length of the text: the end was reached where a closing bracket was due. Only
    // terms finished before the stop are kept.
    QTest::newRow("unclosed") << "I[1]+I[2" << Terms{{1, 1}} << false << 8 << QStringList{};
    QTest::newRow("empty") << "" << Terms{} << false << -1 << QStringList{};
    QTest::newRow("words") << "ln(I[1])" << Terms{} << false << 0 << QStringList{};
}

void TestFormula::parse() {
    QFETCH(QString, text);
    QFETCH(Terms, terms);
    QFETCH(bool, complete);
    QFETCH(int, stoppedAt);
    QFETCH(QStringList, missing);
    const ParsedFormula f = parseFormula(text, rows1to4);
    QCOMPARE(pairs(f.terms), terms);
    QCOMPARE(f.complete, complete);
    QCOMPARE(f.stoppedAt, stoppedAt);
    QCOMPARE(f.missingRows, missing);
}

// Typed text of any shape: the parse ends, and every term names an existing row.
void TestFormula::parseSurvivesAnyText() {
    const QString alphabet = QStringLiteral("Ii[]0123456789.*+- \t(x");
    // A fixed seed gives the same 5000 strings on every run, so a failure can be repeated; the
    // failing string is printed as the message.
    QRandomGenerator rng(4711);
    for (int k = 0; k < 5000; ++k) {
        QString s;
        // The upper bound is exclusive, so lengths run from 0 to 29 and empty text is among the
        // cases.
        const int len = rng.bounded(30);
        for (int i = 0; i < len; ++i)
            s += alphabet[rng.bounded(alphabet.size())];
        for (const FormulaTerm& t : parseFormula(s, rows1to4).terms)
            QVERIFY2(t.number >= 1 && t.number <= 4, qPrintable(s));
    }
    // A factor of 100000 digits is far beyond the range of double, yet must still give exactly one
    // term. A null predicate, in the next check, accepts no row at all.
    QVERIFY(parseFormula(QString(100000, u'9') + "I[1]", rows1to4).terms.size() == 1);
    QVERIFY(parseFormula("I[1]", nullptr).terms.isEmpty());
}

// numbers is the new selection and fixes both which rows appear and their order; old only supplies
// coefficients. A row without an old term gets the coefficient 1, which is not written out.
void TestFormula::rewrite_data() {
    QTest::addColumn<Terms>("old");
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<QString>("text");

    QTest::newRow("fresh") << Terms{} << QList<int>{1, 3} << "I[1]+I[3]";
    QTest::newRow("keeps coefficient")
        << Terms{{0.5, 1}, {1, 3}} << QList<int>{1, 3, 4} << "0.5*I[1]+I[3]+I[4]";
    QTest::newRow("-2 first") << Terms{{-2, 1}} << QList<int>{1} << "-2*I[1]";
    // A zero coefficient is written with a minus sign. This does no harm to a round trip because
    // -0.0 and 0.0 compare equal.
    QTest::newRow("zero") << Terms{{0, 1}} << QList<int>{1} << "-0*I[1]";
    QTest::newRow("minus one later") << Terms{{-1, 3}} << QList<int>{2, 3} << "I[2]-I[3]";
    QTest::newRow("list order") << Terms{{2, 3}, {1, 1}} << QList<int>{1, 3} << "I[1]+2*I[3]";
    QTest::newRow("left the set") << Terms{{2, 3}} << QList<int>{1} << "I[1]";
    QTest::newRow("first term wins") << Terms{{1, 1}, {3, 1}} << QList<int>{1} << "I[1]";
    QTest::newRow("6 digits") << Terms{{0.1234567, 2}} << QList<int>{2} << "0.123457*I[2]";
    // 'g' would write 1e-07 and 1.23457e+06, which the parser stops at
    QTest::newRow("small, no exponent") << Terms{{1e-7, 2}} << QList<int>{2} << "0.0000001*I[2]";
    // Six significant digits are kept and the rest is filled with zeros, so 1234567 becomes
    // 1234570 and would not parse back to the same number.
    QTest::newRow("large, no exponent") << Terms{{1234567, 2}} << QList<int>{2} << "1234570*I[2]";
    QTest::newRow("tiny negative")
        << Terms{{-2.5e-12, 2}} << QList<int>{2} << "-0.0000000000025*I[2]";
    QTest::newRow("nothing selected") << Terms{{2, 1}} << QList<int>{} << "";
}

void TestFormula::rewrite() {
    QFETCH(Terms, old);
    QFETCH(QList<int>, numbers);
    QFETCH(QString, text);
    QCOMPARE(rewriteFormula(termsOf(old), numbers), text);
}

// What the rewrite writes parses back to the same coefficients.
void TestFormula::rewriteRoundTrip() {
    // Each coefficient fits in six significant digits, which is what makes exact equality after
    // the round trip possible. 3e-5 and 2e8 are there because they must be written without an
    // exponent.
    const Terms old{{-2.5, 1}, {0, 2}, {-1, 3}, {7, 4}, {3e-5, 5}, {2e8, 6}};
    const auto rows = [](int n) { return n >= 1 && n <= 6; };
    const QString text = rewriteFormula(termsOf(old), {1, 2, 3, 4, 5, 6});
    QCOMPARE(text, QStringLiteral("-2.5*I[1]-0*I[2]-I[3]+7*I[4]+0.00003*I[5]+200000000*I[6]"));
    QCOMPARE(pairs(parseFormula(text, rows).terms), old);
    // Rewriting the parsed terms must give the same text again, so repeated rewrites for one
    // selection do not drift.
    QCOMPARE(rewriteFormula(parseFormula(text, rows).terms, {1, 2, 3, 4, 5, 6}), text);
}

// The body is a label put together from the typed texts: no brackets are added around numerator or
// denominator, and negation only puts a minus sign in front.
void TestFormula::resultBody_data() {
    QTest::addColumn<bool>("useLog");
    QTest::addColumn<bool>("negate");
    QTest::addColumn<QString>("body");
    QTest::newRow("log") << true << false << "log(I[1]+I[3]/I[2])";
    QTest::newRow("log neg") << true << true << "-log(I[1]+I[3]/I[2])";
    QTest::newRow("plain") << false << false << "I[1]+I[3]/I[2]";
    QTest::newRow("neg") << false << true << "-I[1]+I[3]/I[2]";
}

void TestFormula::resultBody() {
    QFETCH(bool, useLog);
    QFETCH(bool, negate);
    QFETCH(QString, body);
    // The check after this one has an empty denominator and still expects the slash. It also
    // contains %2, which a chain of QString::arg calls could take for a placeholder and replace.
    QCOMPARE(calcResultBody("I[1]+I[3]", "I[2]", useLog, negate), body);
    // typed text stays as typed, placeholders included
    QCOMPARE(calcResultBody("%2 I[1]", "", false, false), QStringLiteral("%2 I[1]/"));
}

// Two 2 x 1 grids a and b (b's second pixel may be invalid); num and den pick from them.
void TestFormula::evaluate_data() {
    QTest::addColumn<QList<double>>("a");
    QTest::addColumn<QList<double>>("b");
    QTest::addColumn<QString>("num"); // letters of the numerator terms ("ab", "a", "")
    QTest::addColumn<QString>("den");
    QTest::addColumn<bool>("useLog");
    QTest::addColumn<bool>("negate");
    QTest::addColumn<QList<double>>("out");
    QTest::addColumn<QList<bool>>("valid");

    const double ln2 = std::log(2.0);
    QTest::newRow("ln((a+b)/b)") << QList<double>{1, 3} << QList<double>{1, 1} << "ab"
                                 << "b" << true << false << QList<double>{ln2, std::log(4.0)}
                                 << QList<bool>{true, true};
    // An empty numerator counts as 1: 1 / 0.5 = 2 and 1 / 4 give ln 2 and -ln 4.
    QTest::newRow("1/b through log")
        << QList<double>{0, 0} << QList<double>{0.5, 4} << ""
        << "b" << true << false << QList<double>{ln2, -std::log(4.0)} << QList<bool>{true, true};
    // -2 / 1 has no logarithm, so that pixel is marked invalid and holds 0. The next row shows
    // that without the log the same quotient is kept.
    QTest::newRow("negative with log")
        << QList<double>{-2, 2} << QList<double>{1, 1} << "a"
        << "b" << true << false << QList<double>{0, ln2} << QList<bool>{false, true};
    QTest::newRow("negative without log")
        << QList<double>{-2, 2} << QList<double>{1, 1} << "a"
        << "b" << false << false << QList<double>{-2, 2} << QList<bool>{true, true};
    QTest::newRow("neg") << QList<double>{-2, 2} << QList<double>{1, 1} << "a"
                         << "" << false << true << QList<double>{2, -2} << QList<bool>{true, true};
    QTest::newRow("divide by zero")
        << QList<double>{1, 1} << QList<double>{0, 2} << "a"
        << "b" << false << false << QList<double>{0, 0.5} << QList<bool>{false, true};
    // Both outputs are 0 here, the first because it is invalid and the second because ln 1 = 0;
    // only the valid flags tell them apart.
    QTest::newRow("log of zero") << QList<double>{0, 1} << QList<double>{1, 1} << "a"
                                 << "b" << true << false << QList<double>{0, 0}
                                 << QList<bool>{false, true};
    // One invalid term spoils the whole sum at that pixel: the second pixel is not taken as a
    // alone.
    QTest::newRow("invalid b in numerator")
        << QList<double>{1, 1} << QList<double>{1, qQNaN()} << "ab"
        << "" << false << false << QList<double>{2, 0} << QList<bool>{true, false};
}

void TestFormula::evaluate() {
    QFETCH(QList<double>, a);
    QFETCH(QList<double>, b);
    QFETCH(QString, num);
    QFETCH(QString, den);
    QFETCH(bool, useLog);
    QFETCH(bool, negate);
    QFETCH(QList<double>, out);
    QFETCH(QList<bool>, valid);

    const QList<bool> aOk{true, true};
    QList<bool> bOk{true, true};
    if (std::isnan(b[1])) bOk[1] = false; // NaN marks an invalid pixel of b
    // Any letter other than a selects b. The inputs point into lists of this function, so they
    // stay usable until it returns.
    auto terms = [&](const QString& letters) {
        std::vector<CalcInput> v;
        for (const QChar c : letters)
            v.push_back(c == u'a' ? input(1, a, aOk, 2, 1) : input(1, b, bOk, 2, 1));
        return v;
    };
    // The buffers start with values no row expects, -99 and true, so a pixel that evaluateFormula
    // fails to write shows up.
    QList<double> got(2, -99);
    QList<bool> gotOk(2, true);
    evaluateFormula(terms(num), terms(den), 2, 1, useLog, negate, got.data(), gotOk.data());
    QCOMPARE(gotOk, valid);
    // QCOMPARE on doubles allows a tiny relative error, which the logarithms need; where 0 is
    // expected, only an exact 0 passes.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(got[i], out[i]);
}

// A term with a region admits only the pixels inside its inclusive bounds; a term wider than
// the result is read with its own row length.
void TestFormula::evaluateRegionAndStride() {
    // 4 x 3 grid with values 10 * y + x, all valid
    QList<double> wide(12);
    // i / 4 is the row and i % 4 the column, so a value tells which pixel was read: 12 can only
    // come from (2,1).
    for (int i = 0; i < 12; ++i)
        wide[i] = 10 * (i / 4) + i % 4;
    const QList<bool> wideOk(12, true);
    // 3 x 2 grid of ones with pixel (1, 1) invalid
    const QList<double> ones(6, 1.0);
    QList<bool> onesOk(6, true);
    // Index 4 is y * 3 + x for pixel (1,1) in a grid three wide.
    onesOk[4] = false;

    CalcInput w = input(2, wide, wideOk, 4, 3);
    w.hasRegion = true;
    w.x0 = 1, w.x1 = 2, w.y0 = 0, w.y1 = 1; // columns 1..2, rows 0..1
    const std::vector<CalcInput> num{w};
    const std::vector<CalcInput> den{input(1, ones, onesOk, 3, 2)};

    QList<double> out(6);
    QList<bool> ok(6);
    // Pixel (2,1) is 2 * 12 / 1 = 24. Read with the result's row length of 3 it would take index 5
    // instead, value 11, and give 22. Column 0 is outside the region and (1,1) has an invalid
    // denominator, so those are invalid.
    evaluateFormula(num, den, 3, 2, false, false, out.data(), ok.data());
    QCOMPARE(ok, (QList<bool>{false, true, true, false, false, true}));
    QCOMPARE(out, (QList<double>{0, 2, 4, 0, 0, 24}));
}

QTEST_APPLESS_MAIN(TestFormula)
#include "tst_formula.moc"
