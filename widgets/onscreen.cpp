// Window placement and dropped files.
#include "widgets/onscreen.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <QWidget>

#include <algorithm>

QRect fitRectInto(const QRect& frame, const QRect& avail) {
    if (avail.isEmpty()) return frame;
    QRect r = frame;
    r.setWidth(std::min(r.width(), avail.width()));
    r.setHeight(std::min(r.height(), avail.height()));
    r.moveLeft(std::clamp(r.left(), avail.left(), avail.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), avail.top(), avail.bottom() - r.height() + 1));
    return r;
}

void fitOnScreen(QWidget* w) {
    if (!w) return;
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect avail = s->availableGeometry();
    // The frame adds a title bar and borders around the client area; keep room for them.
    const QRect frame = w->frameGeometry();
    const QSize extra = frame.size() - w->size();
    const QRect fitted = fitRectInto(frame, avail);
    if (fitted == frame) return;
    w->resize(fitted.size() - extra);
    w->move(fitted.topLeft());
}

QStringList localFilesOf(const QMimeData* mime) {
    QStringList files;
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl& u : mime->urls())
        if (u.isLocalFile()) files.append(u.toLocalFile());
    return files;
}

void acceptFileDrag(QDragEnterEvent* e) {
    if (!localFilesOf(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

QStringList takeFileDrop(QDropEvent* e) {
    const QStringList files = localFilesOf(e->mimeData());
    if (!files.isEmpty()) e->acceptProposedAction();
    return files;
}

QString reasonWriteFails(const QString& path) {
    const bool existed = QFile::exists(path);
    QFile probe(path);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Append)) return probe.errorString();
    probe.close();
    if (!existed) probe.remove();
    return QString();
}
