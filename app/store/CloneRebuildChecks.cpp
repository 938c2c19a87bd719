#include "app/store/CloneRebuildChecks.h"

#include <algorithm>
#include <filesystem>

namespace velmar::app {
namespace {

std::filesystem::path standardized(const std::string& path) {
    auto normal = std::filesystem::path(path).lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

bool sameStandardizedPath(const std::string& a, const std::string& b) { return standardized(a) == standardized(b); }

const protocol::HelperCloneManifest* manifestOfClone(const protocol::InventoryResponse& inventory,
                                                     const CloneProfile& clone) {
    auto found = std::ranges::find(inventory.clones, clone.id, &protocol::HelperCloneManifest::cloneID);
    if (found == inventory.clones.end() || found->shortID != clone.shortID ||
        found->cloneBundleIdentifier != clone.bundleIdentifier)
        return nullptr;
    return &*found;
}

bool listsIncompleteOperation(const protocol::InventoryResponse& inventory, const Uuid& operationID) {
    return std::ranges::find(inventory.incompleteOperationIDs, operationID) != inventory.incompleteOperationIDs.end();
}

}  // namespace velmar::app
