/*
 * Reads the histogram settings straight from the form's text fields at each call, so nothing is
 * cached and edits count from the next build; a click on reDrawHistg_ is passed on as the signal
 * asking for one.
 */
#include "composite/relationdispctrloptions.h"

#include "ui_relationdispctrloptions.h"

RelationDispCtrlOptions::RelationDispCtrlOptions(QWidget* parent)
    : QFrame(parent), ui(new Ui_RelationDispCtrlOptions) {
    ui->setupUi(this);
    connect(ui->reDrawHistg_, &QPushButton::clicked, this, &RelationDispCtrlOptions::reDrawHistg);
}

RelationDispCtrlOptions::~RelationDispCtrlOptions() {
    delete ui;
}

int RelationDispCtrlOptions::kernelHw() const {
    return ui->kernelHW_->text().trimmed().toInt();
}

double RelationDispCtrlOptions::boundaryValue() const {
    return ui->bVal_->text().toDouble();
}

double RelationDispCtrlOptions::colorMaxRange() const {
    return ui->colorMaxRange_->text().toDouble();
}
