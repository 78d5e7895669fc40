// Finding what a stack holds before any reference, as a panel of the LCF window: principal
// components with their scree plot, k-means clusters of the scores, non-negative unmixing and
// the target test of the reference rows. Every run goes through the window's background job
// helper; its results are kept in the analysis model, its maps become rows of the main list.
#pragma once

#include "analysis/analysismodel.h"
#include "mappanel/mappanel.h"

#include <QFrame>

#include <functional>
#include <memory>
#include <vector>

class BackgroundJob;
class QChart;
class TDDataWL;
class Ui_ExplorePanel;

class ExplorePanel : public QFrame {
    Q_OBJECT
public:
    explicit ExplorePanel(QWidget* parent = nullptr);
    // A running job is cancelled and waited for.
    ~ExplorePanel() override;

    // Set once by the window: the stack in energy order (null with the reason), its name, the
    // analysis settings of the window (edge lines, E0, mask k; false with the reason when a
    // field does not read), the references taking part, and the model the results go into.
    std::function<std::shared_ptr<const EnergyStack>(QString& error)> stack;
    std::function<QString()> name;
    std::function<bool(xanes::Settings& s, QString& error)> settings;
    std::function<std::vector<MapReference>()> references;
    analysis::AnalysisModel* model = nullptr;

    // The spectra and pixels the next run analyses: edge lines, E0 and mask k from the
    // window's settings when they read (else from the stack's mean spectrum), the range and the
    // kind of spectrum from the panel's fields. False with the reason.
    bool readInput(const EnergyStack& s, explore::Input& in, QString& error) const;

    bool running() const;
    // Shows the model's exploration as its runs did (an opened analysis): the rows of its maps,
    // the tables, the plots and the fields it ran with.
    void showSaved();
    // The model's exploration results (null before any run).
    std::shared_ptr<const analysis::ExploreResult> result() const;
    // Emits useAsReference for cluster c (0-based): its mean mu t, named "cluster N".
    bool useClusterAsReference(int c, QString& error);
    // The rule that makes a component significant, as the panel states it.
    static QString significanceRule();

    Ui_ExplorePanel* ui; // the form, owned

signals:
    void newMapData(TDDataWL* data);
    void useAsReference(const QString& name, const std::vector<double>& energies,
                        const std::vector<double>& mut);
    // A run ended: done, failed or cancelled.
    void runFinished(bool ok);

public slots:
    void runPca();
    void runClusters();
    void runUnmix();
    void runTargetTest();
    void cancel();
    // The window's rows or settings changed: results stay until the next run replaces them.
    void inputsChanged();

private:
    struct Job;
    enum class Kind { Pca, Clusters, Unmix, Target };
    void start(Kind kind);
    void finished(bool ok, bool cancelled, const QString& error);
    void showResult(const analysis::ExploreResult& r, Kind kind);
    void showEigen(const explore::Pca& p);
    void showClusters(const explore::Clusters& c);
    void showSpectra(const std::vector<double>& energies,
                     const std::vector<std::vector<double>>& spectra, const QStringList& names,
                     const QString& title, bool clusterColours);
    void showTargets(const analysis::ExploreResult& r);
    void publish(const QString& row, const std::vector<float>& values, bool labels = false);
    void showMessage(const QString& text, bool error);
    void setBusy(bool busy);

    BackgroundJob* runner_;
    std::shared_ptr<Job> job_;
    QChart* scree_;
    QChart* spectra_;
    int width_ = 0, height_ = 0;
    double pixelSizeUm_ = 0;
    int runs_[4] = {0, 0, 0, 0}; // runs that made rows, per kind, for the rows' names
};
