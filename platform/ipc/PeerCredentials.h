#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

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
};

Expected<PeerCredentials> readPeerCredentials(int socketFd);

// Only the user, which the kernel gives without a look at the process.
Expected<uid_t> readPeerUserID(int socketFd);

}  // namespace velmar::ipc
