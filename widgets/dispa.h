// General drawing surface: three paint layers, a mouse record and a coordinate mapping.
#pragma once

#include <QColor>
#include <QFrame>
#include <QPainter> // listeners of the paint signals need the full type

#include "widgets/chcoord.h"
#include "widgets/mousec.h"

class DispA : public QFrame {
    Q_OBJECT
public:
    explicit DispA(QWidget* parent = nullptr);

    ChCoord* chCoord() { return &m_chCoord; }
    MouseC* mouseC() { return &m_mouseC; }

    QColor bgColor{255, 255, 255};

signals:
    void drawImage0(QPainter* p);
    void drawImage1(QPainter* p);
    void drawImage2(QPainter* p);

private slots:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* p) override;

private:
    MouseC m_mouseC;
    ChCoord m_chCoord;
};
