// Calculator panel: a weighted sum of data sets (set A) over a weighted sum (set B), optionally
// through ln and a change of sign.
#pragma once

#include <QFrame>
#include <QList>

class DataCtrls;
class QLineEdit;
struct ParsedFormula;
class TDDataWL;
class Ui_CalcCtrl;

class CalcCtrl : public QFrame {
    Q_OBJECT
public:
    explicit CalcCtrl(QWidget* parent = nullptr);
    ~CalcCtrl() override;

    void setDcs(DataCtrls* d) { dcs = d; }

    Ui_CalcCtrl* ui;          // the form, owned
    DataCtrls* dcs = nullptr; // the data list, not owned

    using QFrame::show;

signals:
    void newDataGenerated(TDDataWL* data);

public slots:
    void show(bool f);

private slots:
    void calc();
    void selsChanged(int selS1Idx, int selS2Idx, QList<bool> selsA, QList<bool> selsB);

private:
    // false, with a notice and the field marked, when f is not a formula to compute with.
    bool checkFormula(QLineEdit* field, const QString& name, const ParsedFormula& f);
    friend class Body; // the main window connects selsChanged to the data list
};
