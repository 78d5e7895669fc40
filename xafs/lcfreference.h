// One reference spectrum of the LCF window: file choice, energy shift, the edge jump and edge
// energy from straight or Victoreen edge lines, and a Use box.
#pragma once

#include "xafs/xafsspectrum.h"

#include <QFrame>
#include <QString>

class Ui_LCFReference;

class LCFReference : public QFrame {
    Q_OBJECT
public:
    explicit LCFReference(QWidget* parent = nullptr);
    ~LCFReference() override;

    Ui_LCFReference* ui; // the form, owned
    XafsSpectrum spectrum;

    // The chosen file's name without folder and last suffix ("Cu2O" for /data/Cu2O.dat), or the
    // name given with setSpectrum.
    QString name() const;
    // A spectrum kept elsewhere (a reopened analysis) in place of a file read: its name, the
    // file it once came from (may be empty), energies (eV) and mu, dE and line model.
    void setSpectrum(const QString& name, const QString& file, const std::vector<double>& energies,
                     const std::vector<double>& mu, double dE, bool victoreen);
    QString fileName() const { return fileName_; }
    bool hasSpectrum() const { return spectrum.count() > 0; }

signals:
    void newFileSelected();
    void newDeltaE();
    void removeMe(); // from Remove

public slots:
    void newFile(QString fname);
    void changedUse(bool f);
    void editedDeltaE();
    void toggledIsVictreen(bool f);

private:
    void makeAndShow();
    QString fileName_; // the last file read
    QString name_;     // from setSpectrum; empty: the file's
};
