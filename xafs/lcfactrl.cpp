/*
 * Keeps an energy field's text, number and background in step: each text change, typed or made by
 * setEnergy, goes to checkEnergy, which parses it through energy(), colours unusable text red and
 * emits energyEdited, even when the text is no number.
 */
#include "xafs/lcfactrl.h"

#include "ui_lcfactrl.h"
#include "workspace/datactrl.h"

#include <QLocale>
#include <cmath>

namespace {
const char* const wrongStyle = "background-color: rgb(255, 190, 190);";
}

QString energyText(double e) {
    // 'f' rather than 'g': the shortest 'g' form of 30000 would be 3e+04
    return QString::number(e, 'f', QLocale::FloatingPointShortest);
}

LcfACtrl::LcfACtrl(QWidget* parent) : QFrame(parent), ui(new Ui_LcfACtrl) {
    ui->setupUi(this);
    connect(ui->lineEdit, &QLineEdit::textChanged, this, &LcfACtrl::checkEnergy);
    checkEnergy();
}

LcfACtrl::~LcfACtrl() {
    delete ui;
}

double LcfACtrl::energy(bool* ok) const {
    bool good = false;
    double e = ui->lineEdit->text().toDouble(&good);
    if (good && !std::isfinite(e)) good = false;
    if (!good) e = 0;
    if (ok) *ok = good;
    return e;
}

void LcfACtrl::setEnergy(double e) {
    ui->lineEdit->setText(energyText(e));
}

void LcfACtrl::checkEnergy() {
    bool ok = false;
    energy(&ok);
    ui->lineEdit->setStyleSheet(ok ? QString() : QString::fromLatin1(wrongStyle));
    emit energyEdited();
}
