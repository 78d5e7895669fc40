// The HDF5 stack reader through the whole loader (the file's checks, layouts, energies, flats,
// darks, chunks and filters), the input written to a scratch file as the library needs one.
#include "fuzz/fuzzfile.h"
#include "stack/stackload.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StackRequest req;
    req.files = {fuzzWriteInput(data, size, ".h5")};
    req.bin = size & 1 ? 2 : 1;
    EnergyStack s;
    QString error;
    QStringList notices;
    loadEnergyStack(req, s, error, notices);
    return 0;
}
