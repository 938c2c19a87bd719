#pragma once

#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/fs/FileOps.h"

namespace velmar::codesign {

// The status of every file and folder a verification read. As long as every one of them
// still has the same device, inode, size, modification and change times, nothing the
// verification depended on has changed and its answer still holds.
class CodeFingerprint {
public:
    // Thread-safe: files are hashed on many threads.
    void record(const std::filesystem::path& path, const fs::FileStatus& status);

    // Whether every recorded entry is unchanged (never following a final symbolic link).
    bool isUnchanged() const;

    std::size_t size() const { return entries_.size(); }

private:
    struct Stamp {
        dev_t device;
        ino_t inode;
        std::uint32_t mode;
        std::uint64_t size;
        std::int64_t modifiedSeconds;
        std::uint32_t modifiedNanoseconds;
        std::int64_t changedSeconds;
        std::uint32_t changedNanoseconds;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stampOf(const fs::FileStatus& status);

    mutable std::mutex mutex_;
    std::vector<std::pair<std::filesystem::path, Stamp>> entries_;
};

}  // namespace velmar::codesign
