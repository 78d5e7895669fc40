// Calculator formula parser on arbitrary text.
#include "fuzz/fuzzfile.h"
#include "processing/formula.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // The callback accepts the numbers 0 to 49.
    const ParsedFormula f = parseFormula(text, [](int n) { return n >= 0 && n < 50; });
    QList<int> numbers;
    for (const FormulaTerm& t : f.terms)
        numbers.append(t.number);
    // Every term gets its own number back, one entry per term in the same order, so this exercises
    // the rewriting without renumbering.
    rewriteFormula(f.terms, numbers);
    return 0;
}
