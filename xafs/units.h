// Physical constants and the monochromator lattice spacing for angle/energy conversion.
#pragma once

#include "xafs/physconstants.h"

#include <QObject>

class Units : public QObject, public PhysConstants {
    Q_OBJECT
public:
    explicit Units(QObject* parent = nullptr);

    double d = 3.13553; // lattice spacing in Å used for conversion (not dSi111)

    // Energy in eV at Bragg angle thetaDeg with the current spacing d.
    double energy(double thetaDeg) const { return braggEnergy(thetaDeg, d); }

public slots:
    void setD(double d_);
};
