// Tabbed window holding the image displays of the data list.
#pragma once

#include <QFrame>

class QTabWidget;
class Ui_ImgBase;

class ImgBase : public QFrame {
    Q_OBJECT
public:
    explicit ImgBase(QWidget* parent = nullptr);
    ~ImgBase() override;

    // The tab widget `ImgBaseTab`; the data list adds its pages here.
    QTabWidget* tabWidget() const;

    Ui_ImgBase* ui;

signals:
    void currentChanged(QWidget* w);

public slots:
    void setCurrentWidget(QWidget* w);

private slots:
    void closeTab(int idx);
    void currentChanged0(int idx);
};
