/*
 * Finds the account data and groups of a user, from the local account files first and the system's
 * name services second. The three local lookups share one reading loop and differ in the visitor
 * they give it: two stop at the first match, while the search for a user's groups reads to the
 * end. groupsOfUser takes the user's name from the password file to search the group file, and
 * asks the name services when either step gives nothing.
 */
#include "platform/process/UserGroups.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace velmar::process {

namespace {

constexpr char passwordFile[] = "/etc/passwd";
constexpr char groupFile[] = "/etc/group";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads the entries of a local account file in turn, growing the buffer for a long one, and
// hands each to `visit` until it returns true. False when the file cannot be opened or a read
// fails.
template <typename Entry, typename ReadEntry, typename Visit>
bool visitEntries(const char* path, ReadEntry readEntry, Visit visit) {
    File file(std::fopen(path, "re"));
    if (!file) return false;
    // The strings of an entry point into this buffer, so a visitor must copy what it keeps before
    // the next read.
    std::vector<char> buffer(16384);
    Entry entry{};
    Entry* found = nullptr;
    for (;;) {
        const int error = readEntry(file.get(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 2);  // the same entry is read again
            continue;
        }
        if (error != 0 || !found) break;
        if (visit(entry)) return true;
    }
    // The end of the file also leaves the loop without an entry, so the stream's error flag is
    // what tells it from a failed read.
    return !std::ferror(file.get());
}

}  // namespace

std::optional<LocalAccount> localAccount(uid_t userID) {
    std::optional<LocalAccount> account;
    visitEntries<passwd>(passwordFile, ::fgetpwent_r, [&](const passwd& entry) {
        if (entry.pw_uid != userID) return false;
        account = LocalAccount{entry.pw_name, entry.pw_gid, entry.pw_dir ? entry.pw_dir : "",
                               entry.pw_shell ? entry.pw_shell : ""};
        return true;
    });
    return account;
}

std::optional<std::vector<gid_t>> localGroupsOf(const std::string& name, gid_t primary) {
    std::vector<gid_t> groups{primary};
    const bool read = visitEntries<group>(groupFile, ::fgetgrent_r, [&](const group& entry) {
        for (char** member = entry.gr_mem; member && *member; ++member) {
            // The list already holds the primary group, so with primary 1000 and a user listed in
            // 27 and 1000 the result is 1000, 27.
            if (name == *member && std::find(groups.begin(), groups.end(), entry.gr_gid) == groups.end())
                groups.push_back(entry.gr_gid);
        }
        return false;
    });
    if (!read) return std::nullopt;
    return groups;
}

std::optional<gid_t> localGroupID(const std::string& name) {
    std::optional<gid_t> found;
    visitEntries<group>(groupFile, ::fgetgrent_r, [&](const group& entry) {
        if (name != entry.gr_name) return false;
        found = entry.gr_gid;
        return true;
    });
    return found;
}

std::vector<gid_t> groupsOfUser(uid_t userID, gid_t groupID) {
    if (auto account = localAccount(userID)) {
        // An unreadable group file gives none and falls through to the name services; a user whom
        // no group lists still gets the primary group and returns here.
        if (auto groups = localGroupsOf(account->name, groupID)) return *groups;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(userID, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {groupID};
    const std::string name = found->pw_name;
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Holds the room before the call and the number of groups after it: with 100 groups the
        // first try fails at 64 and the second has room for 100.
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
