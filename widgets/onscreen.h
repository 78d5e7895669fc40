// Window placement, dropped files, why a file cannot be written: helpers every window shares.
#pragma once

#include <QRect>
#include <QStringList>

class QDragEnterEvent;
class QDropEvent;
class QMimeData;
class QWidget;

// Frame rectangle frame moved (and shrunk where it is larger) so that it lies wholly inside
// avail; a rectangle already inside is returned as it is.
QRect fitRectInto(const QRect& frame, const QRect& avail);
// Moves and resizes a top-level window so that it opens wholly on the screen it is on.
void fitOnScreen(QWidget* w);
// Top-left corner for a new window's frame of `size` so that it does not cover `from`, the
// window it came from: to the right of it, else to the left, below, above, each lined up with
// `from` and kept inside avail. Where no side has room, the side with the most, flush with the
// screen's edge there, so that as little as possible is covered.
QPoint placeBeside(const QRect& from, const QSize& size, const QRect& avail);
// Moves the top-level window w (shown or not) beside the window of `from`, on that screen.
void placeBeside(QWidget* w, const QWidget* from);
// Local files among dropped URLs, in drop order.
QStringList localFilesOf(const QMimeData* mime);
// For dragEnterEvent: accepts a drag that carries local files.
void acceptFileDrag(QDragEnterEvent* e);
// For dropEvent: the local files dropped (accepting the drop), empty when there are none.
QStringList takeFileDrop(QDropEvent* e);
// The system's reason why path cannot be opened for writing; empty when it can (an existing
// file is left as it is, one made by the probe is removed).
QString reasonWriteFails(const QString& path);
