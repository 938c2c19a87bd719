#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace velmar::ipc {

// The calls of one connection that have been delivered and not yet answered. The connection
// reads no further frame while the window is full, so a caller that sends without reading
// its replies soon stops being read as well. Limits of zero leave that measure unbounded.
class CallWindow {
public:
    using Clock = std::chrono::steady_clock;

    CallWindow(std::size_t maximumCalls, std::size_t maximumBytes);

    enum class Room { free, full, closed };
    // Waits until one more call fits (one always fits when none is in flight), up to
    // `patience`: `full` when none came free by then.
    Room waitForRoom(std::chrono::milliseconds patience);
    // `bytes`: the size of the call's payload.
    void callStarted(std::size_t bytes);
    void callEnded(std::size_t bytes);
    // Any thread: wakes the waiter; the window takes no call any more.
    void close();

    std::size_t callsInFlight() const;
    // When a call last started or ended (or the window was made).
    Clock::time_point lastActivity() const;

private:
    bool hasRoom() const;

    const std::size_t maximumCalls_;
    const std::size_t maximumBytes_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t calls_ = 0;
    std::size_t bytes_ = 0;
    bool closed_ = false;
    Clock::time_point lastActivity_ = Clock::now();
};

}  // namespace velmar::ipc
