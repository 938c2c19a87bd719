/*
 * Reads password-database records, either one user's or all of them, and turns them into home
 * folders and groups. Both readers begin with a guessed buffer size and double it while the system
 * reports it too small. resolveUserContext takes its lookup as a parameter, so another source can
 * replace the database.
 */
#include "helper/service/UserContext.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "helper/shared/FileUtilities.h"

namespace velmar::helper {

std::optional<UserRecord> lookUpUserRecord(uid_t uid) {
    // May be -1, and is a first guess rather than a limit.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // From 4096 bytes, eight doublings reach 1 MiB; a record too large even for that counts as
        // not found.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found) return std::nullopt;
        // The record's text lies in the local buffer, so the folder is copied out before
        // returning.
        return UserRecord{found->pw_dir ? found->pw_dir : "", found->pw_gid};
    }
}

std::vector<HomeFolderOwner> homeFolderOwners() {
    std::vector<HomeFolderOwner> owners;
    std::vector<char> buffer(16384);
    ::setpwent();
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);  // the same entry is read again
            continue;
        }
        // An error ends the list too, keeping the owners read so far.
        if (error != 0 || !found) break;
        if (found->pw_uid == 0 || !found->pw_dir || found->pw_dir[0] != '/') continue;
        HomeFolderOwner owner{standardizedPath(found->pw_dir), found->pw_uid, found->pw_gid};
        // The group is not compared: of two records with the same home and user, the first one's
        // group stays.
        const bool known = std::ranges::any_of(owners, [&](const HomeFolderOwner& other) {
            return other.home == owner.home && other.user == owner.user;
        });
        if (!known) owners.push_back(std::move(owner));
    }
    ::endpwent();
    return owners;
}

std::optional<UserContext> resolveUserContext(uid_t uid, const UserRecordLookup& lookup) {
    if (uid == 0) return std::nullopt;
    auto record = lookup(uid);
    if (!record || record->homeDirectory.empty()) return std::nullopt;
    // A relative home counts from "/", the daemon's working folder.
    std::filesystem::path home = record->homeDirectory;
    if (!home.is_absolute()) home = "/" / home;
    return UserContext{standardizedPath(home), record->groupID};
}

}  // namespace velmar::helper
