#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "helper/protocol/Failures.h"
#include "helper/protocol/Operations.h"
#include "helper/protocol/ProtocolError.h"
#include "platform/values/Bytes.h"

namespace velmar::protocol {

// One call from the application: the operation's own request message travels, encoded,
// as `payload`.
struct HelperRequestEnvelope {
    std::int64_t protocolVersion = 0;
    Uuid requestID{};
    Uuid operationID{};  // names the long-running operation; progress and cancellation use it
    HelperOperation operation = HelperOperation::status;
    Bytes payload{};

    bool operator==(const HelperRequestEnvelope&) const = default;

    // The version first, so an envelope of an unsupported version that is also oversized
    // reports the version. Does not look inside the payload.
    Expected<void, HelperProtocolError> validate() const;

    Json toJson() const;
    static HelperRequestEnvelope fromJson(const Json& value);
};

// A status request in exactly the compact form the canonical writer gives it (members in
// order, no white space, no escapes, a payload of at most 64 Base64 characters), read
// without building a document. Anything else gives no value and is read the full way; what
// it does read is what the full reading would give, so errors stay those of the full reading.
std::optional<HelperRequestEnvelope> readCompactStatusRequest(std::span<const std::uint8_t> bytes);

// The one answer to a call; the daemon sets exactly one of `payload` and `failure`.
struct HelperResponseEnvelope {
    std::int64_t protocolVersion = 0;
    Uuid requestID{};
    std::optional<Bytes> payload{};
    std::optional<HelperFailure> failure{};

    bool operator==(const HelperResponseEnvelope&) const = default;

    // Success: the request's version and identifier with the encoded response message.
    static HelperResponseEnvelope success(const HelperRequestEnvelope& request, Bytes payload);
    // Failure of a request that was read: its version when supported, else the newest.
    static HelperResponseEnvelope failed(const HelperRequestEnvelope& request, HelperFailure failure);
    // A request that could not be read at all: newest version, a new random identifier.
    static HelperResponseEnvelope unreadableRequest();

    Json toJson() const;
    static HelperResponseEnvelope fromJson(const Json& value);
};

inline constexpr char unreadableRequestMessage[] = "Helper 请求数据无效或过大。";

}  // namespace velmar::protocol
