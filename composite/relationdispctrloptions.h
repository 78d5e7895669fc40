// Histogram settings of a relation panel: kernel half width, boundary value, colour range.
#pragma once

#include <QFrame>

class Ui_RelationDispCtrlOptions;

class RelationDispCtrlOptions : public QFrame {
    Q_OBJECT
public:
    explicit RelationDispCtrlOptions(QWidget* parent = nullptr);
    ~RelationDispCtrlOptions() override;

    // The fields as read when needed; texts that do not parse give 0.
    int kernelHw() const;
    double boundaryValue() const;
    double colorMaxRange() const;

    Ui_RelationDispCtrlOptions* ui; // the form, owned

signals:
    void reDrawHistg();
};
