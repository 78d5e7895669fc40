// The application's file dialog.
#include "workspace/filedialog.h"

#include "app/config.h"

#include <QDir>
#include <QFileInfo>

QString _FileDialog::defaultDir;

_FileDialog::_FileDialog(const QString& title, QWidget* parent)
    : QFileDialog(parent, QString(), QString(), QString()) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setWindowTitle(title);
    // An empty folder keeps the dialog's own start, the process's current folder.
    if (!defaultDir.isEmpty()) setDirectory(defaultDir);
    setModal(false);
}

void _FileDialog::showEvent(QShowEvent* e) {
    if (!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir()) setDirectory(lastFolder);
    QFileDialog::showEvent(e);
}

void _FileDialog::accept() {
    // a folder typed that is not there yet is made, rather than refused as not found
    if (fileMode() == QFileDialog::Directory) {
        const QStringList typed = selectedFiles();
        if (!typed.isEmpty() && !typed.first().isEmpty() && !QFileInfo::exists(typed.first()))
            QDir().mkpath(typed.first());
    }
    QFileDialog::accept();
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty()) return;
    const QFileInfo fi(chosen.first());
    // a chosen folder (an export's target) is where the user was; a file, its folder
    lastFolder = fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath();
}
