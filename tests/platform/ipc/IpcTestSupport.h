/*
 * Gives the IPC tests a scripted server side, a caller that blocks in the background, and raw
 * sockets for writing arbitrary bytes. A ScriptedService passes incoming calls to the test's
 * function and records, under its mutex, how the connection ended, so a test thread can wait for
 * the closing while another thread reports it. CallInBackground keeps one blocking call in flight
 * while the test goes on. The counting helpers read /proc, so that a test can compare descriptors
 * and threads before and after.
 */
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fs/UniqueFd.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/ConnectionServing.h"
#include "platform/ipc/UnixSocket.h"

namespace velmar::testing {

// A serving object whose calls go to a function, and which remembers how its connection
// ended.
class ScriptedService final : public ipc::ConnectionServing {
public:
    using CallFunction = std::function<void(std::uint64_t callId, Bytes payload, ipc::Responder responder)>;

    explicit ScriptedService(CallFunction onCall) : onCall_(std::move(onCall)) {}

    void serveCall(std::uint64_t callId, Bytes payload, ipc::Responder responder) override {
        onCall_(callId, std::move(payload), std::move(responder));
    }

    void connectionClosed(const Status& reason) override {
        std::lock_guard lock(mutex_);
        closings_.push_back(reason);
        changed_.notify_all();
    }

    // How the connection ended, once it has (waits a few seconds at most).
    std::vector<Status> closings() {
        std::unique_lock lock(mutex_);
        // The predicate also covers a closing that came before the wait. After a timeout the list
        // is returned empty, so callers check its size.
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !closings_.empty(); });
        return closings_;
    }

private:
    CallFunction onCall_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Status> closings_;
};

// A blocking call that waits on a thread of its own.
class CallInBackground {
public:
    CallInBackground(ipc::Client& client, Bytes payload)
        : thread_([this, &client, payload = std::move(payload)] { result_ = client.call(payload); }) {}
    // The thread writes through this, so it must end before the object does. After result() there
    // is nothing left to join.
    ~CallInBackground() {
        if (thread_.joinable()) thread_.join();
    }

    Expected<Bytes> result() {
        // Joining first makes the read of result_ free of races. Call this once: joining a second
        // time throws.
        thread_.join();
        return std::move(result_);
    }

private:
    // Declared before thread_, because members are built in order and the thread may write here as
    // soon as it starts.
    Expected<Bytes> result_;
    std::thread thread_;
};

inline ScriptedService::CallFunction echoWithProgress() {
    return [](std::uint64_t, Bytes payload, ipc::Responder responder) {
        responder.sendProgress(bytesOf("working"));
        responder.reply(bytesOf("pong:" + textOf(payload)));
    };
}

// Polls until the condition holds, for a few seconds at most.
inline bool eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline fs::UniqueFd rawConnect(const std::filesystem::path& socketPath) {
    auto socket = ipc::connectUnixSocket(socketPath);
    return socket ? std::move(*socket) : fs::UniqueFd();
}

inline bool sendAll(int fd, const Bytes& bytes) {
    // MSG_NOSIGNAL turns a closed peer into false instead of a SIGPIPE that would end the test
    // process. A partial send counts as failure too.
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Whether the other end closed the socket without sending a single byte.
inline bool closedWithoutAnswer(int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 10'000) != 1) return false;
    char byte;
    ssize_t got = ::recv(fd, &byte, 1, 0);
    // A peer that closes with input still unread can show up as ECONNRESET instead of end of file.
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

inline std::size_t countEntries(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

// The iterator's own descriptor on the folder is counted as well, which cancels out when two
// counts are compared.
inline std::size_t openDescriptorCount() { return countEntries("/proc/self/fd"); }
inline std::size_t threadCount() { return countEntries("/proc/self/task"); }

}  // namespace velmar::testing
