#include "xafs/lcfreference.h"

#include "ui_lcfreference.h"
#include "ui_xafsfileselect.h"

#include <QFileInfo>

LCFReference::LCFReference(QWidget* parent) : QFrame(parent), ui(new Ui_LCFReference) {
    ui->setupUi(this);
    ui->Show->setStyleSheet(QStringLiteral(
        "::indicator:unchecked { background-color: #ccddcc; border-radius: 5px; border: 2px solid "
        "#999999; }::indicator:checked   { background-color: #ffffaa; border-radius: 5px; border: "
        "2px solid #ffaa00; }"));
    ui->XFS->showUse(true);
    spectrum.shiftOn = true;
    editedDeltaE();
    connect(ui->XFS, &XafsFileSelect::newFile, this, &LCFReference::newFile);
    connect(ui->XFS, &XafsFileSelect::changedUse, this, &LCFReference::changedUse);
    connect(ui->DeltaE, &QLineEdit::editingFinished, this, &LCFReference::editedDeltaE);
    connect(ui->IsVictreen, &QCheckBox::toggled, this, &LCFReference::toggledIsVictreen);
    connect(ui->Remove, &QPushButton::clicked, this, &LCFReference::removeMe);
}

LCFReference::~LCFReference() {
    delete ui;
}

QString LCFReference::name() const {
    return name_.isEmpty() ? QFileInfo(fileName_).completeBaseName() : name_;
}

void LCFReference::setSpectrum(const QString& name, const QString& file,
                               const std::vector<double>& energies, const std::vector<double>& mu,
                               double dE, bool victoreen) {
    spectrum.reset();
    for (size_t i = 0; i < energies.size() && i < mu.size(); ++i)
        spectrum.append(energies[i], mu[i]);
    fileName_ = file;
    name_ = name;
    ui->XFS->ui->Selected->setText(file.isEmpty() ? name : file);
    ui->XFS->fileNameValid(true);
    ui->DeltaE->setText(QString::number(dE, 'g', 17));
    spectrum.dE = dE;
    {
        const QSignalBlocker b(ui->IsVictreen);
        ui->IsVictreen->setChecked(victoreen);
    }
    makeAndShow();
    emit newFileSelected();
}

void LCFReference::newFile(QString fname) {
    name_.clear();
    const bool read = spectrum.load(fname) && spectrum.count() > 0;
    fileName_ = read ? fname : QString();
    ui->XFS->fileNameValid(read);
    makeAndShow();
    if (read) emit newFileSelected();
}

void LCFReference::changedUse(bool f) {
    spectrum.use = f;
}

void LCFReference::editedDeltaE() {
    spectrum.dE = ui->DeltaE->text().toDouble(); // 0 when not a number
    emit newDeltaE();
}

void LCFReference::toggledIsVictreen(bool) {
    makeAndShow();
}

void LCFReference::makeAndShow() {
    if (spectrum.count() == 0) {
        // nothing read: the results of an earlier file do not belong to this one
        ui->DMut->clear();
        ui->MidE->clear();
        return;
    }
    spectrum.make(!ui->IsVictreen->isChecked());
    ui->DMut->setText(QString::number(spectrum.dMut, 'g', 6));
    ui->MidE->setText(QString::number(spectrum.midx, 'g', 6));
}
