// Bringing a clone's content up to its source application's newer version through the
// daemon, and choosing a clone's source application again.
#include <QPointer>
#include <algorithm>

#include "app/model/ApplicationRegistry.h"
#include "app/store/CloneContentUpgradeRun.h"
#include "app/store/CloneRebuildChecks.h"
#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"
#include "platform/values/Try.h"

namespace velmar::app {
namespace {

using protocol::HelperErrorCode;

}  // namespace

// Returns nothing for an id the store does not hold. Otherwise the answer is worked out on each
// call from the clone's record and the registered source matched to it, so it follows both lists
// as they stand now.
std::optional<CloneContentUpgrade> CloneStore::availableContentUpgrade(const Uuid& cloneID) const {
    auto clone = std::ranges::find(clones_, cloneID, &CloneProfile::id);
    if (clone == clones_.end()) return std::nullopt;
    return CloneContentUpgrade::make(*clone, matchedCloneSource(registeredApplications(), *clone));
}

// The id is taken by value because the coroutine may outlive its caller's variable. The run object
// lives in this coroutine's frame, so awaiting its task here keeps it in place until the task is
// done; handing the task out unawaited would leave it pointing at a destroyed run.
QCoro::Task<CloneOperationResult<CloneProfile>> CloneStore::upgradeCloneContent(Uuid cloneID) {
    CloneContentUpgradeRun upgrade(*this, cloneID);
    auto running = upgrade.run();
    co_return co_await std::move(running);
}

// Settles the record after a failed upgrade call by asking the daemon what it holds, since the
// error alone does not tell whether the upgrade took effect. A manifest that carries this upgrade
// counts as success and the error is dropped. Otherwise the error goes back to the caller, with
// the snapshot restored or the record left pending.
QCoro::Task<CloneOperationResult<CloneProfile>> CloneStore::recoverFailedUpgrade(Uuid cloneID, CloneProfile snapshot,
                                                                                 PendingCloneContentUpgrade pending,
                                                                                 CloneOperationError error) {
    // The store may be destroyed while the inventory is awaited, so no member may be touched after
    // the wait before this pointer is checked.
    QPointer<CloneStore> alive(this);
    auto listing = services_.helperClient->call<HelperOperation::inventory>(protocol::InventoryRequest{});
    auto inventory = co_await std::move(listing);
    if (!alive) co_return unexpected(storeClosed());
    // Refused because the clone runs: the daemon changed nothing.
    bool refusedRunning = hasHelperFailureCode(error, HelperErrorCode::cloneRunning);
    if (inventory) {
        const auto* manifest = manifestOfClone(*inventory, snapshot);
        // Both values must agree. With operation A pending towards 2.0, a manifest naming A at 2.0
        // is this upgrade finished; one naming an earlier operation B is not, whatever its
        // version.
        if (manifest && manifest->lastContentUpgradeOperationID == pending.operationID &&
            manifest->sourceVersion == pending.targetVersion) {
            VELMAR_CO_TRY_STATUS(applyContentUpgradeResult(cloneID, pending));
            co_return requireClone(cloneID);
        }
        // An upgrade the daemon still runs is left to the next reconciliation.
        if (!listsIncompleteOperation(*inventory, pending.operationID) && (manifest || refusedRunning))
            revertCloneRecord(cloneID, snapshot);
    } else if (refusedRunning) {
        // Without an inventory only the running-clone refusal proves that nothing changed. After
        // any other error the outcome is unknown, so the pending upgrade stays in the record.
        revertCloneRecord(cloneID, snapshot);
    }
    // Has to come before the next line, which moves the error away.
    applyCloneOperationError(error);
    co_return unexpected(std::move(error));
}

CloneOperationResult<void> CloneStore::applyContentUpgradeResult(const Uuid& cloneID,
                                                                  const PendingCloneContentUpgrade& pending) {
    // The edit is made on a copy, and the new version, the cleared pending upgrade and the ready
    // state go into one commit, so no save holds the new version with the upgrade still pending.
    auto clones = clones_;
    auto found = std::ranges::find(clones, cloneID, &CloneProfile::id);
    if (found == clones.end())
        return unexpected(CloneOperationError(
            storeFailure(HelperErrorCode::sourceUnavailable, "helper.error.source_unavailable"_key)));
    found->version = pending.targetVersion;
    found->pendingContentUpgrade.reset();
    found->installationState = CloneInstallationState::ready;
    if (!commitClones(std::move(clones))) return unexpected(CloneOperationError(StorePersistenceError::saveFailed));
    return {};
}

// Looks the clone up afresh and returns a copy, so a caller that has just committed a change gets
// the record as it is after it.
CloneOperationResult<CloneProfile> CloneStore::requireClone(const Uuid& cloneID) const {
    auto found = std::ranges::find(clones_, cloneID, &CloneProfile::id);
    if (found == clones_.end())
        return unexpected(CloneOperationError(
            storeFailure(HelperErrorCode::sourceUnavailable, "helper.error.source_unavailable"_key)));
    return *found;
}

// Replaces the whole record, so anything changed in it since the snapshot was taken is lost. A
// clone removed in the meantime is not brought back.
void CloneStore::revertCloneRecord(const Uuid& cloneID, const CloneProfile& snapshot) {
    auto clones = clones_;
    auto found = std::ranges::find(clones, cloneID, &CloneProfile::id);
    if (found == clones.end()) return;
    *found = snapshot;
    commitClones(std::move(clones));
}

// False means that nothing changed: the clone or its source is unknown, there is no access
// service, or nothing was chosen. True means the new place is saved and published. A different
// application or a failed save is an error.
CloneOperationResult<bool> CloneStore::relocateCloneSourceApplication(const Uuid& cloneID) {
    auto clone = std::ranges::find(clones_, cloneID, &CloneProfile::id);
    if (clone == clones_.end()) return false;
    // Copied out because the iterator may no longer be valid once the dialog has let other code
    // change the clones.
    const auto sourceID = clone->sourceApplicationID;
    auto registered = std::ranges::find(registeredApplications(), sourceID, &ApplicationDescriptor::id);
    if (registered == registeredApplications().end() || !services_.applicationAccessService) return false;

    auto chosen =
        VELMAR_TRY(services_.applicationAccessService->chooseReplacementApplication(registered->bundleIdentifier));
    if (!chosen) return false;

    // The dialog was modal: the registration is found again by its id.
    auto applications = registeredApplications();
    auto current = std::ranges::find(applications, sourceID, &ApplicationDescriptor::id);
    if (current == applications.end()) return false;
    const auto& record = *chosen;
    // Case does not count: com.example.Editor and com.example.editor pass as one application. The
    // registered spelling is kept, as the identifier is not among the fields copied below.
    if (!equalIgnoringCase(record.bundleIdentifier, current->bundleIdentifier))
        return unexpected(
            CloneOperationError(ApplicationBundleIdentifierMismatch{current->bundleIdentifier, record.bundleIdentifier}));
    // The id stays the same, so the clones and workspace entries that refer to this registration
    // still find it.
    current->name = record.name;
    current->version = record.version;
    current->locator = record.locator;
    // A copy of its own, because the list that holds the original is moved away below while this
    // value is still needed.
    auto relocated = *current;
    auto workspaces = updateApplicationEntries(siblings_.workspaceStore().workspaces(), relocated);
    // Workspaces and applications are saved together before either is published, so a failed save
    // returns with the lists in memory as they were.
    if (!commit({workspaces, applications, clones_, siblings_.websiteCloneProfiles()}))
        return unexpected(CloneOperationError(StorePersistenceError::saveFailed));
    registrations().publishApplications(std::move(applications));
    siblings_.workspaceStore().publishWorkspaces(std::move(workspaces));
    registrations().resolveApplication(relocated);
    registrations().relocalizeApplicationNames();
    return true;
}

}  // namespace velmar::app
