// Plain hints for the messages of libtiff and HDF5.
#include "data/libraryhint.h"

#include <QCoreApplication>

// Searches the text for known phrases and puts the hint of the first cause that matches in front
// of it. The original text is always kept, so details such as function names and offsets remain
// available.
QString withPlainHint(const QString& text) {
    struct Cause {
        const char* const* words; // any of them, in any case
        const char* hint;
    };
    // The phrases must be in lower case, because they are compared with the lowered text. The
    // nullptr at the end of each list stops the search loop.
    static const char* const early[] = {"read error", "unexpected end", "premature",
                                        "truncated",  "short read",     "eof",
                                        "seek error", nullptr};
    static const char* const notKind[] = {"not a tiff", "bad magic", "signature not found",
                                          "cannot read tiff header", nullptr};
    static const char* const damaged[] = {"bad object header", "b-tree",  "checksum",
                                          "corrupt",           "invalid", nullptr};
    static const char* const denied[] = {"permission denied", nullptr};
    static const char* const missing[] = {"no such file", "does not exist", nullptr};
    static const char* const packed[] = {"compression", "codec", "filter", nullptr};
    // The order decides when several causes match, so the broad word "invalid" is in the last one:
    // "Invalid compression scheme" is reported as compressed, not as damaged.
    static const Cause causes[] = {
        {early, QT_TRANSLATE_NOOP("LibraryHint", "the file ends early: is the copy complete?")},
        {notKind, QT_TRANSLATE_NOOP("LibraryHint", "the file is not of the kind its name says, or "
                                                   "its beginning is damaged")},
        {denied, QT_TRANSLATE_NOOP("LibraryHint", "no permission to read the file")},
        {missing, QT_TRANSLATE_NOOP("LibraryHint", "the file is not there")},
        {packed, QT_TRANSLATE_NOOP("LibraryHint",
                                   "the file is compressed in a way that cannot be read here")},
        {damaged, QT_TRANSLATE_NOOP("LibraryHint", "the file is damaged")},
    };
    const QString lower = text.toLower();
    // The hint and the text are filled in by a single arg call, so a %1 inside the library's text
    // is not taken for a placeholder.
    for (const Cause& c : causes)
        for (const char* const* w = c.words; *w; ++w)
            if (lower.contains(QLatin1String(*w)))
                return QCoreApplication::translate("LibraryHint", "%1 (%2)")
                    .arg(QCoreApplication::translate("LibraryHint", c.hint), text);
    return text;
}
