/*
 * Records the status of the paths it is given and later compares each with a fresh one, so that an
 * earlier answer can be reused.
 */
#include "platform/codesign/CodeFingerprint.h"

namespace velmar::codesign {

CodeFingerprint::Stamp CodeFingerprint::stampOf(const fs::FileStatus& status) {
    return {status.device,
            status.inode,
            status.mode,
            status.size,
            status.modifiedSeconds,
            status.modifiedNanoseconds,
            status.changedSeconds,
            status.changedNanoseconds};
}

void CodeFingerprint::record(const std::filesystem::path& path, const fs::FileStatus& status) {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(path, stampOf(status));
}

bool CodeFingerprint::isUnchanged() const {
    std::lock_guard lock(mutex_);
    for (const auto& [path, stamp] : entries_) {
        auto status = fs::statPath(path, false);
        // A path whose status can no longer be read counts as changed. With nothing recorded the
        // answer is true.
        if (!status || !(stampOf(*status) == stamp)) return false;
    }
    return true;
}

}  // namespace velmar::codesign
