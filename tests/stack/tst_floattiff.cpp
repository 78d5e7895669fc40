// Float32 multi-page TIFF output read back with libtiff.
#include "data/floattiff.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <tiffio.h>

#include <cmath>
#include <limits>

class TstFloatTiff : public QObject {
    Q_OBJECT
private slots:
    // The pages go in as a, b, a, so a page that is lost, repeated or out of order shows up in the
    // comparison.
    void pagesReadBackExactly() {
        QTemporaryDir dir;
        const QString path = dir.filePath("out.tif");
        const int w = 5, h = 3;
        std::vector<float> a(w * h), b(w * h);
        for (int i = 0; i < w * h; ++i) {
            // Quarters are exact in float, here from -1.0 to 2.5. The second page holds tiny
            // numbers up to 1.4e-6, which any scaling or rounding to integers would destroy.
            a[i] = 0.25f * float(i) - 1.0f;
            b[i] = 1e-7f * float(i);
        }
        // Index 7 is x = 2, y = 1 in an image 5 wide. NaN has to survive the file as NaN.
        a[7] = std::numeric_limits<float>::quiet_NaN();
        QString error;
        QVERIFY2(writeFloatTiff(path, w, h, {a.data(), b.data(), a.data()}, error),
                 qPrintable(error));

        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
        QVERIFY(tif);
        int pages = 0;
        do {
            uint32_t tw = 0, th = 0;
            uint16_t bits = 0, format = 0, spp = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th);
            TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
            // The defaulted getter fills in the standard's value when a tag is absent, so the
            // checks below also hold for a file that leaves it out.
            TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
            TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
            QCOMPARE(int(tw), w);
            QCOMPARE(int(th), h);
            QCOMPARE(int(bits), 32);
            QCOMPARE(int(format), int(SAMPLEFORMAT_IEEEFP));
            QCOMPARE(int(spp), 1);
            const std::vector<float>& want = pages == 1 ? b : a;
            std::vector<float> row(w);
            for (int y = 0; y < h; ++y) {
                QVERIFY(TIFFReadScanline(tif, row.data(), uint32_t(y), 0) >= 0);
                for (int x = 0; x < w; ++x) {
                    const float v = want[size_t(y * w + x)];
                    // NaN is not equal to itself, so such pixels are tested apart from the numeric
                    // comparison.
                    if (std::isnan(v))
                        QVERIFY(std::isnan(row[x]));
                    else
                        QCOMPARE(row[x], v);
                }
            }
            ++pages;
        } while (TIFFReadDirectory(tif));
        // TIFFReadDirectory returns 0 after the last page, so the loop has counted every page in
        // the file.
        TIFFClose(tif);
        QCOMPARE(pages, 3);
    }

    // the pixel size is every page's resolution in pixels per centimetre, read back as µm
    void pixelSizeIsTheResolution() {
        QTemporaryDir dir;
        std::vector<float> a(6, 1.0f);
        QString error;
        // The second size, 0, stands for an unknown one: the file must then carry no resolution
        // tags and read back as 0.
        for (const double um : {0.65, 0.0}) {
            const QString path = dir.filePath(QStringLiteral("p%1.tif").arg(um));
            QVERIFY2(writeFloatTiff(path, 3, 2, {a.data(), a.data()}, error, um),
                     qPrintable(error));
            TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
            QVERIFY(tif);
            int pages = 0;
            do {
                float x = 0, y = 0;
                uint16_t unit = 0;
                const bool hasX = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x);
                const bool hasY = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y);
                QCOMPARE(hasX, um > 0);
                QCOMPARE(hasY, um > 0);
                if (um > 0) {
                    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
                    QCOMPARE(int(unit), int(RESUNIT_CENTIMETER));
                    // A centimetre is 10000 µm, so 0.65 µm gives about 15384.6 pixels per
                    // centimetre. The tolerance is relative because the tag is read as a float.
                    QVERIFY2(std::abs(x - 1e4 / um) < 1e-3 * x, qPrintable(QString::number(x)));
                    QCOMPARE(y, x);
                }
                // Asked on each page in turn, since the reader looks at the directory that is
                // current.
                QVERIFY(std::abs(tiffPixelSizeUm(tif) - um) < 1e-6);
                ++pages;
            } while (TIFFReadDirectory(tif));
            TIFFClose(tif);
            QCOMPARE(pages, 2);
        }
    }

    // Three refusals: a folder that does not exist, a width of 0 and an empty list of pages. The
    // error is cleared after the first, so the text found after the second call is that call's
    // own.
    void failuresNameTheFile() {
        std::vector<float> a(4, 1.0f);
        QString error;
        QVERIFY(!writeFloatTiff("/nonexistent-folder/x.tif", 2, 2, {a.data()}, error));
        QVERIFY2(error.contains("/nonexistent-folder/x.tif"), qPrintable(error));
        error.clear();
        QTemporaryDir dir;
        QVERIFY(!writeFloatTiff(dir.filePath("y.tif"), 0, 2, {a.data()}, error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!writeFloatTiff(dir.filePath("z.tif"), 2, 2, {}, error));
    }
};

QTEST_GUILESS_MAIN(TstFloatTiff)
#include "tst_floattiff.moc"
