// One channel row of the composite panel: a data set, its channel and its linear range.
#pragma once

#include "data/tddata.h"

#include <QFrame>
#include <QList>
#include <QPointer>

class QRadioButton;
class Ui_CompositeItem;

class CompositeItem : public QFrame {
    Q_OBJECT
public:
    explicit CompositeItem(int index, QWidget* parent = nullptr);
    ~CompositeItem() override;

    void setRgb(int k);
    void setId(const QString& text);
    QString id() const;
    void setValMax(double v);
    void setValMin(double v);
    void setRangeMax(double v);
    void setRangeMin(double v);
    // Takes d as the row's data set (not owned); the reference drops to null when d is
    // destroyed, and the row then turns inactive with an empty label.
    void setData(TDDataWL* d);

    Ui_CompositeItem* ui; // the form, owned
    const int index;
    bool active = false;
    bool rangeResetPending = false;
    QPointer<TDDataWL> data;    // owned by the data list
    quint64 dataGeneration = 0; // counts changes of `data`, so that users can tell a new one
    double rangeMax = 1.0;
    double rangeMin = 0.0;
    int rgbSelect;
    int oRgbSelect;
    QList<QRadioButton*> colorButtons;

signals:
    void updated();
    void rgbChanged(int rgbSelect, int oRgbSelect);
    void newData();

public slots:
    void changedColor();
    void setRangeMaxV();
    void setRangeMinV();

private slots:
    void dataDestroyed();
};
