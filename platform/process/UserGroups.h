#pragma once

#include <sys/types.h>

#include <vector>

namespace velmar::process {

// The groups a user belongs to by the group database, the primary group `groupID` among
// them; only that group when the user has no entry.
std::vector<gid_t> groupsOfUser(uid_t userID, gid_t groupID);

}  // namespace velmar::process
