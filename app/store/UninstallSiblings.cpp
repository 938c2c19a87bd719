// What the uninstall sees of the rest of the store.
#include "app/store/VelmarStore.h"

namespace velmar::app {

std::optional<std::filesystem::path> VelmarStore::resolvedApplicationLocation(const Uuid& applicationID) const {
    // Reads only what has already been resolved; nothing is searched on disk here. An application
    // that is not in the map gives no location.
    const auto& resolved = applications_->resolvedApplicationURLs();
    auto found = resolved.find(applicationID);
    if (found == resolved.end()) return std::nullopt;
    return found->second;
}

bool VelmarStore::commitUninstallState(const std::vector<Workspace>& workspaces,
                                       const std::vector<ApplicationDescriptor>& applications) {
    // Clones and website clones are written as they stand. Nothing is published here, so after a
    // failed write the lists on screen are still the old ones.
    return save({workspaces, applications, clones_->clones(), websiteClones_->websiteClones()});
}

void VelmarStore::publishUninstallSettlement(ApplicationUninstallSettlement settlement) {
    // Refers into the settlement, so the moves below must leave this member alone.
    const auto& removed = settlement.removedApplicationIDs;
    // Entries of removed applications go first, while the old workspaces are still published.
    // Entries of another kind, or without a reference, stay.
    if (!removed.empty())
        workspaces_->removeEntriesWhere([&](const WorkspaceEntry& entry) {
            return entry.kind == WorkspaceEntryKind::originalApplication && entry.referenceID &&
                   removed.contains(*entry.referenceID);
        });
    workspaces_->publishWorkspaces(std::move(settlement.workspaces));
    applications_->publishApplications(std::move(settlement.applications));
    clones_->setCloneIDsRequiringOriginalApplicationForUpgrade(std::move(settlement.cloneIDsRequiringOriginal));
    if (settlement.relinkedLocation)
        applications_->recordApplicationLocation(settlement.relinkedLocation->first,
                                                 settlement.relinkedLocation->second);
    // Runs last because it reads the list published above; called earlier, it would be given the
    // old applications.
    applications_->forgetApplicationState(applications_->availableApplications());
}

bool VelmarStore::isApplicationUninstallAvailable() const { return helper_->isApplicationUninstallAvailable(); }

bool VelmarStore::isUserSelectedApplicationUninstallAvailable() const {
    return helper_->isUserSelectedApplicationUninstallAvailable();
}

void VelmarStore::showHelperInstallationPrompt() { helper_->showInstallationPrompt(); }

bool VelmarStore::applyHelperError(const HelperClientError& error, bool showPrompt) {
    return helper_->applyHelperError(error, showPrompt);
}

// Opened, or brought forward when it runs already.
QCoro::Task<bool> VelmarStore::openApplicationBundle(std::filesystem::path url) {
    auto launch = services_.entryLaunchService;
    if (!launch) co_return false;
    // Without an expected identifier, whatever lies at the location is opened or brought forward,
    // and no new instance is demanded.
    auto opening = launch->launchApplication({std::move(url), {}, std::nullopt});
    auto opened = co_await std::move(opening);
    co_return opened.hasValue();
}

QCoro::Task<bool> VelmarStore::closeApplicationWindows(std::filesystem::path url) {
    auto launch = services_.entryLaunchService;
    // True means that no process is left to wait for, the same answer the service gives where
    // windows cannot be reached.
    if (!launch) co_return true;
    auto closing = launch->closeApplicationWindows(std::move(url));
    co_return co_await std::move(closing);
}

bool VelmarStore::revealInFileManager(const std::filesystem::path& url) {
    // False tells the caller that nothing was shown.
    if (!services_.entryLaunchService) return false;
    services_.entryLaunchService->revealInFinder(url);
    return true;
}

}  // namespace velmar::app
