// The log window of notices and the status line that shows the last one.
#pragma once

#include <QFrame>

struct Notice;
class QLabel;
class QListWidget;
class Ui_NoticeLog;

class NoticeLog : public QFrame {
    Q_OBJECT
public:
    explicit NoticeLog(QWidget* parent = nullptr);
    ~NoticeLog() override;

    QListWidget* list() const;
    // "hh:mm:ss  text", the line of one notice in the log.
    static QString lineOf(const Notice& n);

private slots:
    void append(const Notice& n);

private:
    Ui_NoticeLog* ui;
};

// Keeps label showing the last notice (red for errors) with its time in the tool tip.
void followNotices(QLabel* label);
