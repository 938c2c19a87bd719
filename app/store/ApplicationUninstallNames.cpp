/*
 * Keeps the application names on the uninstall screen in the interface language. The setters store
 * a value and emit its change signal when it differs from the one held. Setting the inspection
 * also runs the renaming pass, which writes the candidates and the inspected application's name
 * through those same setters.
 */
#include "app/store/VelmarStore.h"

namespace velmar::app {

std::vector<InstalledApplicationCandidate> VelmarStore::localizeApplicationUninstallCandidates(
    std::vector<InstalledApplicationCandidate> candidates, ApplicationLocalizedDisplayNameResolving& names,
    AppLanguage language) {
    // A candidate whose name does not resolve keeps the name it came with.
    for (auto& candidate : candidates)
        if (auto name = names.resolve(candidate.applicationPath, language)) candidate.name = std::move(*name);
    return candidates;
}

void VelmarStore::setApplicationUninstallCandidates(std::vector<InstalledApplicationCandidate> candidates) {
    // A renaming pass that yields the same names ends here, so the screen gets no signal for it.
    if (applicationUninstallCandidates_ == candidates) return;
    applicationUninstallCandidates_ = std::move(candidates);
    emit applicationUninstallCandidatesChanged();
}

void VelmarStore::setApplicationUninstallInspection(
    std::optional<protocol::InspectApplicationUninstallResponse> inspection) {
    if (applicationUninstallInspection_ != inspection) {
        applicationUninstallInspection_ = std::move(inspection);
        emit applicationUninstallInspectionChanged();
    }
    relocalizeApplicationUninstallNames();
}

void VelmarStore::setApplicationUninstallLocalizedDisplayName(std::optional<std::string> name) {
    if (applicationUninstallLocalizedDisplayName_ == name) return;
    applicationUninstallLocalizedDisplayName_ = std::move(name);
    emit applicationUninstallLocalizedDisplayNameChanged();
}

// The applications on the uninstall screen carry the names their bundles give in the
// interface language.
void VelmarStore::relocalizeApplicationUninstallNames() {
    auto* names = services_.displayNameResolver.get();
    if (!names) return;
    setApplicationUninstallCandidates(
        localizeApplicationUninstallCandidates(applicationUninstallCandidates_, *names, appLanguage_));
    // Stays empty when no inspection is held, which clears the name left by an earlier one.
    std::optional<std::string> inspectedName;
    if (applicationUninstallInspection_)
        inspectedName = names->resolve(applicationUninstallInspection_->application.applicationPath, appLanguage_);
    setApplicationUninstallLocalizedDisplayName(std::move(inspectedName));
}

}  // namespace velmar::app
