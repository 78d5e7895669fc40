// Notices: what the user is told while working (failed loads and saves, formulas that do not
// read, inputs that are missing); the main window's status line and log window show them.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

// How to post, from any panel or window (the text is already translated in the poster's own
// context; core code returns its reason as a string and the panel posts it):
//     Notices::post(tr("Cannot save %1: %2").arg(path, reason), Notices::Error);
// Listeners connect to Notices::instance().posted; all() holds every notice since start-up.
// post() may be called from any thread: the notice is recorded on the thread of the instance
// (the GUI thread), so listeners always run there.
struct Notice;

class Notices : public QObject {
    Q_OBJECT
public:
    enum Level { Info, Warning, Error };
    Q_ENUM(Level)

    static Notices& instance();
    static void post(const QString& text, Level level = Info);

    const QList<Notice>& all() const { return notices; }
    // The last notice posted; a default notice (empty text) when there is none.
    Notice last() const;
    // Forgets every notice; for tests that check what one action posts.
    void clear();

signals:
    void posted(const Notice& notice);

private:
    explicit Notices(QObject* parent = nullptr);
    void record(const QString& text, Level level);
    QList<Notice> notices;
};

struct Notice {
    QDateTime time;
    QString text;
    Notices::Level level = Notices::Info;
};

Q_DECLARE_METATYPE(Notice)
