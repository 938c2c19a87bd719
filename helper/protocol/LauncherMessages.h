#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helper/protocol/WireJson.h"

// The one exchange between the launcher inside a clone and the daemon: a one-time launch
// token in, a launch instruction or a refusal out.
namespace velmar::protocol {

inline constexpr std::int64_t launcherProtocolVersion = 1;
// Largest token, in UTF-8 bytes, that the daemon passes on for redemption.
inline constexpr std::size_t maximumLaunchTokenByteCount = 512;
// The daemon's only refusal text, whatever the cause.
inline constexpr char launchRefusalMessage[] = "启动授权无效或已过期。";

// What the launcher runs: the clone's real executable with its arguments and environment.
struct CloneLaunchInstruction {
    Uuid cloneID{};
    std::string payloadExecutablePath{};
    std::vector<std::string> arguments{};  // without the program path
    std::map<std::string, std::string> environment{};  // missing or null on the wire: empty

    bool operator==(const CloneLaunchInstruction&) const = default;

    Json toJson() const;
    static CloneLaunchInstruction fromJson(const Json& value);
};

struct RedeemCloneLaunchRequest {
    std::int64_t protocolVersion = launcherProtocolVersion;
    std::string token{};

    bool operator==(const RedeemCloneLaunchRequest&) const = default;

    // The daemon consults its token registry only for version 1 and a token of at most
    // 512 UTF-8 bytes.
    bool isRedeemable() const;

    Json toJson() const;
    static RedeemCloneLaunchRequest fromJson(const Json& value);
};

struct RedeemCloneLaunchResponse {
    std::int64_t protocolVersion = launcherProtocolVersion;
    std::optional<CloneLaunchInstruction> instruction{};  // present when the token was redeemed
    std::optional<std::string> failureMessage{};  // present when the daemon refused

    bool operator==(const RedeemCloneLaunchResponse&) const = default;

    static RedeemCloneLaunchResponse granted(CloneLaunchInstruction instruction);
    static RedeemCloneLaunchResponse refused();

    // The instruction the launcher may run: version 1 with an instruction; a failure
    // message beside it does not matter.
    std::optional<CloneLaunchInstruction> acceptedInstruction() const;

    Json toJson() const;
    static RedeemCloneLaunchResponse fromJson(const Json& value);
};

}  // namespace velmar::protocol
