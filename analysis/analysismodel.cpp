/*
 * Keeps the state of one analysis (stack, load request, alignment, references, settings, results)
 * and carries out its steps. The compute functions take their input as const and write to an
 * output argument, so they know nothing of the model; the run functions check that the model has
 * what a step needs, call the matching compute function and store the outcome through a setter,
 * which emits the signals. A failing step returns before the setter, so the model stays as it was.
 * The usual order is load, align, apply shifts, references, settings, fit. The last function turns
 * the resulting state back into a command line.
 */
#include "analysis/analysismodel.h"

#include "analysis/settingsrecord.h"
#include "data/memoryguard.h"
#include "parallel/parallelfor.h"
#include "xanes/maptable.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace analysis {

AnalysisModel::AnalysisModel(QObject* parent) : QObject(parent) {}

AnalysisModel::~AnalysisModel() = default;

QString AnalysisModel::name() const {
    return stack_ ? QString::fromStdString(stack_->name) : QString();
}

// A new stack makes the old shifts and results meaningless, so both are dropped, while references
// and settings stay for the next fit. All members are assigned before the first signal: a directly
// connected slot that reads the model then never meets the new stack beside old results.
void AnalysisModel::setStack(std::shared_ptr<const EnergyStack> stack, const StackRequest& source) {
    stack_ = std::move(stack);
    source_ = source;
    alignment_ = {};
    results_ = {};
    emit stackChanged();
    emit alignmentChanged();
    emit resultsChanged();
}

// Everything is checked before the model changes, so a refused list leaves stack and results
// alone. The alignment is kept, because shifts belong to the images and not to their energies.
bool AnalysisModel::setEnergies(const std::vector<double>& eV, QString& error) {
    if (!stack_) {
        error = QCoreApplication::translate("Analysis", "There is no stack to give energies to.");
        return false;
    }
    if (int(eV.size()) != stack_->count()) {
        error = QCoreApplication::translate("Analysis", "%1 energies for %2 images.")
                    .arg(eV.size())
                    .arg(stack_->count());
        return false;
    }
    // Equal neighbours are refused as well as falling ones: 7110, 7112, 7112 fails at k = 2. The
    // finite test is needed because every comparison with NaN is false, so NaN would pass the
    // other two.
    for (size_t k = 0; k < eV.size(); ++k)
        if (!std::isfinite(eV[k]) || eV[k] <= 0 || (k > 0 && eV[k] <= eV[k - 1])) {
            error = QCoreApplication::translate(
                "Analysis", "The energies must be positive and increase from image to image.");
            return false;
        }
    // Giving the same energies again keeps the results and emits nothing.
    if (eV == stack_->energies) return true;
    // The stack is shared as const and other holders may still be reading it, so the new energies
    // go into a copy that then replaces the pointer.
    auto next = std::make_shared<EnergyStack>(*stack_);
    next->energies = eV;
    stack_ = std::move(next);
    results_ = {};
    emit stackChanged();
    emit resultsChanged();
    return true;
}

// Only records the shifts; the stack's values do not move here, so the results stay.
void AnalysisModel::setAlignment(const Alignment& alignment) {
    alignment_ = alignment;
    emit alignmentChanged();
}

// Stack and alignment are exchanged in one call so that the applied flag and the values it
// describes never disagree when a slot runs. The load request stays, since the images still come
// from the same files.
void AnalysisModel::setAlignedStack(std::shared_ptr<const EnergyStack> stack,
                                    const Alignment& alignment) {
    stack_ = std::move(stack);
    alignment_ = alignment;
    results_ = {};
    emit stackChanged();
    emit alignmentChanged();
    emit resultsChanged();
}

// The results are not dropped here or in setSettings. An existing fit can therefore be older than
// the references or settings beside it; fitIsCurrent tells whether it still matches.
void AnalysisModel::setReferences(const std::vector<ReferenceEntry>& references) {
    references_ = references;
    emit referencesChanged();
}

void AnalysisModel::setSettings(const xanes::Settings& settings) {
    settings_ = settings;
    emit settingsChanged();
}

// Replaces the fit alone; the exploration beside it stays, and setExploreResult does the reverse.
void AnalysisModel::setFitResult(std::shared_ptr<const FitResult> fit) {
    results_.fit = std::move(fit);
    emit resultsChanged();
}

void AnalysisModel::setExploreResult(std::shared_ptr<const ExploreResult> explore) {
    results_.explore = std::move(explore);
    emit resultsChanged();
}

void AnalysisModel::setResults(const Results& results) {
    results_ = results;
    emit resultsChanged();
}

void AnalysisModel::clear() {
    stack_.reset();
    source_ = {};
    alignment_ = {};
    references_.clear();
    settings_ = {};
    results_ = {};
    emit stackChanged();
    emit alignmentChanged();
    emit referencesChanged();
    emit settingsChanged();
    emit resultsChanged();
}

// Takes over the other model's state, sharing its stack and results through the pointers instead
// of duplicating them. All five signals are emitted whether or not a part differs; assigning a
// model to itself emits none.
void AnalysisModel::assign(const AnalysisModel& other) {
    if (&other == this) return;
    stack_ = other.stack_;
    source_ = other.source_;
    alignment_ = other.alignment_;
    references_ = other.references_;
    settings_ = other.settings_;
    results_ = other.results_;
    emit stackChanged();
    emit alignmentChanged();
    emit referencesChanged();
    emit settingsChanged();
    emit resultsChanged();
}

// Loads into a fresh stack and hands it over only on success, so a failed load leaves the caller's
// pointer as it was.
bool computeLoad(const StackRequest& req, std::shared_ptr<const EnergyStack>& out, QString& error,
                 QStringList& notices, par::Control* ctl) {
    auto s = std::make_shared<EnergyStack>();
    if (!loadEnergyStack(req, *s, error, notices, ctl)) return false;
    out = std::move(s);
    return true;
}

bool computeAlignment(const EnergyStack& stack, const align::AlignSettings& settings,
                      Alignment& out, QString& error, par::Control* ctl) {
    align::AlignResult r;
    if (!align::registerStack(stack, settings, r, error, ctl)) return false;
    out.shifts = std::move(r.shifts);
    out.applied = false;
    // The request is recorded first, then its reference and region are overwritten with those the
    // registration reports, because equivalentCommandLine writes these two out. The shifts are
    // only measured at this point, hence applied is false.
    out.settings = settings;
    out.settings.reference = r.reference;
    out.settings.region = r.region;
    return true;
}

// Makes a second, shifted stack and leaves the given one untouched, so both are in memory at the
// same time.
bool computeShifted(const EnergyStack& stack, const std::vector<align::Shift>& shifts,
                    std::shared_ptr<const EnergyStack>& out, QString& error, par::Control* ctl) {
    QString why;
    // Asks for the size of the copy before making it: 100 million values need 400 million bytes on
    // top of the stack already held.
    if (!memoryFits(qint64(stack.values.size() * sizeof(float)), &why)) {
        error =
            QCoreApplication::translate("Analysis", "The shifted stack does not fit in memory: %1")
                .arg(why);
        return false;
    }
    auto s = std::make_shared<EnergyStack>(stack);
    if (!align::applyShifts(*s, shifts, error, ctl)) return false;
    out = std::move(s);
    return true;
}

// Keeps the order of the entries and passes on their spectra only; the file and the victoreen flag
// are not part of what the fit receives.
std::vector<xanes::Reference> fitReferences(const std::vector<ReferenceEntry>& refs) {
    std::vector<xanes::Reference> out;
    out.reserve(refs.size());
    for (const ReferenceEntry& r : refs)
        out.push_back(r.spectrum);
    return out;
}

// Compares the settings and references a fit was made with to the present ones. The stack needs no
// test, because the setters that replace it drop the results.
bool fitIsCurrent(const FitResult& fit, const xanes::Settings& settings,
                  const std::vector<ReferenceEntry>& refs) {
    if (!fit.model || !sameSettings(fit.model->settings(), settings) ||
        fit.references.size() != refs.size())
        return false;
    // References are compared by position, so the same ones in another order count as a change.
    // The numbers must be exactly equal; a different file with identical spectrum data is no
    // change.
    for (size_t k = 0; k < refs.size(); ++k) {
        const xanes::Reference &a = fit.references[k].spectrum, &b = refs[k].spectrum;
        if (a.name != b.name || a.energies != b.energies || a.mu != b.mu || a.dE != b.dE)
            return false;
    }
    return true;
}

// Memory for the maps of rows y0 up to but not including y1: one float map for each table entry
// that has values and one for each reference. With 10 such entries, 2 references, width 1000 and
// 500 rows it is 12 × 1000 × 500 × 4 = 24,000,000 bytes. The factors are widened to 64 bits before
// multiplying, and an empty or reversed band gives 0.
qint64 fitMapBytes(const EnergyStack& stack, int references, int y0, int y1) {
    const int fixed = int(std::count_if(xanes::mapTable().begin(), xanes::mapTable().end(),
                                        [](const xanes::MapInfo& m) { return m.values; }));
    return qint64(fixed + references) * qint64(stack.width) * qint64(std::max(0, y1 - y0)) *
           qint64(sizeof(float));
}

// Repeats the exploration a recipe describes: PCA first, since the clusters, the unmixing and the
// target test all take its result, then whichever of those the recipe asks for. Everything is
// gathered in a local result and moved to the output at the end, so a failure or cancellation
// halfway leaves the output unchanged.
bool computeExplore(const EnergyStack& stack, const ExploreResult& recipe,
                    const std::vector<ReferenceEntry>& refs, ExploreResult& out, QString& error,
                    par::Control* ctl) {
    const ExploreSettings& s = recipe.settings;
    ExploreResult r;
    r.settings = s;
    r.input = recipe.input;
    r.energies = stack.energies;
    // the scores, labels, abundances and residual it makes, float32 each
    const qint64 maps =
        qint64(std::max({s.components, s.atLeast, s.unmix, recipe.clusterDims, recipe.targetK}) +
               2 * s.unmix + 3);
    QString why;
    // The steps draw on one set of scores, so the largest number wanted counts, not the sum. With
    // 5 components, 3 unmixed parts and nothing larger, that is 5 + 2 × 3 + 3 = 14 maps, or 56
    // million bytes for a million pixels.
    if (!memoryFits(maps * qint64(stack.pixels()) * qint64(sizeof(float)), &why)) {
        error = QCoreApplication::translate("Analysis",
                                            "The maps of the exploration do not fit in memory: %1")
                    .arg(why);
        return false;
    }
    auto pca = std::make_shared<explore::Pca>();
    if (!explore::pca(stack, r.input, s.components, s.centred, *pca, ctl, error, s.atLeast))
        return false;
    r.pca = pca;
    // the scores the clusters and the target test take unless told: as many as asked for, else
    // the significant count
    const int K = s.components > 0 ? s.components : std::max(1, pca->significant);
    // K is at least 1 even when the PCA finds no significant component, so the steps below have a
    // score to work on.
    if (s.clusters > 0) {
        explore::KMeansSettings ks = s.kmeans;
        ks.clusters = s.clusters;
        // The number of dimensions actually used is stored, so a result used as the next recipe
        // repeats the same clustering even if the significant count would differ.
        r.clusterDims = recipe.clusterDims > 0 ? recipe.clusterDims : K;
        auto c = std::make_shared<explore::Clusters>();
        if (!explore::clusters(stack, r.input, *pca, r.clusterDims, ks, *c, ctl, error))
            return false;
        r.clusters = c;
    }
    if (s.unmix > 0) {
        explore::KMeansSettings ks = s.unmixStart;
        ks.clusters = s.unmix;
        // The unmixing starts from the mean spectra of a clustering of its own, with as many
        // clusters and dimensions as parts wanted. It is separate from the clusters above and is
        // discarded once the unmixing has run.
        explore::Clusters start;
        auto u = std::make_shared<explore::Unmix>();
        if (!explore::clusters(stack, r.input, *pca, s.unmix, ks, start, ctl, error) ||
            !explore::unmix(stack, r.input, start.spectra, s.unmixing, *u, ctl, error))
            return false;
        r.unmix = u;
    }
    if (!recipe.targets.empty()) {
        r.targetK = recipe.targetK > 0 ? recipe.targetK : K;
        // Targets are stored by name and looked up again in the present references. One that has
        // been removed or renamed fails the whole exploration instead of being passed over.
        for (const ExploreResult::Target& wanted : recipe.targets) {
            const auto ref = std::find_if(refs.begin(), refs.end(), [&](const ReferenceEntry& e) {
                return e.spectrum.name == wanted.reference;
            });
            if (ref == refs.end()) {
                error =
                    QCoreApplication::translate("Analysis", "The target test names %1, which is no "
                                                            "reference of the analysis")
                        .arg(wanted.reference);
                return false;
            }
            ExploreResult::Target t;
            t.reference = wanted.reference;
            if (!explore::targetTest(stack.energies, r.input, *pca, r.targetK,
                                     explore::referenceOnEnergies(ref->spectrum, stack.energies),
                                     t.test, error)) {
                // The name goes in front because the reason alone would not tell which of several
                // targets failed.
                error = QStringLiteral("%1: %2").arg(wanted.reference, error);
                return false;
            }
            r.targets.push_back(t);
        }
    }
    out = std::move(r);
    return true;
}

// Fits the rows y0 up to but not including y1 of the given stack; a negative y1 means down to the
// last row. The output is filled only after the run has succeeded.
bool computeFit(const EnergyStack& stack, const xanes::Settings& settings,
                const std::vector<ReferenceEntry>& refs, int y0, int y1, FitResult& out,
                QString& error, par::Control* ctl) {
    if (refs.empty()) {
        error = QCoreApplication::translate("Analysis",
                                            "No reference spectrum takes part: add one first.");
        return false;
    }
    // a band may reach past the last row (array jobs of equal bands): it ends there
    if (y1 < 0 || y1 > stack.height) y1 = stack.height;
    // Unlike the end, the start is not clamped. With 100 rows, the band 90 to 120 becomes 90 to
    // 100, but 100 to 120 holds no row and is refused.
    if (y0 < 0 || y0 >= stack.height) {
        error = QCoreApplication::translate("Analysis",
                                            "The rows start at %1, beyond the stack's %2 rows.")
                    .arg(y0)
                    .arg(stack.height);
        return false;
    }
    auto model = std::make_shared<xanes::XanesModel>();
    // Must come before the run, which works with the energies, settings and references prepared
    // here. The model is kept in the result, where fitIsCurrent reads its settings.
    if (!model->prepare(stack.energies, settings, fitReferences(refs), error)) return false;
    QString why;
    if (!memoryFits(fitMapBytes(stack, int(refs.size()), y0, y1), &why)) {
        error =
            QCoreApplication::translate("Analysis", "The maps do not fit in memory: %1").arg(why);
        return false;
    }
    xanes::XanesMaps maps;
    if (!model->run(stack, y0, y1, maps, ctl, error)) return false;
    out.model = std::move(model);
    out.references = refs;
    // rows of the images (the stack may hold a band of them)
    maps.y0 += stack.firstRow;
    // For example, a stack holding rows 200 to 299 of 1000 and fitted from 0 to 100 gives maps for
    // 200 to 300, with 1000 as the full height.
    maps.y1 += stack.firstRow;
    out.maps = std::move(maps);
    out.height = stack.totalHeight();
    return true;
}

// The request is stored with the stack as its source, from which the equivalent command line takes
// the files and load options.
bool runLoad(AnalysisModel& m, const StackRequest& req, QString& error, QStringList& notices,
             par::Control* ctl) {
    std::shared_ptr<const EnergyStack> s;
    if (!computeLoad(req, s, error, notices, ctl)) return false;
    m.setStack(std::move(s), req);
    return true;
}

bool runAlignment(AnalysisModel& m, const align::AlignSettings& settings, QString& error,
                  par::Control* ctl) {
    if (!m.stack()) {
        error = QCoreApplication::translate("Analysis", "There is no stack to align.");
        return false;
    }
    Alignment a;
    if (!computeAlignment(*m.stack(), settings, a, error, ctl)) return false;
    m.setAlignment(a);
    return true;
}

bool runApplyShifts(AnalysisModel& m, QString& error, par::Control* ctl) {
    if (!m.stack() || m.alignment().empty()) {
        error = QCoreApplication::translate("Analysis", "There are no shifts to apply.");
        return false;
    }
    // Applying the same shifts again would move the images twice. The model does not keep the
    // unshifted stack, so going back means loading it again.
    if (m.alignment().applied) {
        error = QCoreApplication::translate("Analysis", "The shifts are applied already.");
        return false;
    }
    std::shared_ptr<const EnergyStack> s;
    if (!computeShifted(*m.stack(), m.alignment().shifts, s, error, ctl)) return false;
    Alignment a = m.alignment();
    a.applied = true;
    m.setAlignedStack(std::move(s), a);
    return true;
}

bool addReference(AnalysisModel& m, const QString& name, const QString& file, bool victoreen,
                  QString& error) {
    // A reference's map is stored under the reference's name, next to the fixed maps, so the two
    // may not share a name.
    if (name.isEmpty() || xanes::findMap(name) || name == QLatin1String("summary")) {
        error = QCoreApplication::translate(
                    "Analysis", "The reference name \"%1\" is taken by a map; choose another.")
                    .arg(name);
        return false;
    }
    for (const ReferenceEntry& r : m.references())
        if (r.spectrum.name == name) {
            error = QCoreApplication::translate("Analysis",
                                                "There is a reference named \"%1\" already.")
                        .arg(name);
            return false;
        }
    ReferenceEntry e;
    if (!xanes::loadReference(name, file, e.spectrum, error)) return false;
    // The absolute path keeps the entry usable when the analysis is run again from another working
    // directory.
    e.file = QFileInfo(file).absoluteFilePath();
    e.victoreen = victoreen;
    // The list is extended in a copy and set as a whole, so listeners get one signal and see the
    // complete list.
    std::vector<ReferenceEntry> refs = m.references();
    refs.push_back(std::move(e));
    m.setReferences(refs);
    return true;
}

bool runDefaultSettings(AnalysisModel& m, QString& error) {
    if (!m.stack()) {
        error = QCoreApplication::translate("Analysis",
                                            "There is no stack: the settings follow its energies.");
        return false;
    }
    if (m.references().empty()) {
        error = QCoreApplication::translate(
            "Analysis", "Load a reference spectrum first: the defaults come from its edge");
        return false;
    }
    // The first reference alone decides the defaults, including its victoreen flag, so the order
    // in which references were added matters. The settings present before are replaced entirely.
    const ReferenceEntry& first = m.references().front();
    m.setSettings(xanes::defaultSettings(m.stack()->energies, first.spectrum, first.victoreen));
    return true;
}

bool runFit(AnalysisModel& m, int y0, int y1, QString& error, par::Control* ctl) {
    if (!m.stack()) {
        error = QCoreApplication::translate("Analysis", "There is no stack to fit.");
        return false;
    }
    // A fresh result is filled each time, so a failed or cancelled fit leaves the earlier one in
    // the model, and holders of the earlier pointer keep their data.
    auto r = std::make_shared<FitResult>();
    if (!computeFit(*m.stack(), m.settings(), m.references(), y0, y1, *r, error, ctl)) return false;
    m.setFitResult(std::move(r));
    return true;
}

// Makes a string one word for a POSIX shell. Words of plain characters stay readable; anything
// else, such as a space, a tilde or a non-ASCII letter, is quoted, and an empty string becomes a
// pair of quotes so that it still counts as a word.
QString shellWord(const QString& s) {
    if (!s.isEmpty() && !s.contains(QRegularExpression(QStringLiteral("[^A-Za-z0-9_./:=,+-]"))))
        return s;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    return '\'' + QString(s).replace('\'', QStringLiteral("'\\''")) + '\'';
}

namespace {

// 17 significant digits bring back exactly the same double when read, which a rerun with identical
// maps depends on. 0.1 is written as 0.10000000000000001, while 7112 stays 7112.
QString number(double v) {
    return QString::number(v, 'g', 17);
}

} // namespace

// Builds the tavrix-map call from the model's state. OUTDIR stands for a folder the user chooses.
// Options whose value is unset or is the one skipped here, such as a binning of 1, are left out to
// keep the line short.
QString equivalentCommandLine(const AnalysisModel& m) {
    QStringList w{QStringLiteral("tavrix-map")};
    const StackRequest& r = m.source();
    for (const QString& f : r.files)
        w << shellWord(f);
    // An empty value drops the option name too; otherwise the option would swallow the next word
    // as its value.
    auto opt = [&](const char* name, const QString& v) {
        if (!v.isEmpty()) w << QString::fromLatin1(name) << shellWord(v);
    };
    opt("--energies", r.energyFile);
    opt("--flat", r.flatFile);
    opt("--dark", r.darkFile);
    opt("--flat-index", r.flatIndexFile);
    opt("--h5-data", r.h5Data);
    opt("--h5-energy", r.h5Energy);
    opt("--h5-flat", r.h5Flat);
    opt("--h5-dark", r.h5Dark);
    opt("--h5-flat-index", r.h5FlatIndex);
    if (r.i0 > 0) opt("--i0", number(r.i0));
    if (r.bin != 1) opt("--bin", QString::number(r.bin));
    const Alignment& a = m.alignment();
    if (!a.empty()) {
        // typed-in shifts have no registration that makes them again: a CSV of them does
        const bool edited = std::any_of(a.shifts.begin(), a.shifts.end(),
                                        [](const align::Shift& s) { return s.edited; });
        // Edited shifts take the CSV in OUTDIR even when they were first read from a file, since
        // that file does not hold the edits.
        if (!a.file.isEmpty() || edited) {
            opt("--shifts-in", edited ? QStringLiteral("OUTDIR/shifts.csv") : a.file);
        } else {
            // Shifts that came from a registration are described by its settings, so the rerun
            // measures them again. A chain names no reference image, and a negative reference
            // means none was chosen.
            w << QStringLiteral("--align");
            if (a.settings.mode == align::AlignMode::Chain)
                w << QStringLiteral("--align-chain");
            else if (a.settings.reference >= 0)
                opt("--align-ref", QString::number(a.settings.reference));
            const align::Rect& g = a.settings.region;
            if (!g.isEmpty())
                opt("--align-region",
                    QStringLiteral("%1,%2,%3,%4").arg(g.x).arg(g.y).arg(g.w).arg(g.h));
        }
    }
    if (!m.references().empty()) {
        for (const ReferenceEntry& e : m.references())
            w << QStringLiteral("--ref") << shellWord(e.spectrum.name + '=' + e.file);
        for (const ReferenceEntry& e : m.references())
            if (e.spectrum.dE != 0)
                opt("--ref-shift", e.spectrum.name + '=' + number(e.spectrum.dE));
        // The fit settings are written only along with references, because without a reference
        // there is no fit.
        const xanes::Settings& s = m.settings();
        auto range = [&](const char* name, const xanes::Range& g) {
            opt(name, number(g.from) + ':' + number(g.to));
        };
        range("--pre", s.pre);
        range("--post", s.post);
        range("--fit", s.fit);
        // A fixed edge energy and a rule for finding it in each pixel exclude each other, so at
        // most one of the two options appears.
        if (!s.e0PerPixel)
            opt("--e0", number(s.e0));
        else if (s.e0Rule != xanes::E0Rule::Half)
            opt("--e0-rule", xanes::e0RuleName(s.e0Rule));
        opt("--mode", xanes::fitModeName(s.mode));
        if (s.victoreen) w << QStringLiteral("--victoreen");
        // every value the command line would otherwise take its own default for
        opt("--mask-k", number(s.maskK));
        // A limit that is not finite means no limit, which is expressed by leaving the option out.
        if (std::isfinite(s.maxRFactor)) opt("--max-rfactor", number(s.maxRFactor));
    }
    // the exploration, on the edge lines of the fit when there is one, else on its own
    if (const std::shared_ptr<const ExploreResult>& x = m.results().explore; x && x->pca) {
        const explore::Input& in = x->input;
        const ExploreSettings& s = x->settings;
        auto range = [&](const char* name, const xanes::Range& g) {
            opt(name, number(g.from) + ':' + number(g.to));
        };
        // With references present the same options were already written from the fit settings, so
        // they are not repeated here.
        if (m.references().empty()) {
            range("--pre", in.pre);
            range("--post", in.post);
            opt("--e0", number(in.e0));
            if (in.victoreen) w << QStringLiteral("--victoreen");
            if (in.maskK > 0) opt("--mask-k", number(in.maskK));
        }
        if (s.components > 0) opt("--pca", QString::number(s.components));
        if (in.range) range("--pca-range", *in.range);
        if (in.mut) w << QStringLiteral("--pca-mut");
        if (!s.centred) w << QStringLiteral("--pca-uncentred");
        if (s.clusters > 0) opt("--clusters", QString::number(s.clusters));
        if (s.unmix > 0) opt("--unmix", QString::number(s.unmix));
        if (s.clusters > 0 || s.unmix > 0) {
            const explore::KMeansSettings& k = s.clusters > 0 ? s.kmeans : s.unmixStart;
            opt("--seed", QString::number(k.seed));
            opt("--cluster-starts", QString::number(k.starts));
        }
        if (s.unmix > 0) {
            if (s.unmixing.sum1) w << QStringLiteral("--unmix-sum1");
            opt("--unmix-tol", number(s.unmixing.tol));
            opt("--unmix-iter", QString::number(s.unmixing.maxIterations));
        }
    }
    w << QStringLiteral("-o") << QStringLiteral("OUTDIR");
    return w.join(' ');
}

} // namespace analysis
