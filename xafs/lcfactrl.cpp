#include "xafs/lcfactrl.h"

#include "ui_lcfactrl.h"
#include "workspace/datactrl.h"

LcfACtrl::LcfACtrl(QWidget* parent) : QFrame(parent), ui(new Ui_LcfACtrl) {
    ui->setupUi(this);
}

LcfACtrl::~LcfACtrl() {
    delete ui;
}
