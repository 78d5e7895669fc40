// Own data file reader: header parsing and block reading on arbitrary bytes.
#include "data/tddata.h"
#include "fuzz/fuzzfile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzzWriteInput(data, size, ".tvx");
    TDDataHeader h;
    TDData0::readHeader(h, path);
    // A header may claim up to the reader's pixel limit, and a short file then loads as zeros:
    // gigabytes that say nothing about parsing. Such claims are left to the unit tests.
    if (h.ok && qint64(h.width) * h.height > kFuzzMaxPixels) return 0;
    TDDataWL d(0, 0);
    if (d.load(path)) {
        // the loaded object must be self-consistent
        if (d.vals.size() != qsizetype(d.width) * d.height || d.valids.size() != d.vals.size())
            __builtin_trap();
    }
    return 0;
}
