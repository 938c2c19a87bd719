#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ipc/FrameChannel.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::ipc {

// The caller's end of one connection to a service. Any number of calls may be in flight.
// Every call ends exactly once: with its reply, or with an error when the connection is lost
// (the service left, or it broke the protocol) or the client is destroyed.
//
// A synchronous call reads the connection on its own thread until its reply has come, unless
// another thread is reading it already; a reader thread is started with the first
// asynchronous call. Whichever thread reads delivers every frame it reads, so progress and
// completion callbacks run on that thread: they must not block on another call of this
// client nor destroy it.
class Client {
public:
    using ProgressHandler = std::function<void(const Bytes& progress)>;
    using CompletionHandler = std::function<void(Expected<Bytes> reply)>;

    // `limits` bound what is read and how long a frame may take; a frame time-out also bounds
    // the wait for a reply (or progress), which then ends the connection.
    static Expected<std::unique_ptr<Client>> connect(const std::filesystem::path& socketPath, FrameLimits limits = {});

    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the call and waits for its reply.
    Expected<Bytes> call(Bytes payload, const ProgressHandler& onProgress = {});

    // Sends the call; onCompletion runs once, on the thread reading the connection (or right
    // here when the call cannot be sent).
    void callAsync(Bytes payload, ProgressHandler onProgress, CompletionHandler onCompletion);

    bool isConnected() const { return channel_.isOpen(); }

    // Ends the connection; pending calls end with an error.
    void disconnect() { channel_.shutdown(); }

private:
    struct Pending {
        ProgressHandler onProgress;
        CompletionHandler onCompletion;
    };

    Client(fs::UniqueFd socket, FrameLimits limits);

    // Registers the call and sends it; onCompletion runs here when it cannot be sent.
    void send(Bytes payload, Pending pending);
    // Reads and delivers one frame, or ends every pending call when the connection has
    // ended. Only by the thread holding the reading turn.
    void readOne();
    // Reads, taking the reading turn whenever it is free, until `done` (tested with mutex_
    // held) holds.
    void readUntil(const std::function<bool()>& done);
    Status startReader();
    std::shared_ptr<Pending> findPending(std::uint64_t callId, bool remove);
    void endAllPending(const Error& reason);

    FrameChannel channel_;
    std::thread reader_;

    std::mutex mutex_;
    std::condition_variable turnFreed_;
    bool reading_ = false;  // a thread holds the reading turn
    std::uint64_t nextCallId_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
    bool lost_ = false;
    Error lostReason_;
};

}  // namespace velmar::ipc
