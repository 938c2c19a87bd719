/*
 * Shares one socket between its reading thread and its writers with two locks, and a thread that
 * needs both takes writeMutex_ before stateMutex_.
 */
#include "platform/ipc/FrameChannel.h"

#include <sys/socket.h>

namespace velmar::ipc {

FrameChannel::FrameChannel(fs::UniqueFd socket, FrameLimits limits)
    : socket_(std::move(socket)), limits_(limits), reader_(limits) {}

FrameChannel::~FrameChannel() = default;

Expected<std::optional<Frame>> FrameChannel::read() {
    return reader_.read(socket_.get());
}

Status FrameChannel::write(const Frame& frame) {
    std::lock_guard writing(writeMutex_);
    int fd = -1;
    {
        std::lock_guard state(stateMutex_);
        if (!open_) return failure("connection closed");
        fd = socket_.get();
    }
    // The descriptor stays valid without stateMutex_: close() waits for writeMutex_.
    auto written = writeFrame(fd, frame, limits_);
    // An error without a system code, such as a payload too large for a frame, comes before any
    // byte is sent, so the stream is still whole and stays open.
    if (!written && written.error().systemCode != 0) shutdown();
    return written;
}

bool FrameChannel::isOpen() const {
    std::lock_guard state(stateMutex_);
    return open_;
}

void FrameChannel::shutdown() {
    std::lock_guard state(stateMutex_);
    // After the first shutdown the descriptor may already be released, so it is not touched again.
    if (!open_) return;
    open_ = false;
    ::shutdown(socket_.get(), SHUT_RDWR);
}

void FrameChannel::close() {
    // Makes a blocked writer fail and let go of writeMutex_, which is waited for next.
    shutdown();
    std::lock_guard writing(writeMutex_);
    std::lock_guard state(stateMutex_);
    socket_.reset();
}

}  // namespace velmar::ipc
