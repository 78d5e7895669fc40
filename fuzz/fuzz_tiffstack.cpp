// The multi-page TIFF stack reader through the whole loader (checks, every page, mu t and
// binning), with an energy list of the right length.
#include "fuzz/fuzzfile.h"
#include "stack/pagesource.h"
#include "stack/stackload.h"

#include <QFile>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzzWriteInput(data, size, ".tif");
    QString error;
    int pages = 1;
    if (const auto src = openTiffPages(path, error)) pages = src->count;
    QByteArray energies;
    for (int k = 0; k < pages; ++k)
        energies += QByteArray::number(8900 + k) + '\n';
    const QString list = path.chopped(4) + ".txt";
    QFile f(list);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(energies);
    f.close();

    StackRequest req;
    req.files = {path};
    req.i0 = size & 1 ? 1000 : 0;
    req.bin = size & 2 ? 2 : 1;
    EnergyStack s;
    QStringList notices;
    loadEnergyStack(req, s, error, notices);
    return 0;
}
