#include "helper/cloneengine/ManagementFolderHolder.h"

#include <poll.h>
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
// How long a daemon's announcement is given to answer: it does nothing else.
constexpr auto announcementPatience = std::chrono::seconds(2);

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

// What the announcement answers every connection with: its own name, which the kernel lets no
// one else hold while it listens.
std::string answerOf(const SocketAddress& address) {
    return std::string(address.address.sun_path + 1, address.length - offsetof(sockaddr_un, sun_path) - 1);
}

// A connection to a process of root's that listens there, or none. Only a connection made counts:
// a queue someone filled (EAGAIN) says nothing of who listens.
std::optional<fs::UniqueFd> connectionToRootAt(const std::optional<SocketAddress>& where) {
    if (!where) return std::nullopt;
    fs::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&where->address), where->length) != 0)
        return std::nullopt;
    ucred listener{};
    socklen_t size = sizeof listener;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &listener, &size) != 0 || listener.uid != 0)
        return std::nullopt;
    return socket;
}

// Whether a daemon announces itself there: root listens, and answers as the announcement does.
// Anyone may take the name once that daemon has ended, and a socket of root's that no daemon
// serves any more answers nothing.
bool daemonAnnouncesAt(const std::optional<SocketAddress>& where) {
    auto connection = connectionToRootAt(where);
    if (!connection) return false;
    const auto expected = answerOf(*where);
    std::string answer;
    for (auto deadline = std::chrono::steady_clock::now() + announcementPatience; answer.size() < expected.size();) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{connection->get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[256];
        const ssize_t got = ::recv(connection->get(), buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer == expected;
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
    // not announce itself (its root's name too long for an address, or taken), which lies in a
    // folder of root's and answers only its clients.
    return daemonAnnouncesAt(abstractAddress(root, serviceName)) ||
           connectionToRootAt(pathAddress(SystemPaths(root.lexically_normal()).socketPath(serviceName))).has_value();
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
    return std::unique_ptr<RunningDaemonAnnouncement>(
        new RunningDaemonAnnouncement(std::move(socket), answerOf(*address)));
}

RunningDaemonAnnouncement::RunningDaemonAnnouncement(fs::UniqueFd socket, std::string answer)
    : socket_(std::move(socket)), answer_(std::move(answer)) {
    // Each caller gets the answer, never waited for, and is closed at once, so that callers
    // never fill the queue.
    answering_ = std::thread([this] {
        while (!stopped_) {
            fs::UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection) (void)::send(connection.get(), answer_.data(), answer_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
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
