/*
 * Explores a stack without references: the caller's choices are laid over defaults taken from the
 * stack, then PCA runs, and the clusters and the unmixing build on its result. Everything collects
 * in one ExploreResults, whose input field is settled first and read by each later stage, so the
 * order of the steps is fixed. A failing step ends the run with false and leaves the earlier
 * results in place.
 */
#include "map/mapexplore.h"

#include "data/memoryguard.h"

bool exploreInput(const EnergyStack& stack, const ExploreChoices& c, explore::Input& in,
                  QString& error) {
    in = explore::Input();
    if (!explore::defaultInput(stack, in, error, c.victoreen)) return false;
    if (c.pre) in.pre = *c.pre;
    if (c.post) in.post = *c.post;
    if (c.e0) in.e0 = *c.e0;
    if (c.maskK) in.maskK = *c.maskK;
    // Assigned without a test, so an unset range replaces whatever the defaults put there.
    in.range = c.range;
    in.mut = c.mut;
    return true;
}

bool runExploration(const EnergyStack& stack, const ExploreChoices& c, ExploreResults& r,
                    par::Control* control, QString& error,
                    const std::function<void(const char*)>& stage) {
    r = ExploreResults();
    if (!exploreInput(stack, c, r.input, error)) return false;
    const int unmixK = c.unmix.value_or(0);
    // Counted in float images: five components and an unmixing into three give 5 + 2 × 3 + 3 = 14.
    const qint64 maps = qint64(std::max(c.pca.value_or(0), unmixK) + 2 * unmixK + 3);
    QString why;
    if (!memoryFits(maps * qint64(stack.pixels()) * qint64(sizeof(float)), &why)) {
        error = QStringLiteral("the maps do not fit in memory: %1").arg(why);
        return false;
    }
    auto begin = [&](const char* name) {
        if (stage) stage(name);
    };
    begin("pca");
    if (!explore::pca(stack, r.input, c.pca.value_or(0), !c.uncentred, r.pca, control, error,
                      unmixK))
        return false;
    r.K = c.pca ? *c.pca : std::max(1, r.pca.significant);
    explore::KMeansSettings ks = c.kmeans;
    if (c.clusters) {
        begin("clusters");
        ks.clusters = *c.clusters;
        r.clusters.emplace();
        if (!explore::clusters(stack, r.input, r.pca, r.K, ks, *r.clusters, control, error))
            return false;
    }
    if (c.unmix) {
        begin("unmix");
        ks.clusters = unmixK;
        r.unmixStart.emplace();
        r.unmix.emplace();
        if (!explore::clusters(stack, r.input, r.pca, unmixK, ks, *r.unmixStart, control, error) ||
            !explore::unmix(stack, r.input, r.unmixStart->spectra, c.unmixing, *r.unmix, control,
                            error))
            return false;
    }
    return true;
}
