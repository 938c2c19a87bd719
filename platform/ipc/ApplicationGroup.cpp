#include "platform/ipc/ApplicationGroup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "platform/fs/DescriptorPassing.h"
#include "platform/fs/FolderWalk.h"
#include "platform/ipc/PeerCredentials.h"
#include "platform/process/UserGroups.h"

namespace velmar::ipc {

namespace {

// No group is ever 0 here: root's group is never set aside (a set-group-ID root program is
// not ours to run).
std::atomic<gid_t> setAside{0};
// The program's end of its connector's channel, and the connector.
std::atomic<int> connectorChannel{-1};
std::atomic<pid_t> connectorProcess{-1};
std::mutex connectorTurn;

// What the program asks of its connector: a stream socket connected to an address.
struct ConnectRequest {
    int nonblocking = 0;
    sockaddr_un address{};
};

bool sendConnected(int channel, int error, int connected) {
    return fs::sendWithDescriptor(channel, std::as_bytes(std::span(&error, 1)), connected);
}

// Connects a socket to `path` for the connector, when it is one of the served sockets and
// root's as setAsideStartGroup says; else gives the errno of the refusal.
int connectServed(const std::vector<std::filesystem::path>& served, const ConnectRequest& request,
                  fs::UniqueFd& connected) {
    const char* raw = request.address.sun_path;
    const std::size_t length = ::strnlen(raw, sizeof request.address.sun_path);
    if (length == sizeof request.address.sun_path) return EINVAL;
    const std::string path(raw, length);
    const auto isServed = [&path](const std::filesystem::path& socket) { return socket.native() == path; };
    if (std::ranges::none_of(served, isServed)) return EACCES;
    // Root's folders cannot change under the walk: a socket met in them stays the one checked.
    const std::filesystem::path socketPath(path);
    std::vector<std::string> folders;
    for (const auto& component : socketPath.parent_path().relative_path()) folders.push_back(component.string());
    fs::UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return errno;
    auto folder = fs::walkFolders(root.get(), "/", folders, fs::WalkFlags::rootOwnedOnly);
    if (!folder) return folder.error().systemCode == EPERM ? EACCES : folder.error().systemCode;
    const std::string name = socketPath.filename();
    struct stat status {};
    if (::fstatat(folder->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISSOCK(status.st_mode) || status.st_uid != 0) return EACCES;
    fs::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (request.nonblocking ? SOCK_NONBLOCK : 0), 0));
    if (!socket) return errno;
    // Reached through the folder held open, not the path again.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string reached = fs::descriptorPath(folder->get(), name);
    if (reached.size() >= sizeof address.sun_path) return ENAMETOOLONG;
    std::memcpy(address.sun_path, reached.c_str(), reached.size() + 1);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return errno;
    auto listener = readPeerUserID(socket.get());
    if (!listener) return listener.error().systemCode != 0 ? listener.error().systemCode : EACCES;
    if (*listener != 0) return EACCES;
    connected = std::move(socket);
    return 0;
}

// The connector: a fork of the program as it was started, holding the group, which does
// nothing but connect sockets for the program and hand them over. It ends with the program.
[[noreturn]] void serveConnections(int channel, const std::vector<std::filesystem::path>& served) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGINT, SIG_IGN);
    for (;;) {
        ConnectRequest request;
        const ssize_t got = ::recv(channel, &request, sizeof request, 0);
        if (got == 0 || (got < 0 && errno != EINTR)) ::_exit(0);
        if (got < 0) continue;
        fs::UniqueFd connected;
        int error = EINVAL;
        if (got == static_cast<ssize_t>(sizeof request) && request.address.sun_family == AF_UNIX)
            error = connectServed(served, request, connected);
        if (!sendConnected(channel, error, error == 0 ? connected.get() : -1)) ::_exit(0);
    }
}

// The connector's answer: 0 with the connected socket, or the error of its connect.
int receiveConnected(int channel, fs::UniqueFd& connected) {
    int error = 0;
    auto received = fs::receiveWithDescriptor(channel, std::as_writable_bytes(std::span(&error, 1)));
    if (received.size != static_cast<ssize_t>(sizeof error) || received.truncated) return ECONNREFUSED;
    if (error == 0 && !received.descriptor) return ECONNREFUSED;
    connected = std::move(received.descriptor);
    return error;
}

}  // namespace

std::string_view applicationGroupName() { return VELMAR_APPLICATION_GROUP; }

std::optional<gid_t> applicationGroupID() { return process::localGroupID(std::string(applicationGroupName())); }

std::optional<gid_t> setAsideStartGroup(std::vector<std::filesystem::path> servedSockets) {
    gid_t real = 0, effective = 0, saved = 0;
    if (::getresgid(&real, &effective, &saved) != 0) std::abort();
    if (effective == real) return setAsideGroup();
    // For the whole process: it has one thread yet. A group other than the application's (a
    // program installed set-group-ID to root's group, say) is not kept at all.
    const bool ours = effective != 0 && applicationGroupID() == effective;
    int channel[2] = {-1, -1};
    if (ours && ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) == 0) {
        const pid_t connector = ::fork();
        if (connector == 0) {
            ::close(channel[0]);
            serveConnections(channel[1], servedSockets);
        }
        ::close(channel[1]);
        if (connector > 0) {
            connectorChannel.store(channel[0]);
            connectorProcess.store(connector);
            setAside.store(effective);
        } else {
            ::close(channel[0]);
        }
    }
    // The program itself keeps no trace of the group: a program holding a group among its
    // saved ids is one that others (the browser engine's sandbox) refuse to run in.
    if (::setresgid(real, real, real) != 0) std::abort();
    return setAsideGroup();
}

std::optional<gid_t> setAsideGroup() {
    gid_t group = setAside.load();
    if (group == 0) return std::nullopt;
    return group;
}

void endConnector() {
    std::lock_guard turn(connectorTurn);
    const int channel = connectorChannel.exchange(-1);
    if (channel >= 0) ::close(channel);
    if (const pid_t connector = connectorProcess.exchange(-1); connector > 0)
        while (::waitpid(connector, nullptr, 0) < 0 && errno == EINTR) {
        }
}

int connectWithSetAsideGroup(int socketFd, const sockaddr* address, socklen_t length) {
    const int channel = connectorChannel.load();
    if (channel < 0 || address->sa_family != AF_UNIX || length > sizeof(sockaddr_un))
        return ::connect(socketFd, address, length);
    ConnectRequest request;
    std::memcpy(&request.address, address, length);
    request.nonblocking = (::fcntl(socketFd, F_GETFL) & O_NONBLOCK) != 0;
    fs::UniqueFd connected;
    int error;
    {
        std::lock_guard turn(connectorTurn);
        if (::send(channel, &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request))
            error = ECONNREFUSED;
        else
            error = receiveConnected(channel, connected);
    }
    // The connected socket takes the caller's descriptor's place.
    if (error == 0 && ::dup3(connected.get(), socketFd, O_CLOEXEC) < 0) error = errno;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

}  // namespace velmar::ipc
