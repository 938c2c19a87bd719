/*
 * Compares paths in one normal form and reads a clone's manifest and the unfinished operations out
 * of an inventory.
 */
#include "app/store/CloneRebuildChecks.h"

#include <algorithm>
#include <filesystem>

#include "app/catalog/InstalledApplicationCatalog.h"

namespace velmar::app {

bool sameStandardizedPath(const std::string& a, const std::string& b) { return standardizedPath(a) == standardizedPath(b); }

const protocol::HelperCloneManifest* manifestOfClone(const protocol::InventoryResponse& inventory,
                                                     const CloneProfile& clone) {
    // The first listing of the identifier decides; a later one with fitting identifiers is not
    // looked at.
    auto found = std::ranges::find(inventory.clones, clone.id, &protocol::HelperCloneManifest::cloneID);
    if (found == inventory.clones.end() || found->shortID != clone.shortID ||
        found->cloneBundleIdentifier != clone.bundleIdentifier)
        return nullptr;
    // Points into the inventory, which must outlive it.
    return &*found;
}

bool listsIncompleteOperation(const protocol::InventoryResponse& inventory, const Uuid& operationID) {
    return std::ranges::find(inventory.incompleteOperationIDs, operationID) != inventory.incompleteOperationIDs.end();
}

}  // namespace velmar::app
