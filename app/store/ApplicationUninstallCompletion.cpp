/*
 * Settles an application uninstall that was recorded as pending, once the bundle is gone from its
 * place. A scan decides between two outcomes: the registration is pointed at another installed
 * copy, or it is removed along with its workspace entries. Either outcome is prepared in an
 * UninstallSettlement built from copies, saved in one commit and only then published. If the save
 * fails, the pending record is put back. The matching at the end picks the registration an
 * uninstall candidate stands for.
 */
#include <QPointer>
#include <algorithm>
#include <utility>

#include "app/store/ApplicationRegistry.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

// The lists as they will be after the uninstall, filled by one of the two outcomes and published
// after the save. At most one of the last two fields is filled: removal names ids, relinking names
// a location.
struct VelmarStore::UninstallSettlement {
    std::vector<Workspace> workspaces;
    std::vector<ApplicationDescriptor> applications;
    // Starts from the current ids; relinking takes out the clones whose source is available again,
    // and removal adds those that lost theirs.
    std::vector<Uuid> cloneIDsRequiringOriginal;
    // Registrations whose original-application entries go.
    std::unordered_set<Uuid> removedApplicationIDs;
    // The registration that now points at the remaining copy, and where that copy is.
    std::optional<std::pair<Uuid, std::filesystem::path>> relinkedLocation;
};

// Does nothing without a pending record. Without a catalog the presence of the bundle cannot be
// checked, and the uninstall is settled as done.
QCoro::Task<> VelmarStore::finishPendingApplicationUninstall() {
    if (!pendingApplicationUninstall_) co_return;
    // Copied because clearing or completing the uninstall empties the member.
    const auto record = *pendingApplicationUninstall_;
    auto catalog = services_.installedApplicationCatalog;
    // Still in place under the same identity: the uninstall did not happen.
    if (catalog && catalog->isApplicationPresent(record.originalApplicationPath, record.bundleIdentifier)) {
        clearPendingApplicationUninstall();
        co_return;
    }
    co_await completeApplicationUninstall(record);
}

// The record is taken out before the commit and returned to its place if the save fails, so memory
// does not run ahead of the file.
bool VelmarStore::clearPendingApplicationUninstall() {
    auto kept = std::exchange(pendingApplicationUninstall_, std::nullopt);
    if (commit(currentLists())) return true;
    pendingApplicationUninstall_ = std::move(kept);
    return false;
}

// The record is passed by value so that it lives in the coroutine through the wait for the scan.
// The answer is false when the store was destroyed meanwhile or the save failed.
QCoro::Task<bool> VelmarStore::completeApplicationUninstall(PendingApplicationUninstall record) {
    std::vector<InstalledApplicationCandidate> scanned;
    if (auto catalog = services_.installedApplicationCatalog) {
        // The store may be destroyed while the scan runs. The pointer then turns null, and the
        // coroutine must leave without touching a member.
        QPointer<VelmarStore> alive(this);
        auto scanning = catalog->installedApplications(false);
        scanned = co_await std::move(scanning);
        if (!alive) co_return false;
    }
    // Another installation of the same application that the uninstall did not touch; the
    // paths compare as text, as the record keeps them.
    auto remainingCopy = std::ranges::find_if(scanned, [&](const InstalledApplicationCandidate& candidate) {
        // With Demo.app removed from one folder and a Demo.app of the same identifier found in
        // another, the second is the remaining copy. An empty scan, also the result of having no
        // catalog, leads to removal.
        return equalIgnoringCase(candidate.bundleIdentifier, record.bundleIdentifier) &&
               candidate.applicationPath != record.originalApplicationPath;
    });
    auto candidates = knownApplicationUninstallCandidateSizes(scanned, applicationUninstallCandidates_);

    // Everything below works on these copies, so the published lists stay untouched until the
    // commit has succeeded.
    UninstallSettlement settlement{workspaces_->workspaces(), applications_->availableApplications(), clones_->cloneIDsRequiringOriginalApplicationForUpgrade(), {}, {}};
    if (remainingCopy != scanned.end())
        relinkUninstalledApplication(record, *remainingCopy, settlement);
    else
        removeUninstalledApplicationFromWorkspaces(record, settlement);

    // Saved first: a failed save leaves everything published as it was, and the record in
    // place for the next launch to settle.
    auto kept = std::exchange(pendingApplicationUninstall_, std::nullopt);
    if (!commit({settlement.workspaces, settlement.applications, clones_->clones(), websiteClones_->websiteClones()})) {
        pendingApplicationUninstall_ = std::move(kept);
        co_return false;
    }
    publishUninstallSettlement(std::move(settlement));
    publishApplicationUninstallCandidates(std::move(candidates), true);
    // Runs after publishing because it compares the caches with the new list. A removed
    // registration loses its location, icon and mark, while a relinked one kept its id and so
    // keeps the location just recorded.
    applications_->forgetApplicationState(applications_->availableApplications());

    std::vector<InstalledApplicationCandidate> unsized;
    std::ranges::copy_if(applicationUninstallCandidates_, std::back_inserter(unsized),
                         [](const InstalledApplicationCandidate& candidate) { return !candidate.byteCount; });
    // Candidates that still have no size are handed over for calculation, together with the ids of
    // the whole published list.
    if (!unsized.empty()) {
        std::unordered_set<Uuid> published;
        for (const auto& candidate : applicationUninstallCandidates_) published.insert(candidate.id);
        calculateApplicationUninstallCandidateSizes(std::move(unsized), std::move(published));
    }
    co_return true;
}

void VelmarStore::relinkUninstalledApplication(const PendingApplicationUninstall& record,
                                               const InstalledApplicationCandidate& remainingCopy,
                                               UninstallSettlement& settlement) const {
    auto& applications = settlement.applications;
    // The recorded id comes first; the identifier is the fallback when no registration has that
    // id.
    auto registered = std::ranges::find(applications, record.applicationID, &ApplicationDescriptor::id);
    if (registered == applications.end())
        registered = std::ranges::find_if(applications, [&](const ApplicationDescriptor& application) {
            return equalIgnoringCase(application.bundleIdentifier, record.bundleIdentifier);
        });
    // With no registration to relink, the settlement keeps the lists it started with.
    if (registered == applications.end()) return;

    // A bookmark of the removed bundle would lead nowhere: the copy is found by its identifier.
    const auto& identifier = remainingCopy.bundleIdentifier;
    *registered = {registered->id,
                   remainingCopy.name,
                   identifier,
                   remainingCopy.version,
                   fallbackApplicationSymbolName(identifier),
                   commonApplicationAccent(identifier),
                   ApplicationLocator::launchServices(identifier)};
    settlement.workspaces = updateApplicationEntries(std::move(settlement.workspaces), *registered);
    // The new locator holds just an identifier, so the path of the copy is carried separately and
    // cached after publishing.
    settlement.relinkedLocation.emplace(registered->id, remainingCopy.applicationPath);
    // Clones made from this registration have a source again and leave the list. An id whose clone
    // is not found stays in it.
    std::erase_if(settlement.cloneIDsRequiringOriginal, [&](const Uuid& cloneID) {
        auto clone = std::ranges::find(clones_->clones(), cloneID, &CloneProfile::id);
        return clone != clones_->clones().end() && clone->sourceApplicationID == registered->id;
    });
}

// Several registrations can go at once: the one recorded and any other with the same identifier,
// compared without regard to case.
void VelmarStore::removeUninstalledApplicationFromWorkspaces(const PendingApplicationUninstall& record,
                                                             UninstallSettlement& settlement) const {
    auto& removed = settlement.removedApplicationIDs;
    for (const auto& application : settlement.applications)
        if (application.id == record.applicationID ||
            equalIgnoringCase(application.bundleIdentifier, record.bundleIdentifier))
            removed.insert(application.id);
    if (removed.empty()) return;

    std::erase_if(settlement.applications,
                  [&](const ApplicationDescriptor& application) { return removed.contains(application.id); });
    // Workspaces stay, also when they are left empty.
    for (auto& workspace : settlement.workspaces)
        std::erase_if(workspace.entries, [&](const WorkspaceEntry& entry) {
            // Entries of other kinds stay even if their reference matches, and the reference is
            // tested for a value before it is read.
            return entry.kind == WorkspaceEntryKind::originalApplication && entry.referenceID &&
                   removed.contains(*entry.referenceID);
        });
    // The clones stay; their content can no longer be upgraded from the original.
    for (const auto& clone : clones_->clones())
        if (removed.contains(clone.sourceApplicationID) &&
            std::ranges::find(settlement.cloneIDsRequiringOriginal, clone.id) == settlement.cloneIDsRequiringOriginal.end())
            settlement.cloneIDsRequiringOriginal.push_back(clone.id);
}

// Called after the commit. The entries go first, while the registrations they refer to are still
// published; the workspaces, registrations and clone marks follow.
void VelmarStore::publishUninstallSettlement(UninstallSettlement settlement) {
    // Stays valid through the moves below, since they take other fields of the settlement.
    const auto& removed = settlement.removedApplicationIDs;
    if (!removed.empty())
        workspaces_->removeEntriesWhere([&](const WorkspaceEntry& entry) {
            return entry.kind == WorkspaceEntryKind::originalApplication && entry.referenceID &&
                   removed.contains(*entry.referenceID);
        });
    workspaces_->publishWorkspaces(std::move(settlement.workspaces));
    applications_->publishApplications(std::move(settlement.applications));
    clones_->setCloneIDsRequiringOriginalApplicationForUpgrade(std::move(settlement.cloneIDsRequiringOriginal));
    // Comes after the registrations are published, so listeners told of the new location already
    // find the relinked registration in the list.
    if (settlement.relinkedLocation) {
        applications_->recordApplicationLocation(settlement.relinkedLocation->first,
                                                 settlement.relinkedLocation->second);
    }
}

// Makes two passes so that an exact match wins: first identifier and location together, then the
// identifier alone. With two registrations of one identifier, the one located at the candidate's
// path is chosen even if it stands second. A candidate that matches none answers with its own id.
Uuid VelmarStore::uninstallTargetApplicationID(const InstalledApplicationCandidate& candidate) const {
    for (const auto& application : applications_->availableApplications())
        if (applicationMatchesUninstallCandidate(application, candidate)) return application.id;
    for (const auto& application : applications_->availableApplications())
        if (equalIgnoringCase(application.bundleIdentifier, candidate.bundleIdentifier)) return application.id;
    return candidate.id;
}

bool VelmarStore::applicationMatchesUninstallCandidate(const ApplicationDescriptor& application,
                                                       const InstalledApplicationCandidate& candidate) const {
    if (!equalIgnoringCase(application.bundleIdentifier, candidate.bundleIdentifier)) return false;
    // Relies on the cached location and starts no lookup, so a registration not yet located does
    // not match here and is left to the caller's second pass.
    const auto& resolved = applications_->resolvedApplicationURLs();
    auto cached = resolved.find(application.id);
    return cached != resolved.end() &&
           resolvedStandardizedPath(cached->second) == resolvedStandardizedPath(candidate.applicationPath);
}

}  // namespace velmar::app
