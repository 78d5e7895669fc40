// Reads the messages of a Qt translation source (.ts) file for the catalogue tests.
#pragma once

#include <QList>
#include <QString>

struct TsMessage {
    QString context;
    QString source;
    bool finished = false; // carries a translation that is not marked unfinished
};

// Current messages of the file, vanished and obsolete ones left out; empty when unreadable.
QList<TsMessage> readTsFile(const QString& path);
