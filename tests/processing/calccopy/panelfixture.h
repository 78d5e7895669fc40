// A real data list with rows built from small grids, for the calculator and copy panel tests.
#pragma once

#include "data/tddata.h"
#include "workspace/datactrl.h"
#include "workspace/datactrls.h"

#include <functional>

// w x h grid, all pixels valid, value f(x, y).
inline TDDataWL* grid(int w, int h, const std::function<double(int, int)>& f, const QString& id,
                      int level = 0) {
    auto* d = new TDDataWL(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            d->setVal(y * w + x, f(x, y), true);
    d->dataId = id;
    d->level = level;
    return d;
}

struct DataList {
    DataCtrls dcs{nullptr};
    DataCtrl* add(TDDataWL* d) {
        auto* row = new DataCtrl(nullptr);
        row->setData(d);
        dcs.addDc(row);
        return row;
    }
};
