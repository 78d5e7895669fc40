// Process-wide grey, heat and qualitative colour tables, built once.
#include "widgets/colortables.h"

#include <algorithm>

namespace {

// Holds the heat colours twice, as byte triples and as 32-bit pixels. heat32 and greyColors each
// have one slot beyond their colours for invalid pixels, the only part that changes after
// construction.
struct Tables {
    uchar grey[greyTableSize];
    QList<QRgb> greyColors;
    uchar heat[heatTableSize * 3];
    quint32 heat32[heatTableSize + 1];

    Tables() {
        // 256 value indexes onto the 255 greys, the last byte left to the invalid pixels
        for (int i = 0; i < 256; ++i)
            grey[i] = uchar((i * 254 + 127) / 255);
        grey[256] = greyInvalidIndex;
        greyColors.resize(256);
        for (int i = 0; i < greyInvalidIndex; ++i) {
            // Spreads the fewer greys back over 0..255; adding 127 rounds instead of cutting off.
            // Value index 128 is stored as (128 * 254 + 127) / 255 = 127, and entry 127 gives (127
            // * 255 + 127) / 254 = 128.
            const int g = (i * 255 + 127) / 254;
            greyColors[i] = qRgb(g, g, g);
        }
        greyColors[greyInvalidIndex] = defaultInvalidColor;
        for (int i = 0; i < heatTableSize; ++i) {
            int r, g, b;
            // The ramp raises one channel at a time, from black through red and yellow to white:
            // entry 300 is (255, 45, 0) and entry 600 is (255, 255, 90). Entry 765 is already
            // white, and the one after it repeats white.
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

// The tables are built on the first call and live until the program ends, so pointers handed out
// by the accessors stay good.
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

const QList<QRgb>& greyColors() {
    return tables().greyColors;
}

QRgb invalidColor() {
    return tables().heat32[heatTableSize];
}

QRgb greyInvalidColor() {
    return tables().greyColors[greyInvalidIndex];
}

// Compares without alpha, and stops before the invalid slot, so the present invalid colour does
// not count as held.
bool heatTableHolds(QRgb c) {
    const quint32 rgb = c & 0xffffffu;
    const quint32* t = tables().heat32;
    return std::any_of(t, t + heatTableSize, [rgb](quint32 e) { return (e & 0xffffffu) == rgb; });
}

bool greyTableHolds(QRgb c) {
    const QList<QRgb>& t = tables().greyColors;
    return std::any_of(t.begin(), t.begin() + greyInvalidIndex,
                       [c](QRgb e) { return (e & 0xffffffu) == (c & 0xffffffu); });
}

// Each table decides for itself, so that invalid pixels cannot look like a value. Pure red is in
// the heat ramp but is no grey: heat images then get the default colour and grey ones get red.
// Nothing is repainted here, and a copy taken earlier of the greyColors list keeps the old colour.
void setInvalidColor(QRgb c) {
    const QRgb opaque = 0xff000000u | (c & 0xffffffu);
    tables().heat32[heatTableSize] = heatTableHolds(opaque) ? defaultInvalidColor : opaque;
    tables().greyColors[greyInvalidIndex] = greyTableHolds(opaque) ? defaultInvalidColor : opaque;
}

const QRgb* qualitativeTable() {
    // strong hues first, then their lighter kin; far from the invalid (30, 90, 200)
    static const QRgb table[qualitativeTableSize] = {
        0xffe6194b, 0xff3cb44b, 0xffffd700, 0xfff58231, 0xff911eb4, 0xff46f0f0,
        0xfff032e6, 0xffbcf60c, 0xff008080, 0xff9a6324, 0xfffabebe, 0xff808000};
    return table;
}

// Labels count from 1 and wrap around the palette. In C++ the remainder of a negative number is
// negative or zero, so the size is added and the remainder taken again: label 0 gives -1, then the
// last entry.
QRgb qualitativeColor(int label) {
    const int i =
        ((label - 1) % qualitativeTableSize + qualitativeTableSize) % qualitativeTableSize;
    return qualitativeTable()[i];
}

// Starts from the heat images' invalid colour and falls back to the default if the palette holds
// it, so an invalid pixel does not pass for a label.
QRgb labelInvalidColor() {
    const QRgb c = invalidColor();
    const QRgb* t = qualitativeTable();
    const bool held = std::any_of(t, t + qualitativeTableSize,
                                  [c](QRgb e) { return (e & 0xffffffu) == (c & 0xffffffu); });
    return held ? defaultInvalidColor : c;
}

// Wraps labels as qualitativeColor does, then spreads them from 40 for the first to 240 for the
// last. Multiplying before dividing keeps the steps nearly even in whole numbers.
uchar qualitativeGrey(int label) {
    const int i =
        ((label - 1) % qualitativeTableSize + qualitativeTableSize) % qualitativeTableSize;
    return uchar(40 + i * 200 / (qualitativeTableSize - 1));
}
