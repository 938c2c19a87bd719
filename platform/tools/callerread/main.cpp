// callerread: opens a folder as another user and hands the descriptor over.
//
//   callerread UID GID SOCKET PATH
//
// Started by the daemon (as root) with one end of a socket pair as descriptor SOCKET, it
// takes the user's groups, group and user ids for good, resolves PATH and opens the folder
// it names without following a last link, walks everything below as that user, and sends
// one message on SOCKET: "open RESOLVED\n" with the descriptor attached and then
// "readable\n" or "unreadable ERRNO RELATIVE\n"; or "missing ERRNO\n" when the folder cannot
// be resolved or opened. The daemon reads the source only through that descriptor, so it
// reads nothing the user could not.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/fs/DescriptorPassing.h"
#include "platform/fs/ParallelTreeWalk.h"
#include "platform/process/UserGroups.h"
#include "platform/tools/common/ToolSupport.h"

namespace {

constexpr char usage[] = "callerread UID GID SOCKET PATH";
constexpr int identityStatus = 2;

template <class T>
bool parseNumber(const char* text, T& value) {
    auto end = text + std::strlen(text);
    auto [stop, error] = std::from_chars(text, end, value);
    return error == std::errc() && stop == end && stop != text;
}

bool becomeUser(uid_t userID, gid_t groupID) {
    const auto groups = velmar::process::groupsOfUser(userID, groupID);
    return ::setgroups(groups.size(), groups.data()) == 0 && ::setresgid(groupID, groupID, groupID) == 0 &&
           ::setresuid(userID, userID, userID) == 0 && ::geteuid() == userID && ::getegid() == groupID &&
           ::setuid(0) != 0;
}

// An entry the user cannot read: a folder they cannot list, a file they cannot open, a link
// whose target they cannot reach. Links are never followed for the walk itself. The walk looks
// at every entry on every core: for a large bundle it is most of what the check costs.
std::string unreadableEntry(int rootFd, int& errorNumber) {
    std::mutex found;
    std::string unreadable;
    auto walked = velmar::fs::visitTreeInParallel(rootFd, velmar::fs::WalkFlags::none,
                                        [&](const velmar::fs::TreeEntry& entry) -> velmar::Expected<velmar::fs::Visit> {
        const auto& status = entry.status;
        const char* name = entry.relative.empty() ? "." : entry.name.c_str();
        // The kernel's own check of a read by this user (their ids are the real ones now):
        // modes, access lists and security modules alike, without opening the file.
        int checked = 0;
        if (status.isDirectory() || status.isRegular()) {
            checked = ::faccessat(entry.parentFd, name, R_OK, 0);
        } else if (status.isSymbolicLink()) {
            struct stat target {};
            if (::fstatat(entry.parentFd, name, &target, 0) != 0) {
                if (errno != EACCES && errno != EPERM) return velmar::fs::Visit::enter;  // dangling: copied as it is
                checked = -1;
            } else if (S_ISREG(target.st_mode) || S_ISDIR(target.st_mode)) {
                checked = ::faccessat(entry.parentFd, name, R_OK, 0);
            } else {
                return velmar::fs::Visit::enter;
            }
        } else {
            return velmar::fs::Visit::enter;
        }
        if (checked != 0) {
            const int error = errno;
            std::lock_guard lock(found);
            if (errorNumber == 0) {
                errorNumber = error;
                unreadable = entry.relative;
            }
            return velmar::fs::Visit::stop;
        }
        return velmar::fs::Visit::enter;
    }, velmar::fs::treeWalkThreads());
    if (!walked && errorNumber == 0) {
        errorNumber = walked.error().systemCode;
        auto text = walked.error().message;
        unreadable = text.substr(0, text.rfind(": "));
    }
    return unreadable;
}

int send(int socketFd, const std::string& text, int fd) {
    return velmar::fs::sendWithDescriptor(socketFd, std::as_bytes(std::span(text.data(), text.size())), fd) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    velmar::tools::keepHeapOnHugePages();
    uid_t userID = 0;
    gid_t groupID = 0;
    int socketFd = -1;
    if (argc != 5 || !parseNumber(argv[1], userID) || !parseNumber(argv[2], groupID) ||
        !parseNumber(argv[3], socketFd) || argv[4][0] != '/')
        velmar::tools::exitWithUsage(usage);
    ::fcntl(socketFd, F_SETFD, FD_CLOEXEC);
    if (userID == 0 || !becomeUser(userID, groupID)) return identityStatus;

    char resolved[PATH_MAX];
    if (!::realpath(argv[4], resolved)) return send(socketFd, "missing " + std::to_string(errno) + "\n", -1);
    int folder = ::open(resolved, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return send(socketFd, "missing " + std::to_string(errno) + "\n", -1);
    int errorNumber = 0;
    auto unreadable = unreadableEntry(folder, errorNumber);
    std::string report = "open " + std::string(resolved) + "\n";
    report += errorNumber == 0 ? std::string("readable\n")
                               : "unreadable " + std::to_string(errorNumber) + " " + unreadable + "\n";
    return send(socketFd, report, folder);
}
