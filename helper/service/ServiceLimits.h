#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "helper/protocol/LauncherCodec.h"
#include "platform/ipc/ConnectionLimits.h"

// What each of the daemon's two services lets one caller cost. Any local user can connect
// to either socket, so every measure is bounded.
namespace velmar::helper {

// The application: one connection per request, requests of up to 16 MiB (a frame of up to
// 64 MiB is read, to answer it with the protocol's own failure), several calls in flight.
inline constexpr ipc::ConnectionLimits helperServiceLimits{
    .frames = {.maximumBodySize = ipc::maximumFrameBodySize, .frameTimeout = std::chrono::seconds(30), .writeTimeout = std::chrono::seconds(30)},
    .idleTimeout = std::chrono::seconds(60),
    .maximumConnectionsPerUser = 64,
    .maximumConnections = 512,
    .idleBeforeMakingRoom = std::chrono::seconds(1),
    .maximumCallsInFlight = 16,
    .maximumBytesInFlight = 64 * 1024 * 1024,
};

// The launchers: one redemption of one small message per connection, answered at once.
inline constexpr ipc::ConnectionLimits gatekeeperServiceLimits{
    .frames = {.maximumBodySize =
                   static_cast<std::uint32_t>(protocol::maximumLauncherMessageByteCount + ipc::frameHeaderSize),
               .frameTimeout = std::chrono::seconds(5),
               .writeTimeout = std::chrono::seconds(5)},
    .idleTimeout = std::chrono::seconds(5),
    .maximumConnectionsPerUser = 32,
    .maximumConnections = 256,
    .idleBeforeMakingRoom = std::chrono::seconds(1),
    .maximumCallsInFlight = 1,
    .maximumBytesInFlight = 0,
};

// Callers' pictures decoded at once, in turn among the users that call (DecodingTurns.h); the
// applications sync decodes in a place of its own besides. Each child may take its whole
// address-space budget.
inline constexpr std::size_t callerDecodingPlaces = 2;

}  // namespace velmar::helper
