#include "xafs/xafsspectrum.h"

#include <QDebug>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Lines of a text file, each cut to a bounded length, so a binary or endless-line file costs
// no more memory than one chunk; a UTF-8 byte-order mark before the first line is dropped.
class LineReader {
public:
    explicit LineReader(const QString& fname) : file(fname) {
        opened = file.open(QIODevice::ReadOnly);
    }
    bool isOpen() const { return opened; }
    bool next(QStringList& fields) {
        if (!opened || file.atEnd()) return false;
        QByteArray line = file.readLine(kMaxLine);
        if (line.isEmpty() && !file.atEnd()) return false; // read error
        if (!line.endsWith('\n'))
            while (!file.atEnd()) { // skip the rest of an over-long line
                const QByteArray rest = file.readLine(kMaxLine);
                if (rest.isEmpty() || rest.endsWith('\n')) break;
            }
        if (first && line.startsWith("\xEF\xBB\xBF")) line.remove(0, 3);
        first = false;
        raw = QString::fromUtf8(line).trimmed();
        fields = raw.simplified().split(u' ', Qt::SkipEmptyParts);
        return true;
    }
    // The last line read, without its ends' white space.
    const QString& line() const { return raw; }

private:
    static constexpr qint64 kMaxLine = 64 * 1024;
    QFile file;
    bool opened = false;
    bool first = true;
    QString raw;
};

bool toNumber(const QString& s, double& v) {
    bool ok = false;
    v = s.toDouble(&ok);
    return ok && std::isfinite(v);
}

} // namespace

namespace {

// The column titles of an exported spectrum: the first line that is neither a comment nor blank,
// split at its commas, when it starts with "energy" and has a "mut" column; else empty.
QStringList exportedColumns(const QString& fname) {
    LineReader r(fname);
    QStringList f;
    while (r.next(f)) {
        if (f.isEmpty() || f[0].startsWith(u'#')) continue;
        QStringList titles = r.line().split(u',');
        for (QString& t : titles)
            t = t.trimmed();
        if (titles.size() >= 2 && titles[0] == QLatin1String("energy") &&
            titles.contains(QLatin1String("mut")))
            return titles;
        break;
    }
    return {};
}

} // namespace

bool XafsSpectrum::load(const QString& fname) {
    qDebug().noquote() << "loading in xafs spectrum" << fname;
    bool is9809 = false;
    {
        LineReader r(fname);
        QStringList fields;
        if (r.next(fields)) is9809 = fields.join(u' ').startsWith(QLatin1String("9809"));
    }
    if (is9809) {
        qDebug() << "9809";
        return load9809(fname);
    }
    if (!exportedColumns(fname).isEmpty()) {
        qDebug() << "exported spectrum";
        return loadExported(fname);
    }
    qDebug() << "mute";
    return loadPlain(fname);
}

bool XafsSpectrum::load9809(const QString& fname) {
    reset();
    LineReader r(fname);
    if (!r.isOpen()) return false;
    double d = 3.13553;
    bool inData = false;
    QStringList f;
    while (r.next(f)) {
        if (!inData) {
            for (int i = 0; i + 1 < f.size(); ++i) {
                double v;
                // a spacing that is no positive number would make every energy meaningless
                if (f[i] == QLatin1String("D=") && toNumber(f[i + 1], v) && v > 0) d = v;
            }
            if (!f.isEmpty() && f[0] == QLatin1String("Offset")) inData = true;
            continue;
        }
        if (f.size() <= 4) continue;
        double theta, i0, i1;
        if (!toNumber(f[1], theta) || !toNumber(f[3], i0) || !toNumber(f[4], i1))
            continue; // a trailing text line, not a measured point
        const double E = units.braggEnergy(theta, d);
        if (!std::isfinite(E)) continue;
        append(E, i0 * i1 > 0 ? std::log(i0 / i1) : 1.0);
    }
    return true;
}

namespace {

// Columns of a plain file. Files that declare their columns in the header ("# Column.4: mutrans",
// or a last comment line with a name for each column) carry energy, monitor and transmitted
// intensity beside mu, so the second column is not mu there; without such lines the first two
// columns are energy and mu.
struct PlainColumns {
    int energy = 0;
    int mu = 1;
    int i0 = -1; // with itrans instead of a mu column: mu = ln(i0 / itrans)
    int itrans = -1;

    int needed() const { return std::max({energy, mu, i0, itrans}) + 1; }

    void fromHeader(const QMap<int, QString>& names) {
        if (names.isEmpty()) return;
        auto find = [&](std::initializer_list<const char*> wanted) {
            for (const char* w : wanted)
                for (auto it = names.begin(); it != names.end(); ++it)
                    if (it.value() == QLatin1String(w)) return it.key();
            return -1;
        };
        for (auto it = names.begin(); it != names.end(); ++it)
            if (it.value().startsWith(QLatin1String("energy"))) {
                energy = it.key();
                break;
            }
        const int m = find({"mutrans", "mu", "xmu", "mu_trans", "mufluor", "mu_fluor", "norm"});
        if (m >= 0) {
            mu = m;
        } else {
            i0 = find({"i0"});
            itrans = find({"itrans", "i1", "it"});
            if (i0 < 0 || itrans < 0) i0 = itrans = -1; // nothing better known: keep column 2
        }
    }
};

} // namespace

bool XafsSpectrum::loadPlain(const QString& fname) {
    reset();
    QMap<int, QString> names;
    {
        // the header's column declarations, if any
        LineReader r(fname);
        QStringList f;
        static const QRegularExpression column(QStringLiteral("^Column\\.(\\d+):$"),
                                               QRegularExpression::CaseInsensitiveOption);
        QStringList plain; // the last comment line: "# energy i0 itrans mutrans"
        while (r.next(f)) {
            if (f.isEmpty()) continue;
            if (!f[0].startsWith(u'#')) {
                // a plain header names the columns when it has a word for each
                double v;
                if (names.isEmpty() && plain.size() == f.size() && toNumber(f[0], v))
                    for (int i = 0; i < plain.size(); ++i)
                        names.insert(i, plain[i].toLower());
                break;
            }
            if (f[0] == QLatin1String("#"))
                f.removeFirst();
            else
                f[0].remove(0, 1);
            plain = f;
            if (f.size() < 2) continue;
            const QRegularExpressionMatch m = column.match(f[0]);
            bool ok = false;
            const int n = m.hasMatch() ? m.captured(1).toInt(&ok) : 0;
            if (ok && n >= 1 && n <= 64) names.insert(n - 1, f[1].toLower());
        }
    }
    PlainColumns c;
    c.fromHeader(names);
    LineReader r(fname);
    if (!r.isOpen()) return false;
    QStringList f;
    while (r.next(f)) {
        if (f.size() < 2 || f[0].startsWith(u'#') || f.size() < c.needed()) continue;
        double x, y;
        // column titles and prose are not points (as (0, 0) they would wreck the edge fit)
        if (!toNumber(f[c.energy], x)) continue;
        if (c.i0 >= 0) {
            double i0, it;
            if (!toNumber(f[c.i0], i0) || !toNumber(f[c.itrans], it) || !(i0 * it > 0)) continue;
            y = std::log(i0 / it);
        } else if (!toNumber(f[c.mu], y)) {
            continue;
        }
        append(x, y);
    }
    return count() > 0;
}

bool XafsSpectrum::loadExported(const QString& fname) {
    reset();
    const QStringList titles = exportedColumns(fname);
    const int mu = int(titles.indexOf(QLatin1String("mut")));
    if (mu < 1) return false;
    LineReader r(fname);
    QStringList f;
    bool inData = false;
    while (r.next(f)) {
        if (!inData) {
            // up to and with the column titles
            inData = !f.isEmpty() && !f[0].startsWith(u'#');
            continue;
        }
        if (r.line().isEmpty()) break; // the spectrum ends at the first blank line
        const QStringList cells = r.line().split(u',');
        double x, y;
        // a pixel invalid at an energy leaves its cell empty: no point there
        if (cells.size() <= mu || !toNumber(cells[0].trimmed(), x) ||
            !toNumber(cells[mu].trimmed(), y))
            continue;
        append(x, y);
    }
    return count() > 0;
}

void XafsSpectrum::make(bool linear) {
    if (points.isEmpty()) return;
    smooth(2);
    const double eEdge = xAt(edgeIndex());
    makeLines(eEdge, linear);
    midx = halfHeight(eEdge);
    dMut = post.value(midx) - pre.value(midx);
}

int XafsSpectrum::edgeIndex() const {
    int k = 0;
    double best = 0.0;
    for (int i = 0; i + 1 < count(); ++i) {
        const double rise = smoothed[i + 1] - smoothed[i];
        if (rise > best) {
            best = rise;
            k = i;
        }
    }
    return k;
}

void XafsSpectrum::makeLines(double eEdge, bool linear) {
    const double first = xAt(0), last = xAt(count() - 1);
    pre.fit(*this, first, eEdge + preEnd, linear);
    post.fit(*this, eEdge + postStart, last, linear);
    const double gap = post.value(eEdge) - pre.value(eEdge);
    if (gap < 0) {
        // post-edge line below the pre-edge line: lift it and lower the pre-edge line by
        // 0.55·|gap| each, so that it ends 0.1·|gap| above
        pre.a -= 0.55 * -gap;
        post.a += 0.55 * -gap;
    }
    pre.genCorrectedInPost(post);
    post.genCorrectedInPre(pre);
}

double XafsSpectrum::halfHeight(double eEdge) const {
    const int n = count();
    int c = -1;
    double bestRise = 0.0;
    for (int k = 1; k + 1 < n; ++k) {
        const double l = level(xAt(k));
        const double sBefore = smoothedValueAt(xAt(k - 1));
        const double sAfter = smoothedValueAt(xAt(k + 1));
        if (l > sBefore && sAfter > l && sAfter - sBefore > bestRise) {
            bestRise = sAfter - sBefore;
            c = k;
        }
    }
    if (c < 0) return eEdge; // no crossing of the half-height level: keep the first estimate
    auto d = [&](double E) { return level(E) - smoothedValueAt(E); };
    const double ea = xAt(c - 1), eb = xAt(c), ec = xAt(c + 1);
    const double da = d(ea), db = d(eb), dc = d(ec);
    const double e1 = ea + (eb - ea) * da / (da - db);
    const double e2 = eb + (ec - eb) * db / (db - dc);
    const double e3 = ea + (ec - ea) * da / (da - dc);
    return (e1 + e2 + e3) / 3.0;
}
