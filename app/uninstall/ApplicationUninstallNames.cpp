#include "app/uninstall/ApplicationUninstallStore.h"

namespace velmar::app {

std::vector<InstalledApplicationCandidate> ApplicationUninstallStore::localizeApplicationUninstallCandidates(
    std::vector<InstalledApplicationCandidate> candidates, ApplicationLocalizedDisplayNameResolving& names,
    AppLanguage language) {
    for (auto& candidate : candidates)
        if (auto name = names.resolve(candidate.applicationPath, language)) candidate.name = std::move(*name);
    return candidates;
}

void ApplicationUninstallStore::setApplicationUninstallLocalizedDisplayName(std::optional<std::string> name) {
    if (localizedDisplayName_ == name) return;
    localizedDisplayName_ = std::move(name);
    emit applicationUninstallLocalizedDisplayNameChanged();
}

// The applications on the uninstall screen carry the names their bundles give in the
// interface language.
void ApplicationUninstallStore::relocalizeApplicationUninstallNames() {
    auto* names = services_.displayNameResolver.get();
    if (!names) return;
    setApplicationUninstallCandidates(localizeApplicationUninstallCandidates(candidates_, *names, language()));
    std::optional<std::string> inspectedName;
    if (inspection_) inspectedName = names->resolve(inspection_->application.applicationPath, language());
    setApplicationUninstallLocalizedDisplayName(std::move(inspectedName));
}

}  // namespace velmar::app
