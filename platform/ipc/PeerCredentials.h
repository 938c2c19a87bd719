#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/process/Pidfd.h"
#include "platform/values/Expected.h"

namespace velmar::ipc {

// Who is at the other end of a connected Unix socket, as the kernel recorded it when the
// peer connected.
struct PeerCredentials {
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t pid = 0;
    // Resolved through a pidfd of the connecting process, so that a recycled pid is never
    // mistaken for it; none when that process has already ended.
    std::optional<std::filesystem::path> executable;
    // That pidfd, for what else must be read of the very process that connected (or learnt
    // of its end); none when the kernel gave none.
    std::shared_ptr<const process::Pidfd> pidfd;
};

Expected<PeerCredentials> readPeerCredentials(int socketFd);

// Only the user, which the kernel gives without a look at the process.
Expected<uid_t> readPeerUserID(int socketFd);

}  // namespace velmar::ipc
