/*
 * Settles an uninstall after the fact: it scans again, looks for another copy of the application,
 * and either points the registration at that copy or takes the registrations out of the
 * workspaces. Both ways edit a settlement drawn from the current state, which is saved together
 * with the cleared pending record and published after that. The record therefore stays until a
 * save succeeds, and settling can be tried again. The last two methods choose the registration a
 * candidate stands for, whose id the record then carries.
 */
#include <QPointer>
#include <algorithm>
#include <utility>

#include "app/model/ApplicationRegistry.h"
#include "app/uninstall/ApplicationUninstallStore.h"

namespace velmar::app {

QCoro::Task<> ApplicationUninstallStore::finishPendingApplicationUninstall() {
    if (!pendingRecord_) co_return;
    // A copy, since the settling below empties pendingRecord_ while the values are still needed.
    const auto record = *pendingRecord_;
    auto catalog = services_.installedApplicationCatalog;
    // Still in place under the same identity: the uninstall did not happen.
    if (catalog && catalog->isApplicationPresent(record.originalApplicationPath, record.bundleIdentifier)) {
        // If this save fails the record is back in place, and the next settling asks the disk
        // again.
        clearPendingApplicationUninstall();
        co_return;
    }
    co_await completeApplicationUninstall(record);
}

// The record is not an argument of the save, so it is emptied first and put back when the save
// fails; memory and disk then still agree.
bool ApplicationUninstallStore::clearPendingApplicationUninstall() {
    auto kept = std::exchange(pendingRecord_, std::nullopt);
    if (siblings_.commitUninstallState(siblings_.currentWorkspaces(), siblings_.registeredApplications())) return true;
    pendingRecord_ = std::move(kept);
    return false;
}

// Returns true once the settlement is saved and published. False means that the store went away
// during the scan or that the save failed.
QCoro::Task<bool> ApplicationUninstallStore::completeApplicationUninstall(PendingApplicationUninstall record) {
    std::vector<InstalledApplicationCandidate> scanned;
    if (auto catalog = services_.installedApplicationCatalog) {
        QPointer<ApplicationUninstallStore> alive(this);
        auto scanning = catalog->installedApplications(false);
        scanned = co_await std::move(scanning);
        if (!alive) co_return false;
    }
    // Another installation of the same application that the uninstall did not touch; the
    // paths compare as text, as the record keeps them.
    auto remainingCopy = std::ranges::find_if(scanned, [&](const InstalledApplicationCandidate& candidate) {
        // With copies at /A/X and /B/X and a record naming /A/X, the one at /B/X is taken. A
        // bundle still listed at the recorded path is not another copy.
        return equalIgnoringCase(candidate.bundleIdentifier, record.bundleIdentifier) &&
               candidate.applicationPath != record.originalApplicationPath;
    });
    // scanned is passed as a copy and not moved, because remainingCopy points into it and is
    // compared with its end below.
    auto candidates = knownApplicationUninstallCandidateSizes(scanned, candidates_);

    // Read after the wait for the scan, so that changes made to workspaces and registrations
    // meanwhile are not overwritten. The two empty members are filled by whichever branch runs.
    ApplicationUninstallSettlement settlement{siblings_.currentWorkspaces(), siblings_.registeredApplications(),
                                              siblings_.cloneIDsAwaitingOriginalApplication(), {}, {}};
    if (remainingCopy != scanned.end())
        relinkUninstalledApplication(record, *remainingCopy, settlement);
    else
        removeUninstalledApplicationFromWorkspaces(record, settlement);

    // Saved first: a failed save leaves everything published as it was, and the record in
    // place for the next launch to settle.
    auto kept = std::exchange(pendingRecord_, std::nullopt);
    if (!siblings_.commitUninstallState(settlement.workspaces, settlement.applications)) {
        pendingRecord_ = std::move(kept);
        co_return false;
    }
    siblings_.publishUninstallSettlement(std::move(settlement));
    // Has to come before the count below: publishing raises the size generation and would discard
    // a count already started.
    publishApplicationUninstallCandidates(std::move(candidates), true);

    // Taken from candidates_, as the local list was moved into the publication. Rows whose size
    // was known from the earlier list are not measured again.
    std::vector<InstalledApplicationCandidate> unsized;
    std::ranges::copy_if(candidates_, std::back_inserter(unsized),
                         [](const InstalledApplicationCandidate& candidate) { return !candidate.byteCount; });
    if (!unsized.empty()) {
        // The ids of all published rows, not just the unsized ones, since the count checks them
        // against the whole list before it applies its sizes.
        std::unordered_set<Uuid> published;
        for (const auto& candidate : candidates_) published.insert(candidate.id);
        calculateApplicationUninstallCandidateSizes(std::move(unsized), std::move(published));
    }
    co_return true;
}

void ApplicationUninstallStore::relinkUninstalledApplication(const PendingApplicationUninstall& record,
                                                             const InstalledApplicationCandidate& remainingCopy,
                                                             ApplicationUninstallSettlement& settlement) const {
    auto& applications = settlement.applications;
    auto registered = std::ranges::find(applications, record.applicationID, &ApplicationDescriptor::id);
    // The record carries the candidate's own id when no registration matched at the start. Such an
    // id is not found among the registrations, so the identifier decides.
    if (registered == applications.end())
        registered = std::ranges::find_if(applications, [&](const ApplicationDescriptor& application) {
            return equalIgnoringCase(application.bundleIdentifier, record.bundleIdentifier);
        });
    // An application that was never registered has nothing to relink, and the settlement stays as
    // it was drawn up.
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
    // The registration kept its id, so workspace entries and clones that refer to it stay valid;
    // here the entries take over the copy's details.
    settlement.workspaces = updateApplicationEntries(std::move(settlement.workspaces), *registered);
    settlement.relinkedLocation.emplace(registered->id, remainingCopy.applicationPath);
    const auto& clones = siblings_.cloneProfiles();
    // Clones of this application have an original again and leave the waiting list. An id without
    // a clone profile stays on it.
    std::erase_if(settlement.cloneIDsRequiringOriginal, [&](const Uuid& cloneID) {
        auto clone = std::ranges::find(clones, cloneID, &CloneProfile::id);
        return clone != clones.end() && clone->sourceApplicationID == registered->id;
    });
}

// Takes the registrations of the removed copy and their entries out of the settlement, and puts
// their clones on the list of those waiting for an original, each id once.
void ApplicationUninstallStore::removeUninstalledApplicationFromWorkspaces(
    const PendingApplicationUninstall& record, ApplicationUninstallSettlement& settlement) const {
    // Only the registrations of the copy that went: another copy of the same application
    // registered elsewhere keeps its entries.
    auto& removed = settlement.removedApplicationIDs;
    const auto removedLocation = resolvedStandardizedPath(record.originalApplicationPath);
    for (const auto& application : settlement.applications) {
        // The recorded id is enough by itself. Any other registration needs the same identifier
        // and the removed location, so one whose location cannot be resolved is kept.
        auto found = siblings_.resolvedApplicationLocation(application.id);
        if (application.id == record.applicationID ||
            (equalIgnoringCase(application.bundleIdentifier, record.bundleIdentifier) && found &&
             resolvedStandardizedPath(*found) == removedLocation))
            removed.insert(application.id);
    }
    if (removed.empty()) return;

    // Erased after the loop has collected the ids, as erasing inside it would invalidate the
    // iteration.
    std::erase_if(settlement.applications,
                  [&](const ApplicationDescriptor& application) { return removed.contains(application.id); });
    // Workspaces stay, also when they are left empty.
    for (auto& workspace : settlement.workspaces)
        std::erase_if(workspace.entries, [&](const WorkspaceEntry& entry) {
            // Entries of another kind stay, even if their reference is among the removed ids.
            return entry.kind == WorkspaceEntryKind::originalApplication && entry.referenceID &&
                   removed.contains(*entry.referenceID);
        });
    // The clones stay; their content can no longer be upgraded from the original.
    for (const auto& clone : siblings_.cloneProfiles())
        if (removed.contains(clone.sourceApplicationID) &&
            std::ranges::find(settlement.cloneIDsRequiringOriginal, clone.id) == settlement.cloneIDsRequiringOriginal.end())
            settlement.cloneIDsRequiringOriginal.push_back(clone.id);
}

// An exact match comes first: with one identifier registered at /A and at /B and the candidate at
// /B, the registration at /B is chosen even if /A is listed earlier.
Uuid ApplicationUninstallStore::uninstallTargetApplicationID(const InstalledApplicationCandidate& candidate) const {
    const auto& applications = siblings_.registeredApplications();
    for (const auto& application : applications)
        if (applicationMatchesUninstallCandidate(application, candidate)) return application.id;
    // No registration lies at the candidate's location, so the first with its identifier stands
    // in.
    for (const auto& application : applications)
        if (equalIgnoringCase(application.bundleIdentifier, candidate.bundleIdentifier)) return application.id;
    // Not registered at all: the candidate's own id fills the record, and settling falls back on
    // identifier and path.
    return candidate.id;
}

bool ApplicationUninstallStore::applicationMatchesUninstallCandidate(const ApplicationDescriptor& application,
                                                                     const InstalledApplicationCandidate& candidate) const {
    if (!equalIgnoringCase(application.bundleIdentifier, candidate.bundleIdentifier)) return false;
    auto found = siblings_.resolvedApplicationLocation(application.id);
    // Both paths are resolved before they are compared. A registration without a known location
    // does not match, whatever its identifier.
    return found && resolvedStandardizedPath(*found) == resolvedStandardizedPath(candidate.applicationPath);
}

}  // namespace velmar::app
