#include "app/catalog/ApplicationDisplayOrder.h"
#include "app/uninstall/ApplicationUninstallStore.h"

namespace velmar::app {

std::vector<InstalledApplicationCandidate> ApplicationUninstallStore::localizeApplicationUninstallCandidates(
    std::vector<InstalledApplicationCandidate> candidates, ApplicationLocalizedDisplayNameResolving& names,
    AppLanguage language) {
    // Without a name in this language the bundle's own name shows, not one of the language
    // shown before.
    for (auto& candidate : candidates)
        candidate.name = names.resolve(candidate.applicationPath, language).value_or(candidate.originalName);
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
    ++localizationGeneration_;
    auto candidates = localizeApplicationUninstallCandidates(candidates_, *names, language());
    sortInCandidateDisplayOrder(candidates);
    setApplicationUninstallCandidates(std::move(candidates));
    std::optional<std::string> inspectedName;
    if (inspection_) inspectedName = names->resolve(inspection_->application.applicationPath, language());
    setApplicationUninstallLocalizedDisplayName(std::move(inspectedName));
}

}  // namespace velmar::app
