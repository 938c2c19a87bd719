// Editing a clone's name and icon through the daemon, and settling an edit whose answer
// was lost from the daemon's inventory.
#include <QPointer>
#include <algorithm>

#include "app/model/Bundle.h"
#include "app/store/CloneEditRun.h"
#include "app/store/CloneRebuildChecks.h"
#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"
#include "platform/values/Try.h"

namespace velmar::app {
namespace {

using protocol::HelperErrorCode;

// The result points into the inventory passed in and is valid only as long as that response; null
// when the clone is not listed.
const protocol::HelperCloneManifest* manifestWithID(const protocol::InventoryResponse& inventory, const Uuid& cloneID) {
    auto found = std::ranges::find(inventory.clones, cloneID, &protocol::HelperCloneManifest::cloneID);
    return found == inventory.clones.end() ? nullptr : &*found;
}

}  // namespace

// The run lives in this coroutine's frame, which stays until the awaited task ends, so its members
// remain valid across each suspension.
QCoro::Task<CloneOperationResult<CloneProfile>> CloneStore::editClone(Uuid cloneID, std::string displayName,
                                                                      CloneIconDraft iconDraft) {
    CloneEditRun edit(*this, cloneID, std::move(displayName), std::move(iconDraft));
    auto running = edit.run();
    co_return co_await std::move(running);
}

// An error does not prove that the edit failed: the daemon may have finished it and only the
// answer was lost, or the local save failed afterwards. The inventory is therefore asked before
// the error is passed on. The records come by value, because the store's list can be replaced
// during the waits.
QCoro::Task<CloneOperationResult<CloneProfile>> CloneStore::recoverFailedEdit(Uuid cloneID, Uuid operationID,
                                                                              CloneProfile preEdit,
                                                                              PendingCloneEdit pending,
                                                                              CloneOperationError error) {
    auto client = services_.helperClient;
    QPointer<CloneStore> alive(this);
    auto firstAsking = client->call<HelperOperation::inventory>(protocol::InventoryRequest{});
    auto first = co_await std::move(firstAsking);
    if (!alive) co_return unexpected(storeClosed());
    if (first) {
        const auto* manifest = manifestWithID(*first, cloneID);
        // The clone being listed is not enough, since it was there before the edit too; only this
        // operation's ID as the last edit shows that the daemon carried it out.
        if (manifest && manifest->lastEditOperationID == operationID) {
            VELMAR_CO_TRY_STATUS(completeCloneEdit(cloneID, pending));
            co_return requireClone(cloneID);
        }
    }
    // The daemon still working on the edit (its answer lost on the way) is not taken as a
    // refusal: the record stays pending for the reconciliation.
    bool stillRunning = first && listsIncompleteOperation(*first, operationID);
    if (!stillRunning) {
        auto secondAsking = client->call<HelperOperation::inventory>(protocol::InventoryRequest{});
        auto second = co_await std::move(secondAsking);
        if (!alive) co_return unexpected(storeClosed());
        if (second && manifestWithID(*second, cloneID) && !listsIncompleteOperation(*second, operationID)) {
            revertCloneEdit(cloneID, preEdit);
            if (pending.pendingCustomIconAssetName)
                (void)CloneIconAssetRepository{cloneIconsFolder()}.removeAssetIfPresent(
                    *pending.pendingCustomIconAssetName);
        }
    }
    // Reached unless the edit was completed above or the store has gone; a record left pending
    // still gives the caller the error.
    applyCloneOperationError(error);
    co_return unexpected(std::move(error));
}

// Stops the clone first and edits it only if the daemon confirms. When stopping fails, the record
// has not been touched and there is nothing to recover.
QCoro::Task<CloneOperationResult<CloneProfile>> CloneStore::terminateCloneForEdit(Uuid cloneID,
                                                                                  std::string displayName,
                                                                                  CloneIconDraft iconDraft) {
    auto found = std::ranges::find(clones_, cloneID, &CloneProfile::id);
    auto client = services_.helperClient;
    if (found == clones_.end() || !client) co_return unexpected(CloneOperationError(HelperConnectionError::notInstalled));
    QPointer<CloneStore> alive(this);
    // The request takes copies of the identifiers; the iterator is not used after the wait, when
    // the list may have changed.
    auto terminating = client->call<HelperOperation::terminateClone>({found->id, found->shortID, found->bundleIdentifier});
    auto terminated = co_await std::move(terminating);
    if (!alive) co_return unexpected(storeClosed());
    if (!terminated) {
        siblings_.helperReadiness().applyHelperError(terminated.error(), true);
        co_return unexpected(CloneOperationError(terminated.error()));
    }
    // Goes through all the checks of a normal edit, because the clone may have been removed or
    // changed state while it was being stopped.
    auto editing = editClone(cloneID, std::move(displayName), std::move(iconDraft));
    co_return co_await std::move(editing);
}

// Turns a pending edit into the clone's ready record. It may run twice for one edit, first on the
// daemon's answer and then in recovery. The changes are made on copies and published only after
// the save, so a failed save leaves the records in memory as they were, still pending.
CloneOperationResult<void> CloneStore::completeCloneEdit(const Uuid& cloneID, const PendingCloneEdit& edit) {
    // A copy: the caller's record may live in the list this replaces.
    const PendingCloneEdit pending = edit;
    auto clones = clones_;
    auto found = std::ranges::find(clones, cloneID, &CloneProfile::id);
    if (found == clones.end())
        return unexpected(CloneOperationError(
            storeFailure(protocol::HelperErrorCode::sourceUnavailable, "helper.error.source_unavailable"_key)));
    const CloneIconAssetRepository icons{cloneIconsFolder()};

    // Stays empty unless the target mode is custom. Going from a custom picture to a badge thus
    // clears the record's picture name, and the former file is removed at the end.
    std::optional<std::string> customName;
    if (pending.targetIconMode == CloneIconMode::custom && pending.pendingCustomIconAssetName) {
        auto promoted = icons.promotePendingAsset(*pending.pendingCustomIconAssetName, cloneID);
        if (promoted) {
            customName = *promoted;
        } else {
            // A completion run before may have promoted the picture already.
            auto finalName = CloneIconAssetRepository::assetFileName(cloneID);
            // The final name derives from the clone's ID alone, so it can be found without the
            // first promotion's result. The file must also be readable, or the record would name a
            // picture that is not there.
            auto url = icons.assetURL(finalName);
            if (!url || !readResourceFile(url->string()))
                return unexpected(CloneOperationError(CloneIconAssetError(CloneIconAssetRepositoryError::invalidAssetName)));
            customName = finalName;
        }
    }

    found->name = pending.targetName;
    found->iconMode = pending.targetIconMode;
    // A badge belongs to badge mode only; a leftover one is dropped with any other mode.
    found->badge = pending.targetIconMode == CloneIconMode::badge ? pending.targetBadge : std::nullopt;
    found->customIconAssetName = customName;
    found->pendingEdit.reset();
    found->installationState = CloneInstallationState::ready;

    // Workspace entries keep their own copy of the clone's name as title, so a rename has to reach
    // each entry that refers to this clone.
    auto workspaces = siblings_.workspaceStore().workspaces();
    for (auto& workspace : workspaces)
        for (auto& entry : workspace.entries)
            if (entry.kind == WorkspaceEntryKind::clone && entry.referenceID == cloneID) entry.title = pending.targetName;

    // Clones and workspaces are saved in one commit, so the new name is not saved in one without
    // the other. The other two lists go along unchanged.
    if (!commit({workspaces, registeredApplications(), clones, siblings_.websiteCloneProfiles()}))
        return unexpected(CloneOperationError(StorePersistenceError::saveFailed));
    // Both lists are published after the save and before the former picture is removed, so the
    // published record no longer names that file when it goes.
    publishClones(std::move(clones));
    siblings_.workspaceStore().publishWorkspaces(std::move(workspaces));

    // Only now does no saved record name the former picture. A custom picture kept by the
    // edit has the same name as before and stays.
    if (pending.originalCustomIconAssetName && pending.originalCustomIconAssetName != customName)
        (void)icons.removeAssetIfPresent(*pending.originalCustomIconAssetName);
    return {};
}

// Puts back the whole record as checkEditable copied it, which includes the ready state, so the
// clone can be edited again. A clone no longer in the list is not added back.
void CloneStore::revertCloneEdit(const Uuid& cloneID, const CloneProfile& clone) {
    auto clones = clones_;
    auto found = std::ranges::find(clones, cloneID, &CloneProfile::id);
    if (found == clones.end()) return;
    *found = clone;
    commitClones(std::move(clones));
}

}  // namespace velmar::app
