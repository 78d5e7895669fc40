// Process-wide grey, heat and qualitative colour tables.
#pragma once

#include <QRgb>
#include <QtGlobal>

// Builds the tables; idempotent, call once at start-up before any window opens.
void initColorTables();

constexpr int greyTableSize = 257; // 0..255, entry 256 = invalid grey
constexpr int heatTableSize = 767; // RGB triplets, black -> red -> yellow -> white
constexpr uchar greyInvalid = 192;
// Invalid pixels of colour images: a blue the heat table never has (it has blue only beside
// full red and green), so that a dead pixel does not read as a high or low value.
constexpr QRgb defaultInvalidColor = 0xff1e5ac8u; // (30, 90, 200)
QRgb invalidColor();
// The setting "InvalidColor"; before any window draws (the images read it as they are built).
void setInvalidColor(QRgb c);

const uchar* greyTable();     // greyTableSize bytes
const uchar* heatTable();     // heatTableSize * 3 bytes, r g b
const quint32* heatTable32(); // heatTableSize + 1 words 0xffRRGGBB, last = invalid

// Labels 1, 2, ... (clusters) in colours told apart at a glance, none of them the invalid blue;
// label l takes entry (l - 1) modulo the size.
constexpr int qualitativeTableSize = 12;
const QRgb* qualitativeTable(); // qualitativeTableSize colours 0xffRRGGBB
QRgb qualitativeColor(int label);
uchar qualitativeGrey(int label); // the same labels in grey images: levels spread over the scale
