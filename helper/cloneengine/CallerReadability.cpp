#include "helper/cloneengine/CallerReadability.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"

namespace velmar::helper {

namespace {

constexpr int readableStatus = 0;
constexpr int unreadableStatus = 1;
constexpr int identityStatus = 2;

std::vector<gid_t> supplementaryGroups(uid_t userID, gid_t groupID) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(userID, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {groupID};
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, groupID, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(found->pw_name, groupID, groups.data(), &count) < 0) return {groupID};
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

// Runs in the child, as the user. Gives the relative path of the first unreadable entry.
bool walk(int folderFd, const std::string& relative, std::string& unreadable, int& errorNumber) {
    int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!stream) {
        errorNumber = errno;
        if (listFd >= 0) ::close(listFd);
        unreadable = relative;
        return false;
    }
    bool readable = true;
    while (readable) {
        errno = 0;
        dirent* item = ::readdir(stream);
        if (!item) {
            if (errno != 0) {
                errorNumber = errno;
                unreadable = relative;
                readable = false;
            }
            break;
        }
        std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat info {};
        if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        int opened = -1;
        if (S_ISDIR(info.st_mode)) {
            opened = ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (opened >= 0) {
                readable = walk(opened, path, unreadable, errorNumber);
                ::close(opened);
                continue;
            }
        } else if (S_ISREG(info.st_mode)) {
            opened = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        } else if (S_ISLNK(info.st_mode)) {
            // Only targets that are files or folders are opened; a link to a device is not.
            struct stat target {};
            if (::fstatat(folderFd, name.c_str(), &target, 0) != 0) {
                if (errno != EACCES && errno != EPERM) continue;  // dangling links copy as they are
            } else if (S_ISREG(target.st_mode) || S_ISDIR(target.st_mode)) {
                opened = ::openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            } else {
                continue;
            }
        } else {
            continue;
        }
        if (opened < 0) {
            errorNumber = errno;
            unreadable = path;
            readable = false;
        } else {
            ::close(opened);
        }
    }
    ::closedir(stream);
    return readable;
}

[[noreturn]] void checkAsUser(const std::filesystem::path& root, uid_t userID, gid_t groupID,
                              const std::vector<gid_t>& groups, int reportFd) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(groupID, groupID, groupID) != 0 ||
        ::setresuid(userID, userID, userID) != 0 || ::geteuid() != userID || ::getegid() != groupID)
        ::_exit(identityStatus);
    std::string unreadable;
    int errorNumber = 0;
    int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool readable = false;
    if (rootFd < 0) {
        errorNumber = errno;
    } else {
        readable = walk(rootFd, "", unreadable, errorNumber);
        ::close(rootFd);
    }
    if (readable) ::_exit(readableStatus);
    std::string report = std::to_string(errorNumber) + "\n" + unreadable;
    ssize_t ignored = ::write(reportFd, report.data(), report.size());
    (void)ignored;
    ::_exit(unreadableStatus);
}

}  // namespace

Expected<std::optional<UnreadableEntry>> findEntryUnreadableBy(const std::filesystem::path& root, uid_t userID,
                                                              gid_t groupID) {
    const auto groups = supplementaryGroups(userID, groupID);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return unexpected(fs::systemError("pipe", errno));
    fs::UniqueFd readEnd(report[0]), writeEnd(report[1]);
    pid_t child = ::fork();
    if (child < 0) return unexpected(fs::systemError("fork", errno));
    if (child == 0) checkAsUser(root, userID, groupID, groups, writeEnd.get());
    writeEnd.reset();

    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return unexpected(fs::systemError("waitpid", errno));
    }
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != readableStatus && WEXITSTATUS(status) != unreadableStatus))
        return failure("The caller's access to " + root.string() + " could not be checked.");
    if (WEXITSTATUS(status) == readableStatus) return std::optional<UnreadableEntry>();
    auto newline = text.find('\n');
    UnreadableEntry entry;
    entry.errorNumber = std::atoi(text.substr(0, newline).c_str());
    entry.path = root;
    if (newline != std::string::npos && newline + 1 < text.size()) entry.path /= text.substr(newline + 1);
    return std::optional<UnreadableEntry>(entry);
}

}  // namespace velmar::helper
