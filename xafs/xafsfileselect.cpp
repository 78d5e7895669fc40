/*
 * Lets the user pick a file and passes its name on without reading it. A choice in the dialog and
 * a call from code both go through load(), which shows the path and emits newFile. Whoever reads
 * the file reports back with fileNameValid(), which colours the field.
 */
#include "xafs/xafsfileselect.h"

#include "ui_xafsfileselect.h"

#include <QFileInfo>

XafsFileSelect::XafsFileSelect(QWidget* parent)
    : QFrame(parent), ui(new Ui_XafsFileSelect), dialog(QString(), this) {
    ui->setupUi(this);
    // Hidden until an owner asks for it with showUse().
    ui->Use->hide();
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(
        {tr("XAFS spectra (*.xdi *.xmu *.dat *.txt *.csv)"), QStringLiteral("Any Files (* *.*)")});
    // show() returns at once; the choice arrives later through fileSelected.
    connect(ui->Select, &QPushButton::clicked, &dialog, &QWidget::show);
    connect(ui->Clear, &QPushButton::clicked, this, &XafsFileSelect::clear);
    connect(&dialog, &QFileDialog::fileSelected, this, &XafsFileSelect::fileSelected);
    connect(ui->Use, &QCheckBox::toggled, this, &XafsFileSelect::changedUse);
}

XafsFileSelect::~XafsFileSelect() {
    delete ui;
}

void XafsFileSelect::load(QString fname) {
    ui->Selected->setText(fname);
    // The dialog next opens in this file's folder, also when the path came from code.
    dialog.setDirectory(QFileInfo(fname).canonicalPath());
    emit newFile(fname);
}

void XafsFileSelect::fileSelected(QString fname) {
    load(fname);
}

void XafsFileSelect::fileNameValid(bool f) {
    ui->Selected->setStyleSheet(f ? QStringLiteral("background-color: rgb(255, 255, 224);")
                                  : QStringLiteral("background-color: rgb(255, 240, 240);"));
}

void XafsFileSelect::clear() {
    ui->Selected->clear();
    emit cleared();
}

// Emits changedUse through the box's toggled signal, but not when the state stays the same.
void XafsFileSelect::setUse(bool f) {
    ui->Use->setChecked(f);
}

void XafsFileSelect::showUse(bool f) {
    ui->Use->setVisible(f);
}

void XafsFileSelect::setMaxSelectBW(int max) {
    ui->Select->setMaximumWidth(max);
}

void XafsFileSelect::setMaxClearBW(int max) {
    ui->Clear->setMaximumWidth(max);
}
