// Float32 multi-page TIFF output: maps and mu t stacks for other programs to read.
#pragma once

#include <QString>

#include <vector>

// Writes float32 pages (NaN for invalid pixels) as one TIFF file, one page per pointer. A
// pixel size (µm) above 0 is written as every page's resolution, in pixels per centimetre, so
// that other programs show the maps at their scale.
bool writeFloatTiff(const QString& path, int width, int height,
                    const std::vector<const float*>& pages, QString& error, double pixelSizeUm = 0);

struct tiff;
// The pixel size in µm a TIFF's resolution gives for its current page (centimetre or inch
// units), 0 when it has none.
double tiffPixelSizeUm(tiff* tif);

// The same file written a few rows at a time, page after page, holding one strip at most:
// maps of a run that does not fit in memory, volumes slice by slice. The file is the one
// writeFloatTiff makes of the same pages.
class FloatTiffWriter {
public:
    FloatTiffWriter() = default;
    FloatTiffWriter(const FloatTiffWriter&) = delete;
    FloatTiffWriter& operator=(const FloatTiffWriter&) = delete;
    ~FloatTiffWriter(); // not closed: the file is removed

    bool open(const QString& path, int width, int height, int pages, QString& error,
              double pixelSizeUm = 0);
    // The next `rows` rows of the current page; a page ends with its last row.
    bool addRows(const float* values, int rows, QString& error);
    bool close(QString& error); // every page complete

private:
    bool fail(const QString& why, QString& error);
    void startPage(); // the tags of the next page
    bool flushStrip(QString& error);
    tiff* tif_ = nullptr;
    QString path_, tiffError_;
    int width_ = 0, height_ = 0, pages_ = 0, page_ = 0, row_ = 0;
    double pixelSizeUm_ = 0;
    unsigned rowsPerStrip_ = 1;
    std::vector<float> strip_; // rows of the strip being filled
};
