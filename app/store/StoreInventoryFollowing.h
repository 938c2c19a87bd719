#pragma once

#include "app/store/HelperReadiness.h"

namespace velmar::app {

class CloneStore;

// What the store does with the daemon's inventory once a validation accepted the daemon:
// the store's clone operations, in the order the validation calls them.
class StoreInventoryFollowing final : public HelperInventoryFollowing {
public:
    explicit StoreInventoryFollowing(CloneStore& store) : store_(store) {}

    std::unordered_set<Uuid> knownCloneIDs() const override;
    QCoro::Task<Expected<void>> reconcileInventory(const protocol::InventoryResponse& inventory) override;
    QCoro::Task<> upgradeLaunchProtection(const std::vector<protocol::HelperCloneManifest>& clones,
                                          const std::unordered_set<Uuid>& knownCloneIDs) override;
    QCoro::Task<> resumePendingCloneDeletions() override;
    QCoro::Task<> adoptExistingClones() override;

private:
    CloneStore& store_;
};

}  // namespace velmar::app
