#pragma once

#include <chrono>
#include <cstddef>

#include "platform/ipc/FrameCodec.h"

namespace velmar::ipc {

// What a service lets each caller cost it. Zero leaves a measure unbounded; the defaults
// bound nothing but the frame size.
struct ConnectionLimits {
    // Largest frame body read, and how long a frame may take to arrive and to leave.
    FrameLimits frames;
    // A connection with no call in flight and no frame arriving is closed after this long.
    std::chrono::milliseconds idleTimeout{0};
    // Connections open at once, per peer user and in all. When one more arrives, the one idle
    // the longest (of that user, or of all) is closed to make room, provided it has been idle
    // at least `idleBeforeMakingRoom`; otherwise the newcomer is closed unanswered. So a flood
    // of connections is turned away at the cost of an accept each, not of a served connection.
    std::size_t maximumConnectionsPerUser = 0;
    std::size_t maximumConnections = 0;
    std::chrono::milliseconds idleBeforeMakingRoom{0};
    // Calls of one connection delivered and not yet answered, and the bytes of their
    // payloads: while either is reached, the connection reads nothing more.
    std::size_t maximumCallsInFlight = 0;
    std::size_t maximumBytesInFlight = 0;
};

}  // namespace velmar::ipc
