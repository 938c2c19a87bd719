#include "platform/ipc/PeerCredentials.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/process/Pidfd.h"
#include "platform/process/ProcessInfo.h"
#include "platform/values/Try.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77  // absent from older kernel headers
#endif

namespace velmar::ipc {

namespace {

// A pidfd of the process that connected. SO_PEERPIDFD is taken by the kernel at connect
// time; without it pidfd_open(pid) is the best available, and is only as exact as the pid.
std::optional<process::Pidfd> peerPidfd(int socketFd, pid_t pid) {
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0)
        return process::Pidfd(pidfd);
    if (errno == ENOPROTOOPT) return process::Pidfd::open(pid);
    return std::nullopt;
}

Expected<ucred> kernelCredentials(int socketFd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return failure(std::string("cannot read the peer's credentials: ") + std::strerror(errno), errno);
    return credentials;
}

}  // namespace

Expected<uid_t> readPeerUserID(int socketFd) {
    auto credentials = VELMAR_TRY(kernelCredentials(socketFd));
    return credentials.uid;
}

Expected<PeerCredentials> readPeerCredentials(int socketFd) {
    auto kernel = VELMAR_TRY(kernelCredentials(socketFd));
    const ucred& credentials = kernel;
    PeerCredentials peer{credentials.uid, credentials.gid, credentials.pid, std::nullopt, nullptr};
    if (auto pidfd = peerPidfd(socketFd, credentials.pid)) {
        // Both name the process that connected, so its pid needs no reading back.
        peer.executable = process::executablePathOfPidfd(pidfd->fd(), credentials.pid);
        peer.pidfd = std::make_shared<const process::Pidfd>(std::move(*pidfd));
    }
    return peer;
}

}  // namespace velmar::ipc
