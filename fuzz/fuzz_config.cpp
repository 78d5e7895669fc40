// Configuration file reader on arbitrary text, including INCLUDE of itself.
#include "app/config.h"
#include "fuzz/fuzzfile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzzWriteInput(data, size, ".cfg");
    Config c;
    c.loadFile(path);
    if (c.keys.size() != c.values.size() || c.keysUpper.size() != c.valuesUpper.size())
        __builtin_trap();
    return 0;
}
