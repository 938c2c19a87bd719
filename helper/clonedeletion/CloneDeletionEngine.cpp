/*
 * Sets up the engine with its data area, user and group IDs and shared helpers, and turns a
 * finished lookup into a status or an error.
 */
#include "helper/clonedeletion/CloneDeletionEngine.h"

namespace velmar::helper {

CloneDeletionEngine::CloneDeletionEngine(const std::filesystem::path& homeDirectory, std::uint32_t userID,
                                         std::uint32_t groupID, std::shared_ptr<const CloneRemoving> cloneEngine,
                                         std::shared_ptr<CloneDeletionPlanRegistry> registry,
                                         const std::filesystem::path& darwinFoldersRoot)
    : area_(homeDirectory, darwinFoldersRoot),
      userID_(userID),
      groupID_(groupID),
      cloneEngine_(std::move(cloneEngine)),
      registry_(std::move(registry)) {}

// Makes no file call of its own: the status is the one `entry` already holds, and `path` serves
// only the error.
EngineResult<fs::FileStatus> CloneDeletionEngine::fileStatus(const CloneDataEntry& entry,
                                                             const std::filesystem::path& path) const {
    using protocol::HelperErrorCode;
    if (entry.outcome != CloneDataEntry::Outcome::found)
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "无法读取分身数据状态。", path.string()));
    // A lookup reports a link as found, so it has to be refused separately here.
    if (entry.status.isSymbolicLink())
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "拒绝处理符号链接。", path.string()));
    return entry.status;
}

}  // namespace velmar::helper
