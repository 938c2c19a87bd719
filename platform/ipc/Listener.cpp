/*
 * Runs a pool of threads that each accept a connection and then serve it themselves. start() opens
 * the socket and launches the first thread; a thread that takes a connection first makes sure
 * another is accepting, then serves, and afterwards accepts again or ends. mutex_ guards the maps
 * and counters and is released while a thread blocks in accept or serves. A thread cannot join
 * itself, so it leaves its id in endedThreads_ for another thread to join, while stop() joins
 * those still in threads_.
 */
#include "platform/ipc/Listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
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
    // The threads wait in accept() itself: the kernel wakes one of them per connection.
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failure(std::string("cannot make the listening socket blocking: ") + std::strerror(errno), errno);
    std::unique_ptr<Listener> listener(new Listener(socketPath, std::move(socket), limits, std::move(accept)));
    // keepOneAccepting() needs the mutex held. If it fails, the lock goes before the listener
    // does, so the destructor's stop() can take the mutex again.
    std::lock_guard lock(listener->mutex_);
    if (!listener->keepOneAccepting()) return failure("cannot start the accepting thread");
    return listener;
}

Listener::Listener(std::filesystem::path socketPath, fs::UniqueFd socket, ConnectionLimits limits,
                   AcceptanceHook accept)
    : socketPath_(std::move(socketPath)), socket_(std::move(socket)), accept_(std::move(accept)), limits_(limits) {
    // Remembers which file was bound, so that removeSocketFile() can tell it from a successor at
    // the same path.
    struct stat status {};
    if (::lstat(socketPath_.c_str(), &status) == 0) {
        socketDevice_ = status.st_dev;
        socketInode_ = status.st_ino;
    }
}

Listener::~Listener() { stop(); }

void Listener::acceptAndServe() {
    std::unique_lock lock(mutex_, std::defer_lock);
    for (;;) {
        fs::UniqueFd socket(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // Saved at once, because the calls below may overwrite errno before it is examined.
        const int acceptError = errno;
        // A peer whose user cannot be told, or that finds no room, is closed unanswered.
        std::optional<uid_t> user;
        if (socket)
            if (auto read = readPeerUserID(socket.get())) user = *read;
        // Runs before the lock is taken, since joinEnded() locks the same non-recursive mutex.
        joinEnded();
        lock.lock();
        if (stopped_) break;
        if (!socket) {
            if (acceptError == EMFILE || acceptError == ENFILE || acceptError == ENOBUFS || acceptError == ENOMEM) {
                // Out of resources: wait a little (or for stop) instead of spinning on accept.
                stopping_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopped_; });
            } else if (acceptError != EINTR && acceptError != ECONNABORTED) {
                break;
            }
            lock.unlock();
            continue;
        }
        // Continuing destroys the local socket, which closes the refused connection.
        if (!user || !makeRoomFor(*user)) {
            lock.unlock();
            continue;
        }
        // This thread no longer counts as accepting. With 1 accepting the count falls to 0 and a
        // replacement starts; with 4 it falls to 3 and none is needed.
        --acceptingThreads_;
        if (!keepOneAccepting()) {
            // Nobody would accept while this thread serves: it goes on accepting instead.
            ++acceptingThreads_;
            lock.unlock();
            continue;
        }
        const std::uint64_t id = nextConnection_++;
        auto connection = std::make_shared<Connection>(std::move(socket), limits_);
        // Registered under the same lock that checked stopped_, so stop() either finds this
        // connection and shuts it down or was already noticed above.
        connections_.emplace(id, Served{connection, *user});
        ++connectionsOfUser_[*user];
        lock.unlock();

        connection->run(accept_);

        lock.lock();
        connections_.erase(id);
        if (--connectionsOfUser_[*user] == 0) connectionsOfUser_.erase(*user);
        // Returns without another decrement, as this thread left the count before serving. With 4
        // already accepting it ends; with 3 it becomes the fourth.
        if (stopped_ || acceptingThreads_ >= maximumIdleThreads) {
            endedThreads_.push_back(std::this_thread::get_id());
            return;
        }
        ++acceptingThreads_;
        lock.unlock();
    }
    // Both breaks leave the loop with the mutex held, and with this thread still counted as
    // accepting.
    --acceptingThreads_;
    endedThreads_.push_back(std::this_thread::get_id());
}

bool Listener::keepOneAccepting() {
    if (acceptingThreads_ > 0 || stopped_) return true;
    try {
        // The caller's lock holds the new thread back from recording its end until it is in
        // threads_ and counted.
        std::thread thread([this] { acceptAndServe(); });
        const auto threadID = thread.get_id();
        threads_.emplace(threadID, std::move(thread));
    } catch (const std::system_error&) {
        return false;
    }
    ++acceptingThreads_;
    return true;
}

bool Listener::makeRoomFor(uid_t user) {
    // The connection idle the longest among those that count, when it has been idle long enough.
    auto evictOneOf = [this](auto counts) {
        // Connections idle since this moment or earlier may be closed: with a minimum of 10 s, one
        // idle for 12 s qualifies and one idle for 5 s does not. One without an idle time is
        // passed over.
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
        // The entry stays in connections_ until its own thread has finished serving, so the count
        // can exceed the limit for a moment.
        oldest->shutdown();
        return true;
    };
    // The user's own limit comes first, so a user who has reached it displaces one of their own
    // connections, not somebody else's. A limit of 0 turns that check off.
    auto ofUser = connectionsOfUser_.find(user);
    if (limits_.maximumConnectionsPerUser > 0 && ofUser != connectionsOfUser_.end() &&
        ofUser->second >= limits_.maximumConnectionsPerUser)
        return evictOneOf([user](const Served& served) { return served.user == user; });
    if (limits_.maximumConnections > 0 && connections_.size() >= limits_.maximumConnections)
        return evictOneOf([](const Served&) { return true; });
    return true;
}

void Listener::joinEnded() {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto threadID : endedThreads_) {
            auto thread = threads_.find(threadID);
            // An id can be missing once stop() has taken over the map.
            if (thread == threads_.end()) continue;
            ended.push_back(std::move(thread->second));
            threads_.erase(thread);
        }
        endedThreads_.clear();
    }
    // Joined outside the lock, so that waiting for a thread to finish does not hold up the others.
    for (auto& thread : ended) thread.join();
}

void Listener::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        // Set before the socket is shut down, so a thread woken by that finds it true and leaves.
        stopped_ = true;
        for (auto& [id, served] : connections_) served.connection->shutdown();
    }
    stopping_.notify_all();
    // Wakes every thread waiting in accept(); a connection accepted from now on closes unanswered.
    if (socket_) ::shutdown(socket_.get(), SHUT_RDWR);
    std::map<std::thread::id, std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Taken out of the member so that the joins run without the mutex, which the threads need
        // in order to finish.
        threads.swap(threads_);
        endedThreads_.clear();
    }
    for (auto& [id, thread] : threads) thread.join();

    // Closed only after the joins: until then a thread may still pass this descriptor to accept,
    // and its number could be reused.
    socket_.reset();
    removeSocketFile();
}

void Listener::removeSocketFile() {
    // Only our own socket: a later listener may already have replaced it.
    struct stat status {};
    if (::lstat(socketPath_.c_str(), &status) == 0 && status.st_dev == socketDevice_ && status.st_ino == socketInode_)
        ::unlink(socketPath_.c_str());
}

}  // namespace velmar::ipc
