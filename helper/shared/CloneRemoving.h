#pragma once

#include <optional>
#include <string>

#include "helper/protocol/CloneDeletionMessages.h"
#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/ClonePathLayout.h"
#include "helper/shared/EngineResult.h"
#include "platform/fs/FileOps.h"

namespace velmar::helper {

// The refusal of a removal whose target is no longer what its inspection recorded.
inline constexpr char cloneDataChangedMessage[] = "分身数据在检查后发生变化，请重新检查。";

// What a clone removal may touch when the clone deletion execution asks for it: only what the
// execution's inspection recorded.
struct CloneRemovalBounds {
    // The clone folder is removed only while it is still this one (device and inode); with
    // none, no clone folder is removed, even one that appeared meanwhile.
    std::optional<fs::FileIdentity> recordedCloneFolder;
};

// What a planned clone deletion asks of the clone engine; the deletion engine knows the clone
// engine only through it.
class CloneRemoving {
public:
    virtual ~CloneRemoving() = default;

    virtual protocol::ClonePathLayout layoutFor(const protocol::CloneIdentity& identity) const = 0;
    // The display name in a clone's checked manifest; none when the clone folder is gone or
    // is a removal's leftover that holds nothing of value.
    virtual EngineResult<std::optional<std::string>> verifiedCloneManifest(
        const protocol::InspectCloneDeletionRequest& request) const = 0;
    // Whether anything of the caller's runs from the clone's program folder.
    virtual EngineResult<bool> isCloneRunning(const protocol::InspectCloneDeletionRequest& request) const = 0;
    // Removes the clone as the clone engine does, within `bounds` when given.
    virtual EngineResult<protocol::DeleteCloneResponse> deleteClone(
        const protocol::DeleteCloneRequest& request, const std::optional<CloneRemovalBounds>& bounds) const = 0;
};

}  // namespace velmar::helper
