// The log window of notices and the status line.
#include "workspace/noticelog.h"
#include "ui_noticelog.h"

#include "app/notices.h"

#include <QLabel>
#include <QListWidget>

namespace {

QColor colorOf(Notices::Level level) {
    switch (level) {
    case Notices::Error:
        return QColor(176, 0, 0);
    case Notices::Warning:
        return QColor(150, 90, 0);
    default:
        // An invalid colour means "leave the default"; callers test it with isValid().
        return QColor();
    }
}

} // namespace

NoticeLog::NoticeLog(QWidget* parent) : QFrame(parent), ui(new Ui_NoticeLog) {
    ui->setupUi(this);
    // Notices posted before this window existed go in first; connecting afterwards keeps them in
    // order ahead of new ones.
    for (const Notice& n : Notices::instance().all())
        append(n);
    connect(&Notices::instance(), &Notices::posted, this, &NoticeLog::append);
}

NoticeLog::~NoticeLog() {
    delete ui;
}

QListWidget* NoticeLog::list() const {
    return ui->NoticeList;
}

QString NoticeLog::lineOf(const Notice& n) {
    return n.time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + n.text;
}

void NoticeLog::append(const Notice& n) {
    // Given the list as parent, the item is appended to it and owned by it.
    auto* item = new QListWidgetItem(lineOf(n), ui->NoticeList);
    const QColor c = colorOf(n.level);
    if (c.isValid()) item->setForeground(c);
    ui->NoticeList->scrollToBottom();
}

void followNotices(QLabel* label) {
    auto show = [label](const Notice& n) {
        label->setText(n.text);
        label->setToolTip(NoticeLog::lineOf(n));
        const QColor c = colorOf(n.level);
        // The empty style sheet takes away the colour a previous error or warning left.
        label->setStyleSheet(c.isValid() ? QStringLiteral("color: %1;").arg(c.name()) : QString());
    };
    if (!Notices::instance().all().isEmpty()) show(Notices::instance().last());
    // With the label as context object the connection ends when the label is destroyed, so the
    // captured pointer is not used after that.
    QObject::connect(&Notices::instance(), &Notices::posted, label, show);
}
