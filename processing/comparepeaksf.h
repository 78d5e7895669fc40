// The single maximum (or minimum) of each data set of a series, inside its own region.
#pragma once

#include "processing/filter.h"

#include <QList>

class ComparePeaksF : public Filter {
    Q_OBJECT
public:
    ComparePeaksF(bool max, bool onImg, QObject* parent = nullptr);

    // Nothing happens for an empty list, nor with onImg and no s1 to draw on.
    void exec(const QList<TDDataWL*>& a, TDDataWL* s1);

    bool max;
    bool onImg;
};
