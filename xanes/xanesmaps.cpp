#include "xanes/xanesmaps.h"

#include <QCoreApplication>

namespace xanes {

QString fitModeName(FitMode m) {
    switch (m) {
    case FitMode::NonNeg:
        return QStringLiteral("nonneg");
    case FitMode::Sum1:
        return QStringLiteral("sum1");
    case FitMode::Both:
        return QStringLiteral("both");
    case FitMode::Free:
        return QStringLiteral("free");
    }
    return QString();
}

bool fitModeFromName(const QString& name, FitMode& m) {
    for (FitMode c : {FitMode::NonNeg, FitMode::Sum1, FitMode::Both, FitMode::Free})
        if (fitModeName(c) == name) {
            m = c;
            return true;
        }
    return false;
}

bool loadReference(const QString&, const QString&, Reference&, QString& error) {
    error = QStringLiteral("not built yet");
    return false;
}

Settings defaultSettings(const std::vector<double>&, const Reference&, bool) {
    return Settings();
}

struct XanesModel::Impl {
    Settings settings;
    std::vector<double> energies;
    std::vector<double> empty;
};

XanesModel::XanesModel() : d(new Impl) {}
XanesModel::~XanesModel() = default;
XanesModel::XanesModel(XanesModel&&) noexcept = default;
XanesModel& XanesModel::operator=(XanesModel&&) noexcept = default;

bool XanesModel::prepare(const std::vector<double>&, const Settings&, const std::vector<Reference>&,
                         QString& error) {
    error = QStringLiteral("not built yet");
    return false;
}
bool XanesModel::ready() const {
    return false;
}
const Settings& XanesModel::settings() const {
    return d->settings;
}
const std::vector<double>& XanesModel::energies() const {
    return d->energies;
}
int XanesModel::referenceCount() const {
    return 0;
}
QString XanesModel::referenceName(int) const {
    return QString();
}
const std::vector<double>& XanesModel::referenceMu(int) const {
    return d->empty;
}
const std::vector<double>& XanesModel::referenceNorm(int) const {
    return d->empty;
}
double XanesModel::referenceE0(int) const {
    return 0;
}
double XanesModel::referenceJump(int) const {
    return 0;
}
bool XanesModel::run(const EnergyStack&, int, int, XanesMaps&, par::Control*,
                     QString& error) const {
    error = QStringLiteral("not built yet");
    return false;
}
PixelAnalysis XanesModel::pixel(const EnergyStack&, int, int) const {
    return PixelAnalysis();
}
PixelAnalysis XanesModel::region(const EnergyStack&, const QRect&) const {
    return PixelAnalysis();
}
PixelAnalysis XanesModel::spectrum(const std::vector<double>&) const {
    return PixelAnalysis();
}

} // namespace xanes
