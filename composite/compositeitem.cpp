/*
 * Holds the state of one channel row and keeps it equal to what its form shows. For the range the
 * text fields lead: the setters write the text and then read it back, just as an edit by the user
 * does. A colour change, by click or by call, passes through setRgb, which reports the old and the
 * new channel so that the owner can swap rows. The data set is only watched, and its destruction
 * switches the row off.
 */
#include "composite/compositeitem.h"

#include "ui_compositeitem.h"

CompositeItem::CompositeItem(int index_, QWidget* parent)
    : QFrame(parent), ui(new Ui_CompositeItem), index(index_), rgbSelect(index_),
      oRgbSelect(index_) {
    ui->setupUi(this);
    colorButtons = {ui->ColorR, ui->ColorG, ui->ColorB};
    // Checked before the signals are connected, so the initial colour emits no rgbChanged.
    if (rgbSelect >= 0 && rgbSelect < colorButtons.size())
        colorButtons[rgbSelect]->setChecked(true);
    for (QRadioButton* b : std::as_const(colorButtons))
        connect(b, &QRadioButton::toggled, this, &CompositeItem::changedColor);
    // Slots run in the order of connection, so the range is stored before `updated` makes the
    // listeners read it.
    connect(ui->RangeMax, &QLineEdit::editingFinished, this, &CompositeItem::setRangeMaxV);
    connect(ui->RangeMax, &QLineEdit::editingFinished, this, &CompositeItem::updated);
    connect(ui->RangeMin, &QLineEdit::editingFinished, this, &CompositeItem::setRangeMinV);
    connect(ui->RangeMin, &QLineEdit::editingFinished, this, &CompositeItem::updated);
    // The form's initial texts replace the default range of the members.
    setRangeMaxV();
    setRangeMinV();
}

CompositeItem::~CompositeItem() {
    delete ui;
}

void CompositeItem::changedColor() {
    auto* b = qobject_cast<QRadioButton*>(sender());
    // A switch toggles two buttons; the one turned off is ignored here.
    if (!b || !b->isChecked()) return;
    const int k = colorButtons.indexOf(b);
    if (k >= 0) setRgb(k);
}

void CompositeItem::setRangeMaxV() {
    rangeMax = ui->RangeMax->text().toDouble(); // 0 when it does not parse
}

void CompositeItem::setRangeMinV() {
    rangeMin = ui->RangeMin->text().toDouble();
}

void CompositeItem::setRgb(int k) {
    if (k == rgbSelect || k < 0 || k > 2) return;
    oRgbSelect = rgbSelect;
    // Stored before the button is checked: setChecked leads back here through changedColor, and
    // the test at the top then ends that call because k is already selected.
    rgbSelect = k;
    colorButtons[k]->setChecked(true); // the row's buttons are exclusive
    emit rgbChanged(rgbSelect, oRgbSelect);
}

void CompositeItem::setId(const QString& text) {
    // An unchanged label leaves the range as it is; a new one asks the owner to reset it.
    if (text == ui->Id->text()) return;
    rangeResetPending = true;
    ui->Id->setText(text);
    ui->Id->setCursorPosition(0);
}

QString CompositeItem::id() const {
    return ui->Id->text();
}

void CompositeItem::setValMax(double v) {
    ui->ValMax->setText(QString::number(v, 'g', 6));
}

void CompositeItem::setValMin(double v) {
    ui->ValMin->setText(QString::number(v, 'g', 6));
}

void CompositeItem::setRangeMax(double v) {
    // The stored range has the six digits of the text: 1234.5678 becomes 1234.57.
    ui->RangeMax->setText(QString::number(v, 'g', 6));
    setRangeMaxV();
}

void CompositeItem::setRangeMin(double v) {
    ui->RangeMin->setText(QString::number(v, 'g', 6));
    setRangeMinV();
}

void CompositeItem::setData(TDDataWL* d) {
    if (data == d) return;
    // Without this, the end of the previous data set would switch off a row that already shows
    // another.
    if (data) disconnect(data, &QObject::destroyed, this, &CompositeItem::dataDestroyed);
    data = d;
    ++dataGeneration;
    if (d) connect(d, &QObject::destroyed, this, &CompositeItem::dataDestroyed);
}

void CompositeItem::dataDestroyed() {
    // the QPointer is already null; a label of a data set that is gone would mislead
    ++dataGeneration;
    active = false;
    // Clearing the label also requests a range reset, so the next data set starts with its own
    // range.
    setId(QString());
}
