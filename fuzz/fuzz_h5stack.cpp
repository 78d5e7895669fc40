// The HDF5 stack reader through the whole loader (the file's checks, layouts, energies, flats,
// darks, chunks and filters), the input written to a scratch file as the library needs one.
#include "fuzz/fuzzfile.h"
#include "stack/stackload.h"

// The HDF5 library sizes some of its own buffers from a corrupt header before anything of ours
// can look at them (2^63 bytes for one cache entry) and copes with a failed malloc. Here malloc
// refuses what no machine gives, as it does without the sanitizer, instead of the sanitizer
// ending the run. Our own code allocates with operator new, which still reports any size beyond
// the limit: a finding stays a fault of ours.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=512";
}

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
