/*
 * Shows one image of an energy stack at a time and steps through them by slider or timer. The
 * slider's value is the current index: setIndex, step and the user all move the slider, whose
 * signal runs showImage. That writes the titles and, while the view is visible, has fillImage copy
 * the image into the data set of a hidden row whose display sits in this view. Hiding frees those
 * values and showing fills them again. setStack blocks the slider's signal and calls showImage
 * itself.
 */
#include "xafs/energyview.h"

#include "data/tddata.h"
#include "parallel/parallelfor.h"
#include "ui_energyview.h"
#include "widgets/colorbar.h"
#include "workspace/datactrl.h"
#include "xafs/lcfactrl.h"

#include <QHideEvent>
#include <QShowEvent>

#include <algorithm>
#include <cmath>

// Each index writes only its own two elements, so ranges can run in parallel without a lock. Both
// arrays must already hold n elements; a NaN gives 0.0 and false.
void fillFloats(double* vals, bool* valids, const float* v, qsizetype n) {
    par::parallelFor(0, n, 1 << 16, [=](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
            const bool good = std::isfinite(v[i]);
            vals[i] = good ? double(v[i]) : 0.0;
            valids[i] = good;
        }
    });
}

EnergyView::EnergyView(QWidget* parent)
    : QFrame(parent), ui(new Ui_EnergyView), row_(new DataCtrl(this)) {
    ui->setupUi(this);
    row_->hide(); // only its display is shown, in the view
    ui->DisplayLayout->addWidget(&row_->imgDisp);
    row_->imgDisp.show();
    ui->Slider->setEnabled(false);
    ui->Play->setEnabled(false);
    connect(ui->Slider, &QSlider::valueChanged, this, &EnergyView::showImage);
    connect(ui->Play, &QPushButton::toggled, this, &EnergyView::play);
    connect(ui->Speed, &QSpinBox::valueChanged, this,
            [this](int perSecond) { timer_.setInterval(1000 / std::max(1, perSecond)); });
    timer_.setInterval(1000 / ui->Speed->value());
    connect(&timer_, &QTimer::timeout, this, &EnergyView::step);
}

EnergyView::~EnergyView() {
    delete ui;
}

void EnergyView::setStack(std::shared_ptr<const EnergyStack> s) {
    // Must be read before stack_ is replaced. Without an earlier stack it is 0, and the energy
    // nearest to 0 is chosen.
    const double was = stack_ && index() < stack_->count() ? stack_->energies[size_t(index())] : 0;
    const bool sameSize = stack_ && s && s->width == stack_->width && s->height == stack_->height;
    stack_ = std::move(s);
    if (!stack_ || stack_->count() < 1 || stack_->values.size() < stack_->pixels()) {
        play(false);
        ui->Slider->setEnabled(false);
        ui->Play->setEnabled(false);
        ui->Energy->clear();
        row_->setData(nullptr);
        return;
    }
    // The nearest energy wins and a tie keeps the earlier image: coming from 7112, the energies
    // 7100, 7110 and 7120 are 12, 2 and 8 away, so k = 1.
    int k = 0;
    for (int i = 1; i < stack_->count(); ++i)
        if (std::abs(stack_->energies[size_t(i)] - was) <
            std::abs(stack_->energies[size_t(k)] - was))
            k = i;
    if (!sameSize) rangeSet_ = false;
    ui->Slider->setEnabled(true);
    ui->Play->setEnabled(stack_->count() > 1);
    {
        // Changing the range can move the value and signal a passing index. Blocked, the image is
        // shown once below, also when k equals the old value and no signal would come.
        const QSignalBlocker b(ui->Slider);
        ui->Slider->setRange(0, stack_->count() - 1);
        ui->Slider->setValue(k);
    }
    showImage(k);
}

int EnergyView::index() const {
    return ui->Slider->value();
}

void EnergyView::setIndex(int k) {
    ui->Slider->setValue(k);
}

void EnergyView::play(bool on) {
    if (on && stack_ && stack_->count() > 1)
        timer_.start();
    else
        timer_.stop();
    // The button follows the timer, so a refused start pops it up again; blocked, this does not
    // call play a second time.
    const QSignalBlocker b(ui->Play);
    ui->Play->setChecked(timer_.isActive());
    ui->Play->setText(timer_.isActive() ? tr("Pause") : tr("Play"));
}

void EnergyView::step() {
    if (!stack_ || stack_->count() < 2) return play(false);
    // After the last image comes the first: with 5 images, 4 is followed by 0.
    setIndex((index() + 1) % stack_->count());
}

void EnergyView::setTitleBase(const QString& base) {
    titleBase_ = base;
    // Refreshes the title, and also emits indexChanged for an unchanged index.
    showImage(index());
}

void EnergyView::hideEvent(QHideEvent* e) {
    play(false);
    // The data set itself stays with its size, so fillImage reuses it and the colour limits
    // survive hiding. The pointers are cleared because the set lives on.
    if (TDDataWL* d = row_->data(false)) {
        d->vals = QList<double>();
        d->valids = QList<bool>();
        delete d->img;
        d->img = nullptr;
        delete[] d->imgBuf;
        d->imgBuf = nullptr;
    }
    QFrame::hideEvent(e);
}

void EnergyView::showEvent(QShowEvent* e) {
    QFrame::showEvent(e);
    if (stack_) showImage(index());
}

void EnergyView::showImage(int k) {
    if (!stack_ || k < 0 || k >= stack_->count()) return;
    const QString title =
        QStringLiteral("%1 %2 eV")
            .arg(QString::fromStdString(stack_->name), energyText(stack_->energies[size_t(k)]));
    setWindowTitle(titleBase_.isEmpty() ? title : QStringLiteral("%1 – %2").arg(titleBase_, title));
    ui->Energy->setText(tr("%1 / %2: %3 eV")
                            .arg(k + 1)
                            .arg(stack_->count())
                            .arg(energyText(stack_->energies[size_t(k)])));
    // hidden, the display holds no values: they come when it is shown
    if (isVisible()) fillImage(k, title);
    // Emitted after the fill, so listeners of a visible view find this image's values in row().
    emit indexChanged(k);
}

void EnergyView::fillImage(int k, const QString& title) {
    TDDataWL* d = row_->data(false);
    const bool fresh = !d || d->width != stack_->width || d->height != stack_->height;
    if (fresh) d = new TDDataWL(stack_->width, stack_->height);
    // what is not finite is invalid with value 0, as in the rows' own displays
    const float* v = stack_->image(k);
    const qsizetype n = qsizetype(stack_->pixels());
    // Needed on each fill, since hideEvent may have emptied both lists.
    d->vals.resize(n);
    d->valids.resize(n);
    fillFloats(d->vals.data(), d->valids.data(), v, n);
    // Minimum and maximum start beyond each other, so the previous image's extremes do not carry
    // over.
    d->minW0 = d->minWO0 = 1e300;
    d->maxW0 = d->maxWO0 = -1e300;
    d->takeStats(d->vals.data(), n);
    d->dataId = title;
    d->pixelSizeUm = stack_->pixelSizeUm;
    if (fresh || !rangeSet_) {
        // After a stack of another size d is usually new; otherwise this hands the row the set it
        // already holds.
        row_->setData(d); // the colour limits from this image's values
        rangeSet_ = true;
    } else {
        // the limits the user set stay while the energies are stepped through
        row_->imgDisp.cBar()->paintCBar();
    }
    row_->imgDisp.setWindowTitle(title);
}
