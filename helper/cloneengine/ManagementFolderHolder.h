#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/fs/UniqueFd.h"
#include "platform/system/SystemPaths.h"
#include "platform/values/Expected.h"

// Which daemon holds a folder it took in a user's home. A machine may run more than one daemon
// (the installed one, and one on a local root for a developer's run), each taking the same
// users' folders; the last to take a folder marks it with its system root, so that the
// removal of one never hands back a folder another still works in.
namespace velmar::helper {

// Marks a folder this daemon (of `paths`) has just made root's. Best effort: a file system
// without extended attributes keeps no mark, and the folder counts as every daemon's.
void markManagementFolderHeld(int folderFd, const SystemPaths& paths);

// Whether the folder's mark names the root of another daemon than the one of `own`, and that
// daemon (of the service `serviceName`) runs: its announcement answers a connection made to it,
// from a listener the kernel says is root's, or a process of root's listens on its service's
// socket. A daemon is seen in whatever mount or process namespace it runs; a daemon that ended,
// however it ended, is not, and neither is a name someone else took or a queue someone filled.
bool isHeldByAnotherRunningDaemon(int folderFd, const SystemPaths& own, std::string_view serviceName);

// While it lives, tells every process of this machine's network that the daemon of a system
// root runs: a listening socket in the abstract namespace, named the service's name followed by
// the root ("com.ostry.velma.helper/var/lib/velmar-local-root"), seen from every mount
// namespace, whatever that namespace mounts over the root's folders. The kernel tells who
// listens; every connection is answered with that name and closed at once.
class RunningDaemonAnnouncement {
public:
    // Fails when the name is taken (by a daemon of the same root, or by anyone before it) or
    // is too long for a socket's address.
    static Expected<std::unique_ptr<RunningDaemonAnnouncement>> start(const SystemPaths& paths,
                                                                      std::string_view serviceName);
    ~RunningDaemonAnnouncement();
    RunningDaemonAnnouncement(const RunningDaemonAnnouncement&) = delete;
    RunningDaemonAnnouncement& operator=(const RunningDaemonAnnouncement&) = delete;

private:
    RunningDaemonAnnouncement(fs::UniqueFd socket, std::string answer);

    fs::UniqueFd socket_;
    std::string answer_;
    std::atomic<bool> stopped_ = false;
    std::thread answering_;
};

}  // namespace velmar::helper
