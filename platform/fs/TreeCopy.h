#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/Expected.h"

// Copies of files and folder trees between open folders: contents (copy_file_range, holes
// kept), modes, owners (when run as root), times, symbolic links as links, extended
// attributes and access-control lists. Nothing in the source or the destination is followed;
// an entry in the way in the destination is replaced, a folder merged into. Run as root, a
// file is written only while an ordinary user could still take the room it needs (ENOSPC
// otherwise): the blocks kept for root stay free. A tree deeper than `maximumTreeDepth` is
// refused (ELOOP). Failures name the source path and carry the errno.
namespace velmar::fs {

// A user by the ids the kernel checks access with.
struct Reader {
    uid_t userID = 0;
    gid_t groupID = 0;
    std::vector<gid_t> groups;  // supplementary

    // Whether the mode bits let this user read the entry (and, for a folder, list and enter
    // it): the owner's bits for the owner, the group's for a member, the others' otherwise.
    bool mayRead(const struct stat& status) const;
};

struct TreeCopyOptions {
    // Leave out the quarantine attribute ("com.apple.quarantine").
    bool dropQuarantine = false;
    // Copy only what this user could read: every file and folder is checked on the descriptor
    // opened to copy it, and one the user could not read, or a device node, ends the copy
    // with EACCES.
    std::optional<Reader> readableBy;
};

// Copies the entry `name` of an open folder to `targetName` in another open folder.
Status copyEntryAt(int sourceFolderFd, const std::string& name, int targetFolderFd, const std::string& targetName,
                   const std::filesystem::path& shown, const TreeCopyOptions& options);

// Copies an open file or folder to `targetName` in an open folder. A folder must not hold
// the target folder (ELOOP).
Status copyOpenedEntry(int sourceFd, int targetFolderFd, const std::string& targetName,
                       const std::filesystem::path& shown, const TreeCopyOptions& options);

}  // namespace velmar::fs
