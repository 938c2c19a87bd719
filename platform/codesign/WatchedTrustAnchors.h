#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/codesign/TrustAnchors.h"
#include "platform/fs/UniqueFd.h"
#include "platform/values/Expected.h"

namespace velmar::codesign {

// The trust anchors of one folder, parsed once and parsed again only after the folder has
// changed: an inotify watch on it reports any file created, removed, renamed, written or
// given other owners or modes, and the folder itself moved, removed or replaced at its path.
// Where no watch can be set (no folder yet, no inotify), the folder is read at every call.
// Thread-safe.
class WatchedTrustAnchors {
public:
    explicit WatchedTrustAnchors(std::filesystem::path folder);

    // The anchors as the folder holds them now; a folder that fails the checks of
    // TrustAnchors::loadFolder fails here each time, until it is mended.
    Expected<std::shared_ptr<const TrustAnchors>> current();

private:
    // Whether the anchors loaded last may be used: watched, nothing reported since, and the
    // path still names the watched folder. Drains what has been reported.
    bool loadedStillHold();
    void watch();

    const std::filesystem::path folder_;
    std::mutex mutex_;
    fs::UniqueFd watch_;  // inotify descriptor, open while the folder is watched
    dev_t watchedDevice_ = 0;
    ino_t watchedInode_ = 0;
    std::shared_ptr<const TrustAnchors> loaded_;
};

}  // namespace velmar::codesign
