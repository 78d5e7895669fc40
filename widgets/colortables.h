// Process-wide grey, heat and qualitative colour tables.
#pragma once

#include <QList>
#include <QRgb>
#include <QtGlobal>

// Builds the tables; idempotent, call once at start-up before any window opens.
void initColorTables();

// Grey images are 8-bit indexed: the values take the indexes 0 … 254, greys from black to
// white, and invalid pixels the index 255, which greyColors() gives the invalid colour.
constexpr int greyTableSize = 257; // value indexes 0..255 to image bytes, entry 256 = invalid
constexpr uchar greyInvalidIndex = 255;
constexpr int heatTableSize = 767; // RGB triplets, black -> red -> yellow -> white
// Invalid pixels: a blue that neither table has (the heat table has blue only beside full red
// and green, the grey one none), so that a dead pixel does not read as a high or low value.
constexpr QRgb defaultInvalidColor = 0xff1e5ac8u; // (30, 90, 200)
// The invalid colour of colour (heat) images and of grey images.
QRgb invalidColor();
QRgb greyInvalidColor();
// The setting "InvalidColor"; before any window draws (the images read it as they are built).
// A table that holds the colour itself keeps the default instead, so that the invalid colour
// always lies outside the table it is drawn with.
void setInvalidColor(QRgb c);
// Whether a table holds the colour (alpha ignored).
bool heatTableHolds(QRgb c);
bool greyTableHolds(QRgb c);

const uchar* greyTable();        // greyTableSize bytes: value index to image byte
const QList<QRgb>& greyColors(); // the 256 colours of the grey images' bytes
const uchar* heatTable();        // heatTableSize * 3 bytes, r g b
const quint32* heatTable32();    // heatTableSize + 1 words 0xffRRGGBB, last = invalid

// Labels 1, 2, ... (clusters) in colours told apart at a glance, none of them the invalid blue;
// label l takes entry (l - 1) modulo the size.
constexpr int qualitativeTableSize = 12;
const QRgb* qualitativeTable(); // qualitativeTableSize colours 0xffRRGGBB
QRgb qualitativeColor(int label);
// The invalid colour of label images: the colour images' one unless the labels' table holds it.
QRgb labelInvalidColor();
uchar qualitativeGrey(int label); // the same labels in grey images: levels spread over the scale
