#pragma once

#include <sys/types.h>

#include <filesystem>

#include "platform/fs/UniqueFd.h"
#include "platform/values/Expected.h"

namespace velmar::ipc {

enum class SocketBlocking { yes, no };

// A stream socket connected to the Unix socket at the path, made with the group this program
// set aside at start (ApplicationGroup.h) where it did. A non-blocking one fails with EAGAIN
// while the listener's queue is full.
Expected<fs::UniqueFd> connectUnixSocket(const std::filesystem::path& socketPath,
                                         SocketBlocking blocking = SocketBlocking::yes);

// A non-blocking stream socket bound to the path (which must not exist), given the file
// mode, then listening.
Expected<fs::UniqueFd> bindUnixSocket(const std::filesystem::path& socketPath, mode_t mode);

// A listening socket at the path, reachable by every user: creates the missing folders
// (0755), replaces a socket file nobody listens on (refusing when someone does, or when the
// path is not a socket) and gives the socket mode 0666.
Expected<fs::UniqueFd> listenAtSocketPath(const std::filesystem::path& socketPath);

}  // namespace velmar::ipc
