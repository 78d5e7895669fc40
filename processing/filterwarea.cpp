/*
 * Stores the half widths unclipped; boxHw and boxHh limit them to a grid.
 */
#include "processing/filterwarea.h"

FilterWArea::FilterWArea(int hw_, int hh_, QObject* parent) : Filter(parent), hw(hw_), hh(hh_) {}
