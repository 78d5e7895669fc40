// --pca, --clusters and --unmix: what the stack holds before any reference, and with --ref how
// well the components reproduce each reference.
#include "map/mapfit.h"
#include "map/stages.h"

#include "data/floattiff.h"
#include "map/mapexplore.h"

#include <QCoreApplication>
#include <QSaveFile>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// QSaveFile writes to a temporary file that commit renames to path, so a failed write leaves a
// file already there untouched. Comparing the sizes catches a short write, and commit reports
// errors that show only at the end.
bool writeText(const QString& path, const QByteArray& text, QString& error) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        error = QCoreApplication::translate("EnergyStack", "cannot write %1: %2")
                    .arg(f.fileName(), f.errorString());
        return false;
    }
    return true;
}

// At most ten significant digits, with an exponent where that is shorter: 1234567.891234 becomes
// 1234567.891.
QByteArray number(double v) {
    return QByteArray::number(v, 'g', 10);
}

// energy,C1,C2,... with the pixel counts on a comment line above.
bool writeSpectra(const QString& path, const std::vector<double>& energies,
                  const std::vector<std::vector<double>>& spectra,
                  const std::vector<int64_t>& counts, QString& error) {
    QByteArray t = "# pixels: ";
    for (size_t c = 0; c < counts.size(); ++c)
        t += (c ? "," : "") + QByteArray::number(qint64(counts[c]));
    t += "\nenergy";
    for (size_t c = 0; c < spectra.size(); ++c)
        t += ",C" + QByteArray::number(qint64(c + 1));
    t += '\n';
    for (size_t k = 0; k < energies.size(); ++k) {
        t += number(energies[k]);
        // One column per spectrum, in the order of the heading. Each spectrum must have a value
        // for every energy, as s[k] is not checked.
        for (const auto& s : spectra)
            t += ',' + number(s[k]);
        t += '\n';
    }
    return writeText(path, t, error);
}

bool writeMaps(const QString& path, const EnergyStack& stack,
               const std::vector<std::vector<float>>& maps, QString& error) {
    // The pages point into maps without copying, so maps must outlive the write, and each map must
    // hold width times height values.
    std::vector<const float*> pages;
    for (const auto& m : maps)
        pages.push_back(m.data());
    return writeFloatTiff(path, stack.width, stack.height, pages, error, stack.pixelSizeUm);
}

// Prints the tenths of each stage on stderr.
struct Progress {
    // The highest tenth printed so far; atomic, so that threads reporting together do not print
    // the same tenth twice.
    std::atomic<int> shown{0};
    const char* what = "";
    par::Control control;
    Progress() {
        // The callback holds the address of this object. The atomic member keeps Progress from
        // being copied or moved, so that address stays right as long as the object lives.
        control.progress = [this](int64_t done, int64_t total) {
            // Rounded down: 37 of 120 gives 370 / 120 = 3, shown as 30%. The max keeps a total of
            // 0 from dividing by zero.
            const int tenth = int(10 * done / std::max<int64_t>(total, 1));
            int was = shown.load();
            // A failed exchange reloads was, so the loop ends either because this call raised
            // shown, with was still below tenth, or because another call got as far already. In
            // the second case nothing is printed.
            while (tenth > was && !shown.compare_exchange_weak(was, tenth)) {
            }
            if (tenth > was) std::fprintf(stderr, "tavrix-map: %s %d%%\n", what, 10 * tenth);
        };
    }
    void begin(const char* stage) {
        // what is a plain pointer that the callback reads, so begin belongs before the work of a
        // stage starts. Setting shown back to 0 lets the new stage count up from 10% again.
        what = stage;
        shown = 0;
    }
};

// The exploration the options ask for, as the model keeps it.
bool exploreRecipe(const MapOptions& o, const analysis::AnalysisModel& m,
                   analysis::ExploreResult& recipe, QString& error) {
    ExploreChoices c;
    c.pre = mapRange(o.pre);
    c.post = mapRange(o.post);
    c.range = mapRange(o.pcaRange);
    c.e0 = o.e0;
    c.maskK = o.maskK;
    c.victoreen = o.victoreen;
    c.mut = o.pcaMut;
    if (!exploreInput(*m.stack(), c, recipe.input, error)) return false;
    analysis::ExploreSettings& s = recipe.settings;
    // An option not given counts as 0, and with components at 0 mapExploreStack writes none of the
    // pca files.
    s.components = o.pca.value_or(0);
    s.atLeast = o.unmix.value_or(0);
    s.centred = !o.pcaUncentred;
    s.clusters = o.clusters.value_or(0);
    s.kmeans.seed = o.seed;
    s.kmeans.starts = o.clusterStarts;
    s.kmeans.clusters = s.clusters;
    s.unmix = o.unmix.value_or(0);
    // Copied once the seed and the starts are set, so both clusterings share them and differ only
    // in their number: --clusters 5 with --unmix 3 leaves 5 in kmeans and 3 here.
    s.unmixStart = s.kmeans;
    s.unmixStart.clusters = s.unmix;
    s.unmixing.sum1 = o.unmixSum1;
    s.unmixing.tol = o.unmixTol;
    s.unmixing.maxIterations = o.unmixIter;
    // the target test of the references, with the components asked for
    if (o.pca)
        for (const analysis::ReferenceEntry& e : m.references())
            recipe.targets.push_back({e.spectrum.name, {}});
    return true;
}

} // namespace

// Computes the exploration once, keeps it in the model, then writes one group of files for each
// part the result holds. A group is written completely before its first file is placed, so a
// failed write places none of that group, while groups placed earlier stay.
bool mapExploreStack(const MapOptions& o, MapRun& run, analysis::AnalysisModel& m, QString& error) {
    const EnergyStack& stack = *m.stack();
    // a saved analysis runs its own exploration again; else the options'
    analysis::ExploreResult recipe;
    // The saved exploration is copied as the recipe, and the exploration options are then not
    // consulted.
    if (const auto saved = m.results().explore)
        recipe = *saved;
    else if (!exploreRecipe(o, m, recipe, error))
        return false;
    Progress p;
    p.begin("exploration");
    // Filled apart from the model and handed over only on success, so a failed computation does
    // not replace the exploration the model holds.
    auto done = std::make_shared<analysis::ExploreResult>();
    if (!analysis::computeExplore(stack, recipe, m.references(), *done, error, &p.control))
        return false;
    m.setExploreResult(done);
    const analysis::ExploreResult& r = *done;
    // The pca is dereferenced whatever was asked for: the clusters and the unmixing below also
    // take their energies from it.
    std::fprintf(stderr, "tavrix-map: pca over %lld pixels, %d significant components\n",
                 static_cast<long long>(r.pca->pixels), r.pca->significant);
    const explore::Pca& pca = *r.pca;
    // written through the run's writer, so that they join the maps in the new folder (or are
    // renamed into place whole)
    const auto at = [&](const char* name) { return run.out.path(QString::fromLatin1(name)); };
    // Stops at the first name refused; the names before it in the list are placed by then.
    const auto place = [&](std::initializer_list<const char*> names) {
        for (const char* name : names)
            if (!run.out.place(QString::fromLatin1(name), error)) return false;
        return true;
    };
    const int K = r.settings.components;
    if (K > 0) {
        QByteArray t = "# significant: " + QByteArray::number(pca.significant) +
                       "\nindex,eigenvalue,explained\n";
        // All eigenvalues are listed, also those beyond K, numbered from 1. explained must be as
        // long as eigenvalues.
        for (size_t i = 0; i < pca.eigenvalues.size(); ++i)
            t += QByteArray::number(qint64(i + 1)) + ',' + number(pca.eigenvalues[i]) + ',' +
                 number(pca.explained[i]) + '\n';
        // Only the first K components and scores are written. The pca must hold at least K of
        // each, or the iterators would run past the end.
        const std::vector<std::vector<double>> comps(pca.components.begin(),
                                                     pca.components.begin() + K);
        const std::vector<std::vector<float>> scores(pca.scores.begin(), pca.scores.begin() + K);
        if (!writeText(at("pca-eigen.csv"), t, error) ||
            !writeSpectra(at("pca-components.csv"), pca.energies, comps,
                          std::vector<int64_t>(size_t(K), pca.pixels), error) ||
            !writeMaps(at("pca-scores.tif"), stack, scores, error) ||
            !place({"pca-eigen.csv", "pca-components.csv", "pca-scores.tif"}))
            return false;
    }
    if (r.clusters) {
        const explore::Clusters& cl = *r.clusters;
        // The labels make a file of a single page. The spectra go with the pca's energies, which
        // need not be all those of the stack.
        if (!writeMaps(at("clusters.tif"), stack, {cl.labels}, error) ||
            !writeSpectra(at("cluster-spectra.csv"), pca.energies, cl.spectra, cl.counts, error) ||
            !place({"clusters.tif", "cluster-spectra.csv"}))
            return false;
    }
    if (r.unmix) {
        const explore::Unmix& um = *r.unmix;
        // Running out of iterations is not an error: the message says so and the files are written
        // all the same.
        std::fprintf(stderr, "tavrix-map: unmixing %s after %d iterations\n",
                     um.converged ? "converged" : "stopped", um.iterations);
        // An unmixed spectrum has no pixels of its own, so the count line repeats the pca's total
        // for each: three spectra over 5000 pixels give 5000,5000,5000.
        if (!writeMaps(at("unmix-abundances.tif"), stack, um.abundances, error) ||
            !writeMaps(at("unmix-residual.tif"), stack, {um.residual}, error) ||
            !writeSpectra(at("unmix-spectra.csv"), pca.energies, um.spectra,
                          std::vector<int64_t>(um.spectra.size(), pca.pixels), error) ||
            !place({"unmix-abundances.tif", "unmix-residual.tif", "unmix-spectra.csv"}))
            return false;
    }
    // In a new exploration there is a target for each reference, and only with --pca; a saved one
    // brings its own list.
    if (!r.targets.empty()) {
        QByteArray t = "reference,residual,present\n";
        for (const analysis::ExploreResult::Target& tt : r.targets)
            t += tt.reference.toUtf8() + ',' + number(tt.test.residual) + ',' +
                 (tt.test.present ? "yes" : "no") + '\n';
        if (!writeText(at("target-test.csv"), t, error) || !place({"target-test.csv"}))
            return false;
    }
    return true;
}
