/*
 * Holds the fixed descriptions of maps and fit modes in two static tables, and looks entries up by
 * key or enum value. The tables store untranslated literals, and translation happens each time a
 * translated label or description is asked for, so the tables themselves do not depend on the
 * language. Lookups scan from the front and hand out pointers or references into the tables, which
 * live until the program ends. Texts for fraction maps are built from the reference's name
 * instead, as their number depends on the fit.
 */
#include "xanes/maptable.h"

#include <QCoreApplication>

namespace xanes {

namespace {

// The context must be the same string as in the QT_TRANSLATE_NOOP marks below, or the lookup finds
// no translation and returns the English source text. The marks are needed because Qt's extraction
// tool cannot see the text behind a variable.
QString tr(const char* text) {
    return QCoreApplication::translate("xanes::Maps", text);
}

} // namespace

QString MapInfo::translatedLabel() const {
    return tr(label);
}

QString MapInfo::translatedDescription() const {
    return tr(description);
}

// Built on the first call and shared by later ones. An entry that ends after its unit leaves
// `values` at its null default, so code that walks the table must test the pointer before applying
// it to an XanesMaps. The translation marks expand to the plain literals, and neighbouring
// literals such as those of the R factor join into one source text, so changing a word there
// detaches its existing translations.
const std::vector<MapInfo>& mapTable() {
    // μt, the normalised spectrum and fractions carry no unit: "" for them
    static const std::vector<MapInfo> table{
        {"sum", "sum", QT_TRANSLATE_NOOP("xanes::Maps", "sum"),
         QT_TRANSLATE_NOOP("xanes::Maps", "sum of the fractions"), "", &XanesMaps::fractionSum},
        {"rfactor", "rfactor", QT_TRANSLATE_NOOP("xanes::Maps", "R"),
         QT_TRANSLATE_NOOP("xanes::Maps", "R factor of the fit (squared residual over squared "
                                          "normalised spectrum)"),
         "", &XanesMaps::rFactor},
        {"jump", "jump", QT_TRANSLATE_NOOP("xanes::Maps", "jump"),
         QT_TRANSLATE_NOOP("xanes::Maps", "edge jump in mu t"), "", &XanesMaps::jump},
        {"e0", "e0", QT_TRANSLATE_NOOP("xanes::Maps", "E0"),
         QT_TRANSLATE_NOOP("xanes::Maps", "edge energy E0"), "eV", &XanesMaps::e0},
        {"whiteline", "whiteline", QT_TRANSLATE_NOOP("xanes::Maps", "white line"),
         QT_TRANSLATE_NOOP("xanes::Maps", "white-line height of the normalised spectrum"), "",
         &XanesMaps::whiteLineHeight},
        {"whiteline-energy", "whiteline-energy",
         QT_TRANSLATE_NOOP("xanes::Maps", "white-line energy"),
         QT_TRANSLATE_NOOP("xanes::Maps", "energy of the white line"), "eV",
         &XanesMaps::whiteLineEnergy},
        {"noise", "noise", QT_TRANSLATE_NOOP("xanes::Maps", "noise"),
         QT_TRANSLATE_NOOP("xanes::Maps", "pre-edge noise in mu t"), "", &XanesMaps::noise},
        {"rms", "rms", QT_TRANSLATE_NOOP("xanes::Maps", "rms"),
         QT_TRANSLATE_NOOP("xanes::Maps", "root mean square residual of the fit"), "",
         &XanesMaps::rmsResidual},
        {"mask", "mask", QT_TRANSLATE_NOOP("xanes::Maps", "mask"),
         QT_TRANSLATE_NOOP("xanes::Maps",
                           "why the pixel is left out: 0 kept, 1 not finite, 2 no jump, 3 jump "
                           "below k x noise, 4 R factor above the limit"),
         "", &XanesMaps::mask},
        // the exploration's outputs (maps and tables), which no fit run fills
        {"pca-scores", "pca-scores", QT_TRANSLATE_NOOP("xanes::Maps", "PC"),
         QT_TRANSLATE_NOOP("xanes::Maps", "score of a principal component (a page each)"), ""},
        {"pca-eigen", "pca-eigen", QT_TRANSLATE_NOOP("xanes::Maps", "eigenvalues"),
         QT_TRANSLATE_NOOP(
             "xanes::Maps",
             "eigenvalues of the principal components and the fraction each explains"),
         ""},
        {"pca-components", "pca-components", QT_TRANSLATE_NOOP("xanes::Maps", "components"),
         QT_TRANSLATE_NOOP("xanes::Maps", "eigen-spectra of the principal components"), ""},
        {"clusters", "clusters", QT_TRANSLATE_NOOP("xanes::Maps", "cluster"),
         QT_TRANSLATE_NOOP("xanes::Maps", "k-means cluster of the pixel, 1 to N"), ""},
        {"cluster-spectra", "cluster-spectra", QT_TRANSLATE_NOOP("xanes::Maps", "cluster spectra"),
         QT_TRANSLATE_NOOP("xanes::Maps", "mean spectrum of each cluster"), ""},
        {"unmix-abundances", "unmix-abundances", QT_TRANSLATE_NOOP("xanes::Maps", "abundance"),
         QT_TRANSLATE_NOOP("xanes::Maps", "abundance of a non-negative component (a page each)"),
         ""},
        {"unmix-spectra", "unmix-spectra", QT_TRANSLATE_NOOP("xanes::Maps", "unmixed spectra"),
         QT_TRANSLATE_NOOP("xanes::Maps", "spectra of the non-negative components"), ""},
        {"unmix-residual", "unmix-residual", QT_TRANSLATE_NOOP("xanes::Maps", "unmixing rms"),
         QT_TRANSLATE_NOOP("xanes::Maps", "root mean square residual of the unmixing"), ""},
        {"target-test", "target-test", QT_TRANSLATE_NOOP("xanes::Maps", "target test"),
         QT_TRANSLATE_NOOP("xanes::Maps", "how well the principal components give each reference"),
         ""},
    };
    return table;
}

// The match is exact and case-sensitive: "rfactor" is found, "RFactor" gives null. An entry can be
// found and still have null `values`, as "clusters" does, so the two nulls need separate tests.
const MapInfo* findMap(const QString& name) {
    for (const MapInfo& m : mapTable())
        if (name == QLatin1String(m.name)) return &m;
    return nullptr;
}

// Not translated: the label reads the same in every language.
QString fractionLabel(const QString& reference) {
    return QStringLiteral("LCF[%1]").arg(reference);
}

QString fractionDescription(const QString& reference) {
    // The name is put in after translation, so one source text with %1 serves all references and a
    // translator can move the placeholder within the sentence.
    return QCoreApplication::translate("xanes::Maps", "fraction of %1").arg(reference);
}

QString FitModeInfo::translatedLabel() const {
    return tr(label);
}

QString FitModeInfo::translatedDescription() const {
    return tr(description);
}

// The order matters beyond display, since fitModeInfo falls back on the first entry. A new FitMode
// needs a row here, or it will be described as that entry.
const std::vector<FitModeInfo>& fitModeTable() {
    static const std::vector<FitModeInfo> table{
        {FitMode::NonNeg, "nonneg", QT_TRANSLATE_NOOP("xanes::Maps", "non-negative"),
         QT_TRANSLATE_NOOP("xanes::Maps", "every fraction at least 0")},
        {FitMode::Sum1, "sum1", QT_TRANSLATE_NOOP("xanes::Maps", "sum to one"),
         QT_TRANSLATE_NOOP("xanes::Maps", "the fractions add up to 1")},
        {FitMode::Both, "both", QT_TRANSLATE_NOOP("xanes::Maps", "both"),
         QT_TRANSLATE_NOOP("xanes::Maps", "every fraction at least 0, adding up to 1")},
        {FitMode::Free, "free", QT_TRANSLATE_NOOP("xanes::Maps", "free"),
         QT_TRANSLATE_NOOP("xanes::Maps", "no constraint on the fractions")},
    };
    return table;
}

const FitModeInfo& fitModeInfo(FitMode m) {
    for (const FitModeInfo& f : fitModeTable())
        if (f.mode == m) return f;
    // A mode without a row gets the non-negative entry, which lets the function return a reference
    // without a failure case.
    return fitModeTable().front();
}

// Gives the word that fitModeFromName reads back, so a mode listed in the table survives being
// written and read: Sum1 becomes "sum1" and then Sum1 again.
QString fitModeName(FitMode m) {
    return QString::fromLatin1(fitModeInfo(m).name);
}

// On an unknown name m keeps its value, so a caller can preset a default and use the result only
// to report the error. As in findMap, case counts.
bool fitModeFromName(const QString& name, FitMode& m) {
    for (const FitModeInfo& f : fitModeTable())
        if (name == QLatin1String(f.name)) {
            m = f.mode;
            return true;
        }
    return false;
}

} // namespace xanes
