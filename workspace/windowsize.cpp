// Window sizes written in the configuration as "WxH".
#include "workspace/windowsize.h"

bool parseWindowSize(const QString& s, int& w, int& h) {
    const int x = s.indexOf(QLatin1Char('x'));
    if (x < 0) {
        w = h = s.trimmed().toInt();
    } else {
        w = s.left(x).trimmed().toInt();
        h = s.mid(x + 1).trimmed().toInt();
    }
    return w > 0 && h > 0;
}
