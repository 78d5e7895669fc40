// The data list: the rows in display order, the exclusive S1/S2 groups, the A/B sets,
// the focused row, the cross-hair shared by all displays and the tab window of the displays.
#pragma once

#include "workspace/imgbase.h"

#include <QButtonGroup>
#include <QFrame>
#include <QList>

class DataCtrl;
class QAbstractButton;
class QGridLayout;
class Ui_DataCtrls;

class DataCtrls : public QFrame {
    Q_OBJECT
public:
    explicit DataCtrls(QWidget* parent = nullptr);
    ~DataCtrls() override;

    // Appends a row (the list takes ownership) and returns the number of rows added before.
    // Without a page (withPage false, rows of a long stack) the row's display stays out of the
    // tab window until the window is shown: addPages then gives it its page.
    int addDc(DataCtrl* dc, bool withPage = true);
    // Pages for the rows that are still without one, at their places in list order, the last
    // of them in front; showing the tab window calls it.
    void addPages();
    // Takes a row out of the list; with deleteIt it is released with deleteLater().
    void removeDc(DataCtrl* dc, bool deleteIt);
    // List index of the row whose S1 / S2 button is on, -1 when none.
    int selS1() const;
    int selS2() const;
    // List indices of the rows in set A / set B, ascending.
    QList<int> selectedA() const;
    QList<int> selectedB() const;
    DataCtrl* dcByNumber(int n) const;
    void resizeImgBase(int w, int h);
    bool isInTab() const { return inTab_; }
    // Sets the A (or B) box of the rows at list indices from..to (either order) to on.
    void setRangeA(int from, int to, bool on);
    void setRangeB(int from, int to, bool on);
    // Rows deleted with Del that Ctrl+Z can still bring back, the last one first.
    int undoableCount() const { return int(deleted.size()); }
    // The grid `ImgListBase` of the rows: row r of the grid holds the row that addDc returned r
    // for, in column 0; owners may put companions into further columns.
    QGridLayout* imgListBase() const;
    // The image window's title: `base` and the row in front ("LCFA 2: Cu stack – 8979 eV").
    void setTitleBase(const QString& base);

    Ui_DataCtrls* ui; // the form, owned
    ImgBase imgBase;
    QList<DataCtrl*> dcs; // the rows in display order (read only for users of the list)
    QButtonGroup s1Group;
    QButtonGroup s2Group;
    int rowCount = 0;
    QString titleBase_;
    // Del keeps the last deleted rows for undoDelete (the main list); otherwise they go at once.
    bool undoDeletes = false;

signals:
    void selsChanged(int selS1Idx, int selS2Idx, QList<bool> selsA, QList<bool> selsB);
    // A row has left the list (before selsChanged is emitted for the new state); its data set
    // is still alive at this point.
    void dcRemoved(DataCtrl* dc);

public slots:
    // Brings back the row deleted last, at its place and with its number.
    void undoDelete();
    void setAllA(bool on);
    void setAllB(bool on);
    void inTab(bool f);
    void showImgBase(bool f);
    void showImgBase();
    void showImgBase0();

private slots:
    void aCtrlFocused();
    void aTabRised(QWidget* imgDisp);
    void multiSelsChanged(bool);
    void singleSels1Changed(QAbstractButton*, bool);
    void singleSels2Changed(QAbstractButton*, bool);
    void selsChanged_();
    void noticedAt(int ix, int iy);
    void deleteAnDc();
    void comeBackADcToTab();
    void attentionADc();

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void multiSelClicked(DataCtrl* dc, bool isA, bool on);
    void multiSelMenu(DataCtrl* dc, bool isA, const QPoint& at);
    void setRange(int from, int to, bool isA, bool on);
    void addPage(DataCtrl* dc);
    int insertPage(DataCtrl* dc, int at);

    bool inTab_ = true;
    QList<DataCtrl*> deleted; // kept for undo, the last deleted at the end
    int lastClickedA = -1;    // row number of the A box clicked last
    int lastClickedB = -1;
    bool clickWithShift = false;    // the mouse click on an A/B box that is under way
    DataCtrl* returning_ = nullptr; // row whose display is coming back into the tab window
    // Holds the displays of rows without a page: never shown, so that a row's Show does not
    // open its display as a window of its own.
    QWidget parking_;
};

// A row's name as short as its tab shows it: the part after "<stack>: " of a result ("LCF[Cu]
// #2"), the energy of a stack image ("8979.5 eV"), else the whole name.
QString rowShortName(const QString& dataId);
