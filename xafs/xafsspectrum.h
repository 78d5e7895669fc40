// One X-ray absorption spectrum μt(E) read from a 9809, plain two-column or exported CSV file, with
// its edge: pre-edge and post-edge lines, the half-height energy midx and the edge jump dMut.
#pragma once

#include "xafs/physconstants.h"
#include "xafs/spectrum.h"
#include "xafs/victline.h"

#include <QString>

class XafsSpectrum : public Spectrum {
public:
    PhysConstants units;
    VictLine pre, post;
    double preEnd = -10.0;   // the pre-edge fit ends at edge + preEnd (eV)
    double postStart = 10.0; // the post-edge fit starts at edge + postStart (eV)
    double midx = 0.0;
    double dMut = 0.0;

    bool load(const QString& fname);
    void make(bool linear);

    // The readers behind load(); each empties the points first. loadExported reads the
    // window's exported spectrum (comment lines, then "energy,mut,..." and one line per
    // energy): its energy and mut columns up to the first blank line.
    bool load9809(const QString& fname);
    bool loadPlain(const QString& fname);
    bool loadExported(const QString& fname);

private:
    int edgeIndex() const;
    void makeLines(double eEdge, bool linear);
    double halfHeight(double eEdge) const;
    double level(double E) const { return (pre.value(E) + post.value(E)) / 2.0; }
};
