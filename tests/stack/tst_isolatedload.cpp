// The window's HDF5 reader in a child process: the stack it hands back equals the one read in
// place bit for bit, its refusals pass through as one line, and a child that dies leaves the
// caller standing with the reason.
#include "parallel/parallelfor.h"
#include "stack/isolatedload.h"
#include "stackfixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <hdf5.h>

class TstIsolatedLoad : public QObject {
    Q_OBJECT
private slots:
    void init() { qputenv("TAVRIX_STACK_SERVER", TAVRIX_MAP); }
    void sameStackAsInPlace();
    void refusalPassesThrough();
    void deadChildNamesTheFile();
    void questionsBeforeTheLoad();
};

namespace {

QString writeStack(const QTemporaryDir& dir) {
    std::vector<double> data(5 * 4 * 3), flat(4 * 3, 900);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = 100 + double((i * 37) % 400);
    const QString path = dir.filePath("s.h5");
    writeH5(path,
            {{"/exchange/data", {5, 4, 3}, data, H5T_NATIVE_UINT16, {1, 4, 3}, 1, {4}},
             {"/exchange/data_white", {1, 4, 3}, flat, H5T_NATIVE_UINT16, {}},
             {"/exchange/energy", {5}, {8.99, 8.97, 8.98, 9.0, 9.01}, H5T_NATIVE_DOUBLE, {}}});
    return path;
}

} // namespace

void TstIsolatedLoad::sameStackAsInPlace() {
    QTemporaryDir dir;
    StackRequest req;
    req.files = {writeStack(dir)};
    req.bin = 2;
    EnergyStack here, there;
    QString error;
    QStringList notesHere, notesThere;
    QVERIFY2(loadEnergyStack(req, here, error, notesHere), qPrintable(error));
    par::Control ctl;
    QVERIFY2(loadEnergyStackIsolated(req, there, error, notesThere, &ctl), qPrintable(error));
    QCOMPARE(there.width, here.width);
    QCOMPARE(there.height, here.height);
    QCOMPARE(there.energies, here.energies);
    QCOMPARE(there.name, here.name);
    QVERIFY(there.values == here.values);
    QCOMPARE(notesThere, notesHere);
    QCOMPARE(ctl.done(), qint64(5));
    // the map is the stack's own: it outlives the temporary file and can be written
    EnergyStack moved = std::move(there);
    moved.image(0)[0] = 1;
    QCOMPARE(moved.image(0)[0], 1.0f);
}

void TstIsolatedLoad::refusalPassesThrough() {
    QTemporaryDir dir;
    StackRequest req;
    req.files = {writeStack(dir)};
    req.h5Energy = "/nope";
    EnergyStack here, there;
    QString a, b;
    QStringList n;
    QVERIFY(!loadEnergyStack(req, here, a, n));
    QVERIFY(!loadEnergyStackIsolated(req, there, b, n));
    QCOMPARE(b, a);
}

void TstIsolatedLoad::deadChildNamesTheFile() {
    // a reader that dies as the library does on a hostile file
    QTemporaryDir dir;
    const QString path = writeStack(dir), server = dir.filePath("crash.sh");
    writeText(server, "#!/bin/sh\nkill -SEGV $$\n");
    QFile::setPermissions(server, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("TAVRIX_STACK_SERVER", QFile::encodeName(server));
    StackRequest req;
    req.files = {path};
    EnergyStack s;
    QString error;
    QStringList notices;
    QVERIFY(!loadEnergyStackIsolated(req, s, error, notices));
    QCOMPARE(error, "the HDF5 library failed reading " + path);
    QCOMPARE(s.count(), 0);
}

// What the window asks before it loads (an analysis? counts?) is answered in the child as here;
// a child that dies answers no.
void TstIsolatedLoad::questionsBeforeTheLoad() {
    QTemporaryDir dir;
    StackRequest counts;
    counts.files = {dir.filePath("counts.h5")};
    QVERIFY(
        writeH5(counts.files.first(),
                {{"/exchange/data", {2, 4, 3}, std::vector<double>(24, 900), H5T_NATIVE_UINT16, {}},
                 {"/exchange/energy", {2}, {8.99, 9.0}, H5T_NATIVE_DOUBLE, {}}}));
    double here = 0, there = 0;
    QString error;
    QCOMPARE(countsWithoutFlatIsolated(counts, there, error),
             countsWithoutFlat(counts, here, error));
    QVERIFY(here > 0);
    QCOMPARE(there, here);

    const QString analysis = dir.filePath("a.h5");
    QVERIFY(writeH5(analysis, {{"/entry/x", {1}, {1}, H5T_NATIVE_DOUBLE, {}}}));
    const hid_t f = H5Fopen(QFile::encodeName(analysis).constData(), H5F_ACC_RDWR, H5P_DEFAULT);
    const hid_t sp = H5Screate(H5S_SCALAR);
    const int one = 1;
    const hid_t a = H5Acreate_by_name(f, "/entry", "tavrix_format", H5T_NATIVE_INT32, sp,
                                      H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    QVERIFY(a >= 0 && H5Awrite(a, H5T_NATIVE_INT, &one) >= 0);
    H5Aclose(a);
    H5Sclose(sp);
    H5Fclose(f);
    QVERIFY(isAnalysisFileIsolated(analysis));
    QVERIFY(!isAnalysisFileIsolated(counts.files.first()));

    const QString server = dir.filePath("crash.sh");
    writeText(server, "#!/bin/sh\nkill -SEGV $$\n");
    QFile::setPermissions(server, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("TAVRIX_STACK_SERVER", QFile::encodeName(server));
    QVERIFY(!isAnalysisFileIsolated(analysis));
    QVERIFY(!countsWithoutFlatIsolated(counts, there, error));
}

QTEST_GUILESS_MAIN(TstIsolatedLoad)
#include "tst_isolatedload.moc"
