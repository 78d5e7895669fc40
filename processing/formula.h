// Calculator formulas: parsing "c*I[n]" sums, rewriting them from a selection, evaluating them
// pixel by pixel over plain buffers.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// One term of a formula: a coefficient and the number of the data-list row it refers to.
struct FormulaTerm {
    double coef = 1.0;
    int number = 0;
};

struct ParsedFormula {
    QList<FormulaTerm> terms; // in text order; terms naming no existing row are dropped
    bool complete = false;    // the text ends right after a term
    // Where reading stopped, as an index into the text as given: the character out of place,
    // or the text's length when it ends inside a term; -1 when it was read to a clean end.
    int stoppedAt = -1;
    QStringList missingRows; // indices, as written, of terms that named no row, in text order
    // The text holds something and is not a complete formula.
    bool unreadable() const { return stoppedAt >= 0; }
};

// State machine over the characters; any character out of place ends the parse and the terms
// read before it stay. rowExists tells whether a row with that number is in the list.
ParsedFormula parseFormula(const QString& text, const std::function<bool(int)>& rowExists);

// New formula text for the selected row numbers (in list order), keeping the coefficient of
// the first old term of each number.
QString rewriteFormula(const QList<FormulaTerm>& oldTerms, const QList<int>& numbers);

// Name body of a calculator result: "%1/%2", wrapped in "log(...)" and prefixed by "-".
QString calcResultBody(const QString& numerators, const QString& denominators, bool useLog,
                       bool negate);

// A term ready for evaluation: its coefficient, its data set's buffers and its display region.
struct CalcInput {
    double coef = 1.0;
    const double* vals = nullptr;
    const bool* valids = nullptr;
    int width = 0;
    int height = 0;
    bool hasRegion = false;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0; // inclusive bounds of the region
};

// Evaluates (sum num) / (sum den) over a width x height grid, optionally ln and negated.
// out and valid hold width * height entries; a pixel that cannot be computed gets 0 / false.
void evaluateFormula(const std::vector<CalcInput>& num, const std::vector<CalcInput>& den,
                     int width, int height, bool useLog, bool negate, double* out, bool* valid);
