// A file-select row: the chosen file name, "Select" opening a file dialog, "Clear", and an
// optional Use box.
#pragma once

#include "workspace/filedialog.h"

#include <QFrame>
#include <QString>

class Ui_XafsFileSelect;

class XafsFileSelect : public QFrame {
    Q_OBJECT
public:
    explicit XafsFileSelect(QWidget* parent = nullptr);
    ~XafsFileSelect() override;

    Ui_XafsFileSelect* ui; // the form, owned
    _FileDialog dialog;    // one existing file

signals:
    void changedUse(bool f);
    void newFile(QString fname);
    void cleared();

public slots:
    void load(QString fname);
    void fileSelected(QString fname);
    void fileNameValid(bool f);
    void clear();
    void setUse(bool f);
    void showUse(bool f);
    void setMaxSelectBW(int max);
    void setMaxClearBW(int max);
};
