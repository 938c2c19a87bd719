#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <exception>
#include <span>
#include <string_view>
#include <variant>

#include "helper/protocol/PlanMessages.h"
#include "helper/protocol/ProtocolError.h"
#include "helper/protocol/WireJson.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

// The size-limited JSON codec of every wire message and of the clone engine's files:
// compact, members sorted by name, at most `maximumMessageByteCount` bytes either way.
namespace velmar::protocol {

template <class T>
concept JsonMessage = requires(const T& message, const Json& value) {
    { message.toJson() } -> std::same_as<Json>;
    { T::fromJson(value) } -> std::same_as<T>;
};

// Encoding fails with `messageTooLarge`, or with the writer's own error when the value
// cannot be written at all (a number that is not finite, text that is not UTF-8).
using HelperEncodingError = std::variant<HelperProtocolError, Error>;

// The bytes of `value` when they are at most `limit` bytes long (the limit is inclusive).
Expected<Bytes, HelperEncodingError> encodeJsonWithin(const Json& value, std::size_t limit);

// Parses at most `limit` bytes (more fails with `messageTooLarge` without parsing) and
// reads a T from them. A HelperProtocolError raised by T's reader passes unchanged; every
// other failure (bad JSON, missing member, wrong type, unknown case) is `invalidPayload`.
template <JsonMessage T>
Expected<T, HelperProtocolError> readJsonMessage(const Json& document) {
    try {
        return T::fromJson(document);
    } catch (const HelperProtocolError& error) {
        return unexpected(error);
    } catch (const std::exception&) {
        return unexpected(HelperProtocolError::invalidPayload());
    }
}

// How many values a message of `byteCount` bytes may hold: one per four bytes and a small
// allowance. A document of empty strings or zeros would otherwise cost its reader some
// forty times its size; no message of the system comes near this density (its shortest
// list elements are identifiers).
constexpr std::size_t maximumJsonValuesFor(std::size_t byteCount) { return 1'024 + byteCount / 4; }

// A request's payload: a few members and at most one list, which is never longer than a
// plan's items.
inline constexpr std::size_t maximumRequestJsonValues = 2 * maximumPlanItemCount;

template <JsonMessage T>
Expected<T, HelperProtocolError> decodeJsonWithin(std::span<const std::uint8_t> bytes, std::size_t limit,
                                                  std::size_t maximumValues = json::unlimitedJsonValues) {
    if (bytes.size() > limit) return unexpected(HelperProtocolError::messageTooLarge());
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              json::maximumJsonDepth, std::min(maximumValues, maximumJsonValuesFor(bytes.size())));
    if (!parsed) return unexpected(HelperProtocolError::invalidPayload());
    return readJsonMessage<T>(*parsed);
}

// The largest payload a response envelope carries: it holds the payload in base64, with a
// few small members around it.
inline constexpr std::size_t maximumResponsePayloadByteCount = (maximumMessageByteCount - 1'024) / 4 * 3;

// Whether `message` can be sent as a response's payload.
template <JsonMessage T>
bool fitsInOneReply(const T& message) {
    return encodeJsonWithin(message.toJson(), maximumResponsePayloadByteCount).hasValue();
}

template <JsonMessage T>
Expected<Bytes, HelperEncodingError> encodeLimitedJSON(const T& value) {
    return encodeJsonWithin(value.toJson(), maximumMessageByteCount);
}

template <JsonMessage T>
Expected<T, HelperProtocolError> decodeLimitedJSON(std::span<const std::uint8_t> bytes) {
    return decodeJsonWithin<T>(bytes, maximumMessageByteCount);
}

// A request's payload, whose values are bounded by `maximumRequestJsonValues` as well.
template <JsonMessage T>
Expected<T, HelperProtocolError> decodeRequestJSON(std::span<const std::uint8_t> bytes) {
    return decodeJsonWithin<T>(bytes, maximumMessageByteCount, maximumRequestJsonValues);
}

// The same, releasing the bytes as soon as they are parsed: a request of many megabytes is
// not held while the message is read from its document.
template <JsonMessage T>
Expected<T, HelperProtocolError> decodeLimitedJSON(Bytes&& bytes) {
    if (bytes.size() > maximumMessageByteCount) return unexpected(HelperProtocolError::messageTooLarge());
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              json::maximumJsonDepth, maximumJsonValuesFor(bytes.size()));
    Bytes().swap(bytes);
    if (!parsed) return unexpected(HelperProtocolError::invalidPayload());
    return readJsonMessage<T>(*parsed);
}

}  // namespace velmar::protocol
