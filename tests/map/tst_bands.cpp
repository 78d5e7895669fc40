// tavrix-map beyond one band of memory: bands that read only their rows and apply shifts, equal
// to those rows of a whole run bit for bit.
#include "mapfixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

QString map() {
    return QStringLiteral(TAVRIX_MAP);
}

// Every map of `a` equals the one of the same name in `b`, bit for bit.
void sameMaps(const QString& a, const QString& b) {
    const QStringList maps = QDir(a).entryList({"*.tif"});
    QVERIFY(maps.size() >= 4);
    for (const QString& name : maps) {
        int w = 0, h = 0, w2 = 0, h2 = 0;
        const auto x = readFloatPages(a + '/' + name, w, h);
        const auto y = readFloatPages(b + '/' + name, w2, h2);
        QString why;
        QVERIFY2(!x.empty() && w == w2 && h == h2 && sameBits(x, y, why),
                 qPrintable(name + ": " + why));
    }
}

} // namespace

class TstBands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void shiftedBandsEqualTheWholeRun();

private:
    QTemporaryDir tmp;
    FitStackFiles files;
};

void TstBands::initTestCase() {
    QVERIFY(tmp.isValid());
    files = writeFitStack(tmp.path(), 13, 70);
}

// Bands with --shifts-in read their rows and the ones the shifts move into them, and give the
// rows of the whole run with the same shifts: fractional and whole-pixel shifts, up and down.
void TstBands::shiftedBandsEqualTheWholeRun() {
    QFile energies(QDir(tmp.path()).filePath("Cu stack.txt"));
    QVERIFY(energies.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = energies.readAll().trimmed().split('\n');
    QByteArray csv = "index,energy,dx,dy\n";
    for (int k = 0; k < lines.size(); ++k) {
        const double dy = k % 7 == 3 ? 2.0 : std::sin(0.7 * k) * 2.6;
        csv += QByteArray::number(k) + ',' + lines[k] + ',' +
               QByteArray::number(std::cos(0.3 * k) * 0.8) + ',' + QByteArray::number(dy) + '\n';
    }
    const QString shifts = QDir(tmp.path()).filePath("shifts-in.csv");
    QFile f(shifts);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(csv);
    f.close();

    const QStringList common =
        QStringList{files.stack, "--shifts-in", shifts, "--threads", "3"} + files.fitArgs;
    const QString whole = tmp.filePath("whole"), bands = tmp.filePath("bands");
    MapRun r = runProgram(map(), common + QStringList{"-o", whole});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    for (const char* rows : {"0:9", "9:40", "40:41", "41:80"}) {
        r = runProgram(map(), common + QStringList{"--rows", rows, "-o", bands});
        QVERIFY2(r.code == 0, qPrintable(r.err));
    }
    r = runProgram(QStringLiteral(TAVRIX_MAPJOIN), {bands});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    sameMaps(whole, bands);
}

QTEST_GUILESS_MAIN(TstBands)
#include "tst_bands.moc"
