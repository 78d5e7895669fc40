/*
 * Shows a form with two text fields and parses both half widths from the current text at each
 * call, so no value is cached.
 */
#include "processing/winsizeset.h"

#include "ui_winsizeset.h"

int halfWidthFromText(const QString& text) {
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

WinSizeSet::WinSizeSet(QWidget* parent) : QFrame(parent), ui(new Ui_WinSizeSet) {
    ui->setupUi(this);
}

WinSizeSet::~WinSizeSet() {
    delete ui;
}

int WinSizeSet::hw() const {
    return halfWidthFromText(ui->AreaHW->text());
}

int WinSizeSet::hh() const {
    return halfWidthFromText(ui->AreaHH->text());
}
