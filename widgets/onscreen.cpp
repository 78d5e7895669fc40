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
    // Shrinking comes before moving: std::clamp needs its lower bound not above its upper one,
    // which holds only once the frame is no larger than avail.
    r.setWidth(std::min(r.width(), avail.width()));
    r.setHeight(std::min(r.height(), avail.height()));
    // QRect::right() is left + width - 1, hence the + 1. With avail spanning 0 to 99 and a frame
    // 30 wide at 80, the upper limit is 99 - 30 + 1 = 70, so the frame moves to 70.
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
    // A window that already fits is neither resized nor moved.
    if (fitted == frame) return;
    // resize() takes the client size and move() the frame's corner, so the decorations are
    // subtracted only here.
    w->resize(fitted.size() - extra);
    w->move(fitted.topLeft());
}

QPoint placeBeside(const QRect& from, const QSize& size, const QRect& avail) {
    // Capped to the screen so that the bounds in clampX and clampY cannot cross when the window is
    // larger than avail.
    const int w = std::min(size.width(), avail.width());
    const int h = std::min(size.height(), avail.height());
    const auto clampX = [&](int x) { return std::clamp(x, avail.left(), avail.right() + 1 - w); };
    const auto clampY = [&](int y) { return std::clamp(y, avail.top(), avail.bottom() + 1 - h); };
    // room on each side of `from`, and where the window goes there
    struct Side {
        // room is the gap between `from` and the screen's edge, need the window's extent in that
        // direction. at touches `from`; flush touches the screen's edge and is used only when no
        // side has enough room.
        int room, need;
        QPoint at, flush;
    };
    // The order is the preference: right, left, below, above. The first side with enough room
    // wins.
    const Side sides[] = {
        {avail.right() - from.right(),
         w,
         {from.right() + 1, clampY(from.top())},
         {avail.right() + 1 - w, clampY(from.top())}},
        {from.left() - avail.left(),
         w,
         {from.left() - w, clampY(from.top())},
         {avail.left(), clampY(from.top())}},
        {avail.bottom() - from.bottom(),
         h,
         {clampX(from.left()), from.bottom() + 1},
         {clampX(from.left()), avail.bottom() + 1 - h}},
        {from.top() - avail.top(),
         h,
         {clampX(from.left()), from.top() - h},
         {clampX(from.left()), avail.top()}},
    };
    const Side* best = &sides[0];
    for (const Side& s : sides) {
        if (s.room >= s.need) return s.at;
        // Compares room / need of two sides without dividing. If right offers 100 of 400 and below
        // 150 of 300, then 150 * 400 > 100 * 300 and below wins. The strict comparison leaves a
        // tie to the earlier side.
        if (s.room * best->need > best->room * s.need) best = &s; // the largest share of room
    }
    return best->flush;
}

void placeBeside(QWidget* w, const QWidget* from) {
    if (!w || !from) return;
    // from may be a child widget; the window that holds it is the one to keep uncovered.
    const QWidget* owner = from->window();
    QScreen* s = owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    // before the first show the frame is not known: take the owner's decorations
    const QSize extra = w->isVisible() ? w->frameGeometry().size() - w->size()
                                       : owner->frameGeometry().size() - owner->size();
    const QRect avail = s->availableGeometry();
    const QPoint at = placeBeside(owner->frameGeometry(), w->size() + extra, avail);
    // Bounds the whole frame to the screen, then takes the decorations off again to get a client
    // size for resize().
    const QSize fits = (w->size() + extra).boundedTo(avail.size()) - extra;
    if (fits != w->size()) w->resize(fits);
    w->move(at);
}

QStringList localFilesOf(const QMimeData* mime) {
    QStringList files;
    if (!mime || !mime->hasUrls()) return files;
    // URLs that are not local files are skipped, so a mixed drop yields just its local part.
    for (const QUrl& u : mime->urls())
        if (u.isLocalFile()) files.append(u.toLocalFile());
    return files;
}

void acceptFileDrag(QDragEnterEvent* e) {
    if (!localFilesOf(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

QStringList takeFileDrop(QDropEvent* e) {
    // Reads the files by the same rule as acceptFileDrag(), so both agree on what counts as a file
    // drop.
    const QStringList files = localFilesOf(e->mimeData());
    if (!files.isEmpty()) e->acceptProposedAction();
    return files;
}

QString reasonWriteFails(const QString& path) {
    // Must be asked before the open, which creates a missing file; afterwards the probe's own file
    // could not be told from an existing one.
    const bool existed = QFile::exists(path);
    QFile probe(path);
    // Append keeps an existing file's contents; WriteOnly alone would truncate it.
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Append)) return probe.errorString();
    probe.close();
    if (!existed) probe.remove();
    return QString();
}
