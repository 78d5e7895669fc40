// Reads the messages of a Qt translation source (.ts) file for the catalogue tests.
#include "tsfile.h"

#include <QFile>
#include <QXmlStreamReader>

// Walks the XML once and returns the messages in file order, remembering the latest context name
// for the sources after it. A message is added when its translation element arrives; vanished and
// obsolete ones are skipped, and an empty translation counts as unfinished. A file that cannot be
// opened gives an empty list.
QList<TsMessage> readTsFile(const QString& path) {
    QList<TsMessage> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return out;
    QXmlStreamReader xml(&f);
    QString context;
    TsMessage m;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            m = {context, xml.readElementText(), false};
        } else if (xml.name() == QLatin1String("translation")) {
            const auto type = xml.attributes().value("type").toString();
            if (type == QLatin1String("vanished") || type == QLatin1String("obsolete")) continue;
            m.finished = type != QLatin1String("unfinished") && !xml.readElementText().isEmpty();
            out.append(m);
        }
    }
    return out;
}
