// Tabbed window holding the image displays of the data list.
#pragma once

#include <QFrame>
#include <QStringList>

class QTabWidget;
class Ui_ImgBase;

class ImgBase : public QFrame {
    Q_OBJECT
public:
    explicit ImgBase(QWidget* parent = nullptr);
    ~ImgBase() override;

    // The tab widget `ImgBaseTab`; the data list adds its pages here.
    QTabWidget* tabWidget() const;
    // Keeps the tab widget from painting until the event loop comes back, so that bringing
    // each of many pages added in one pass to the front does not walk every page's widgets.
    void holdUpdates();

    Ui_ImgBase* ui;

signals:
    void currentChanged(QWidget* w);
    // Local files dropped onto the window, in drop order.
    void filesDropped(QStringList files);

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

public slots:
    void setCurrentWidget(QWidget* w);

private slots:
    void closeTab(int idx);
    void currentChanged0(int idx);

private:
    void releaseUpdates();
    bool held_ = false;
};
