// Table indexes of a normalised value; shared by the colour bar and the image rebuild.
#pragma once

// clamp(trunc(t * 766), 0, 766); NaN gives 0.
inline int heatIndex(double t) {
    if (!(t > 0)) return 0;
    if (t >= 1) return 766;
    return int(t * 766);
}

// clamp(trunc(t * 256), 0, 255); NaN gives 0.
inline int greyIndex(double t) {
    if (!(t > 0)) return 0;
    if (t >= 1) return 255;
    return int(t * 256);
}

// clamp((v - lo) / (hi - lo), 0, 1), NaN kept (the index functions map it to 0).
inline double barPosition(double v, double lo, double hi) {
    const double t = (v - lo) / (hi - lo);
    if (t < 0) return 0;
    if (t > 1) return 1;
    return t;
}
