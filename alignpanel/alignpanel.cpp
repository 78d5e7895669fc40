/*
 * Runs image registration and shifting in the background and keeps the resulting per-image shifts,
 * which the user can plot, edit, save and load. startAlign and applyShifts each put a shared stack
 * into a Job and pass it to startJob; finishJob then stores the new shifts or hands the shifted
 * stack on. shifts_ and energies_ run in parallel, one entry per image, and showShifts rebuilds
 * table, buttons and plot from them after a change. While job is set no second run starts, and the
 * filling flag keeps the table's own refills from being taken for edits.
 */
#include "alignpanel/alignpanel.h"

#include "align/shiftscsv.h"
#include "analysis/backgroundjob.h"
#include "ui_alignpanel.h"

#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QMessageBox>
#include <QScatterSeries>
#include <QValueAxis>

#include <atomic>
#include <cmath>

// One run on the worker: it holds the stack it reads, so the rows may change or go meanwhile;
// shifting makes a new stack from it.
struct AlignPanel::Job {
    // The kind decides which fields count: Register reads settings and fills result, Shift reads
    // shifts and fills shifted. The worker writes the outcome and the GUI thread picks it up in
    // finishJob, after the run has ended, so the fields carry no lock.
    enum Kind { Register, Shift } kind = Register;
    std::shared_ptr<const EnergyStack> stack;
    std::shared_ptr<EnergyStack> shifted;
    align::AlignSettings settings;
    std::vector<align::Shift> shifts; // Shift: what to apply
    align::AlignResult result;
};

namespace {

// The order must match the header labels set in the constructor. ColCount is no column but their
// number, used for the column count and for colouring a whole row.
enum Column { ColImage, ColEnergy, ColDx, ColDy, ColMark, ColStatus, ColCount };

} // namespace

AlignPanel::AlignPanel(QWidget* parent) : QFrame(parent), ui(new Ui_AlignPanel) {
    ui->setupUi(this);
    ui->Message->installEventFilter(this);
    chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(2, 2, 2, 2));
    dxSeries = new QLineSeries;
    dxSeries->setName(tr("dx"));
    dySeries = new QLineSeries;
    dySeries->setName(tr("dy"));
    marked = new QScatterSeries;
    marked->setName(tr("marked"));
    marked->setColor(Qt::red);
    marked->setMarkerSize(9);
    // Series and axes have to belong to the chart before attachAxis can link them, so the series
    // are added here, the axes below, and the links are made last.
    for (QAbstractSeries* s :
         {static_cast<QAbstractSeries*>(dxSeries), static_cast<QAbstractSeries*>(dySeries),
          static_cast<QAbstractSeries*>(marked)})
        chart->addSeries(s);
    axisX = new QValueAxis;
    axisX->setTitleText(tr("Energy [eV]"));
    axisX->setLabelFormat(QStringLiteral("%.0f"));
    axisY = new QValueAxis;
    axisY->setTitleText(tr("Shift [pixel]"));
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);
    for (QAbstractSeries* s : chart->series()) {
        s->attachAxis(axisX);
        s->attachAxis(axisY);
    }
    chartView = new QChartView(chart, ui->PlotFrame);
    chartView->setRenderHint(QPainter::Antialiasing);
    ui->PlotLayout->addWidget(chartView);

    ui->Table->setColumnCount(ColCount);
    ui->Table->setHorizontalHeaderLabels(
        {tr("Image"), tr("Energy [eV]"), tr("dx"), tr("dy"), tr("Mark"), tr("Status")});
    ui->Table->verticalHeader()->hide();
    ui->Table->horizontalHeader()->setStretchLastSection(true);

    // Being a std::function, the question can be replaced by the owner; an empty one makes
    // applyShifts go ahead without asking.
    confirm = [this](const QString& q) {
        return QMessageBox::question(this, tr("Align"), q) == QMessageBox::Yes;
    };
    connect(ui->AlignB, &QPushButton::clicked, this, &AlignPanel::startAlign);
    connect(ui->CancelB, &QPushButton::clicked, this, &AlignPanel::cancel);
    connect(ui->ApplyB, &QPushButton::clicked, this, &AlignPanel::applyShifts);
    connect(ui->SaveB, &QPushButton::clicked, this, &AlignPanel::saveCsvAs);
    connect(ui->LoadB, &QPushButton::clicked, this, &AlignPanel::loadCsvFrom);
    connect(ui->Table, &QTableWidget::cellChanged, this, &AlignPanel::cellEdited);
    connect(ui->Reference, &QSpinBox::valueChanged, this, &AlignPanel::stackChanged);
    runner = new BackgroundJob(this);
    connect(runner, &BackgroundJob::progress, this,
            [this](qint64 done, qint64) { ui->Progress->setValue(int(done)); });
    connect(runner, &BackgroundJob::finished, this, &AlignPanel::finishJob);
    stackChanged();
}

AlignPanel::~AlignPanel() {
    // The runner has to go before ui: its progress and finished handlers write to the widgets that
    // ui points to.
    delete runner; // cancels a job and waits for it
    delete ui;
}

QString AlignPanel::message() const {
    return ui->Message->text();
}

void AlignPanel::showMessage(const QString& text, bool error) {
    ui->Message->setStyleSheet(error ? QStringLiteral("color: rgb(190, 0, 0);") : QString());
    ui->Message->setText(text);
    fitMessage();
}

void AlignPanel::fitMessage() {
    // the panel keeps room for every wrapped line of the message at the label's width, so
    // that a short panel does not cut it off
    QLabel* m = ui->Message;
    // The width is taken as at least 1 because the label may not be laid out yet. heightForWidth
    // gives -1 for a label whose height does not depend on its width, which the max below turns
    // into 0. Setting the height only when it differs keeps a resize from starting another round
    // of layout.
    const int h = m->text().isEmpty() ? 0 : m->heightForWidth(std::max(m->width(), 1));
    if (h != m->minimumHeight()) m->setMinimumHeight(std::max(h, 0));
}

bool AlignPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->Message && event->type() == QEvent::Resize) fitMessage();
    return QFrame::eventFilter(watched, event);
}

// Fills in mode, reference and region for a stack of count images, and the readout text for them.
// A chosen reference beyond the stack is returned as count, which startAlign recognises and
// refuses. With -1 in the spin box and a region on image 3 of 5, the result is reference 3 with
// that region; with 2 chosen and no region on it, reference 2 and an empty region.
void AlignPanel::settingsFor(int count, align::AlignSettings& s, QString& where) const {
    s.mode = ui->Chain->isChecked() ? align::AlignMode::Chain : align::AlignMode::Reference;
    s.reference = ui->Reference->value() < count ? ui->Reference->value() : count;
    s.region = align::Rect();
    where = tr("Region: the whole image");
    if (!regionOf) return;
    // the region belongs to the display it was drawn on: with no reference chosen, the first
    // image with a region becomes the reference
    for (int k = s.reference >= 0 ? s.reference : 0; k < count; ++k) {
        const std::optional<QRect> r = regionOf(k);
        if (r && r->width() > 0 && r->height() > 0) {
            s.reference = k;
            s.region = {r->x(), r->y(), r->width(), r->height()};
            where = tr("Region: (%1, %2) %3 × %4 on image %5")
                        .arg(r->x())
                        .arg(r->y())
                        .arg(r->width())
                        .arg(r->height())
                        .arg(k);
            return;
        }
        // A reference chosen by the user ends the search after its own image: a region on another
        // image must not take its place.
        if (s.reference >= 0) return;
    }
}

void AlignPanel::stackChanged() {
    align::AlignSettings s;
    QString where;
    // Works before the window has set imageCount: a count of 0 leaves the search for a region
    // without images and the readout at the whole image.
    settingsFor(imageCount ? imageCount() : 0, s, where);
    ui->RegionLabel->setText(where);
}

void AlignPanel::startAlign() {
    // A second click during a run, or a panel that has not been given its stack function yet, does
    // nothing.
    if (job || !stack) return;
    auto j = std::make_shared<Job>();
    QString error;
    j->stack = stack(error);
    if (!j->stack) {
        showMessage(error, true);
        return;
    }
    QString where;
    // The image count comes from the stack just fetched, not from imageCount, so that the check of
    // the reference below fits the data the worker will read.
    settingsFor(j->stack->count(), j->settings, where);
    ui->RegionLabel->setText(where);
    if (j->settings.reference >= j->stack->count()) {
        showMessage(
            QCoreApplication::translate("Align", "There is no image %1 in a stack of %2 images.")
                .arg(ui->Reference->value())
                .arg(j->stack->count()),
            true);
        return;
    }
    j->kind = Job::Register;
    showMessage(tr("Aligning %1 images...").arg(j->stack->count()), false);
    startJob(j);
}

void AlignPanel::applyShifts() {
    if (job || !stack || !apply || shifts_.empty()) return;
    auto j = std::make_shared<Job>();
    QString error;
    j->stack = stack(error);
    if (!j->stack) {
        showMessage(error, true);
        return;
    }
    // The table may hold shifts loaded from a file or made for earlier rows, so they are checked
    // against the energies of the stack fetched now, before the user is asked anything.
    if (!align::shiftsFitStack(energies_, j->stack->energies, error)) {
        showMessage(tr("The shifts do not fit the rows: %1").arg(error), true);
        return;
    }
    if (confirm && !confirm(tr("Shift the %1 images of the stack by the shifts in the table? "
                               "Pixels that move in from outside become invalid.")
                                .arg(j->stack->count())))
        return;
    j->kind = Job::Shift;
    // The job gets its own copy, so the worker does not read the panel's vector.
    j->shifts = shifts_;
    showMessage(tr("Shifting %1 images...").arg(j->stack->count()), false);
    startJob(j);
}

// Hands the job to the runner and marks the panel busy. The lambda holds j by value, so stack,
// settings and results live as long as the worker needs them. Registration announces 0 extra
// bytes; shifting announces the size of the values, for example 10 images of 1000 × 1000 floats
// give 40,000,000 bytes.
void AlignPanel::startJob(std::shared_ptr<Job> j) {
    // shifting makes a new stack beside the old one
    const qint64 bytes =
        j->kind == Job::Shift ? qint64(j->stack->values.size() * sizeof(float)) : 0;
    QString error;
    const bool started = runner->start(
        j->kind == Job::Register ? tr("Alignment") : tr("Applying the shifts"), bytes,
        [j](par::Control& control, QString& why) {
            if (j->kind == Job::Register)
                return align::registerStack(*j->stack, j->settings, j->result, why, &control);
            j->shifted = std::make_shared<EnergyStack>();
            return align::shiftedStack(*j->stack, j->shifts, *j->shifted, why, &control);
        },
        &error);
    // job is set only after a successful start. A refused start therefore leaves the panel idle,
    // and its error replaces the message the caller has just shown.
    if (!started) {
        showMessage(error, true);
        return;
    }
    job = j;
    setBusy(true);
    ui->Progress->setRange(0, j->stack->count());
    ui->Progress->setValue(0);
}

// Changes neither job nor buttons: the panel stays busy until the runner reports the end and
// finishJob clears both.
void AlignPanel::cancel() {
    runner->cancel();
}

void AlignPanel::finishJob(bool ok, bool cancelled, const QString& error) {
    // job is emptied first, so that running() is false and showShifts enables the buttons again,
    // while the local pointer keeps the results alive to the end of this method.
    std::shared_ptr<Job> j = std::move(job);
    job.reset();
    setBusy(false);
    ui->Progress->setValue(ui->Progress->maximum());
    if (!ok) {
        // A cancelled run is reported in the normal colour, a failed one in red. Both leave the
        // shifts shown before as they were.
        showMessage(error.isEmpty() ? tr("Cancelled") : error, !cancelled);
    } else if (j->kind == Job::Register) {
        shifts_ = std::move(j->result.shifts);
        energies_ = j->stack->energies;
        reference = j->result.reference;
        registration_ = j->settings;
        // The request may have left the reference at -1 or the region empty, so the record takes
        // the ones the registration reports.
        registration_.reference = j->result.reference;
        registration_.region = j->result.region;
        shiftsFile_.clear();
        int flat = 0, outliers = 0, bridged = 0;
        for (const align::Shift& s : shifts_) {
            flat += s.noStructure;
            outliers += s.outlier;
            bridged += s.bridged;
        }
        const align::Rect& r = j->result.region;
        showMessage(tr("Aligned to image %1 in the region (%2, %3) %4 × %5. Without structure: "
                       "%6; far from their neighbours: %7.")
                            .arg(reference)
                            .arg(r.x)
                            .arg(r.y)
                            .arg(r.w)
                            .arg(r.h)
                            .arg(flat)
                            .arg(outliers) +
                        (bridged ? ' ' + tr("Matched through their neighbours: %1.").arg(bridged)
                                 : QString()),
                    flat + outliers > 0);
        showShifts();
    } else {
        if (apply) apply(std::move(j->shifted));
        showMessage(tr("The stack is shifted. Aligning it again should now find shifts near 0."),
                    false);
    }
    // Emitted last, when job is empty and the panel shows the outcome, so a listener can read the
    // shifts or start the next run at once.
    emit jobEnded();
}

void AlignPanel::setBusy(bool busy) {
    ui->AlignB->setEnabled(!busy);
    ui->CancelB->setEnabled(busy);
    // Apply and Save depend on shifts_ as well, so this has to run again after the shifts change;
    // showShifts does that.
    ui->ApplyB->setEnabled(!busy && !shifts_.empty());
    ui->SaveB->setEnabled(!busy && !shifts_.empty());
    ui->LoadB->setEnabled(!busy);
    ui->Table->setEnabled(!busy);
}

// Rebuilds the table from shifts_ and energies_, which must be equally long since the row index
// reads both. Shifts are displayed with three decimals while shifts_ keeps the full values:
// 1.23456 shows as 1.235, and editing dy in that row does not round dx.
void AlignPanel::showShifts() {
    // Setting items and backgrounds emits cellChanged; the flag makes cellEdited ignore those
    // signals until the table is complete.
    filling = true;
    ui->Table->setRowCount(int(shifts_.size()));
    for (int k = 0; k < int(shifts_.size()); ++k) {
        const align::Shift& s = shifts_[size_t(k)];
        auto fixed = [](const QString& t) {
            auto* item = new QTableWidgetItem(t);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            return item;
        };
        ui->Table->setItem(k, ColImage, fixed(QString::number(k)));
        ui->Table->setItem(k, ColEnergy, fixed(QString::number(energies_[size_t(k)], 'f', 2)));
        ui->Table->setItem(k, ColDx, new QTableWidgetItem(QString::number(s.dx, 'f', 3)));
        ui->Table->setItem(k, ColDy, new QTableWidgetItem(QString::number(s.dy, 'f', 3)));
        QStringList marks;
        if (k == reference) marks << tr("reference");
        if (s.noStructure) marks << tr("no structure");
        if (s.outlier) marks << tr("outlier");
        if (s.edited) marks << tr("edited");
        ui->Table->setItem(k, ColMark, fixed(marks.join(QStringLiteral(", "))));
        // matched to the reference, bridged through the neighbours, or left
        // a short word that the column shows whole, the meaning on hover
        QTableWidgetItem* status = fixed(s.noStructure ? tr("none")
                                         : s.bridged   ? tr("bridged")
                                                       : tr("matched"));
        status->setToolTip(s.noStructure ? tr("no structure: left unshifted")
                           : s.bridged   ? tr("bridged through neighbours")
                                         : tr("matched to the reference"));
        ui->Table->setItem(k, ColStatus, status);
        const QBrush bg = (s.noStructure || s.outlier) ? QBrush(QColor(255, 215, 215)) : QBrush();
        for (int c = 0; c < ColCount; ++c)
            ui->Table->item(k, c)->setBackground(bg);
    }
    ui->Table->resizeColumnsToContents();
    filling = false;
    setBusy(bool(job));
    redrawPlot();
    emit shiftsChanged();
}

// Draws both curves over energy and scales the axes. Since lo and hi start at 0, the zero line
// stays in view: shifts from 0.5 to 2 give a span of 2 and an axis from -0.2 to 2.2. With all
// shifts 0 the span is 0.5, so the axis keeps a width.
void AlignPanel::redrawPlot() {
    QList<QPointF> x, y, m;
    double lo = 0, hi = 0;
    for (size_t k = 0; k < shifts_.size(); ++k) {
        const double e = energies_[k];
        const align::Shift& s = shifts_[k];
        x.append({e, s.dx});
        y.append({e, s.dy});
        if (s.noStructure || s.outlier) m << QPointF(e, s.dx) << QPointF(e, s.dy);
        lo = std::min({lo, s.dx, s.dy});
        hi = std::max({hi, s.dx, s.dy});
    }
    dxSeries->replace(x);
    dySeries->replace(y);
    marked->replace(m);
    if (!energies_.empty()) {
        const double e0 = energies_.front(), e1 = energies_.back();
        // Energies from 700 to 750 get a margin of 1 at each end; a single energy gets 1.0 so that
        // the range is not empty. First and last entry serve as the limits, which relies on
        // ascending energies.
        const double pad = e1 > e0 ? 0.02 * (e1 - e0) : 1.0;
        axisX->setRange(e0 - pad, e1 + pad);
    }
    const double span = std::max(0.5, hi - lo);
    axisY->setRange(lo - 0.1 * span, hi + 0.1 * span);
}

void AlignPanel::cellEdited(int row, int column) {
    if (filling || row < 0 || row >= int(shifts_.size()) || (column != ColDx && column != ColDy))
        return;
    // The typed text is parsed and must be finite. A rejected entry leaves the shift untouched,
    // and the refill at the end puts the old number back into the cell.
    align::Shift& s = shifts_[size_t(row)];
    bool ok = false;
    const double v = ui->Table->item(row, column)->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) {
        showMessage(tr("Image %1: \"%2\" is not a shift in pixels.")
                        .arg(row)
                        .arg(ui->Table->item(row, column)->text()),
                    true);
    } else {
        (column == ColDx ? s.dx : s.dy) = v;
        s.edited = true;
        s.noStructure = false; // a hand-set shift is one to apply
        // One changed value can alter how its neighbours compare, so the outlier marks are worked
        // out again over all images.
        align::markOutliers(shifts_);
        showMessage(tr("Image %1 shifted by hand to (%2, %3).").arg(row).arg(s.dx).arg(s.dy),
                    false);
    }
    showShifts();
}

// Both vectors must have one entry per image in the same order. The record of a registration or a
// file is dropped, as these shifts come from neither, and no row is marked as the reference.
void AlignPanel::setShifts(const std::vector<align::Shift>& shifts,
                           const std::vector<double>& energies) {
    shifts_ = shifts;
    energies_ = energies;
    reference = -1;
    registration_ = {};
    shiftsFile_.clear();
    showShifts();
    setBusy(false);
}

bool AlignPanel::saveCsv(const QString& path, QString& error) const {
    return align::writeShiftsCsv(path, energies_, shifts_, error);
}

bool AlignPanel::loadCsv(const QString& path, QString& error) {
    // Reading goes into local vectors, so a file that cannot be read leaves the panel's shifts and
    // their record unchanged.
    std::vector<double> e;
    std::vector<align::Shift> s;
    if (!align::readShiftsCsv(path, e, s, error)) return false;
    shifts_ = std::move(s);
    energies_ = std::move(e);
    reference = -1;
    registration_ = {};
    shiftsFile_ = QFileInfo(path).absoluteFilePath();
    showShifts();
    return true;
}

void AlignPanel::saveCsvAs() {
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save Shifts"), QString(), tr("CSV files (*.csv)"),
                                     nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    QString error;
    if (saveCsv(path, error))
        showMessage(tr("Shifts saved to %1.").arg(path), false);
    else
        showMessage(error, true);
}

void AlignPanel::loadCsvFrom() {
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Load Shifts"), QString(), tr("CSV files (*.csv)"),
                                     nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    QString error;
    if (loadCsv(path, error))
        showMessage(tr("Shifts loaded from %1; \"Apply to Stack\" shifts the images.").arg(path),
                    false);
    else
        showMessage(error, true);
}
