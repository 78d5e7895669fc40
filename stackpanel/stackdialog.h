// The stack dialog: stack files, energy list, flat and dark, binning; reads on a worker thread
// with progress and Cancel, and hands the loaded stack to whoever shows it.
#pragma once

#include "stack/energystack.h"
#include "stack/stackload.h"

#include <QDialog>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class BackgroundJob;
class QLineEdit;
class QProgressDialog;
class Ui_StackDialog;

class StackDialog : public QDialog {
    Q_OBJECT
public:
    // The reader; tests put a stand-in here.
    using Loader = std::function<bool(const StackRequest&, EnergyStack&, QString&, QStringList&,
                                      par::Control*)>;

    explicit StackDialog(QWidget* parent = nullptr);
    ~StackDialog() override;

    // The fields as a request; false with a message when one does not read.
    bool request(StackRequest& req, QString& error) const;
    // Fields from a request (the stack files, energy list, flat, dark, datasets, i0, binning).
    void setRequest(const StackRequest& req);
    // The loaded stack, moved out (empty afterwards).
    EnergyStack takeStack();
    // What the last load told besides its result ("energies in keV, converted to eV").
    QStringList notices() const { return notices_; }
    bool isLoading() const;
    void setLoader(Loader l) { loader = std::move(l); }
    // The size a request would load, from the files' headers (false: not known; the load then
    // says what is wrong); tests put a stand-in here.
    using Prober = std::function<bool(const StackRequest&, StackShape&)>;
    void setProber(Prober p) { prober = std::move(p); }
    QProgressDialog* progressDialog() const { return progress; }

    Ui_StackDialog* ui; // the form, owned

signals:
    // A stack was loaded; takeStack() gives it.
    void stackLoaded();
    // A load failed or was cancelled; the dialog shows why.
    void loadFailed();

public slots:
    void startLoading();
    // A new stack in the field: its energy list looked for beside it, and a warning with an I0
    // when its values are counts and no flat is given.
    void examineStack();
    // Shows a failure in the dialog (and posts it); for what goes wrong after the reading too.
    void showError(const QString& text);

private slots:
    void selectFiles();
    void selectFolder();
    void loadFinished(bool ok, bool cancelled, const QString& error);
    void showProgress(qint64 done, qint64 total);
    void cancelLoading();
    // The offer for a stack larger than the memory: the binned load, the command line.
    void loadBinned();
    void copyCommand();

private:
    struct Result {
        bool ok = false;
        EnergyStack stack;
        QString error;
        QStringList notices;
        // the stack does not fit in the memory: the smallest binning that does (0: none)
        bool tooLarge = false;
        int fitBin = 0;
    };
    void selectFileInto(QLineEdit* field, const QString& title);
    // Shows a failure in the dialog without posting it (posted already).
    void showMessage(const QString& text);
    // The fields remembered between sessions, with their settings keys.
    std::vector<std::pair<QString, QLineEdit*>> remembered() const;
    void restoreSettings();
    void saveSettings() const;

    Loader loader;
    Prober prober;
    int offeredBin = 0;
    // The reader's job; its result is read once the job has ended, so it needs no lock.
    BackgroundJob* job;
    std::shared_ptr<Result> pending;
    QProgressDialog* progress = nullptr;
    QString loadingName;
    EnergyStack stack;
    QStringList notices_;
    QStringList examined_; // the stack examineStack looked at last
};

// The stack field's text as file names: one path, or several separated by ';'.
QStringList stackFiles(const QString& text);
