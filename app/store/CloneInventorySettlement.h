#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/model/CloneIconAssetRepository.h"
#include "app/model/CloneProfile.h"
#include "app/model/Workspace.h"
#include "helper/protocol/CloneManifest.h"

namespace velmar::app {

// The store's operations still waiting for the daemon: their records are theirs to settle.
struct CloneOperationsInFlight {
    std::function<bool(const Uuid& cloneID)> isCreationInFlight;
    std::function<bool(const Uuid& operationID)> isOperationAwaited;
};

// The clone records and workspaces as one inventory of the daemon leaves them.
struct CloneInventorySettlement {
    bool changed = false;  // false: nothing to save
    std::vector<CloneProfile> clones;
    std::vector<Workspace> workspaces;
    // Custom pictures the settled records no longer name; to be removed only once those
    // records are saved.
    std::vector<std::string> unreferencedIconNames;
};

// Brings each clone record in line with the daemon's inventory: creations made or gone,
// clones gone or back, moved paths, and the pending edits, content upgrades and
// restorations settled by the operation identifiers the manifests name. Staged pictures of
// edits that were done are promoted in `icons` here; nothing is removed.
CloneInventorySettlement settleCloneInventory(std::vector<CloneProfile> clones, std::vector<Workspace> workspaces,
                                              const protocol::InventoryResponse& inventory,
                                              const CloneOperationsInFlight& inFlight,
                                              const CloneIconAssetRepository& icons);

}  // namespace velmar::app
