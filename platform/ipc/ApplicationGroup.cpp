#include "platform/ipc/ApplicationGroup.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/process/UserGroups.h"

namespace velmar::ipc {

namespace {

// No group is ever 0 here: root's group is never set aside (a set-group-ID root program is
// not ours to run).
std::atomic<gid_t> setAside{0};

// The kernel's call changes the calling thread's credentials only; the C library's own
// wrapper would change every thread's.
long setThreadGroups(gid_t real, gid_t effective, gid_t saved) {
    return ::syscall(SYS_setresgid, real, effective, saved);
}

}  // namespace

std::string_view applicationGroupName() { return VELMAR_APPLICATION_GROUP; }

std::optional<gid_t> applicationGroupID() { return process::localGroupID(std::string(applicationGroupName())); }

std::optional<gid_t> setAsideStartGroup() {
    gid_t real = 0, effective = 0, saved = 0;
    if (::getresgid(&real, &effective, &saved) != 0) std::abort();
    if (effective == real) return setAsideGroup();
    // For the whole process: it has one thread yet. A group other than the application's (a
    // program installed set-group-ID to root's group, say) is not kept at all.
    if (effective == 0 || applicationGroupID() != effective) {
        if (::setresgid(real, real, real) != 0) std::abort();
        return std::nullopt;
    }
    if (::setresgid(static_cast<gid_t>(-1), real, effective) != 0) std::abort();
    setAside.store(effective);
    return effective;
}

std::optional<gid_t> setAsideGroup() {
    gid_t group = setAside.load();
    if (group == 0) return std::nullopt;
    return group;
}

int connectWithSetAsideGroup(int socketFd, const sockaddr* address, socklen_t length) {
    auto group = setAsideGroup();
    if (!group) return ::connect(socketFd, address, length);
    const gid_t unchanged = static_cast<gid_t>(-1);
    if (setThreadGroups(unchanged, *group, unchanged) != 0) return ::connect(socketFd, address, length);
    int result = ::connect(socketFd, address, length);
    int error = errno;
    // Back to the real group, which every other thread has. The real group is one of the
    // thread's own ids, so this cannot fail; if it ever did, nothing may run on with the group.
    if (setThreadGroups(unchanged, ::getgid(), unchanged) != 0) std::abort();
    errno = error;
    return result;
}

}  // namespace velmar::ipc
