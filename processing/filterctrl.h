// The filter panel: five filters on the data list's S1 selection (or set A), one per row.
#pragma once

#include <QButtonGroup>
#include <QFrame>
#include <QRect>

class DataCtrls;
class TDDataWL;
class Ui_FilterCtrl;

// Work region of an S1 filter: the display's first saved region, else the whole image.
QRect filterWorkRegion(int width, int height, int savedRegions, const QRect& firstSaved);

class FilterCtrl : public QFrame {
    Q_OBJECT
public:
    explicit FilterCtrl(QWidget* parent = nullptr);
    ~FilterCtrl() override;

    void setDcs(DataCtrls* d) { dcs = d; }

    Ui_FilterCtrl* ui;        // the form, owned
    DataCtrls* dcs = nullptr; // the data list, not owned
    // The matching row's four radios share one frame: the groups, not their parent, pair them.
    QButtonGroup matchingModeGroup; // MatchingCosTh / MatchingACosTh
    QButtonGroup pmExecGroup;       // PMExec2 / PMExec5
    QButtonGroup findPeaksGroup;    // FindPeaksMax / FindPeaksMin

signals:
    void newFilteredData(TDDataWL* data);
    void filteringLine(int iy);
    void filterProcTime(qlonglong time);

private slots:
    void execAdaptiveThresholdF();
    void execMovingAvrF();
    void execMatchingF();
    void execFindPeaksF();
    void execComparePeaksF();

private:
    // S1's data set with its regions attached and its work region; false when there is none.
    // Without one, a notice names the filter (its button's text) and what is missing.
    bool s1Input(TDDataWL*& s1, QRect& region, const QString& what) const;
    template <class F> void runOnS1(F& f, const QString& what);
};
