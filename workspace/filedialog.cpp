// The application's file dialog.
#include "workspace/filedialog.h"

QString _FileDialog::defaultDir;

_FileDialog::_FileDialog(const QString& title, QWidget* parent)
    : QFileDialog(parent, QString(), QString(), QString()) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setWindowTitle(title);
    // An empty folder keeps the dialog's own start, the process's current folder.
    if (!defaultDir.isEmpty()) setDirectory(defaultDir);
    setModal(false);
}
