/*
 * Keeps the count and total payload size of the calls in flight under one mutex, so that the
 * connection's thread can wait for room while other threads end calls or close the window and wake
 * it.
 */
#include "platform/ipc/CallWindow.h"

namespace velmar::ipc {

CallWindow::CallWindow(std::size_t maximumCalls, std::size_t maximumBytes)
    : maximumCalls_(maximumCalls), maximumBytes_(maximumBytes) {}

// Needs mutex_ held. With maximumBytes_ at 100, a first call of 500 bytes still fits, and the next
// waits until that one has ended.
bool CallWindow::hasRoom() const {
    if (calls_ == 0) return true;
    return (maximumCalls_ == 0 || calls_ < maximumCalls_) && (maximumBytes_ == 0 || bytes_ < maximumBytes_);
}

CallWindow::Room CallWindow::waitForRoom(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, patience, [this] { return closed_ || hasRoom(); })) return Room::full;
    // The wait ends for either cause, and closed wins when both hold.
    return closed_ ? Room::closed : Room::free;
}

void CallWindow::callStarted(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    ++calls_;
    bytes_ += bytes;
    lastActivity_ = Clock::now();
}

// `bytes` must equal what callStarted() was given, or bytes_ wraps around.
void CallWindow::callEnded(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        --calls_;
        bytes_ -= bytes;
        lastActivity_ = Clock::now();
    }
    changed_.notify_all();
}

void CallWindow::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::size_t CallWindow::callsInFlight() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

CallWindow::Clock::time_point CallWindow::lastActivity() const {
    std::lock_guard lock(mutex_);
    return lastActivity_;
}

}  // namespace velmar::ipc
