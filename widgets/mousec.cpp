// Mouse-state record of a drawing surface.
#include "widgets/mousec.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include "widgets/viewmath.h"

namespace {
// Drops the fraction toward zero, so 3.9 becomes 3 and -0.5 becomes 0.
QPoint truncated(const QPointF& p) {
    return QPoint(int(p.x()), int(p.y()));
}
} // namespace

MouseC::MouseC(QObject* parent) : QObject(parent) {}

// Reads the fields kept from the press, so moves and releases since then do not change the code.
int MouseC::pressCode() const {
    return buttonModifierCode(pressButton, pressModifiers);
}

void MouseC::recordMove(QMouseEvent* e) {
    prevPos = pos;
    pos = truncated(e->position());
    // Qt reports NoButton for a move, so during a drag the held button is found in pressButton,
    // not here.
    button = e->button();
    modifiers = e->modifiers();
    // Equality, not a bit test: with Shift and Ctrl held together none of the three flags is set.
    moveShift = modifiers == Qt::ShiftModifier;
    moveCtrl = modifiers == Qt::ControlModifier;
    moveAlt = modifiers == Qt::AltModifier;
    emit mMoved();
}

void MouseC::recordPress(QMouseEvent* e) {
    prevPos = pos;
    pos = pressPos = truncated(e->position());
    button = pressButton = e->button();
    modifiers = pressModifiers = e->modifiers();
    pressed = true;
    pressLeft = pressButton == Qt::LeftButton;
    pressRight = pressButton == Qt::RightButton;
    pressShift = modifiers == Qt::ShiftModifier;
    pressCtrl = modifiers == Qt::ControlModifier;
    pressAlt = modifiers == Qt::AltModifier;
    // Emitted after the fields are set, because listeners read them inside their slot.
    emit mPressed();
}

void MouseC::recordRelease(QMouseEvent* e) {
    prevPos = pos;
    pos = releasePos = truncated(e->position());
    // Releasing either button clears all three, while pressButton, pressModifiers and the
    // pressShift group stay readable in the release slot.
    pressed = pressLeft = pressRight = false;
    button = releaseButton = e->button();
    modifiers = releaseModifiers = e->modifiers();
    emit mReleased();
}

// Leaves pos, prevPos and pressed alone; the position goes to dClickPos only.
void MouseC::recordDoubleClick(QMouseEvent* e) {
    dClickPos = truncated(e->position());
    button = dClickButton = e->button();
    modifiers = dClickModifiers = e->modifiers();
    emit mDClicked();
}

// Stores nothing: the step travels in the signal, and its sign follows the vertical wheel angle.
void MouseC::recordWheel(QWheelEvent* e) {
    emit wMoved(wheelStepOf(e->angleDelta().y()));
}

void MouseC::recordEnter() {
    inside = true;
    emit mEntered();
    emit mEnterLeave(true);
}

void MouseC::recordLeave() {
    inside = false;
    emit mLeaved();
    emit mEnterLeave(false);
}
