/*
 * Sets the lattice spacing that later energy() calls use.
 */
#include "xafs/units.h"

Units::Units(QObject* parent) : QObject(parent) {}

void Units::setD(double d_) {
    d = d_;
}
