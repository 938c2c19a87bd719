#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace velmar::process {

// An entry of the local password file.
struct LocalAccount {
    std::string name;
    gid_t groupID = 0;
    std::string home;
    std::string shell;
};

// The user of the local password file with this id, read from the file directly: the name
// services would first look for a cache daemon and load the service manager's user-database
// module, which costs more than the short runs that ask. None when the file has no such user
// or cannot be read.
std::optional<LocalAccount> localAccount(uid_t userID);

// The groups of the local group file that list the user, after `primary`; none when the file
// cannot be read.
std::optional<std::vector<gid_t>> localGroupsOf(const std::string& name, gid_t primary);

// The id of the group of the local group file with this name; none when the file has no such
// group or cannot be read.
std::optional<gid_t> localGroupID(const std::string& name);

// The groups a user belongs to, the primary group `groupID` first: from the local files for a
// user of the local password file, otherwise by the group database; only that group when the
// user has no entry.
std::vector<gid_t> groupsOfUser(uid_t userID, gid_t groupID);

}  // namespace velmar::process
