#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/fs/UniqueFd.h"
#include "platform/ipc/CallWindow.h"
#include "platform/ipc/ConnectionLimits.h"
#include "platform/ipc/ConnectionServing.h"
#include "platform/ipc/FrameChannel.h"

namespace velmar::ipc {

// One accepted connection on the service side.
class Connection {
public:
    Connection(fs::UniqueFd socket, const ConnectionLimits& limits);

    // On the connection's own thread: reads the peer's credentials, asks the hook, then
    // hands every call to the serving object until the connection ends (the peer leaves or
    // breaks the protocol, it stays idle past the limit, or it is shut down), and releases
    // the socket.
    void run(const AcceptanceHook& accept);

    // Any thread: ends the connection; run() returns soon after.
    void shutdown();

    // Since when the connection has been idle: served, no call in flight, no frame arriving
    // and not shutting down; none when it is not idle.
    std::optional<CallWindow::Clock::time_point> idleSince() const;

private:
    Status serveFrames(ConnectionServing& serving);
    // Waits until the window has room for another call: false once it is closed, or once the
    // peer has gone. A full window is not read, so the peer's leaving is looked for meanwhile:
    // the calls still in flight can then drop what they were waiting to do for it.
    bool waitForRoomWhilePeerStays() const;
    // What waiting for the next frame ended with.
    enum class Awaited { frame, streamEnded, idle };
    // Waits for the first bytes of the next frame, or until the connection has stayed idle
    // too long.
    Expected<Awaited> waitForFrame();
    // The precise wait once a bounded read has timed out: true when the socket is readable,
    // false when the connection has been idle too long.
    bool pollUntilReadableOrIdle() const;

    std::shared_ptr<FrameChannel> channel_;
    std::shared_ptr<CallWindow> window_;
    const std::chrono::milliseconds idleTimeout_;
    // The socket's receive time-out is the idle time-out, so a wait between frames is one
    // blocking read; false when it could not be set, and every wait polls first.
    bool receiveBounded_ = false;
    std::atomic<bool> serving_ = false;
    std::atomic<bool> reading_ = false;
    std::atomic<bool> closing_ = false;
};

}  // namespace velmar::ipc
