#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "helper/protocol/LauncherMessages.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

// The launcher protocol's codec: compact JSON with sorted keys, at most 65,536 bytes either
// way (inclusive).
namespace velmar::protocol {

inline constexpr std::size_t maximumLauncherMessageByteCount = 65'536;

enum class CloneGatekeeperCodecError {
    messageTooLarge,
    invalidPayload,
};

// An encoder fails with `messageTooLarge`, or with the writer's own error unchanged.
using LauncherEncodingError = std::variant<CloneGatekeeperCodecError, Error>;

// Daemon side.
Expected<RedeemCloneLaunchRequest, CloneGatekeeperCodecError> decodeRedeemCloneLaunchRequest(
    std::span<const std::uint8_t> bytes);
Expected<Bytes, LauncherEncodingError> encodeRedeemCloneLaunchResponse(const RedeemCloneLaunchResponse& response);

// Launcher side.
Expected<Bytes, LauncherEncodingError> encodeRedeemCloneLaunchRequest(const RedeemCloneLaunchRequest& request);
Expected<RedeemCloneLaunchResponse, CloneGatekeeperCodecError> decodeRedeemCloneLaunchResponse(
    std::span<const std::uint8_t> bytes);

}  // namespace velmar::protocol
