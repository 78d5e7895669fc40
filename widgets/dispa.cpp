// General drawing surface: three paint layers, a mouse record and a coordinate mapping.
#include "widgets/dispa.h"

#include <QMouseEvent>
#include <QPainter>

DispA::DispA(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setAttribute(Qt::WA_MouseTracking);
    m_chCoord.setMouseC(&m_mouseC);
}

void DispA::mousePressEvent(QMouseEvent* e) {
    m_mouseC.recordPress(e);
    update();
}

void DispA::mouseReleaseEvent(QMouseEvent* e) {
    m_mouseC.recordRelease(e);
    update();
}

void DispA::mouseDoubleClickEvent(QMouseEvent* e) {
    m_mouseC.recordDoubleClick(e);
    update();
}

void DispA::mouseMoveEvent(QMouseEvent* e) {
    // Once a move with Alt has been recorded the position stays frozen until a press,
    // release or double click records modifiers without Alt.
    if (m_mouseC.modifiers & Qt::AltModifier) return;
    m_mouseC.recordMove(e);
    update();
}

void DispA::wheelEvent(QWheelEvent* e) {
    m_mouseC.recordWheel(e);
    update();
}

void DispA::enterEvent(QEnterEvent*) {
    m_mouseC.recordEnter();
    update();
}

void DispA::leaveEvent(QEvent*) {
    m_mouseC.recordLeave();
    update();
}

void DispA::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(0, 0, width(), height(), bgColor);
    m_chCoord.setScreenArea(0, height() - 1, width() - 1, 0);
    emit drawImage0(&p);
    emit drawImage1(&p);
    emit drawImage2(&p);
}
