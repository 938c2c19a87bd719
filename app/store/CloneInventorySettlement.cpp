/*
 * Settles a list of clone records against one inventory of the daemon and tells whether there is
 * something to save. settleCloneInventory moves the records and workspaces into a result; Settling
 * indexes the manifests by clone identifier, walks the records and lets the installation state of
 * each choose its rule. A record that is updating goes on to settleUpdate, which compares its
 * pending operation with the last one the manifest names. The rules write straight into the shared
 * result. A record whose outcome is still unknown is left as it is for a later inventory.
 */
#include "app/store/CloneInventorySettlement.h"

#include <algorithm>
#include <unordered_map>

namespace velmar::app {
namespace {

using protocol::HelperCloneManifest;
using State = CloneInstallationState;

// An entry without a reference equals no identifier and is left alone, as are entries of other
// kinds.
void retitleCloneEntries(std::vector<Workspace>& workspaces, const Uuid& cloneID, const std::string& title) {
    for (auto& workspace : workspaces)
        for (auto& entry : workspace.entries)
            if (entry.kind == WorkspaceEntryKind::clone && entry.referenceID == cloneID) entry.title = title;
}

void removeCloneEntries(std::vector<Workspace>& workspaces, const Uuid& cloneID) {
    for (auto& workspace : workspaces)
        std::erase_if(workspace.entries, [&](const WorkspaceEntry& entry) {
            return entry.kind == WorkspaceEntryKind::clone && entry.referenceID == cloneID;
        });
}

// Returns true so that the rules can pass it on as "something to save". The version is left to the
// callers, which differ in where they take it from, if at all.
bool makeReady(CloneProfile& clone, const HelperCloneManifest& manifest) {
    clone.installationState = State::ready;
    clone.applicationPath = manifest.applicationPath;
    return true;
}

bool markUnavailable(CloneProfile& clone) {
    clone.installationState = State::unavailable;
    return true;
}

class Settling {
public:
    // The map holds pointers into inventory.clones and the members are references, so the
    // arguments must outlive this object and the inventory's list must not change meanwhile.
    Settling(CloneInventorySettlement& result, const protocol::InventoryResponse& inventory,
             const CloneOperationsInFlight& inFlight, const CloneIconAssetRepository& icons)
        : result_(result), inventory_(inventory), inFlight_(inFlight), icons_(icons) {
        // The first listing of an identifier counts.
        for (const auto& manifest : inventory.clones) manifests_.try_emplace(manifest.cloneID, &manifest);
    }

    // Last to first, so that a clone can be taken out while the list is walked.
    void run() {
        // The |= calls settle for each record even once changed is true; a short-circuiting ||
        // would stop settling at the first change. With three records the indexes are 2, 1, 0, and
        // erasing 1 moves only the record already settled.
        for (auto index = result_.clones.size(); index-- > 0;) result_.changed |= settle(index);
    }

private:
    // Listed under the clone's identifier and naming its short and bundle identifiers.
    const HelperCloneManifest* manifestOf(const CloneProfile& clone) const {
        auto found = manifests_.find(clone.id);
        if (found == manifests_.end()) return nullptr;
        const auto* manifest = found->second;
        // A manifest with the right identifier but another short or bundle identifier counts as
        // not listed, so a ready clone becomes unavailable rather than taking over a path that is
        // not its own.
        if (manifest->shortID != clone.shortID || manifest->cloneBundleIdentifier != clone.bundleIdentifier)
            return nullptr;
        return manifest;
    }

    bool settle(std::size_t index) {
        auto& clone = result_.clones[index];
        const auto* manifest = manifestOf(clone);
        switch (clone.installationState) {
        case State::creating:
            if (manifest) return makeReady(clone, *manifest);
            // A creation still waiting for the daemon is listed only once the clone is made;
            // the creation takes its record out itself when it fails.
            if (inFlight_.isCreationInFlight && inFlight_.isCreationInFlight(clone.id)) return false;
            // The daemon may still be making it for an application started again meanwhile:
            // any unfinished operation may be this creation, whose identifier the record
            // does not keep. A later inventory settles it.
            if (!inventory_.incompleteOperationIDs.empty()) return false;
            // The clone is a reference into the list, so its id must be read before the erase
            // below.
            removeCloneEntries(result_.workspaces, clone.id);
            result_.clones.erase(result_.clones.begin() + std::ptrdiff_t(index));
            return true;
        case State::ready:
            if (!manifest) return markUnavailable(clone);
            // An unchanged path reports no change and so causes no save by itself.
            if (clone.applicationPath == manifest->applicationPath) return false;
            clone.applicationPath = manifest->applicationPath;
            return true;
        case State::unavailable:
            if (!manifest) return false;
            // A manifest without a source version leaves the recorded one standing.
            if (manifest->sourceVersion) clone.version = *manifest->sourceVersion;
            return makeReady(clone, *manifest);
        case State::deleting:
            return false;  // the deletion settles it
        case State::updating:
            return settleUpdate(clone, manifest);
        }
        return false;
    }

    // Its outcome is not known yet: the daemon still stages it, or the store still awaits it.
    bool isRunning(const Uuid& operationID) const {
        // Either sign is enough. An empty isOperationAwaited counts as nothing awaited; calling it
        // would throw.
        return std::ranges::find(inventory_.incompleteOperationIDs, operationID) !=
                   inventory_.incompleteOperationIDs.end() ||
               (inFlight_.isOperationAwaited && inFlight_.isOperationAwaited(operationID));
    }

    // Looks for a restoration first, then a content upgrade, then an edit, and settles at most one
    // of them per call. A pending record stays untouched while its operation runs and is cleared
    // afterwards, whether the operation succeeded or not.
    bool settleUpdate(CloneProfile& clone, const HelperCloneManifest* manifest) {
        if (clone.pendingRestoration) {
            if (isRunning(clone.pendingRestoration->operationID)) return false;
            bool done = manifest && manifest->lastRestorationOperationID == clone.pendingRestoration->operationID;
            clone.pendingRestoration.reset();
            // A restoration that was not done leaves the clone unavailable even if a manifest
            // exists; a later settlement then goes by the unavailable case and can make it ready.
            if (!done) return markUnavailable(clone);
            if (manifest->sourceVersion) clone.version = *manifest->sourceVersion;
            return makeReady(clone, *manifest);
        }
        if (clone.pendingContentUpgrade) {
            auto upgrade = *clone.pendingContentUpgrade;
            if (isRunning(upgrade.operationID)) return false;
            clone.pendingContentUpgrade.reset();
            if (!manifest) return markUnavailable(clone);
            // Operation and version must both agree. For an upgrade from 1.0 to 2.0, a manifest
            // naming this operation and 2.0 gives 2.0, and one naming another operation gives 1.0;
            // the clone is ready in both cases.
            bool done = manifest->lastContentUpgradeOperationID == upgrade.operationID &&
                        manifest->sourceVersion == upgrade.targetVersion;
            clone.version = done ? upgrade.targetVersion : upgrade.originalVersion;
            return makeReady(clone, *manifest);
        }
        if (clone.pendingEdit) {
            auto edit = *clone.pendingEdit;
            if (isRunning(edit.operationID)) return false;
            // The edit is a copy, so it outlives this reset and can still be applied or have its
            // staged picture listed.
            clone.pendingEdit.reset();
            if (manifest && manifest->lastEditOperationID == edit.operationID)
                applyEdit(clone, edit);
            else if (edit.pendingCustomIconAssetName)
                result_.unreferencedIconNames.push_back(*edit.pendingCustomIconAssetName);
        }
        // Done or not, an edit leaves a listed clone ready; one that was not done keeps the former
        // name and icon.
        if (!manifest) return markUnavailable(clone);
        return makeReady(clone, *manifest);
    }

    void applyEdit(CloneProfile& clone, const PendingCloneEdit& edit) {
        clone.name = edit.targetName;
        clone.iconMode = edit.targetIconMode;
        clone.badge = edit.targetIconMode == CloneIconMode::badge ? edit.targetBadge : std::nullopt;
        // Read before the record's asset name is overwritten below. The name the edit kept goes
        // before the one in the record.
        auto former = edit.originalCustomIconAssetName ? edit.originalCustomIconAssetName : clone.customIconAssetName;
        if (edit.targetIconMode == CloneIconMode::custom && edit.pendingCustomIconAssetName) {
            auto promoted = icons_.promotePendingAsset(*edit.pendingCustomIconAssetName, clone.id);
            // A staged file that is gone was promoted by an earlier settlement whose save failed.
            clone.customIconAssetName = promoted ? *promoted : CloneIconAssetRepository::assetFileName(clone.id);
        } else if (edit.targetIconMode == CloneIconMode::custom) {
            clone.customIconAssetName = former;  // the picture was kept, only the name changed
        } else {
            clone.customIconAssetName.reset();
        }
        // A picture replaced by another file, or dropped with the custom mode, is listed here. If
        // promotion gives the former name again, that file is still in use and must stay off the
        // list.
        if (former && former != clone.customIconAssetName) result_.unreferencedIconNames.push_back(*former);
        retitleCloneEntries(result_.workspaces, clone.id, edit.targetName);
    }

    CloneInventorySettlement& result_;
    const protocol::InventoryResponse& inventory_;
    const CloneOperationsInFlight& inFlight_;
    const CloneIconAssetRepository& icons_;
    std::unordered_map<Uuid, const HelperCloneManifest*> manifests_;
};

}  // namespace

CloneInventorySettlement settleCloneInventory(std::vector<CloneProfile> clones, std::vector<Workspace> workspaces,
                                              const protocol::InventoryResponse& inventory,
                                              const CloneOperationsInFlight& inFlight,
                                              const CloneIconAssetRepository& icons) {
    CloneInventorySettlement result{false, std::move(clones), std::move(workspaces), {}};
    // The temporary writes into result by reference and is gone at the end of this statement,
    // before result is returned.
    Settling(result, inventory, inFlight, icons).run();
    return result;
}

}  // namespace velmar::app
