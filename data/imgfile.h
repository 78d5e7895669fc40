// An imported detector image or picture before it becomes a data set.
#pragma once

#include <QList>
#include <QString>

class TDDataWL;

// Storage of ImgFile rows. U8, I8, I16 and I32 come from TIFF files of those sample formats.
enum class SampleType { U16, U32, F32, F64, None, U8, I8, I16, I32 };

class ImgFile {
public:
    ImgFile();
    ~ImgFile();
    ImgFile(const ImgFile&) = delete;
    ImgFile& operator=(const ImgFile&) = delete;

    // Recognises the kind from the first bytes and reads it; false leaves no usable image and
    // errorString saying why (translated, without the file name).
    bool load(QString fname);
    // Sample at (ix, iy) as a double; 0 outside the grid or without an image.
    double value(int ix, int iy) const;
    // Row iy converted into width doubles at out.
    void rowValues(int iy, double* out) const;

    // New data set named by the file's base name, every pixel valid, level 0. With releaseRows
    // each row is freed once converted, so the pixels are held only once at a time.
    TDDataWL* toData(bool releaseRows = false);

    // Frees every row; sampleType becomes None.
    void clear();

    QString fileName;
    unsigned int width;
    unsigned int height;
    SampleType sampleType;
    // Buffers of width samples, row 0 first, owned; the text readers make rows only as data
    // arrives, so rows of a grid that ends early may be missing (they read as 0).
    QList<void*> rows;
    QString errorString; // reason of the last failed load

private:
    bool refuse(const QString& reason);
    // Before a w x h image of sampleBytes per pixel is allocated: it, the data set and its
    // display image must fit in the memory available.
    bool fitsInMemory(const QString& fname, qint64 w, qint64 h, qint64 sampleBytes);
    // Text formats: every value takes at least two bytes of text, so a larger claim is refused.
    bool claimFitsText(const QString& fname, qint64 w, qint64 h);
    bool loadTiff(const QString& fname);
    bool loadHpk(const QString& fname);
    bool loadMrlt(const QString& fname);
    bool loadOwn(const QString& fname);
    bool loadPicture(const QString& fname);
    bool loadTextGrid(const QString& fname);
    // Storage for height rows of stride bytes, in chunks of a few MB that toData can release as
    // it goes; rows point into the chunks. Lazy: no row yet, rowAt makes zeroed ones in order.
    bool allocRows(size_t stride, bool lazy = false);
    bool addChunk(bool zeroed);
    void* rowAt(unsigned int iy);

    QList<void*> chunks;
    unsigned int rowsPerChunk;
    size_t rowStride;
};
