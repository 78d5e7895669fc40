// Synthetic mouse and wheel events delivered straight to a widget.
#pragma once

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

// Builds mouse and wheel events on the stack and hands them to the widget with sendEvent, so its
// handlers have run by the time a call returns. Presses and releases go through sendMouse; moves
// build their own event, having a held button but no causing one. dragFrom chains these into a
// whole gesture.
inline void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                      Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // As in Qt's own events, a release no longer counts its button among those held.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, held, mods);
    QCoreApplication::sendEvent(w, &e);
}

inline void pressAt(QWidget* w, QPoint pos, Qt::MouseButton b,
                    Qt::KeyboardModifiers m = Qt::NoModifier) {
    sendMouse(w, QEvent::MouseButtonPress, pos, b, m);
}
inline void releaseAt(QWidget* w, QPoint pos, Qt::MouseButton b,
                      Qt::KeyboardModifiers m = Qt::NoModifier) {
    sendMouse(w, QEvent::MouseButtonRelease, pos, b, m);
}
inline void moveTo(QWidget* w, QPoint pos, Qt::KeyboardModifiers m = Qt::NoModifier,
                   Qt::MouseButton held = Qt::NoButton) {
    QMouseEvent e(QEvent::MouseMove, QPointF(pos), w->mapToGlobal(QPointF(pos)), Qt::NoButton, held,
                  m);
    QCoreApplication::sendEvent(w, &e);
}
inline void dragFrom(QWidget* w, QPoint from, QPoint to, Qt::MouseButton b,
                     Qt::KeyboardModifiers m = Qt::NoModifier) {
    // The plain move first lets the widget record the starting point before the press.
    moveTo(w, from, m);
    pressAt(w, from, b, m);
    moveTo(w, to, m, b);
    releaseAt(w, to, b, m);
}
// angleDelta in 1/8 degree: one standard notch is 120.
inline void wheelAt(QWidget* w, QPoint pos, int angleDelta) {
    // The pixel delta stays null, so a handler has just the vertical angle to go by.
    QWheelEvent e(QPointF(pos), w->mapToGlobal(QPointF(pos)), QPoint(), QPoint(0, angleDelta),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}
