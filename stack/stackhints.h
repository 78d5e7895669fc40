// What is told about a stack before and after it is read: where its energy list probably is,
// and whether its values are detector counts rather than mu t. The stack dialog and tavrix-map
// both ask here, so they find the same list and warn alike.
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>

// The energy-list names tried beside a stack, in order: the stack's name with ".txt",
// "energies.txt", "energy.txt". A folder stack is looked into; files are looked beside.
QStringList energyListNames(const QStringList& stackFiles);
// The first of energyListNames that exists, else the only ".txt" file there (the stack's own
// files left out); empty when there is none or several.
QString findEnergyList(const QStringList& stackFiles);

// Detector counts, not mu t: more than half the valid values above 20, or all of them integers
// >= 0. NaN and infinities are left out; false when no value is valid.
bool looksLikeCounts(const float* v, size_t n);
// An I0 for counts: the mean of the brightest 1 % of the valid values (at least one); 0 when
// none is valid.
double i0FromBrightest(const float* v, size_t n);
// The warning both give when a stack of counts would be read without I0 or a flat.
QString countsWarning(double i0);
