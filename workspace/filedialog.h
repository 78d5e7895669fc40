// The application's file dialog: Qt's own (non-native) dialog, modeless, opening in one
// application-wide folder.
#pragma once

#include <QFileDialog>

class _FileDialog : public QFileDialog {
public:
    _FileDialog(const QString& title, QWidget* parent = nullptr);

    // Folder in which every newly created dialog opens; owners set it before creating theirs.
    static QString defaultDir;

protected:
    // Opens where the user last was (lastFolder), and remembers the folder of what is chosen;
    // a folder chooser makes a typed folder that does not exist yet.
    void showEvent(QShowEvent* e) override;
    void accept() override;
};
