#include "data/imgfile.h"
#include "data/tddata.h"
#include <cstdlib>

ImgFile::ImgFile() : width(0), height(0), sampleType(SampleType::None) {}
ImgFile::~ImgFile() {
    clear();
}
void ImgFile::clear() {
    for (void* r : rows)
        std::free(r);
    rows.clear();
    sampleType = SampleType::None;
}
bool ImgFile::load(QString) {
    return false;
}
double ImgFile::value(int, int) const {
    return 0.0;
}
void ImgFile::rowValues(int, double*) const {}
TDDataWL* ImgFile::toData(bool) {
    return nullptr;
}
bool ImgFile::loadTiff(const QString&) {
    return false;
}
bool ImgFile::loadHpk(const QString&) {
    return false;
}
bool ImgFile::loadMrlt(const QString&) {
    return false;
}
bool ImgFile::loadOwn(const QString&) {
    return false;
}
bool ImgFile::loadPicture(const QString&) {
    return false;
}
bool ImgFile::loadTextGrid(const QString&) {
    return false;
}
void* ImgFile::newRow(size_t bytes) {
    return std::malloc(bytes);
}
