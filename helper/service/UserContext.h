#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "helper/cloneengine/ManagementFolderRelease.h"

namespace velmar::helper {

// Who a caller of the daemon is, beyond its user id: the home folder and primary group of
// its password-database record.
struct UserContext {
    std::filesystem::path homeDirectory;  // standardized: no "." or ".." parts, links kept
    gid_t groupID = 0;

    bool operator==(const UserContext&) const = default;
};

// What the password database holds for one user id.
struct UserRecord {
    std::string homeDirectory;
    gid_t groupID = 0;
};

using UserRecordLookup = std::function<std::optional<UserRecord>(uid_t)>;

// The system's password database (getpwuid_r).
std::optional<UserRecord> lookUpUserRecord(uid_t uid);

// Every account of the password database with an absolute home folder, root's aside, each
// home and user once.
std::vector<HomeFolderOwner> homeFolderOwners();

// Root, a user without a record and a record without a home folder have no context.
std::optional<UserContext> resolveUserContext(uid_t uid, const UserRecordLookup& lookup = lookUpUserRecord);

}  // namespace velmar::helper
