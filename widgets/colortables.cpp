// Process-wide grey, heat and qualitative colour tables, built once.
#include "widgets/colortables.h"

namespace {

struct Tables {
    uchar grey[greyTableSize];
    uchar heat[heatTableSize * 3];
    quint32 heat32[heatTableSize + 1];

    Tables() {
        for (int i = 0; i < 256; ++i)
            grey[i] = uchar(i);
        grey[256] = greyInvalid;
        for (int i = 0; i < heatTableSize; ++i) {
            int r, g, b;
            if (i <= 255) {
                r = i, g = 0, b = 0;
            } else if (i <= 510) {
                r = 255, g = i - 255, b = 0;
            } else if (i <= 765) {
                r = 255, g = 255, b = i - 510;
            } else {
                r = g = b = 255;
            }
            heat[3 * i] = uchar(r);
            heat[3 * i + 1] = uchar(g);
            heat[3 * i + 2] = uchar(b);
            heat32[i] = 0xff000000u | quint32(r) << 16 | quint32(g) << 8 | quint32(b);
        }
        heat32[heatTableSize] = 0xff000000u | (defaultInvalidColor & 0xffffffu);
    }
};

Tables& tables() {
    static Tables t;
    return t;
}

} // namespace

void initColorTables() {
    tables();
}

const uchar* greyTable() {
    return tables().grey;
}
const uchar* heatTable() {
    return tables().heat;
}
const quint32* heatTable32() {
    return tables().heat32;
}

QRgb invalidColor() {
    return tables().heat32[heatTableSize];
}

void setInvalidColor(QRgb c) {
    tables().heat32[heatTableSize] = 0xff000000u | (c & 0xffffffu);
}

const QRgb* qualitativeTable() {
    // strong hues first, then their lighter kin; far from the invalid (30, 90, 200)
    static const QRgb table[qualitativeTableSize] = {
        0xffe6194b, 0xff3cb44b, 0xffffd700, 0xfff58231, 0xff911eb4, 0xff46f0f0,
        0xfff032e6, 0xffbcf60c, 0xff008080, 0xff9a6324, 0xfffabebe, 0xff808000};
    return table;
}

QRgb qualitativeColor(int label) {
    const int i =
        ((label - 1) % qualitativeTableSize + qualitativeTableSize) % qualitativeTableSize;
    return qualitativeTable()[i];
}

uchar qualitativeGrey(int label) {
    const int i =
        ((label - 1) % qualitativeTableSize + qualitativeTableSize) % qualitativeTableSize;
    return uchar(40 + i * 200 / (qualitativeTableSize - 1));
}
