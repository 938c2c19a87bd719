#pragma once

#include <mutex>
#include <optional>

#include "helper/protocol/InstallationIntegrity.h"
#include "platform/fs/UniqueFd.h"

namespace velmar::protocol {

// The installation check of every status request, run again only once something on its
// paths may have changed: inotify watches on every folder from the root down to each checked
// item report an entry created, removed or renamed in them, and a watched folder itself
// moved or removed, which is all that can change the kind of an item at a path. The watches
// are set parents first, before the check runs, so a change made at any moment is reported
// to the next call. Where a path cannot be watched whole (a folder on the way is a symbolic
// link, inotify is unavailable or out of watches), the check runs at every call.
// Thread-safe.
class WatchedInstallationCheck {
public:
    explicit WatchedInstallationCheck(HelperInstallationIntegrityVerifier verifier);

    Expected<void, HelperInstallationIntegrityError> verify();

private:
    // Drains what has been reported: true when nothing was.
    bool nothingReported() const;
    // Watches every folder on the checked paths; false when one of them cannot be watched.
    bool watchPaths();

    const HelperInstallationIntegrityVerifier verifier_;
    std::mutex mutex_;
    fs::UniqueFd watch_;  // inotify descriptor, open while the last result is kept
    std::optional<Expected<void, HelperInstallationIntegrityError>> result_;
};

}  // namespace velmar::protocol
