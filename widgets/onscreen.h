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
// Local files among dropped URLs, in drop order.
QStringList localFilesOf(const QMimeData* mime);
// For dragEnterEvent: accepts a drag that carries local files.
void acceptFileDrag(QDragEnterEvent* e);
// For dropEvent: the local files dropped (accepting the drop), empty when there are none.
QStringList takeFileDrop(QDropEvent* e);
// The system's reason why path cannot be opened for writing; empty when it can (an existing
// file is left as it is, one made by the probe is removed).
QString reasonWriteFails(const QString& path);
