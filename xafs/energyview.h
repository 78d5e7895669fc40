// One display of a stack with an energy slider: the image at the chosen energy, stepped through
// by Play at a chosen speed. The LCF window shows it in place of one tab per energy; its row
// drives the window's spectrum like the rows' own displays.
#pragma once

#include "stack/energystack.h"

#include <QFrame>
#include <QTimer>

#include <memory>

class DataCtrl;
class Ui_EnergyView;

// n floats as a display's values, on the shared pool: what is not finite is invalid with
// value 0.
void fillFloats(double* vals, bool* valids, const float* v, qsizetype n);

class EnergyView : public QFrame {
    Q_OBJECT
public:
    explicit EnergyView(QWidget* parent = nullptr);
    ~EnergyView() override;

    // The stack shown (null: nothing). The energy shown stays where it was when the new stack
    // has it (a shifted stack of the same energies), else the nearest one; the colour limits
    // stay for a stack of the same size.
    void setStack(std::shared_ptr<const EnergyStack> s);
    std::shared_ptr<const EnergyStack> stack() const { return stack_; }
    int index() const;
    void setIndex(int k);
    bool playing() const { return timer_.isActive(); }
    void play(bool on);
    // The display's row (its data set holds the image shown): pointer and regions over it.
    DataCtrl* row() const { return row_; }
    // The window's title is "BASE – <stack> <energy> eV" (the LCF window's title as its tabs
    // take it); empty: the image's name alone.
    void setTitleBase(const QString& base);

    Ui_EnergyView* ui; // the form, owned

signals:
    void indexChanged(int k);

protected:
    // Hidden, the display holds no values (as the rows' views do); shown, it takes them again.
    void hideEvent(QHideEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void showImage(int k);
    // The display's data set from image k, named `title`.
    void fillImage(int k, const QString& title);
    void step();

    std::shared_ptr<const EnergyStack> stack_;
    DataCtrl* row_;
    QTimer timer_;
    bool rangeSet_ = false;
    QString titleBase_;
};
