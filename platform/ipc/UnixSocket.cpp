/*
 * Opens Unix stream sockets by path, for a client or for a listener. A listener is set up in a
 * fixed order: the folder is made, a leftover socket file is cleared away, then the socket is
 * bound, given its mode and set listening. The client side serves that order too, since a
 * connection attempt is how a leftover file is told from a live listener.
 */
#include "platform/ipc/UnixSocket.h"
#include "platform/ipc/ApplicationGroup.h"
#include "platform/values/Try.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velmar::ipc {

namespace {

Expected<sockaddr_un> addressOf(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = socketPath.native();
    // Room is left for the ending zero: with the 108-byte sun_path of Linux, 107 bytes is the
    // longest path accepted. Cutting a longer one short would name another file.
    if (text.empty() || text.size() >= sizeof address.sun_path)
        return failure("socket path is empty or too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

Unexpected<Error> systemFailure(const std::string& what, const std::filesystem::path& path) {
    // Read first, because building the message below may change errno.
    int code = errno;
    return failure(what + " " + path.string() + ": " + std::strerror(code), code);
}

// Creates each missing folder of the path with mode 0755, whatever the umask.
Status makeSocketFolder(const std::filesystem::path& folder) {
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), 0755) == 0) {
            if (::chmod(current.c_str(), 0755) != 0) return systemFailure("cannot set the mode of", current);
        } else if (errno != EEXIST) {
            return systemFailure("cannot create", current);
        }
    }
    // mkdir answers EEXIST for a file or a link too, so the last component is checked here. lstat
    // does not follow a link, so even a link to a folder is refused.
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return systemFailure("cannot inspect", folder);
    if (!S_ISDIR(status.st_mode)) return failure(folder.string() + " is not a folder");
    return {};
}

// A socket file left by a listener that has ended is removed; a live one is not taken over.
Status removeStaleSocket(const std::filesystem::path& socketPath) {
    struct stat status {};
    if (::lstat(socketPath.c_str(), &status) != 0) {
        if (errno == ENOENT) return {};
        return systemFailure("cannot inspect", socketPath);
    }
    if (!S_ISSOCK(status.st_mode)) return failure(socketPath.string() + " exists and is not a socket");
    // The default blocking mode matters: a non-blocking attempt on a live listener with a full
    // queue would fail with EAGAIN and pass for a stale file.
    if (connectUnixSocket(socketPath)) return failure("another process is listening on " + socketPath.string());
    // ENOENT means the file has gone since lstat, which is the result wanted.
    if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT) return systemFailure("cannot remove", socketPath);
    return {};
}

}  // namespace

Expected<fs::UniqueFd> connectUnixSocket(const std::filesystem::path& socketPath, SocketBlocking blocking) {
    auto address = VELMAR_TRY(addressOf(socketPath));
    const int flags = SOCK_STREAM | SOCK_CLOEXEC | (blocking == SocketBlocking::no ? SOCK_NONBLOCK : 0);
    fs::UniqueFd socket(::socket(AF_UNIX, flags, 0));
    if (!socket) return systemFailure("cannot create a socket for", socketPath);
    if (connectWithSetAsideGroup(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return systemFailure("cannot connect to", socketPath);
    return socket;
}

Expected<fs::UniqueFd> bindUnixSocket(const std::filesystem::path& socketPath, mode_t mode) {
    auto address = VELMAR_TRY(addressOf(socketPath));
    fs::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return systemFailure("cannot create a socket for", socketPath);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return systemFailure("cannot bind", socketPath);
    // bind creates the file under the umask, so the mode is set explicitly, and before listen,
    // while connections are still refused.
    if (::chmod(socketPath.c_str(), mode) != 0) return systemFailure("cannot set the mode of", socketPath);
    if (::listen(socket.get(), SOMAXCONN) != 0) return systemFailure("cannot listen on", socketPath);
    return socket;
}

Expected<fs::UniqueFd> listenAtSocketPath(const std::filesystem::path& socketPath) {
    if (auto made = makeSocketFolder(socketPath.parent_path()); !made) return unexpected(made.error());
    if (auto removed = removeStaleSocket(socketPath); !removed) return unexpected(removed.error());
    return bindUnixSocket(socketPath, 0666);
}

}  // namespace velmar::ipc
