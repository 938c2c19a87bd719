#pragma once

#include <mutex>
#include <optional>

#include "platform/fs/UniqueFd.h"
#include "platform/ipc/FrameCodec.h"

namespace velmar::ipc {

// One connected socket shared by the thread that reads it and any number of writers.
// Writes are serialized, so frames never interleave. Once shut down, writes fail and the
// reader sees the end of the stream; the descriptor itself is released by the reader
// (close), so no other thread ever touches a closed or reused descriptor.
class FrameChannel {
public:
    explicit FrameChannel(fs::UniqueFd socket, FrameLimits limits = {});
    ~FrameChannel();
    FrameChannel(const FrameChannel&) = delete;
    FrameChannel& operator=(const FrameChannel&) = delete;

    // The reading thread only; within the limits.
    Expected<std::optional<Frame>> read();
    // The reading thread only: whether bytes of the next frame have been read already, so
    // that waiting for the socket to become readable would miss them.
    bool hasBufferedBytes() const { return reader_.hasBufferedBytes(); }
    // The reading thread only: waits for the next frame's first bytes (see FrameReader).
    Expected<FrameReader::Arrival> receive() { return reader_.receive(socket_.get()); }
    // Any thread; an error once the channel is shut down or when the write fails or times
    // out (which shuts the channel down: the stream may hold part of a frame).
    Status write(const Frame& frame);
    bool isOpen() const;
    // Any thread: wakes the reader and any blocked writer; later writes fail.
    void shutdown();
    // The reading thread, when it is done: shuts down and releases the descriptor.
    void close();

    int descriptor() const { return socket_.get(); }

private:
    std::mutex writeMutex_;          // held for a whole frame
    mutable std::mutex stateMutex_;  // guards open_ and the descriptor's lifetime
    fs::UniqueFd socket_;
    const FrameLimits limits_;
    FrameReader reader_;
    bool open_ = true;
};

}  // namespace velmar::ipc
