// The X-ray energy field beside one data set of the LCF window.
#pragma once

#include <QFrame>
#include <QPointer>

class DataCtrl;
class Ui_LcfACtrl;

class LcfACtrl : public QFrame {
    Q_OBJECT
public:
    explicit LcfACtrl(QWidget* parent = nullptr);
    ~LcfACtrl() override;

    // The field's energy in eV; ok false (and 0) when the text is not a finite number.
    double energy(bool* ok = nullptr) const;
    void setEnergy(double e);

    Ui_LcfACtrl* ui;       // the form, owned
    QPointer<DataCtrl> dc; // the row it stands beside, not owned
    // For a stack's row: the image of the window's stack it shows (-1 for a copied data set),
    // and whether its colour range has been set from the values once.
    int image = -1;
    bool rangeSet = false;

signals:
    void energyEdited();

private slots:
    void checkEnergy();
};

// An energy as the field shows it: the shortest text that reads back as the same double.
QString energyText(double e);
