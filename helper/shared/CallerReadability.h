#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <variant>

#include "platform/fs/UniqueFd.h"
#include "platform/values/Expected.h"

namespace velmar::helper {

// An entry of a tree that a user could not read, and why.
struct UnreadableEntry {
    std::filesystem::path path;
    int errorNumber = 0;
};

// A source folder as the calling user opened it: the descriptor, the path the user's own
// resolution gave, and the first entry below that the user could not read, if any.
struct CallerOpenedFolder {
    fs::UniqueFd folder;
    std::filesystem::path resolvedPath;
    std::optional<UnreadableEntry> unreadable;
};

// Why the user could not open the folder at all.
struct CallerCannotOpen {
    int errorNumber = 0;
};

// Resolves and opens a folder with the user's own identity and walks it as the user, through
// our "callerread" program (`program`), started with exec right after fork and handing back
// the descriptor over a socket pair. Links are never followed for the walk itself, nor for
// the last component of the resolved path. The error is for a reader that could not be run.
Expected<std::variant<CallerOpenedFolder, CallerCannotOpen>> openFolderAsUser(const std::filesystem::path& program,
                                                                             const std::filesystem::path& path,
                                                                             uid_t userID, gid_t groupID);

}  // namespace velmar::helper
