#include "helper/cloneengine/CloneFolderLeftovers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "helper/protocol/CloneManifest.h"
#include "helper/shared/SecureFileOperations.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/values/Try.h"

namespace velmar::helper {

namespace sfo = SecureFileOperations;

namespace {

// Only the daemon can have made it: a user of the folder cannot make a file of root's.
bool isDaemonsRegularFile(const fs::FileStatus& status) { return status.isRegular() && status.uid == ::geteuid(); }

}  // namespace

bool isCloneRemovalBegun(int cloneFolderFd) {
    auto status = fs::statAt(cloneFolderFd, cloneRemovalMarkerName);
    return status && isDaemonsRegularFile(*status);
}

EngineResult<void> markCloneRemovalBegun(int cloneFolderFd) {
    fs::UniqueFd marker(
        ::openat(cloneFolderFd, cloneRemovalMarkerName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!marker) return unexpected(sfo::posixFailure("无法标记分身删除。", cloneRemovalMarkerName));
    auto status = fs::statFd(marker.get());
    if (!status || !isDaemonsRegularFile(*status))
        return unexpected(sfo::structureFailure("无法标记分身删除。", std::string(cloneRemovalMarkerName)));
    return {};
}

bool isManifestTemporaryName(std::string_view name) {
    return fs::isTemporaryNameFor(protocol::cloneManifestFileName, name);
}

EngineResult<void> removeManifestTemporaries(int cloneFolderFd) {
    for (const auto& name : VELMAR_TRY(sfo::directoryEntryNames(cloneFolderFd))) {
        if (!isManifestTemporaryName(name)) continue;
        auto status = fs::statAt(cloneFolderFd, name);
        // The write hands the file to the clone's owner before its rename: any owner will do.
        if (!status || !status->isRegular()) continue;
        if (::unlinkat(cloneFolderFd, name.c_str(), 0) != 0 && errno != ENOENT)
            return unexpected(sfo::posixFailure("无法清理分身 manifest 临时文件。", name));
    }
    return {};
}

}  // namespace velmar::helper
