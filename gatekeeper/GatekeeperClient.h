#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "gatekeeper/LaunchMessages.h"
#include "helper/protocol/LauncherMessages.h"

namespace velmar::gatekeeper {

// The daemon's launcher service.
inline constexpr char gatekeeperServiceName[] = "com.ostry.velma.gatekeeper";
inline constexpr std::chrono::milliseconds redemptionTimeout{5000};

// Redeems `token` with the launcher service listening at `socketPath`, in fixed buffers and
// without the heap: the instruction granted, valid until the next redemption; none on any
// failure, as `GatekeeperClient::redeem` says. The connection is closed before this returns.
const GrantedLaunch* redeemLaunchToken(const char* socketPath, std::string_view token,
                                       std::chrono::milliseconds timeout = redemptionTimeout);

// Redeems a launch token with the daemon's launcher service.
class GatekeeperClient {
public:
    explicit GatekeeperClient(std::filesystem::path socketPath, std::chrono::milliseconds timeout = redemptionTimeout);

    // The instruction the daemon granted for the token; none on any failure (service
    // unreachable, connection lost before a reply, a reply that is too large, unreadable,
    // of another protocol version or without an instruction, no reply within the time-out
    // after the request was sent). The connection is always closed before this returns.
    std::optional<protocol::CloneLaunchInstruction> redeem(const std::string& token) const;

private:
    std::filesystem::path socketPath_;
    std::chrono::milliseconds timeout_;
};

}  // namespace velmar::gatekeeper
