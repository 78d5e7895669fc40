// The stack dialog.
#include "stackpanel/stackdialog.h"

#include "analysis/backgroundjob.h"
#include "ui_stackdialog.h"

#include "analysis/analysismodel.h"
#include "app/config.h"
#include "app/notices.h"
#include "data/memoryguard.h"
#include "parallel/parallelfor.h"
#include "stack/isolatedload.h"
#include "stack/pagesource.h"
#include "stack/stackhints.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QProgressDialog>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

// Collects the fields of a non-modal form into a StackRequest and has a background job read the
// stack it describes. A change of stack files goes through examineStack, which looks for an energy
// list and may fill in I0. startLoading then checks the fields, saves them and starts the job with
// copies and a shared Result, so the worker touches neither widgets nor dialog members.
// loadFinished takes that Result back: on success it keeps the stack, hides the form and signals
// the owner, who calls takeStack. On failure it shows the reason and, if memory was the obstacle,
// offers a binned load and a command line.
const char* const errorStyle = "color: rgb(190, 0, 0);";
const char* const warnStyle = "color: rgb(160, 90, 0);";

// Where a file chooser opens: the folder of what the field names, else the data root.
QString startFolder(const QString& field) {
    if (!field.isEmpty()) {
        // The named file need not exist: for /data/run1/a.tif the chooser opens in /data/run1 as
        // long as that folder is there. With the folder gone too, the fallback below applies.
        const QFileInfo fi(field);
        if (fi.isDir()) return fi.absoluteFilePath();
        if (fi.absoluteDir().exists()) return fi.absolutePath();
    }
    return lastFolder.isEmpty() ? dataRoot : lastFolder;
}

// An optional field: empty leaves v as it is; otherwise it must be a positive number.
bool positiveOrEmpty(const QString& text, double& v) {
    // Returning before v is touched lets request() keep the default that a fresh StackRequest
    // carries.
    if (text.isEmpty()) return true;
    bool ok = false;
    v = text.toDouble(&ok);
    return ok && std::isfinite(v) && v > 0;
}

// The memory a load of the request's whole images takes.
qint64 stackBytes(const StackShape& s) {
    // bytesPerRow covers one pixel row across all images. With 2000 × 2000 pixels, 100 images and
    // 4-byte floats, a row takes 800,000 bytes and the stack 1.6 GB.
    return s.bytesPerRow * s.height;
}

// The size from the headers: HDF5 files through tavrix-map --print-size, as the library cannot
// be trusted with a hostile file in the window's process; the others here.
bool probeStack(const StackRequest& req, StackShape& shape) {
    // first() below needs a non-empty list.
    if (req.files.isEmpty()) return false;
    if (!isHdf5File(req.files.first())) {
        // The message and notices end here: a failed probe only means that the size is unknown,
        // and the load that follows reports its own errors.
        QString error;
        QStringList notices;
        return probeEnergyStack(req, shape, error, notices);
    }
    QProcess p;
    p.start(stackServerProgram(), stackRequestArguments(req) << QStringLiteral("--print-size"));
    // This blocks for up to 30 s, so it belongs on the worker thread. waitForFinished is also
    // false when the program could not start, and the exit code means something only after a
    // normal exit.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    // simplified() drops the trailing newline and folds runs of blanks, so "2048 1024 120\n"
    // splits into exactly three fields: width, height and count.
    const QList<QByteArray> f = p.readAllStandardOutput().simplified().split(' ');
    if (f.size() < 3) return false;
    shape.width = f[0].toInt();
    shape.height = f[1].toInt();
    shape.count = f[2].toInt();
    // The fourth field is optional: value(3) gives an empty array when it is absent, which toInt
    // turns into 0.
    shape.slices = f.value(3).toInt();
    // the stack's own floats; the loader's scratch rows are small beside them
    shape.bytesPerRow = qint64(shape.width) * shape.count * qint64(sizeof(float));
    // toInt gives 0 for text that is no number, so this test also turns down unreadable output.
    return shape.width > 0 && shape.height > 0 && shape.count > 0;
}

} // namespace

// Blank parts are dropped and the rest trimmed, so "a.tif; ;b.tif;" gives two names. This undoes
// the "; " with which selectFiles and setRequest join the names.
QStringList stackFiles(const QString& text) {
    QStringList out;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const QString p = part.trimmed();
        if (!p.isEmpty()) out.append(p);
    }
    return out;
}

StackDialog::StackDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui_StackDialog), loader(&loadEnergyStackIsolated),
      prober(&probeStack) {
    ui->setupUi(this);
    setModal(false);
    connect(ui->SelectFiles, &QPushButton::clicked, this, &StackDialog::selectFiles);
    connect(ui->SelectFolder, &QPushButton::clicked, this, &StackDialog::selectFolder);
    connect(ui->SelectEnergy, &QPushButton::clicked, this,
            [this] { selectFileInto(ui->EnergyFile, tr("Energy list")); });
    connect(ui->SelectFlat, &QPushButton::clicked, this,
            [this] { selectFileInto(ui->FlatFile, tr("Flat image")); });
    connect(ui->SelectDark, &QPushButton::clicked, this,
            [this] { selectFileInto(ui->DarkFile, tr("Dark image")); });
    connect(ui->SelectFlatIndex, &QPushButton::clicked, this,
            [this] { selectFileInto(ui->FlatIndexFile, tr("Flat index list")); });
    // editingFinished comes on Enter and also when the field loses focus, so examineStack has to
    // cope with repeated calls for the same text.
    connect(ui->Files, &QLineEdit::editingFinished, this, &StackDialog::examineStack);
    connect(ui->LoadButton, &QPushButton::clicked, this, &StackDialog::startLoading);
    connect(ui->CloseButton, &QPushButton::clicked, this, &QDialog::hide);
    connect(ui->LoadBinned, &QPushButton::clicked, this, &StackDialog::loadBinned);
    connect(ui->CopyCommand, &QPushButton::clicked, this, &StackDialog::copyCommand);
    job = new BackgroundJob(this);
    connect(job, &BackgroundJob::progress, this, &StackDialog::showProgress);
    connect(job, &BackgroundJob::finished, this, &StackDialog::loadFinished);
    // setText does not emit editingFinished, so filling the fields here does not run examineStack,
    // which would clear the energy list and I0 just restored.
    restoreSettings();
}

StackDialog::~StackDialog() {
    // As a child of the dialog the job would otherwise be deleted in the QObject destructor, after
    // the dialog's own members are gone. Ending it first means that no reader outlives them.
    delete job; // cancels the reader and waits for it
    // the field loses its focus as the dialog goes, after the form
    disconnect(ui->Files, nullptr, this, nullptr);
    // The form object holds just pointers. The widgets are children of the dialog and are
    // destroyed later by the QWidget destructor, which is why Files could still emit a signal
    // after this line.
    delete ui;
}

bool StackDialog::isLoading() const {
    return job->running();
}

bool StackDialog::request(StackRequest& req, QString& error) const {
    // Starting from defaults matters because empty I0 and pixel size fields leave their values
    // alone; a reused req would otherwise carry old numbers over. After a false return req is
    // filled in part.
    req = StackRequest();
    req.files = stackFiles(ui->Files->text());
    if (req.files.isEmpty()) {
        error = tr("Choose the stack: a multi-page TIFF, an HDF5 file, a folder, a list of image "
                   "files or several image files");
        return false;
    }
    req.energyFile = ui->EnergyFile->text().trimmed();
    req.flatFile = ui->FlatFile->text().trimmed();
    req.darkFile = ui->DarkFile->text().trimmed();
    req.flatIndexFile = ui->FlatIndexFile->text().trimmed();
    req.h5Data = ui->H5Data->text().trimmed();
    req.h5Energy = ui->H5Energy->text().trimmed();
    req.h5Flat = ui->H5Flat->text().trimmed();
    req.h5Dark = ui->H5Dark->text().trimmed();
    req.h5FlatIndex = ui->H5FlatIndex->text().trimmed();
    const QString i0 = ui->I0->text().trimmed();
    if (!positiveOrEmpty(i0, req.i0)) {
        error = tr("I0 \"%1\" is not a positive number").arg(i0);
        return false;
    }
    // The list positions 0, 1 and 2 stand for binning 1, 2 and 4; setRequest and loadBinned map
    // back the same way.
    req.bin = 1 << ui->Bin->currentIndex();
    req.slice = ui->Slice->value(); // -1 ("none"): a stack of images
    const QString pixel = ui->PixelSize->text().trimmed();
    if (!positiveOrEmpty(pixel, req.pixelSizeUm)) {
        error = tr("Pixel size \"%1\" is not a positive number of µm").arg(pixel);
        return false;
    }
    return true;
}

void StackDialog::setRequest(const StackRequest& req) {
    ui->Files->setText(req.files.join(QStringLiteral("; ")));
    ui->EnergyFile->setText(req.energyFile);
    ui->FlatFile->setText(req.flatFile);
    ui->DarkFile->setText(req.darkFile);
    ui->FlatIndexFile->setText(req.flatIndexFile);
    ui->H5Data->setText(req.h5Data);
    ui->H5Energy->setText(req.h5Energy);
    ui->H5Flat->setText(req.h5Flat);
    ui->H5Dark->setText(req.h5Dark);
    ui->H5FlatIndex->setText(req.h5FlatIndex);
    // Seventeen significant digits let a double read back as exactly the same value. An I0 that is
    // not positive becomes an empty field, which request() takes as not given.
    ui->I0->setText(req.i0 > 0 ? QString::number(req.i0, 'g', 17) : QString());
    // A binning without an entry of its own goes to the next lower one: 3 selects position 1,
    // which request() reads as 2.
    ui->Bin->setCurrentIndex(req.bin >= 4 ? 2 : req.bin >= 2 ? 1 : 0);
    ui->Slice->setValue(req.slice);
    ui->PixelSize->setText(req.pixelSizeUm > 0 ? QString::number(req.pixelSizeUm, 'g', 12)
                                               : QString());
}

EnergyStack StackDialog::takeStack() {
    EnergyStack out = std::move(stack);
    // A move leaves the members in a valid but unspecified state, so sizes such as the width could
    // linger; assigning a new stack makes it truly empty.
    stack = EnergyStack();
    return out;
}

void StackDialog::startLoading() {
    // pending and loadingName belong to the running job until loadFinished, so a second start must
    // not replace them.
    if (job->running()) return;
    StackRequest req;
    QString error;
    if (!request(req, error)) {
        showError(error);
        return;
    }
    // Saved only once the fields have read correctly, so a mistyped number is not remembered for
    // the next session.
    saveSettings();
    ui->Message->clear();
    ui->Offer->hide();
    loadingName = stackBaseName(req);

    if (!progress) {
        progress = new QProgressDialog(this);
        progress->setWindowTitle(tr("Load Stack"));
        // With auto reset on, reaching the maximum would reset the bar although the job may still
        // be working; loadFinished does the hiding instead.
        progress->setAutoReset(false);
        progress->setAutoClose(false);
        // the main window and its images stay usable while the stack is read
        progress->setWindowModality(Qt::NonModal);
        progress->setMinimumDuration(0);
        connect(progress, &QProgressDialog::canceled, this, &StackDialog::cancelLoading);
    }
    progress->setLabelText(tr("Loading %1").arg(loadingName));
    // An empty range shows a busy bar, which stays until showProgress receives a positive total.
    progress->setRange(0, 0);
    progress->setValue(0);

    // the job gets copies only: the request, the reader and its result; the reader checks the
    // stack's own memory, so the job's check is for nothing more
    pending = std::make_shared<Result>();
    // The closure holds its own copies of the loader and prober, so setLoader or setProber cannot
    // change them under a running job. Sharing the Result keeps it alive for whichever side lets
    // go last.
    const bool started = job->start(
        tr("Loading %1").arg(loadingName), 0,
        [req, load = loader, probe = prober, r = pending](par::Control& ctl, QString& why) {
            // a stack larger than the memory is not started: binned it may fit, and the
            // command line reads it band by band
            StackShape shape;
            // The load is refused only when the size is known and does not fit. Without a prober,
            // or when it fails, reading goes ahead.
            if (probe && probe(req, shape) && !memoryFits(stackBytes(shape))) {
                r->tooLarge = true;
                // Trying 2 before 4 offers the finest binning that fits. Values not above the
                // requested one are skipped: a request already binned by 2 tries 4 alone, and one
                // binned by 4 leaves fitBin at 0.
                for (int bin : {2, 4}) {
                    StackRequest binned = req;
                    binned.bin = bin;
                    StackShape smaller;
                    if (bin > req.bin && probe(binned, smaller) &&
                        memoryFits(stackBytes(smaller))) {
                        r->fitBin = bin;
                        break;
                    }
                }
                const QString need = formatBytes(stackBytes(shape)),
                              avail = formatBytes(availableMemoryBytes());
                // The two-argument arg() fills %1 and %2 in one pass; the next call replaces both
                // places of %3, so a fitBin of 2 reads "2 × 2".
                r->error = r->fitBin > 0
                               ? QCoreApplication::translate(
                                     "StackDialog",
                                     "the stack needs %1 of memory and %2 are available: load "
                                     "it binned %3 × %3, or analyse it with tavrix-map, which "
                                     "reads it band by band")
                                     .arg(need, avail)
                                     .arg(r->fitBin)
                               : QCoreApplication::translate(
                                     "StackDialog",
                                     "the stack needs %1 of memory and %2 are available, too "
                                     "much even binned 4 × 4: analyse it with tavrix-map, which "
                                     "reads it band by band")
                                     .arg(need, avail);
                why = r->error;
                return false;
            }
            try {
                // An allocation failure is caught here and becomes an ordinary failed result with
                // a message, rather than an exception leaving the job's function.
                r->ok = load(req, r->stack, r->error, r->notices, &ctl);
            } catch (const std::bad_alloc&) {
                r->ok = false;
                r->error = QCoreApplication::translate(
                    "StackDialog", "Not enough memory for the stack; try binning");
            }
            // Frees whatever was read before a failure or cancel, as the Result itself lives on
            // until loadFinished has run.
            if (!r->ok) r->stack = EnergyStack();
            why = r->error;
            return r->ok;
        },
        &error);
    // The button is disabled only after a successful start, since loadFinished is what enables it
    // again.
    if (!started) {
        showError(error);
        return;
    }
    ui->LoadButton->setEnabled(false);
    progress->show();
}

void StackDialog::cancelLoading() {
    if (!job->running()) return;
    // This only asks the reader to stop. The button and the progress window change back when
    // loadFinished arrives.
    job->cancel();
    // the progress dialog hides itself on Cancel; keep it up until the reader has stopped
    progress->setLabelText(tr("Cancelling..."));
    progress->show();
}

void StackDialog::showProgress(qint64 done, qint64 total) {
    if (!progress || total <= 0) return;
    // QProgressDialog counts in int: scale large counts down
    const int scale = total > 1000000 ? int(total / 1000000) + 1 : 1;
    // The maximum never exceeds a million steps: a total of 3,500,000,000 gives scale 3501 and a
    // range up to 999,714. Both calls must divide by the same scale.
    progress->setRange(0, int(total / scale));
    // min() keeps a count that runs past the total within the range.
    progress->setValue(int(std::min(done, total) / scale));
}

void StackDialog::loadFinished(bool ok, bool cancelled, const QString& error) {
    if (progress) progress->hide();
    ui->LoadButton->setEnabled(true);
    // Moving the pointer out leaves pending null, so the Result is released on return and a call
    // without one ends at the next line.
    const std::shared_ptr<Result> r = std::move(pending);
    if (!r) return;
    if (!ok) {
        // the job has posted the failure with its reason
        showMessage(cancelled ? tr("Loading %1 was cancelled").arg(loadingName)
                              : tr("Cannot load %1: %2").arg(loadingName, error));
        if (r->tooLarge) {
            // the command line of the same input; the analysis options and -o are the user's
            StackRequest req;
            QString why;
            if (request(req, why)) {
                QStringList words{QStringLiteral("tavrix-map")};
                for (const QString& a : stackRequestArguments(req))
                    words << analysis::shellWord(a);
                ui->CommandLine->setText(words.join(QLatin1Char(' ')) +
                                         QStringLiteral(" -o OUTDIR"));
            }
            offeredBin = r->fitBin;
            ui->LoadBinned->setText(tr("Load Binned %1 × %1").arg(offeredBin));
            // With an offeredBin of 0 no binning fits: the button is hidden, while the offer still
            // shows the command line.
            ui->LoadBinned->setVisible(offeredBin > 0);
            ui->Offer->show();
        }
        emit loadFailed();
        return;
    }
    stack = std::move(r->stack);
    notices_ = r->notices;
    // the references and exports of this stack are most likely beside it
    if (StackRequest req; request(req, r->error)) {
        // startFolder falls back on lastFolder, so choosers for empty fields open beside this
        // stack from now on.
        const QFileInfo fi(req.files.first());
        lastFolder = fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath();
    }
    Notices::post(tr("Loaded the stack %1: %2 images of %3 × %4 pixels")
                      .arg(loadingName)
                      .arg(stack.count())
                      .arg(stack.width)
                      .arg(stack.height));
    for (const QString& n : std::as_const(notices_))
        Notices::post(QStringLiteral("%1: %2").arg(loadingName, n), Notices::Info);
    ui->Message->setStyleSheet(QString());
    ui->Message->setText(notices_.join(QLatin1Char('\n')));
    hide();
    // Emitted last, when the stack, the notices and the hidden form are all in place, because a
    // directly connected slot runs at once and may call takeStack.
    emit stackLoaded();
}

void StackDialog::loadBinned() {
    if (offeredBin <= 0) return;
    // The choice is made in the form itself, so startLoading picks it up through request() and
    // saves it with the other settings.
    ui->Bin->setCurrentIndex(offeredBin >= 4 ? 2 : 1);
    startLoading();
}

void StackDialog::copyCommand() {
    QGuiApplication::clipboard()->setText(ui->CommandLine->text());
    Notices::post(tr("Copied the command line: %1").arg(ui->CommandLine->text()), Notices::Info);
}

void StackDialog::showMessage(const QString& text) {
    ui->Message->setStyleSheet(QString::fromLatin1(errorStyle));
    ui->Message->setText(text);
    // The form may have been hidden while the load ran, so it is brought back for the message to
    // be seen.
    show();
    raise();
}

void StackDialog::showError(const QString& text) {
    Notices::post(text, Notices::Error);
    showMessage(text);
}

void StackDialog::selectFiles() {
    const QStringList files = stackFiles(ui->Files->text());
    const QStringList chosen =
        QFileDialog::getOpenFileNames(this, tr("Stack files"), startFolder(files.value(0)),
                                      QString(), nullptr, QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty()) return;
    ui->Files->setText(chosen.join(QStringLiteral("; ")));
    // Called by hand because setText does not emit editingFinished.
    examineStack();
}

void StackDialog::selectFolder() {
    const QString dir = QFileDialog::getExistingDirectory(
        this, tr("Stack folder"), startFolder(stackFiles(ui->Files->text()).value(0)),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (dir.isEmpty()) return;
    ui->Files->setText(dir);
    examineStack();
}

void StackDialog::examineStack() {
    const QStringList files = stackFiles(ui->Files->text());
    // Without the comparison, each loss of focus would clear an energy list or I0 that the user
    // had entered for this same stack.
    if (files.isEmpty() || files == examined_) return;
    examined_ = files;
    QStringList told;
    // a new stack: the energy list and I0 of the last one no longer belong to it
    ui->EnergyFile->clear();
    ui->I0->clear();
    if (!(files.size() == 1 && isHdf5File(files.first()))) { // HDF5 holds its energies
        const QString list = findEnergyList(files);
        ui->EnergyFile->setText(list);
        if (list.isEmpty())
            told << tr("No energy list found beside the stack (%1): choose it.")
                        .arg(energyListNames(files).join(QStringLiteral(", ")));
    }
    StackRequest req;
    QString error;
    double i0 = 0;
    // The order counts: request() fills the req that the next call reads, and I0 was cleared above
    // so that the last stack's value does not enter it. A field that does not read merely skips
    // the check.
    if (ui->FlatFile->text().trimmed().isEmpty() && request(req, error) &&
        countsWithoutFlatIsolated(req, i0, error)) {
        ui->I0->setText(QString::number(i0, 'g', 6));
        told << tr("The values look like detector counts, not μt: I0 is set to %1 from the "
                   "brightest pixels. Give a flat instead, or clear I0 to read them as they are.")
                    .arg(ui->I0->text());
    }
    ui->Message->setStyleSheet(told.isEmpty() ? QString() : QString::fromLatin1(warnStyle));
    ui->Message->setText(told.join(QLatin1Char('\n')));
}

void StackDialog::selectFileInto(QLineEdit* field, const QString& title) {
    QString start = field->text().trimmed();
    // An empty field starts from the first stack file, as references are often kept near the
    // stack.
    if (start.isEmpty()) start = stackFiles(ui->Files->text()).value(0);
    const QString f = QFileDialog::getOpenFileName(this, title, startFolder(start), QString(),
                                                   nullptr, QFileDialog::DontUseNativeDialog);
    if (!f.isEmpty()) field->setText(f);
}

std::vector<std::pair<QString, QLineEdit*>> StackDialog::remembered() const {
    // Saving and restoring both walk this list, so a new text field needs just one entry here.
    // Binning is no line edit and is handled apart; the slice is not remembered.
    return {{QStringLiteral("files"), ui->Files},
            {QStringLiteral("energyFile"), ui->EnergyFile},
            {QStringLiteral("flatFile"), ui->FlatFile},
            {QStringLiteral("darkFile"), ui->DarkFile},
            {QStringLiteral("flatIndexFile"), ui->FlatIndexFile},
            {QStringLiteral("h5Data"), ui->H5Data},
            {QStringLiteral("h5Energy"), ui->H5Energy},
            {QStringLiteral("h5Flat"), ui->H5Flat},
            {QStringLiteral("h5Dark"), ui->H5Dark},
            {QStringLiteral("h5FlatIndex"), ui->H5FlatIndex},
            {QStringLiteral("i0"), ui->I0},
            {QStringLiteral("pixelSize"), ui->PixelSize}};
}

void StackDialog::restoreSettings() {
    QSettings s(QStringLiteral("Tavrix"), QStringLiteral("Tavrix"));
    s.beginGroup(QStringLiteral("StackDialog"));
    for (const auto& [key, field] : remembered())
        field->setText(s.value(key).toString());
    // A stored number outside the three entries would leave the box without a selection, index -1,
    // and request() shifts by that index.
    ui->Bin->setCurrentIndex(std::clamp(s.value(QStringLiteral("bin"), 0).toInt(), 0, 2));
}

void StackDialog::saveSettings() const {
    QSettings s(QStringLiteral("Tavrix"), QStringLiteral("Tavrix"));
    s.beginGroup(QStringLiteral("StackDialog"));
    for (const auto& [key, field] : remembered())
        s.setValue(key, field->text());
    s.setValue(QStringLiteral("bin"), ui->Bin->currentIndex());
}
