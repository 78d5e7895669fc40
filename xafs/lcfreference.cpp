/*
 * Fills a row's spectrum from a chosen file or from given points, then computes and shows its edge
 * jump and edge energy. Both ways in, newFile and setSpectrum, empty the spectrum, append points
 * and run makeAndShow before newFileSelected goes out, so a listener finds the results ready. The
 * energy shift lives twice, as text in DeltaE and as spectrum.dE, and the code here keeps the two
 * in step. The LCF window listens to the signals and reads the spectrum and the form directly.
 */
#include "xafs/lcfreference.h"

#include "app/notices.h"
#include "ui_lcfreference.h"
#include "ui_xafsfileselect.h"
#include "xanes/xanesmaps.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QStyle>

LCFReference::LCFReference(QWidget* parent) : QFrame(parent), ui(new Ui_LCFReference) {
    ui->setupUi(this);
    ui->Show->setStyleSheet(QStringLiteral(
        "::indicator:unchecked { background-color: #ccddcc; border-radius: 5px; border: 2px solid "
        "#999999; }::indicator:checked   { background-color: #ffffaa; border-radius: 5px; border: "
        "2px solid #ffaa00; }"));
    ui->XFS->showUse(true);
    // the first row's hidden Remove keeps its room, so that rows added later, which show
    // theirs, do not widen the window
    QSizePolicy keep = ui->Remove->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    ui->Remove->setSizePolicy(keep);
    // room for "-100.0" and "-0.0001234" whatever the font
    const int pad = 2 * ui->R->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 10;
    ui->R->setMinimumWidth(ui->R->fontMetrics().horizontalAdvance(QStringLiteral("-100.0")) + pad);
    ui->R->setMaximumWidth(QWIDGETSIZE_MAX);
    for (QLineEdit* f : {ui->DMut, ui->MidE})
        f->setMinimumWidth(f->fontMetrics().horizontalAdvance(QStringLiteral("99999.9")) + pad);
    ui->DMut->setMaximumWidth(QWIDGETSIZE_MAX);
    ui->MidE->setMaximumWidth(QWIDGETSIZE_MAX);
    ui->T->setMinimumWidth(ui->T->fontMetrics().horizontalAdvance(QStringLiteral("-0.0001234")) +
                           pad);
    // Makes xAt() subtract dE; with the shift off, a typed DeltaE would not move the energies used
    // for the fit.
    spectrum.shiftOn = true;
    // Takes over the form's initial text; nothing is connected to this new object yet, so the
    // signal it emits reaches nobody.
    editedDeltaE();
    connect(ui->XFS, &XafsFileSelect::newFile, this, &LCFReference::newFile);
    // Connected before the window adds its own slot to the same signal. Qt calls slots in order of
    // connection, so spectrum.use is already updated when the window reads it.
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

// Extra values in the longer of energies and mu are ignored.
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
    // 17 significant digits bring back the same double when editedDeltaE later reads the text.
    // setText does not emit editingFinished, so dE is also stored directly below.
    ui->DeltaE->setText(QString::number(dE, 'g', 17));
    spectrum.dE = dE;
    {
        // Without the blocker a changed box would run makeAndShow and the window's slot in the
        // middle of the update; both steps follow once, below.
        const QSignalBlocker b(ui->IsVictreen);
        ui->IsVictreen->setChecked(victoreen);
    }
    makeAndShow();
    emit newFileSelected();
}

// A name from setSpectrum must go first, or name() would keep returning it instead of the new
// file's.
void LCFReference::newFile(QString fname) {
    name_.clear();
    // read as the command line reads a reference (keV converted, points in energy order), so
    // that both fit the same spectrum; what reading changed, or why it failed, is told
    xanes::Reference ref;
    QString error;
    const bool read = xanes::loadReference(QFileInfo(fname).completeBaseName(), fname, ref, error);
    spectrum.reset();
    if (read) {
        for (size_t i = 0; i < ref.energies.size(); ++i)
            spectrum.append(ref.energies[i], ref.mu[i]);
        for (const QString& n : std::as_const(ref.notes))
            Notices::post(n);
    } else {
        Notices::post(error, Notices::Error);
    }
    // An empty path matches the emptied spectrum after a failed read.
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
    // make() takes "linear", the opposite of the box: ticked passes false and gives Victoreen
    // curves.
    spectrum.make(!ui->IsVictreen->isChecked());
    ui->DMut->setText(QString::number(spectrum.dMut, 'g', 6));
    ui->MidE->setText(QString::number(spectrum.midx, 'g', 6));
}
