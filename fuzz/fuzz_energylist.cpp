// Energy lists: lines, tables, headers and units on arbitrary bytes.
#include "fuzz/fuzzfile.h"
#include "stack/stackload.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<double> eV;
    QString error;
    QStringList notices;
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    if (parseEnergyList(text, eV, error, notices))
        for (double e : eV)
            if (!(e > 0)) __builtin_trap(); // only positive energies come out
    return 0;
}
