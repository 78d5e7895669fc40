// Mouse-state record of a drawing surface.
#pragma once

#include <QObject>
#include <QPoint>

class QMouseEvent;
class QWheelEvent;

// Filled by DispA on every event; listeners read the public fields inside their slot.
class MouseC : public QObject {
    Q_OBJECT
public:
    explicit MouseC(QObject* parent = nullptr);

    void recordMove(QMouseEvent* e);
    void recordPress(QMouseEvent* e);
    void recordRelease(QMouseEvent* e);
    void recordDoubleClick(QMouseEvent* e);
    void recordWheel(QWheelEvent* e);
    // Enter/leave: set or clear `inside`, then emit mEntered/mLeaved and mEnterLeave.
    void recordEnter();
    void recordLeave();

    // Button-modifier code of the last press (see pressCode() in viewmath.h).
    int pressCode() const;

    QPoint prevPos, pos, pressPos, releasePos, dClickPos;
    bool pressed = false;
    bool pressLeft = false, pressRight = false;
    bool pressShift = false, pressCtrl = false, pressAlt = false;
    bool moveShift = false, moveCtrl = false, moveAlt = false;
    Qt::MouseButton button = Qt::NoButton;
    Qt::MouseButton pressButton = Qt::NoButton, releaseButton = Qt::NoButton,
                    dClickButton = Qt::NoButton;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    Qt::KeyboardModifiers pressModifiers = Qt::NoModifier, releaseModifiers = Qt::NoModifier,
                          dClickModifiers = Qt::NoModifier;
    bool inside = false;

signals:
    void mMoved();
    void mPressed();
    void mReleased();
    void mDClicked();
    void wMoved(int step);
    void mEntered();
    void mLeaved();
    void mEnterLeave(bool f);
};
