// What the stack holds before any reference, as tavrix-map's --pca, --clusters and --unmix take
// it: the choices over the stack's own defaults, and the stages run in the command line's order.
// tavrix-map writes the results as files, the Python module hands them out as arrays.
#pragma once

#include "explore/explore.h"

#include <QString>

#include <functional>
#include <optional>

struct ExploreChoices {
    std::optional<xanes::Range> pre, post, range; // range: the energies analysed
    std::optional<double> e0, maskK;
    bool victoreen = false;
    bool mut = false;       // μt as it is instead of normalised spectra
    bool uncentred = false; // components of the spectra, not of their spread about the mean
    std::optional<int> pca; // components kept (else the significant count)
    std::optional<int> clusters;
    std::optional<int> unmix; // components, started from as many clusters
    explore::KMeansSettings kmeans;
    explore::UnmixSettings unmixing;
};

struct ExploreResults {
    explore::Input input; // the spectra analysed, with the defaults filled in
    explore::Pca pca;
    int K = 0; // scores the clusters take: pca, or the significant count
    std::optional<explore::Clusters> clusters;
    std::optional<explore::Clusters> unmixStart; // the clusters the unmixing starts from
    std::optional<explore::Unmix> unmix;
};

// The analysed spectra of the choices over the defaults of the stack's mean spectrum.
bool exploreInput(const EnergyStack& stack, const ExploreChoices& c, explore::Input& in,
                  QString& error);

// PCA, then the clusters and the unmixing asked for, after a check that their maps fit in
// memory; stage("pca"), stage("clusters") and stage("unmix") as each begins. False with the
// reason (or when cancelled).
bool runExploration(const EnergyStack& stack, const ExploreChoices& c, ExploreResults& r,
                    par::Control* control, QString& error,
                    const std::function<void(const char*)>& stage = {});
