// The analysis file: a saved analysis opens as it was and fits again to the same bits; other
// programs find every map as a 2-D float32 dataset; bad and hostile files are refused by name.
#include "analysis/analysisfile.h"
#include "analysis/settingsrecord.h"
#include "fixture.h"
#include "synthetic.h"
#include "xanes/maptable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <hdf5.h>

#include <cstring>
#include <functional>

using namespace analysis;

// Builds one complete analysis on disk and in memory, then checks what survives a trip through a
// saved file. initTestCase fills the shared model in order: stack, shifts, references, settings,
// fit, exploration. Each test writes that model, or a copy of it, under the temporary directory
// with saveAnalysis and reads it back either with openAnalysis into a fresh model or with plain
// HDF5 calls. The refusal rows spoil the saved file, or the source image it refers to, between the
// two steps. Comparisons go through raw bytes where the promise is the same bits.
Q_DECLARE_METATYPE(analysis::StackStorage)

namespace {

// Every map of b equals rows b.y0 … b.y1 − 1 of a, bit for bit.
bool sameMaps(const xanes::XanesMaps& a, const xanes::XanesMaps& b) {
    // allMaps gives both sides in the same order, so the vectors are paired by position; a
    // differing count of maps or width already means unequal.
    const std::vector<const std::vector<float>*> ma = allMaps(a), mb = allMaps(b);
    if (ma.size() != mb.size() || a.width != b.width) return false;
    // Offset in floats of b's first row within a. For a whole fit of 17 rows by 23 columns and a
    // band that starts at row 5, off is 5 · 23 = 115.
    const size_t off = size_t(b.y0 - a.y0) * size_t(a.width);
    // The size test comes first so that memcmp stays inside a: a band of rows 5 to 10 holds 6 · 23
    // = 138 values and needs 115 + 138 = 253 of the 391. memcmp also lets a NaN equal the same
    // NaN, which == on floats would not.
    for (size_t i = 0; i < ma.size(); ++i)
        if (ma[i]->size() < off + mb[i]->size() ||
            std::memcmp(ma[i]->data() + off, mb[i]->data(), mb[i]->size() * sizeof(float)) != 0)
            return false;
    return true;
}

// Changes an HDF5 file in place (for the refused files).
bool editH5(const QString& path, const std::function<bool(hid_t)>& edit) {
    // encodeName turns the QString into the 8-bit file name that the C library expects. The handle
    // belongs to this function; edit borrows it and closes just the objects it opens itself.
    const hid_t f = H5Fopen(QFile::encodeName(path).constData(), H5F_ACC_RDWR, H5P_DEFAULT);
    if (f < 0) return false;
    const bool ok = edit(f);
    H5Fclose(f);
    return ok;
}

// Swaps the dataset at path for a one-dimensional int32 one of n ones. The choice of n decides
// what is wrong afterwards: the right length leaves the type as the error, another length spoils
// the shape too. It returns false if there was nothing at path to remove, so a mistyped path fails
// the test instead of leaving the file whole.
bool replaceWithInts(hid_t f, const char* path, hsize_t n) {
    // The old link has to go first, because H5Dcreate2 fails on a name that is already in use.
    if (H5Ldelete(f, path, H5P_DEFAULT) < 0) return false;
    const hid_t sp = H5Screate_simple(1, &n, nullptr);
    const hid_t d =
        H5Dcreate2(f, path, H5T_NATIVE_INT32, sp, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    std::vector<int32_t> v(n, 1);
    const bool ok =
        d >= 0 && H5Dwrite(d, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()) >= 0;
    H5Dclose(d);
    H5Sclose(sp);
    return ok;
}

// Float maps or double spectra equal bit for bit (NaN where the other has it).
template <typename T>
bool sameBits(const std::vector<std::vector<T>>& a, const std::vector<std::vector<T>>& b) {
    // Sizes are compared at both levels before the bytes, so memcmp reads no further than the
    // shorter vector. Comparing bytes also tells −0 from +0, which == would take as equal.
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].size() != b[k].size() ||
            std::memcmp(a[k].data(), b[k].data(), a[k].size() * sizeof(T)) != 0)
            return false;
    return true;
}

// True only if both sides hold a PCA, clusters and an unmixing: a part absent from both counts as
// a difference, so a save that drops one cannot pass. exploreRecord compares the recipes; the
// results follow piece by piece.
bool sameExploration(const ExploreResult& a, const ExploreResult& b) {
    if (!(exploreRecord(a) == exploreRecord(b)) || !a.pca || !b.pca || !a.clusters || !b.clusters ||
        !a.unmix || !b.unmix || a.targets.size() != b.targets.size())
        return false;
    for (size_t k = 0; k < a.targets.size(); ++k)
        if (a.targets[k].reference != b.targets[k].reference ||
            a.targets[k].test.residual != b.targets[k].test.residual)
            return false;
    // The labels are a single vector, so each side is wrapped in a list of one to go through
    // sameBits. Eigenvalues and counts are compared with ==, so a NaN among the eigenvalues would
    // make the two unequal.
    return a.pca->eigenvalues == b.pca->eigenvalues &&
           sameBits(a.pca->components, b.pca->components) &&
           sameBits(a.pca->scores, b.pca->scores) &&
           sameBits(std::vector<std::vector<float>>{a.clusters->labels},
                    std::vector<std::vector<float>>{b.clusters->labels}) &&
           a.clusters->counts == b.clusters->counts && sameBits(a.clusters->mut, b.clusters->mut) &&
           sameBits(a.unmix->abundances, b.unmix->abundances) &&
           sameBits(a.unmix->spectra, b.unmix->spectra);
}

} // namespace

// Qt Test calls initTestCase once before the other slots and feeds each test from the slot of the
// same name ending in _data. The tests open files into models of their own, so that the one built
// at the start stays the reference to compare with.
class TstAnalysisFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void savedOpensAndFitsAgainBitForBit_data();
    void savedOpensAndFitsAgainBitForBit();
    void mapsReadAsOtherProgramsDo();
    void withoutExplorationOpens();
    void savedWithTheUsualPermissions();
    void refused_data();
    void refused();

private:
    // Saves the shared model under tmp and returns the full path, or a null string after printing
    // the reason; callers therefore test isEmpty().
    QString save(const QString& name, StackStorage storage);
    // Holds the source files as well as the saved ones. Analyses saved with Refer depend on the
    // sources staying here for the whole run.
    QTemporaryDir tmp;
    AnalysisModel model; // loaded from files, shifted, three references, fitted
};

void TstAnalysisFile::initTestCase() {
    QVERIFY(tmp.isValid());
    AnalysisFixture files;
    QString error;
    QVERIFY2(files.make(QDir(tmp.path()), error), qPrintable(error));
    const xanes::Settings settings = baseSettings(false, true, xanes::FitMode::Both);
    StackRequest req;
    req.files = QStringList{files.stack};
    QStringList notices;
    QVERIFY2(runLoad(model, req, error, notices), qPrintable(error));
    // The pixel size is set on a copy of the stack, which then replaces the loaded one with the
    // same source. 0.65 comes back in the axis test as the step between columns.
    auto sized = std::make_shared<EnergyStack>(*model.stack());
    sized->pixelSizeUm = 0.65;
    model.setStack(sized, model.source());
    Alignment a;
    // One shift per image, as the file format demands. Images 7, 9 and 10 then get different
    // values and flags, so that a flag stored under the wrong name or at the wrong image shows up
    // in the comparison.
    a.shifts.resize(size_t(model.stack()->count()));
    a.shifts[7] = {0.25, -0.5, false, false, true};
    a.shifts[9].outlier = true;
    a.shifts[10].bridged = true;
    model.setAlignment(a);
    QVERIFY2(runApplyShifts(model, error), qPrintable(error));
    // Just CuO gets true for the flag, so both of its values go through the file.
    for (const auto& [name, file] : files.refs)
        QVERIFY2(addReference(model, name, file, name == "CuO", error), qPrintable(error));
    std::vector<ReferenceEntry> refs = model.references();
    refs[1].spectrum.dE = 1.5; // a shifted reference must come back shifted
    model.setReferences(refs);
    // References and settings are final before runFit, because the reopened fit is later checked
    // with fitIsCurrent against the restored ones. A change made after the fit would make it
    // stale.
    xanes::Settings fitted = settings;
    fitted.maskK = 0.5;
    fitted.e0Rule = xanes::E0Rule::Derivative;
    fitted.maxRFactor = 0.5;
    model.setSettings(fitted);
    QVERIFY2(runFit(model, 0, -1, error), qPrintable(error));
    // and an exploration of every kind, away from the defaults
    ExploreResult recipe;
    // recipe holds only what is to be computed: input, settings and the names of the targets.
    // computeExplore writes the results to a separate object.
    QVERIFY2(explore::defaultInput(*model.stack(), recipe.input, error), qPrintable(error));
    recipe.input.range = xanes::Range{stackEnergies().front(), stackEnergies().back() - 5};
    recipe.settings.components = 2;
    recipe.settings.centred = false;
    recipe.settings.clusters = 2;
    // Larger than 2^32 = 4294967296, so a seed stored in 32 bits would come back changed and the
    // repeated clustering would start from another one.
    recipe.settings.kmeans.seed = 1234567890123ull;
    recipe.settings.kmeans.starts = 3;
    recipe.settings.unmix = 2;
    recipe.settings.unmixing.sum1 = true;
    recipe.settings.unmixing.maxIterations = 25;
    // The target names its reference and leaves the test empty for computeExplore to fill. The
    // name has to match one of the references passed along.
    recipe.targets.push_back({model.references()[0].spectrum.name, {}});
    auto explored = std::make_shared<ExploreResult>();
    QVERIFY2(computeExplore(*model.stack(), recipe, model.references(), *explored, error),
             qPrintable(error));
    model.setExploreResult(explored);
}

QString TstAnalysisFile::save(const QString& name, StackStorage storage) {
    const QString path = tmp.filePath(name);
    QString error;
    QStringList notices;
    if (!saveAnalysis(model, path, storage, error, notices)) {
        qWarning("%s", qPrintable(error));
        return QString();
    }
    return path;
}

void TstAnalysisFile::savedOpensAndFitsAgainBitForBit_data() {
    // A column of this enum needs the metatype declared at the top. Embed keeps the stack in the
    // file; Refer leaves it in the source files, which have to be there when the file is opened.
    QTest::addColumn<StackStorage>("storage");
    QTest::newRow("embedded") << StackStorage::Embed;
    QTest::newRow("referred") << StackStorage::Refer;
}

void TstAnalysisFile::savedOpensAndFitsAgainBitForBit() {
    QFETCH(StackStorage, storage);
    // saving twice to one name replaces the file
    QVERIFY(!save("again.h5", storage).isEmpty());
    const QString path = save("again.h5", storage);
    QVERIFY(!path.isEmpty());
    // Neither save may leave its temporary file behind. The Hidden filter is needed to see names
    // that start with a dot, which a listing leaves out by default.
    QCOMPARE(QDir(tmp.path()).entryList({"*.part"}, QDir::Hidden | QDir::Files), QStringList());

    AnalysisModel back;
    QString error;
    QStringList notices;
    QVERIFY2(openAnalysis(path, back, error, notices), qPrintable(error));
    QCOMPARE(back.name(), model.name());
    QCOMPARE(back.source().files, model.source().files);
    QCOMPARE(back.stack()->energies, model.stack()->energies);
    // Nothing is shifted here after opening, so openAnalysis itself has to deliver the stack in
    // its shifted state for both ways of storing it.
    QVERIFY(back.stack()->values == model.stack()->values);
    QCOMPARE(back.stack()->pixelSizeUm, model.stack()->pixelSizeUm);
    QVERIFY(back.alignment().applied);
    QCOMPARE(back.alignment().shifts.size(), model.alignment().shifts.size());
    for (size_t k = 0; k < back.alignment().shifts.size(); ++k) {
        const align::Shift &a = back.alignment().shifts[k], &b = model.alignment().shifts[k];
        QVERIFY(a.dx == b.dx && a.dy == b.dy && a.edited == b.edited && a.outlier == b.outlier &&
                a.noStructure == b.noStructure && a.bridged == b.bridged);
    }
    QVERIFY(settingsRecord(back.settings()) == settingsRecord(model.settings()));
    QCOMPARE(back.references().size(), size_t(3));
    for (size_t k = 0; k < 3; ++k) {
        const ReferenceEntry &a = back.references()[k], &b = model.references()[k];
        QCOMPARE(a.spectrum.name, b.spectrum.name);
        QVERIFY(a.spectrum.energies == b.spectrum.energies && a.spectrum.mu == b.spectrum.mu);
        QCOMPARE(a.spectrum.dE, b.spectrum.dE);
        QCOMPARE(a.victoreen, b.victoreen);
        QCOMPARE(a.file, b.file);
    }
    QVERIFY(back.results().fit);
    const xanes::XanesMaps& saved = model.results().fit->maps;
    QVERIFY(sameMaps(saved, back.results().fit->maps));
    // Equal maps are not enough: the restored fit must also count as made from the restored
    // settings and references.
    QVERIFY(fitIsCurrent(*back.results().fit, back.settings(), back.references()));

    // the exploration as it was, and run again to the same bits
    QVERIFY(back.results().explore);
    QVERIFY(sameExploration(*back.results().explore, *model.results().explore));
    // The reopened exploration serves as the recipe and rerun starts empty. Comparing rerun with
    // the model's own result shows that input, settings and targets were restored well enough to
    // compute from.
    ExploreResult rerun;
    QVERIFY2(
        computeExplore(*back.stack(), *back.results().explore, back.references(), rerun, error),
        qPrintable(error));
    QVERIFY(sameExploration(rerun, *model.results().explore));

    // fitting the reopened analysis again, whole and in a band, gives the same bits
    QVERIFY2(runFit(back, 0, -1, error), qPrintable(error));
    QVERIFY(sameMaps(saved, back.results().fit->maps));
    // saved refers to the maps of model, so it outlives the refits of back. sameMaps now compares
    // the band with the matching rows of the whole fit, starting at row 5.
    QVERIFY2(runFit(back, 5, 11, error), qPrintable(error));
    QVERIFY(sameMaps(saved, back.results().fit->maps));
}

// A new file gets the permissions any new file gets (others may read it), a replaced one keeps
// its own: the temporary file it is written through is private.
void TstAnalysisFile::savedWithTheUsualPermissions() {
    // The mask fixes the expected mode whatever the user's own is: a plain new file asks for 0666,
    // and without the bits of 022 that leaves 0644.
    const mode_t before = ::umask(022);
    const QString path = save("shared.h5", StackStorage::Refer);
    QVERIFY(!path.isEmpty());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0644);
    // 0640 is a mode that no new file gets under this mask, so finding it after the second save
    // proves that the old file's permissions were carried over.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    QCOMPARE(save("shared.h5", StackStorage::Refer), path);
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0640);
    ::umask(before);
}

// Reads the file with the HDF5 library alone, by path, type and attribute, so that a mistake
// shared by saveAnalysis and openAnalysis cannot hide here.
void TstAnalysisFile::mapsReadAsOtherProgramsDo() {
    const QString path = save("plain.h5", StackStorage::Embed);
    QVERIFY(!path.isEmpty());
    const hid_t f = H5Fopen(QFile::encodeName(path).constData(), H5F_ACC_RDONLY, H5P_DEFAULT);
    QVERIFY(f >= 0);
    // The three references have a map each, next to the maps of the table that carry values.
    QStringList names{"Cu", "Cu2O", "CuO"};
    for (const xanes::MapInfo& m : xanes::mapTable())
        if (m.values) names << m.name;
    for (const QString& n : names) {
        const QByteArray data = ("/entry/maps/" + n + "/data").toUtf8();
        const hid_t d = H5Dopen2(f, data.constData(), H5P_DEFAULT);
        QVERIFY2(d >= 0, data.constData());
        const hid_t t = H5Dget_type(d), sp = H5Dget_space(d);
        hsize_t dims[3] = {};
        // The rank is checked before the extents are read, since H5Sget_simple_extent_dims writes
        // one entry per dimension and dims has room for three.
        QCOMPARE(H5Sget_simple_extent_ndims(sp), 2);
        H5Sget_simple_extent_dims(sp, dims, nullptr);
        QVERIFY(dims[0] == 17 && dims[1] == 23);
        // Class float and 4 bytes together mean float32; the byte order is left open, as HDF5
        // converts it on reading.
        QVERIFY(H5Tget_class(t) == H5T_FLOAT && H5Tget_size(t) == 4);
        QVERIFY(H5Aexists(d, "units") > 0 && H5Aexists(d, "long_name") > 0);
        H5Tclose(t);
        H5Sclose(sp);
        H5Dclose(d);
    }
    // the units of a map come from the table, and the stack is float32 energy × y × x
    const hid_t e0 = H5Dopen2(f, "/entry/maps/e0/data", H5P_DEFAULT);
    const hid_t ua = H5Aopen(e0, "units", H5P_DEFAULT);
    // The attribute is a string of variable length: H5Aread allocates the text and stores its
    // address in units, so each read needs its own H5free_memory. The type str serves both unit
    // reads and is closed after the second.
    char* units = nullptr;
    const hid_t str = H5Tcopy(H5T_C_S1);
    H5Tset_size(str, H5T_VARIABLE);
    QVERIFY(H5Aread(ua, str, &units) >= 0);
    QCOMPARE(QString::fromUtf8(units), QStringLiteral("eV"));
    H5free_memory(units);
    H5Aclose(ua);
    H5Dclose(e0);
    // the axes are positions in µm, the stack's pixel size apart
    const hid_t x = H5Dopen2(f, "/entry/maps/Cu/x", H5P_DEFAULT);
    std::vector<double> xs(23);
    QVERIFY(H5Dread(x, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, xs.data()) >= 0);
    QCOMPARE(xs[0], 0.0);
    // The last of 23 columns is 22 steps from the first: 22 · 0.65 = 14.3 µm. Position 0 is the
    // first column.
    QCOMPARE(xs[22], 22 * 0.65);
    const hid_t xu = H5Aopen(x, "units", H5P_DEFAULT);
    QVERIFY(H5Aread(xu, str, &units) >= 0);
    QCOMPARE(QString::fromUtf8(units), QStringLiteral("um"));
    H5free_memory(units);
    H5Aclose(xu);
    H5Dclose(x);
    H5Tclose(str);
    const hid_t mut = H5Dopen2(f, "/entry/stack/mut", H5P_DEFAULT);
    const hid_t msp = H5Dget_space(mut);
    hsize_t dims[3] = {};
    H5Sget_simple_extent_dims(msp, dims, nullptr);
    QVERIFY(dims[0] == stackEnergies().size() && dims[1] == 17 && dims[2] == 23);
    H5Sclose(msp);
    H5Dclose(mut);
    H5Fclose(f);
}

void TstAnalysisFile::withoutExplorationOpens() {
    // a file without an exploration, as one written before explorations were kept
    AnalysisModel plain;
    // The exploration is removed from a copy, since the other tests still need it in model.
    plain.assign(model);
    plain.setExploreResult(nullptr);
    const QString path = tmp.filePath("plain.h5");
    QString error;
    QStringList notices;
    QVERIFY2(saveAnalysis(plain, path, StackStorage::Embed, error, notices), qPrintable(error));
    // nor the per-pixel E0 rule and the R-factor limit, kept since
    QVERIFY(editH5(path, [](hid_t f) {
        return H5Lexists(f, "/entry/explore", H5P_DEFAULT) == 0 &&
               H5Lexists(f, "/entry/process/settings/explore", H5P_DEFAULT) == 0 &&
               H5Ldelete(f, "/entry/process/settings/e0_pixel_rule", H5P_DEFAULT) >= 0 &&
               H5Ldelete(f, "/entry/process/settings/max_rfactor", H5P_DEFAULT) >= 0;
    }));
    AnalysisModel back;
    QVERIFY2(openAnalysis(path, back, error, notices), qPrintable(error));
    QVERIFY(back.results().fit && !back.results().explore);
    // Settings absent from the file must come back as the defaults of a fresh Settings, and the
    // others, such as maskK, as saved. model was fitted with its own E0 rule and limit, so just
    // those two are reset.
    xanes::Settings expected = model.settings();
    expected.e0Rule = xanes::Settings().e0Rule;
    expected.maxRFactor = xanes::Settings().maxRFactor;
    QVERIFY(sameSettings(back.settings(), expected));
}

// Each row gives the way to save, a function that spoils the result and a piece of the error
// expected. The function returns false if the spoiling itself failed, which keeps a row from
// passing on a whole file.
void TstAnalysisFile::refused_data() {
    QTest::addColumn<int>("storage");
    QTest::addColumn<std::function<bool(const QString&)>>("spoil");
    QTest::addColumn<QString>("reason");
    using Spoil = std::function<bool(const QString&)>;
    const int embed = int(StackStorage::Embed), refer = int(StackStorage::Refer);
    // Captured by value below, because the lambdas run after this function has returned.
    const QString src = tmp.filePath("Cu stack.tif");
    QTest::newRow("not HDF5") << embed << Spoil([](const QString& p) {
        QFile f(p);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write("energy mu\n") > 0;
    }) << "no HDF5 file";
    QTest::newRow("HDF5 without the entry") << embed << Spoil([](const QString& p) {
        const hid_t f =
            H5Fcreate(QFile::encodeName(p).constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        return f >= 0 && H5Fclose(f) >= 0;
    }) << "holds no /entry";
    QTest::newRow("newer format") << embed << Spoil([](const QString& p) {
        return editH5(p, [](hid_t f) {
            // The attribute is deleted and made again with the value 2, which a reader of the
            // present format has to take as newer than it knows.
            const int two = 2;
            const hid_t sp = H5Screate(H5S_SCALAR);
            H5Adelete_by_name(f, "/entry", "tavrix_format", H5P_DEFAULT);
            const hid_t a = H5Acreate_by_name(f, "/entry", "tavrix_format", H5T_NATIVE_INT32, sp,
                                              H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
            const bool ok = a >= 0 && H5Awrite(a, H5T_NATIVE_INT, &two) >= 0;
            H5Aclose(a);
            H5Sclose(sp);
            return ok;
        });
    }) << "newer version";
    QTest::newRow("truncated") << embed << Spoil([](const QString& p) {
        QFile f(p);
        // The start of the file survives, so it is still recognised as HDF5; the library finds it
        // shorter than the length recorded there.
        return f.resize(f.size() / 2);
    }) << "truncated";
    QTest::newRow("map of the wrong shape") << embed << Spoil([](const QString& p) {
        return editH5(p, [](hid_t f) { return replaceWithInts(f, "/entry/maps/jump/data", 5); });
    }) << "/entry/maps/jump/data";
    QTest::newRow("energies of the wrong type") << embed << Spoil([](const QString& p) {
        return editH5(p, [](hid_t f) {
            // As many values as there are energies, so the length is right and only the type can
            // be the reason for the refusal.
            return replaceWithInts(f, "/entry/stack/energy", hsize_t(stackEnergies().size()));
        });
    }) << "not of the expected type";
    QTest::newRow("link to another file") << embed << Spoil([](const QString& p) {
        return editH5(p, [](hid_t f) {
            return H5Ldelete(f, "/entry/references", H5P_DEFAULT) >= 0 &&
                   H5Lcreate_external("/etc/other.h5", "/x", f, "/entry/references", H5P_DEFAULT,
                                      H5P_DEFAULT) >= 0;
        });
    }) << "a link where data should be";
    QTest::newRow("shifts not one per image") << embed << Spoil([](const QString& p) {
        // Three entries against one per image; the stack has more than ten, as initTestCase sets
        // shift number 10.
        return editH5(p, [](hid_t f) { return replaceWithInts(f, "/entry/alignment/status", 3); });
    }) << "not one shift per image";
    // the exploration: every part the settings name must be there, in the shapes they give
    const auto remove = [](const char* path) {
        return Spoil([path](const QString& p) {
            return editH5(p, [path](hid_t f) { return H5Ldelete(f, path, H5P_DEFAULT) >= 0; });
        });
    };
    QTest::newRow("exploration without its settings")
        << embed << remove("/entry/process/settings/explore") << "/entry/process/settings/explore";
    QTest::newRow("exploration setting of the wrong type") << embed << Spoil([](const QString& p) {
        return editH5(p, [](hid_t f) {
            return replaceWithInts(f, "/entry/process/settings/explore/clusters", 1);
        });
    }) << "/entry/process/settings/explore/clusters";
    QTest::newRow("cluster counts not as many as the clusters")
        << embed << Spoil([](const QString& p) {
               return editH5(p, [](hid_t f) {
                   // The recipe asks for 2 clusters and the file now lists 5 counts.
                   return replaceWithInts(f, "/entry/explore/clusters/counts", 5);
               });
           })
        << "its shape does not match the exploration";
    // The settings ask for 2 components, so the second score map is required; the remaining one
    // must not be accepted as a smaller result.
    QTest::newRow("score map missing") << embed << remove("/entry/explore/maps/pca-scores-2")
                                       << "/entry/explore/maps/pca-scores-2";
    QTest::newRow("unmixing of the settings missing")
        << embed << remove("/entry/explore/unmix") << "its results do not match its settings";
    QTest::newRow("target test of no reference") << embed << Spoil([this](const QString& p) {
        const QByteArray from =
            "/entry/explore/targets/" + model.references()[0].spectrum.name.toUtf8();
        return editH5(p, [from](hid_t f) {
            // Only the link is renamed and the data under it stay intact, so the unknown name is
            // the sole error.
            return H5Lmove(f, from.constData(), f, "/entry/explore/targets/nothing", H5P_DEFAULT,
                           H5P_DEFAULT) >= 0;
        });
    }) << "a target test of no reference";
    QTest::newRow("referred source changed") << refer << Spoil([src](const QString&) {
        QFile f(src);
        if (!f.open(QIODevice::ReadWrite)) return false;
        // Flips the lowest bit of the last byte, for example 0x10 to 0x11. The size stays the
        // same, so comparing sizes would not notice. The second seek is needed because getChar has
        // moved past the byte.
        f.seek(f.size() - 1);
        char c = 0;
        f.getChar(&c);
        f.seek(f.size() - 1);
        return f.putChar(char(c ^ 1));
    }) << "has changed since";
    QTest::newRow("referred source missing")
        << refer << Spoil([src](const QString&) { return QFile::rename(src, src + ".away"); })
        << "Cu stack.tif of";
}

void TstAnalysisFile::refused() {
    QFETCH(int, storage);
    QFETCH(std::function<bool(const QString&)>, spoil);
    QFETCH(QString, reason);
    const QString src = tmp.filePath("Cu stack.tif");
    // A good copy of the source is kept because two of the rows change or move it. The copy is
    // used up again by the rename below, so the next row can make a new one.
    QFile::copy(src, src + ".good");
    const QString path = save("spoilt.h5", StackStorage(storage));
    QVERIFY(!path.isEmpty());
    QVERIFY(spoil(path));
    AnalysisModel m;
    // The model starts with settings but no stack, so a stack found after the refusal could only
    // have come from the refused file.
    m.setSettings(model.settings());
    QString error;
    QStringList notices;
    const bool opened = openAnalysis(path, m, error, notices);
    // The source is restored before the result is judged, since a failing QVERIFY returns at once
    // and would leave the later rows a spoilt image. The remove comes first because QFile::rename
    // does not overwrite.
    QFile::remove(src);
    QFile::remove(src + ".away");
    QFile::rename(src + ".good", src);
    QVERIFY(!opened);
    QVERIFY2(error.contains(reason), qPrintable(error));
    // The message must also name the file at fault: the analysis itself or, for the referred rows,
    // the source image.
    QVERIFY(error.contains("spoilt.h5") || error.contains("Cu stack.tif"));
    QVERIFY(!m.stack()); // a refused file leaves the model as it was
}

QTEST_GUILESS_MAIN(TstAnalysisFile)
#include "tst_analysisfile.moc"
