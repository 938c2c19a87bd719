#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "helper/shared/CloneRemoving.h"
#include "helper/shared/EngineResult.h"
#include "helper/clonedeletion/CloneDataArea.h"
#include "helper/protocol/CloneDeletionMessages.h"
#include "helper/shared/DeletionPlans.h"

// Deleting a clone and the data it left, in two requests: an inspection lists what would go
// and records it as a plan of the user's; the execution, naming only the plan, checks every
// recorded target again and removes exactly what the plan recorded. One engine exists per
// connection; plans live in the registry every connection shares.
namespace velmar::helper {

class CloneDeletionEngine {
public:
    CloneDeletionEngine(const std::filesystem::path& homeDirectory, std::uint32_t userID, std::uint32_t groupID,
                        std::shared_ptr<const CloneRemoving> cloneEngine,
                        std::shared_ptr<CloneDeletionPlanRegistry> registry,
                        const std::filesystem::path& darwinFoldersRoot);

    // What deleting the clone would remove, with sizes, registered as a plan.
    EngineResult<protocol::InspectCloneDeletionResponse> inspect(
        const protocol::InspectCloneDeletionRequest& request) const;
    // Removes what the plan recorded; the plan is used up only once every target is gone, so a
    // failed execution can be repeated until the plan expires.
    EngineResult<std::vector<protocol::CloneDeletionItemResult>> execute(
        const protocol::ExecuteCloneDeletionRequest& request) const;

    const CloneDataArea& area() const { return area_; }
    std::uint32_t userID() const { return userID_; }
    std::uint32_t groupID() const { return groupID_; }
    const CloneRemoving& cloneEngine() const { return *cloneEngine_; }
    CloneDeletionPlanRegistry& registry() const { return *registry_; }

    // The status of a found entry as both requests read it: a link is refused.
    EngineResult<fs::FileStatus> fileStatus(const CloneDataEntry& entry, const std::filesystem::path& path) const;

private:
    CloneDataArea area_;
    std::uint32_t userID_;
    std::uint32_t groupID_;
    std::shared_ptr<const CloneRemoving> cloneEngine_;
    std::shared_ptr<CloneDeletionPlanRegistry> registry_;
};

}  // namespace velmar::helper
