// Spectrum readers and the edge normalisation on arbitrary text.
#include "fuzz/fuzzfile.h"
#include "xafs/xafsspectrum.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzzWriteInput(data, size, ".dat");
    XafsSpectrum s;
    if (s.load(path)) {
        s.make(false);
        s.make(true);
    }
    return 0;
}
