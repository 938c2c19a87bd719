#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/fs/UniqueFd.h"
#include "platform/ipc/ConnectionLimits.h"
#include "platform/ipc/ConnectionServing.h"
#include "platform/system/SystemPaths.h"

namespace velmar::ipc {

class Connection;

// Listens on the socket of one Mach service name ("<root>/run/velmar/<name>.sock"). Every
// connection is served on a thread of its own, within the limits, which bound the threads with
// the connections. The threads without a connection wait in accept() themselves (a few are
// kept), and the one the kernel wakes serves what it accepted: a new connection, such as a
// launcher's single call, is answered without being handed from thread to thread and seldom
// pays for starting a thread.
class Listener {
public:
    // Creates the socket folder (0755) when missing and the socket (0666), replacing a
    // socket file nobody listens on; refuses when another process is listening there.
    static Expected<std::unique_ptr<Listener>> start(const SystemPaths& paths, std::string_view serviceName,
                                                     AcceptanceHook accept, ConnectionLimits limits = {});

    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Closes the listening socket and every connection, waits for all threads and removes
    // the socket file. Must not be called from a serving object's own thread.
    void stop();

    const std::filesystem::path& socketPath() const { return socketPath_; }

    // Threads kept waiting for the next connections; any more end.
    static constexpr std::size_t maximumIdleThreads = 4;

private:
    struct Served {
        std::shared_ptr<Connection> connection;
        uid_t user = 0;
    };

    Listener(std::filesystem::path socketPath, fs::UniqueFd socket, ConnectionLimits limits, AcceptanceHook accept);

    // Accepts and serves connections one after another; ends when it would be one idle thread
    // too many, or on stop.
    void acceptAndServe();
    // Whether a connection of the user fits, once the connection idle the longest is
    // closed where one must go. Called with mutex_ held.
    bool makeRoomFor(uid_t user);
    // A thread that waits in accept() while this one serves, when no other does. Called with
    // mutex_ held; false when none could start.
    bool keepOneAccepting();
    // Joins the threads that have ended.
    void joinEnded();
    void removeSocketFile();

    std::filesystem::path socketPath_;
    fs::UniqueFd socket_;
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    AcceptanceHook accept_;
    const ConnectionLimits limits_;

    std::mutex mutex_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    std::uint64_t nextConnection_ = 0;
    std::map<std::uint64_t, Served> connections_;
    std::map<uid_t, std::size_t> connectionsOfUser_;
    std::size_t acceptingThreads_ = 0;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread::id> endedThreads_;
};

}  // namespace velmar::ipc
