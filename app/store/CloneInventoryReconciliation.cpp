/*
 * Brings the store's clone records in line with what the daemon lists. A refresh first asks for
 * the daemon's status and then for its inventory; a failure of either goes to the helper readiness
 * and ends the refresh. The settlement works out new clone and workspace lists, which are saved
 * first and published afterwards.
 */
#include "app/store/CloneInventorySettlement.h"
#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

// A folder set in the services takes precedence over the default directory.
std::filesystem::path CloneStore::cloneIconsFolder() const {
    return services_.cloneIconsFolder.empty() ? cloneIconsDirectory() : services_.cloneIconsFolder;
}

Expected<void, StorePersistenceError> CloneStore::reconcileInventory(const protocol::InventoryResponse& inventory) {
    CloneIconAssetRepository icons{cloneIconsFolder()};
    // Lets the settlement ask which creations and operations this process is still busy with.
    CloneOperationsInFlight inFlight{[this](const Uuid& id) { return isCloneCreationInFlight(id); },
                                     [this](const Uuid& id) { return isCloneOperationAwaited(id); }};
    auto settled = settleCloneInventory(clones_, siblings_.workspaceStore().workspaces(), inventory, inFlight, icons);
    if (!settled.changed) return {};
    // If the save fails, the pictures stay, because the saved records may still name them, and the
    // published lists remain as they were.
    if (!commit({settled.workspaces, registeredApplications(), settled.clones, siblings_.websiteCloneProfiles()}))
        return unexpected(StorePersistenceError::saveFailed);
    // The saved records no longer name these pictures. A failed removal only leaves a file.
    for (const auto& name : settled.unreferencedIconNames) (void)icons.removeAssetIfPresent(name);
    publishClones(std::move(settled.clones));
    siblings_.workspaceStore().publishWorkspaces(std::move(settled.workspaces));
    return {};
}

QCoro::Task<> CloneStore::refreshCloneInventory() {
    auto client = services_.helperClient;
    if (!client) co_return;
    auto asking = client->status();
    if (auto status = co_await std::move(asking); !status) {
        siblings_.helperReadiness().applyHelperError(status.error(), false);
        co_return;
    }
    auto listing = client->inventory(protocol::InventoryRequest{});
    auto inventory = co_await std::move(listing);
    if (!inventory) {
        siblings_.helperReadiness().applyHelperError(inventory.error(), false);
        co_return;
    }
    // A failed save has set its own message; there is no daemon error to take in.
    (void)reconcileInventory(*inventory);
}

}  // namespace velmar::app
