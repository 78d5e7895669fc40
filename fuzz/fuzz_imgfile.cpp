// Importers: recognition and every reader on arbitrary bytes.
#include "data/imgfile.h"
#include "data/tddata.h"
#include "fuzz/fuzzfile.h"

#include <tiffio.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzInitQt();
    TIFFSetWarningHandler(nullptr); // libtiff's complaints about broken files, by the million
    TIFFSetErrorHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzzWriteInput(data, size);
    TDDataHeader h;
    // Own files that claim gigabytes of zeros are left to the unit tests (see fuzz_tvx).
    if (TDData0::readHeader(h, path) && qint64(h.width) * h.height > kFuzzMaxPixels) return 0;
    ImgFile img;
    if (img.load(path)) {
        TDDataWL* d = img.toData(true);
        delete d;
    }
    return 0;
}
