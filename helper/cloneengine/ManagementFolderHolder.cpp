#include "helper/cloneengine/ManagementFolderHolder.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "platform/fs/FileOps.h"

namespace velmar::helper {

namespace {

constexpr char holderAttribute[] = "com.ostry.velma.holder";

// The address of a socket in the abstract namespace (a leading zero byte, then the name), or
// of one at a path; its length counts only the name's bytes.
struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

std::optional<SocketAddress> abstractAddress(const std::filesystem::path& root, std::string_view serviceName) {
    const std::string name = std::string(serviceName) + root.lexically_normal().string();
    SocketAddress made;
    made.address.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof made.address.sun_path) return std::nullopt;
    std::memcpy(made.address.sun_path + 1, name.data(), name.size());
    made.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return made;
}

std::optional<SocketAddress> pathAddress(const std::filesystem::path& path) {
    SocketAddress made;
    made.address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() + 1 > sizeof made.address.sun_path) return std::nullopt;
    std::memcpy(made.address.sun_path, text.c_str(), text.size() + 1);
    made.length = sizeof made.address;
    return made;
}

// Whether a process of root's listens there. One whose queue is full is taken as listening:
// the hand-back rather leaves a folder as it was than takes it from under a daemon.
bool rootListensAt(const std::optional<SocketAddress>& where) {
    if (!where) return false;
    fs::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return false;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&where->address), where->length) != 0)
        return errno == EAGAIN;
    ucred listener{};
    socklen_t size = sizeof listener;
    return ::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &listener, &size) == 0 && listener.uid == 0;
}

}  // namespace

void markManagementFolderHeld(int folderFd, const SystemPaths& paths) {
    // Not a failure of the operation that took the folder: without a mark the folder is
    // handed back by whichever daemon's removal comes first, as before marks existed.
    (void)fs::setAttribute(folderFd, holderAttribute, bytesOf(paths.root().string()));
}

bool isHeldByAnotherRunningDaemon(int folderFd, const SystemPaths& own, std::string_view serviceName) {
    auto mark = fs::findAttribute(folderFd, holderAttribute);
    if (!mark || !*mark) return false;
    const std::filesystem::path root(textOf(**mark));
    if (!root.is_absolute() || root.lexically_normal() == own.root().lexically_normal()) return false;
    // Its announcement, seen from anywhere; else its service's socket, for a daemon that could
    // not announce itself (its root's name too long for an address).
    return rootListensAt(abstractAddress(root, serviceName)) ||
           rootListensAt(pathAddress(SystemPaths(root.lexically_normal()).socketPath(serviceName)));
}

Expected<std::unique_ptr<RunningDaemonAnnouncement>> RunningDaemonAnnouncement::start(const SystemPaths& paths,
                                                                                      std::string_view serviceName) {
    auto address = abstractAddress(paths.root(), serviceName);
    if (!address) return failure("the root's name is too long for the daemon's announcement");
    fs::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return failure(std::string("cannot make the announcement's socket: ") + std::strerror(errno), errno);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0 ||
        ::listen(socket.get(), 16) != 0)
        return failure(std::string("cannot announce the daemon: ") + std::strerror(errno), errno);
    return std::unique_ptr<RunningDaemonAnnouncement>(new RunningDaemonAnnouncement(std::move(socket)));
}

RunningDaemonAnnouncement::RunningDaemonAnnouncement(fs::UniqueFd socket) : socket_(std::move(socket)) {
    // The kernel has answered a caller by the time its connection is accepted: closed at once,
    // so that callers never fill the queue.
    answering_ = std::thread([this] {
        while (!stopped_) {
            fs::UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection || stopped_ || errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) return;
            // Out of resources: a little later, rather than spinning on accept.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
}

RunningDaemonAnnouncement::~RunningDaemonAnnouncement() {
    stopped_ = true;
    // Wakes the waiting accept.
    ::shutdown(socket_.get(), SHUT_RDWR);
    answering_.join();
}

}  // namespace velmar::helper
