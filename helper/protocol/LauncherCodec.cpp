/*
 * Encodes and decodes launcher messages under one size limit. The four public functions only fix
 * the message type; two templates do the work through the shared JSON helpers and translate their
 * errors into the launcher's own.
 */
#include "helper/protocol/LauncherCodec.h"

#include "helper/protocol/LimitedJson.h"

namespace velmar::protocol {

namespace {

template <JsonMessage T>
Expected<Bytes, LauncherEncodingError> encodeLauncherMessage(const T& message) {
    // The limit is handed to the writer, so an oversized message comes back as an error, not as
    // bytes.
    auto bytes = encodeJsonWithin(message.toJson(), maximumLauncherMessageByteCount);
    if (bytes) return std::move(*bytes);
    // The writer's own error is passed on as it is; the other alternative is reported as too
    // large.
    if (const Error* writerError = std::get_if<Error>(&bytes.error()))
        return unexpected(LauncherEncodingError(*writerError));
    return unexpected(LauncherEncodingError(CloneGatekeeperCodecError::messageTooLarge));
}

template <JsonMessage T>
Expected<T, CloneGatekeeperCodecError> decodeLauncherMessage(std::span<const std::uint8_t> bytes) {
    auto message = decodeJsonWithin<T>(bytes, maximumLauncherMessageByteCount);
    if (message) return std::move(*message);
    // Only the size error keeps its identity; every other decoding error becomes invalidPayload.
    if (message.error() == HelperProtocolError::messageTooLarge())
        return unexpected(CloneGatekeeperCodecError::messageTooLarge);
    return unexpected(CloneGatekeeperCodecError::invalidPayload);
}

}  // namespace

Expected<RedeemCloneLaunchRequest, CloneGatekeeperCodecError> decodeRedeemCloneLaunchRequest(
    std::span<const std::uint8_t> bytes) {
    return decodeLauncherMessage<RedeemCloneLaunchRequest>(bytes);
}

Expected<Bytes, LauncherEncodingError> encodeRedeemCloneLaunchResponse(const RedeemCloneLaunchResponse& response) {
    return encodeLauncherMessage(response);
}

Expected<Bytes, LauncherEncodingError> encodeRedeemCloneLaunchRequest(const RedeemCloneLaunchRequest& request) {
    return encodeLauncherMessage(request);
}

Expected<RedeemCloneLaunchResponse, CloneGatekeeperCodecError> decodeRedeemCloneLaunchResponse(
    std::span<const std::uint8_t> bytes) {
    return decodeLauncherMessage<RedeemCloneLaunchResponse>(bytes);
}

}  // namespace velmar::protocol
