// Calculator formulas: parser, rewriter and pixel evaluation.
#include "processing/formula.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

enum St {
    TermStart, // start of the text: sign, coefficient or I
    AfterTerm, // a sign must follow
    Signed,    // after a sign: coefficient or I
    IntPart,   // in the integer digits
    LoneDot,   // "." without integer digits: digits or I
    FracPart,  // after "." that follows digits, or in the fraction digits
    Star,      // after "*": only I
    GotI,      // after I: only "["
    Open,      // after "[": at least one digit
    Index,     // in the index digits: more digits or "]"
    Error,
    StateCount = Error
};

enum Cls { Sign, Digit, Dot, Times, LetterI, Bra, Ket, Other, ClsCount };

// Next state by state and character class.
// clang-format off
constexpr St transitions[StateCount][ClsCount] = {
    //              Sign    Digit     Dot       Times  LetterI Bra    Ket        Other
    /* TermStart */ {Signed, IntPart,  LoneDot,  Error, GotI,   Error, Error,     Error},
    /* AfterTerm */ {Signed, Error,    Error,    Error, Error,  Error, Error,     Error},
    /* Signed    */ {Error,  IntPart,  LoneDot,  Error, GotI,   Error, Error,     Error},
    /* IntPart   */ {Error,  IntPart,  FracPart, Star,  GotI,   Error, Error,     Error},
    /* LoneDot   */ {Error,  FracPart, Error,    Error, GotI,   Error, Error,     Error},
    /* FracPart  */ {Error,  FracPart, Error,    Star,  GotI,   Error, Error,     Error},
    /* Star      */ {Error,  Error,    Error,    Error, GotI,   Error, Error,     Error},
    /* GotI      */ {Error,  Error,    Error,    Error, Error,  Open,  Error,     Error},
    /* Open      */ {Error,  Index,    Error,    Error, Error,  Error, Error,     Error},
    /* Index     */ {Error,  Index,    Error,    Error, Error,  Error, AfterTerm, Error},
};
// clang-format on

Cls classOf(char32_t c) {
    if (QChar::isDigit(c)) return Digit; // any decimal digit, not only ASCII
    switch (c) {
    case U'+':
    case U'-':
        return Sign;
    case U'.':
        return Dot;
    case U'*':
        return Times;
    case U'I':
    case U'i':
        return LetterI;
    case U'[':
        return Bra;
    case U']':
        return Ket;
    default:
        return Other;
    }
}

// ASCII form of a decimal digit of any script, so that the number conversions accept it.
QChar asciiDigit(char32_t c) {
    return QChar(u'0' + QChar::digitValue(c));
}

bool admits(const CalcInput& t, int x, int y) {
    if (t.hasRegion && (x < t.x0 || x > t.x1 || y < t.y0 || y > t.y1)) return false;
    if (x >= t.width || y >= t.height) return false;
    return t.valids[static_cast<size_t>(y) * t.width + x];
}

// Weighted sum at (x, y); false when a term's pixel does not count. No terms gives 1.
bool weightedSum(const std::vector<CalcInput>& terms, int x, int y, double& sum) {
    if (terms.empty()) {
        sum = 1.0;
        return true;
    }
    sum = 0.0;
    for (const CalcInput& t : terms) {
        if (!admits(t, x, y)) return false;
        sum += t.coef * t.vals[static_cast<size_t>(y) * t.width + x];
    }
    return true;
}

// |c| in the 'g' format with 6 significant digits, but spelt out where 'g' would use an
// exponent: the formula syntax has none, and "1e+06*I[1]" would end the next parse.
QString coefficientText(double mag) {
    const QString g = QString::number(mag, 'g', 6);
    if (!g.contains(QLatin1Char('e')) || !std::isfinite(mag)) return g;
    const double r = g.toDouble();
    const int decimals = std::max(0, 5 - int(std::floor(std::log10(r))));
    QString f = QString::number(r, 'f', decimals);
    if (f.contains(QLatin1Char('.'))) {
        while (f.endsWith(QLatin1Char('0')))
            f.chop(1);
        if (f.endsWith(QLatin1Char('.'))) f.chop(1);
    }
    return f;
}

} // namespace

ParsedFormula parseFormula(const QString& text, const std::function<bool(int)>& rowExists) {
    ParsedFormula result;
    // Simplifying and then removing the blanks drops every white-space character; the
    // position of each remaining code point in the text as given is kept for stoppedAt.
    QList<char32_t> chars;
    QList<int> at;
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text[i].unicode();
        int len = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            len = 2;
        }
        if (!QChar::isSpace(c)) {
            chars.append(c);
            at.append(int(i));
        }
        i += len;
    }

    St st = TermStart;
    double sign = 1.0;
    QString intPart, fracPart, index;
    // by code point: some scripts' decimal digits lie beyond the basic plane
    for (qsizetype k = 0; k < chars.size(); ++k) {
        const char32_t c = chars[k];
        const Cls cls = classOf(c);
        st = transitions[st][cls];
        if (st == Error) { // the rest of the text is ignored
            result.stoppedAt = at[k];
            return result;
        }
        if (cls == Sign) {
            sign = c == U'-' ? -1.0 : 1.0;
        } else if (cls == Digit) {
            QString& part = st == IntPart ? intPart : st == FracPart ? fracPart : index;
            part += asciiDigit(c);
        } else if (cls == Ket) {
            bool fits = false;
            int n = index.toInt(&fits, 10);
            if (!fits) n = 0;
            if (rowExists && rowExists(n)) {
                double coef = sign;
                if (!intPart.isEmpty() || !fracPart.isEmpty())
                    coef = sign * QString(intPart + u'.' + fracPart).toDouble();
                result.terms.append({coef, n});
            } else {
                result.missingRows.append(index);
            }
            sign = 1.0;
            intPart.clear();
            fracPart.clear();
            index.clear();
        }
    }
    result.complete = st == AfterTerm;
    if (!result.complete && !chars.isEmpty()) result.stoppedAt = int(text.size());
    return result;
}

QString rewriteFormula(const QList<FormulaTerm>& oldTerms, const QList<int>& numbers) {
    QString text;
    bool first = true;
    for (const int n : numbers) {
        const FormulaTerm* old = nullptr;
        for (const FormulaTerm& t : oldTerms) {
            if (t.number == n) {
                old = &t;
                break;
            }
        }
        if (old) {
            const double c = old->coef;
            const QString sign = c <= 0  ? QStringLiteral("-")
                                 : first ? QString()
                                         : QStringLiteral("+");
            const double mag = std::fabs(c);
            const QString factor = mag != 1.0 ? coefficientText(mag) + QLatin1Char('*') : QString();
            text += QStringLiteral("%1%2I[%3]").arg(sign, factor, QString::number(n));
        } else {
            text += (first ? QStringLiteral("I[%1]") : QStringLiteral("+I[%1]")).arg(n);
        }
        first = false;
    }
    return text;
}

QString calcResultBody(const QString& numerators, const QString& denominators, bool useLog,
                       bool negate) {
    // one-pass arg: a "%2" typed into a formula must stay as it is
    QString s = QStringLiteral("%1/%2").arg(numerators, denominators);
    if (useLog) s = QStringLiteral("log(%1)").arg(s);
    if (negate) s.prepend(QLatin1Char('-'));
    return s;
}

void evaluateFormula(const std::vector<CalcInput>& num, const std::vector<CalcInput>& den,
                     int width, int height, bool useLog, bool negate, double* out, bool* valid) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            out[i] = 0.0;
            valid[i] = false;
            double n = 0.0, d = 0.0;
            if (!weightedSum(num, x, y, n) || !weightedSum(den, x, y, d)) continue;
            if (d == 0.0) continue;
            double v = n / d;
            if (useLog) {
                if (!(v > 0.0)) continue; // also drops NaN
                v = std::log(v);
            }
            if (negate) v = -v;
            out[i] = v;
            valid[i] = true;
        }
    }
}
