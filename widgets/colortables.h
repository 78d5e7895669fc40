// Process-wide grey and heat colour tables.
#pragma once

#include <QtGlobal>

// Builds the tables; idempotent, call once at start-up before any window opens.
void initColorTables();

constexpr int greyTableSize = 257; // 0..255, entry 256 = invalid grey
constexpr int heatTableSize = 767; // RGB triplets, black -> red -> yellow -> white
constexpr uchar greyInvalid = 192;
constexpr uchar heatInvalidR = 210, heatInvalidG = 220, heatInvalidB = 210;

const uchar* greyTable();     // greyTableSize bytes
const uchar* heatTable();     // heatTableSize * 3 bytes, r g b
const quint32* heatTable32(); // heatTableSize + 1 words 0xffRRGGBB, last = invalid
