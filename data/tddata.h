// One 2D data set: double values with a valid flag per pixel, statistics, region, marks.
#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QString>

class ColorBar;
class QImage;
class Overlay;

// Largest grid a file header may announce: 2^28 pixels (2.4 GB of values and flags), far
// beyond any detector; larger or overflowing sizes are refused before anything is allocated.
constexpr qint64 TDMaxPixels = qint64(1) << 28;
// Largest header a file may announce (1 MiB); real headers take one or two 256-byte blocks.
constexpr qint64 TDMaxHeaderSize = qint64(1) << 20;
// Memory a loaded grid holds per pixel in the main window: a double, a flag and the 32-bit
// display image made from it.
constexpr qint64 TDLoadedBytesPerPixel = 8 + 1 + 4;
// What one row of the data list costs besides its pixels (its widget, item, names and the
// image's bookkeeping): measured near 75 kB, so that many tiny images count as they weigh.
constexpr qint64 TDRowBytes = 80 * 1024;

// What the own file's header says (filled by TDData0::readHeader).
struct TDDataHeader {
    bool ok = false;
    qint64 headerSize = 0;
    int width = 0;
    int height = 0;
    QString dataId;
    double minW0 = 1e300;
    double minWO0 = 1e300;
    double maxW0 = -1e300;
    double maxWO0 = -1e300;
};

class TDData0 : public QObject {
    Q_OBJECT
public:
    TDData0(int w, int h, QObject* parent = nullptr);
    ~TDData0() override;

    QString dataId;
    int width;
    int height;
    QList<double> vals; // index iy * width + ix
    QList<bool> valids;
    double pixelSizeUm = 0; // one pixel's size in µm, for the scale bar; 0: unknown
    bool labels = false;    // values are labels 1, 2, ... shown in the qualitative colours
    double minW0;           // smallest value ever stored, zero included
    double maxW0;           // largest value ever stored, zero included
    double minWO0;          // smallest non-zero value ever stored
    double maxWO0;          // largest non-zero value ever stored
    QRect region;           // corners inclusive
    bool regionSet;
    QList<Overlay*> overlays; // owned

    // Stores one pixel and widens the statistics (valid or not).
    void setVal(int idx, double v, bool valid);
    void copyRegionTo(TDData0* dst, QRect r, bool shift) const;
    void copyOverlaysTo(TDData0* dst) const;
    // New object of the same class (TDData0, TDData or TDDataWL); level and image not copied.
    TDData0* copy() const;
    // Box average of half width hwx along x, then hwy along y (data/boxmean.h); same class
    // as this.
    TDData0* smoothedCopy(int hwx, int hwy) const;
    QString fileNameBase() const;

    // Display range: (minWO0, maxWO0), or (minW0, maxW0) when minWO0 == maxWO0.
    void displayRange(double& lo, double& hi) const;

    bool save(QString fname) const;
    // On false, why (when given) says for the user what went wrong; a failed load leaves this
    // object unchanged.
    bool load(QString fname, QString* why = nullptr);
    // As save; on failure *error (when given) holds the system's reason.
    bool save(QString fname, QString* error) const;
    static bool readHeader(TDDataHeader& h, QString fname);
    // True when a w x h grid with bytesPerPixel of memory for each pixel fits in the memory
    // available; otherwise false and why says what it needs.
    static bool gridFits(qint64 w, qint64 h, qint64 bytesPerPixel, QString* why);

    // Takes ownership of o; o is released instead when an equal overlay is attached already.
    void addOverlay(Overlay* o);

    // Widens the statistics by one stored value; for writers that fill vals directly.
    inline void takeStat(double v) {
        if (v == 0) {
            if (0 < minW0) minW0 = 0;
            if (0 > maxW0) maxW0 = 0;
        } else {
            if (v < minWO0) minWO0 = v;
            if (v > maxWO0) maxWO0 = v;
            if (v < minW0) minW0 = v;
            if (v > maxW0) maxW0 = v;
        }
    }

    // takeStat over n values, in a loop the compiler can vectorise.
    void takeStats(const double* v, qsizetype n);

public slots:
    void setRegion(QRect rR);
    void regionCleared();

private:
    TDData0* newSameClass(int w, int h) const;
};

class TDData : public TDData0 {
    Q_OBJECT
public:
    TDData(int w, int h, QObject* parent = nullptr);
    ~TDData() override;

    uchar* imgBuf; // allocated with new[], owned
    QImage* img;   // over imgBuf, owned

    // Rebuilds imgBuf and img through the colour bar's lookup (defined with that lookup).
    QImage* makeImage(ColorBar* cb);

    TDData* copy() const { return static_cast<TDData*>(TDData0::copy()); }
    TDData* smoothedCopy(int hwx, int hwy) const {
        return static_cast<TDData*>(TDData0::smoothedCopy(hwx, hwy));
    }
};

class TDDataWL : public TDData {
    Q_OBJECT
public:
    TDDataWL(int w, int h, QObject* parent = nullptr);

    int level; // derivation depth, 0 for loaded data

    TDDataWL* copy() const { return static_cast<TDDataWL*>(TDData0::copy()); }
    TDDataWL* smoothedCopy(int hwx, int hwy) const {
        return static_cast<TDDataWL*>(TDData0::smoothedCopy(hwx, hwy));
    }
};
