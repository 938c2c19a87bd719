#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "platform/values/Expected.h"

namespace velmar::helper {

// An entry of a tree that a user could not read, and why.
struct UnreadableEntry {
    std::filesystem::path path;
    int errorNumber = 0;
};

// Walks a tree with the user's own identity (a child process that has taken the user's
// groups, group and user ids) and gives the first entry the user could not read: a folder
// they cannot list, a file they cannot open, a link whose target they cannot reach. None
// when they could read all of it. Links are never followed for the walk itself.
Expected<std::optional<UnreadableEntry>> findEntryUnreadableBy(const std::filesystem::path& root, uid_t userID,
                                                              gid_t groupID);

}  // namespace velmar::helper
