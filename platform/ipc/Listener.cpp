#include "platform/ipc/Listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "platform/ipc/Connection.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/values/Try.h"

namespace velmar::ipc {

Expected<std::unique_ptr<Listener>> Listener::start(const SystemPaths& paths, std::string_view serviceName,
                                                    AcceptanceHook accept, ConnectionLimits limits) {
    const auto socketPath = paths.socketPath(serviceName);
    auto socket = VELMAR_TRY(listenAtSocketPath(socketPath));
    fs::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake) return failure(std::string("cannot create an eventfd: ") + std::strerror(errno), errno);
    std::unique_ptr<Listener> listener(
        new Listener(socketPath, std::move(socket), std::move(wake), std::move(accept), limits));
    try {
        listener->acceptThread_ = std::thread([raw = listener.get()] { raw->acceptLoop(); });
    } catch (const std::system_error& error) {
        return failure(std::string("cannot start the accepting thread: ") + error.what());
    }
    return listener;
}

Listener::Listener(std::filesystem::path socketPath, fs::UniqueFd socket, fs::UniqueFd wake, AcceptanceHook accept,
                   ConnectionLimits limits)
    : socketPath_(std::move(socketPath)),
      socket_(std::move(socket)),
      wake_(std::move(wake)),
      accept_(std::move(accept)),
      limits_(limits) {
    struct stat status {};
    if (::lstat(socketPath_.c_str(), &status) == 0) {
        socketDevice_ = status.st_dev;
        socketInode_ = status.st_ino;
    }
}

Listener::~Listener() { stop(); }

void Listener::acceptLoop() {
    for (;;) {
        pollfd watched[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0) return;
        fs::UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection) {
            joinFinished();
            // A peer whose user cannot be told, or that finds no room, is closed unanswered.
            if (auto user = readPeerUserID(connection.get())) serve(std::move(connection), *user);
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of resources: wait a little (or for stop) instead of spinning on poll.
            pollfd wake{wake_.get(), POLLIN, 0};
            ::poll(&wake, 1, 100);
        }
    }
}

bool Listener::makeRoomFor(uid_t user) {
    // The connection idle the longest among those that count, when it has been idle long enough.
    auto evictOneOf = [this](auto counts) {
        const auto latest = CallWindow::Clock::now() - limits_.idleBeforeMakingRoom;
        Connection* oldest = nullptr;
        std::optional<CallWindow::Clock::time_point> oldestSince;
        for (auto& [id, served] : connections_) {
            if (!counts(served)) continue;
            auto since = served.connection->idleSince();
            if (since && *since <= latest && (!oldestSince || *since < *oldestSince)) {
                oldest = served.connection.get();
                oldestSince = since;
            }
        }
        if (!oldest) return false;
        oldest->shutdown();
        return true;
    };
    auto ofUser = connectionsOfUser_.find(user);
    if (limits_.maximumConnectionsPerUser > 0 && ofUser != connectionsOfUser_.end() &&
        ofUser->second >= limits_.maximumConnectionsPerUser)
        return evictOneOf([user](const Served& served) { return served.user == user; });
    if (limits_.maximumConnections > 0 && connections_.size() >= limits_.maximumConnections)
        return evictOneOf([](const Served&) { return true; });
    return true;
}

void Listener::serve(fs::UniqueFd socket, uid_t user) {
    std::lock_guard lock(mutex_);
    if (!makeRoomFor(user)) return;
    std::uint64_t id = nextConnection_++;
    auto connection = std::make_shared<Connection>(std::move(socket), limits_);
    waiting_.push_back({id, connection});
    // Every waiting connection has an idle thread to take it, or a new thread starts.
    if (waiting_.size() > idleThreads_) {
        try {
            std::thread thread([this] { serveLoop(); });
            const auto threadID = thread.get_id();
            threads_.emplace(threadID, std::move(thread));
        } catch (const std::system_error&) {
            // No thread for it: the connection closes unanswered.
            waiting_.pop_back();
            return;
        }
    } else {
        waitingChanged_.notify_one();
    }
    connections_.emplace(id, Served{std::move(connection), user});
    ++connectionsOfUser_[user];
}

void Listener::serveLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (waiting_.empty()) {
            if (stopped_ || idleThreads_ >= maximumIdleThreads) break;
            ++idleThreads_;
            waitingChanged_.wait(lock, [&] { return stopped_ || !waiting_.empty(); });
            --idleThreads_;
            if (waiting_.empty()) break;
        }
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        next.connection->run(accept_);
        next.connection.reset();
        lock.lock();
        finished_.push_back(next.id);
    }
    endedThreads_.push_back(std::this_thread::get_id());
}

void Listener::joinFinished() {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto id : finished_) {
            auto entry = connections_.find(id);
            if (entry == connections_.end()) continue;
            if (--connectionsOfUser_[entry->second.user] == 0) connectionsOfUser_.erase(entry->second.user);
            connections_.erase(entry);
        }
        finished_.clear();
        for (auto threadID : endedThreads_) {
            auto thread = threads_.find(threadID);
            if (thread == threads_.end()) continue;
            ended.push_back(std::move(thread->second));
            threads_.erase(thread);
        }
        endedThreads_.clear();
    }
    for (auto& thread : ended) thread.join();
}

void Listener::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    if (acceptThread_.joinable()) acceptThread_.join();

    std::map<std::thread::id, std::thread> remaining;
    std::deque<Waiting> unserved;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, served] : connections_) served.connection->shutdown();
        unserved.swap(waiting_);
        remaining.swap(threads_);
        connections_.clear();
        connectionsOfUser_.clear();
        finished_.clear();
        endedThreads_.clear();
    }
    waitingChanged_.notify_all();
    unserved.clear();  // closed unanswered
    for (auto& [id, thread] : remaining) thread.join();

    socket_.reset();
    wake_.reset();
    removeSocketFile();
}

void Listener::removeSocketFile() {
    // Only our own socket: a later listener may already have replaced it.
    struct stat status {};
    if (::lstat(socketPath_.c_str(), &status) == 0 && status.st_dev == socketDevice_ && status.st_ino == socketInode_)
        ::unlink(socketPath_.c_str());
}

}  // namespace velmar::ipc
