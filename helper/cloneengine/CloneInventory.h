#pragma once

#include <set>
#include <string>
#include <vector>

#include "helper/shared/EngineResult.h"
#include "helper/protocol/CloneManifest.h"
#include "platform/values/Uuid.h"

namespace velmar::helper {

class CloneEngine;

struct CloneInventoryListing {
    std::vector<protocol::HelperCloneManifest> clones;
    std::vector<Uuid> incompleteOperationIDs;
};

// The user's clones, listed after what interrupted operations left behind was settled:
// staged creations, restorations cut off after the old clone folder was set aside, removals
// cut off part-way, the working folders of edits and upgrades and the temporary files of
// manifest writes. Work of operations in `activeOperationIDs`, or of
// a clone another operation holds, is left alone.
class CloneInventory {
public:
    CloneInventory(const CloneEngine& engine, const std::set<Uuid>& activeOperationIDs)
        : engine_(engine), active_(activeOperationIDs) {}

    EngineResult<CloneInventoryListing> run() const;

private:
    struct Repair {
        std::set<std::string> leftOut;  // clone folder names not to list
        std::vector<Uuid> operationIDs;
    };

    Repair repairRestorationFolders(int clonesFd, const std::vector<std::string>& names) const;
    std::optional<protocol::HelperCloneManifest> readCloneDirectoryManifest(
        const std::string& name, int clonesFd, std::vector<Uuid>& incompleteOperationIDs) const;

    const CloneEngine& engine_;
    const std::set<Uuid>& active_;
};

}  // namespace velmar::helper
