/*
 * Passes the steps that follow a daemon inventory on to the store, which does the work and keeps
 * the state. The coroutines finish when the store's own tasks do.
 */
#include "app/store/StoreInventoryFollowing.h"

#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

// A copy of the ids at this moment; clones added later do not appear in it.
std::unordered_set<Uuid> StoreInventoryFollowing::knownCloneIDs() const {
    std::unordered_set<Uuid> ids;
    for (const auto& clone : store_.clones()) ids.insert(clone.id);
    return ids;
}

// Turns the store's yes or no into a result that a caller can await.
QCoro::Task<Expected<void>> StoreInventoryFollowing::reconcileInventory(const protocol::InventoryResponse& inventory) {
    // Only a failed save fails here; its message is already on the store.
    if (!store_.reconcileInventory(inventory))
        co_return failure(store_.localizedText("store.persistence.save_failed"_key));
    co_return Expected<void>{};
}

QCoro::Task<> StoreInventoryFollowing::upgradeLaunchProtection(const std::vector<protocol::HelperCloneManifest>& clones,
                                                               const std::unordered_set<Uuid>& knownCloneIDs) {
    // The ids are passed through unchanged, together with the client the store currently holds.
    auto upgrading = store_.upgradeLaunchProtection(clones, knownCloneIDs, store_.services_.helperClient);
    co_await std::move(upgrading);
}

QCoro::Task<> StoreInventoryFollowing::resumePendingCloneDeletions() {
    auto resuming = store_.resumePendingCloneDeletions();
    co_await std::move(resuming);
}

QCoro::Task<> StoreInventoryFollowing::adoptExistingClones() {
    auto adopting = store_.adoptExistingClones();
    co_await std::move(adopting);
}

}  // namespace velmar::app
