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

    Ui_LcfACtrl* ui;       // the form, owned
    QPointer<DataCtrl> dc; // the row it stands beside, not owned
};
