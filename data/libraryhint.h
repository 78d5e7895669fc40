// A plain hint in front of a library's own error text, which names functions and offsets a
// user cannot act on ("the file ends early: is the copy complete? (TIFFFillStrip: ...)").
#pragma once

#include <QString>

// The hint for what the text says, then the text in brackets; the text alone when it matches
// none of the usual causes.
QString withPlainHint(const QString& libraryText);
