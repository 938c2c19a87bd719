#pragma once

#include <set>
#include <vector>

#include "helper/shared/EngineResult.h"
#include "platform/values/Uuid.h"

namespace velmar::helper {

class CloneEngine;

// Settles the staged creations a stopped daemon left: a complete staged clone that proves
// to be its clone is committed, any other is discarded. Staging folders of operations in
// `activeOperationIDs` are left alone.
class StagingRecovery {
public:
    StagingRecovery(const CloneEngine& engine, const std::set<Uuid>& activeOperationIDs)
        : engine_(engine), active_(activeOperationIDs) {}

    // The user's staging root; gives the creations still running and those it discarded or
    // could not finish, sorted by their upper-case text.
    EngineResult<std::vector<Uuid>> scanStagingTransactions() const;
    // Moves the transactions of the legacy per-user staging folder into the user's staging
    // root and removes the emptied legacy folders; gives the creations it discarded.
    EngineResult<std::vector<Uuid>> recoverStaging() const;

private:
    const CloneEngine& engine_;
    const std::set<Uuid>& active_;
};

}  // namespace velmar::helper
