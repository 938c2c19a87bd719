#include "platform/process/UserGroups.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

namespace velmar::process {

std::vector<gid_t> groupsOfUser(uid_t userID, gid_t groupID) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(userID, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {groupID};
    const std::string name = found->pw_name;
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 4; ++attempt) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(name.c_str(), groupID, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        // Too small: the call said how many there are.
        groups.resize(static_cast<std::size_t>(count > static_cast<int>(groups.size()) ? count : groups.size() * 2));
    }
    return {groupID};
}

}  // namespace velmar::process
