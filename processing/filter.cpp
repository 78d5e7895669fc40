/*
 * Hands the parent to QObject, which deletes the filter along with it.
 */
#include "processing/filter.h"

Filter::Filter(QObject* parent) : QObject(parent) {}
