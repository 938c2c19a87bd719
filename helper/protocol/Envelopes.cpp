/*
 * Converts request and response envelopes to and from JSON, with a shortcut for status requests
 * that builds no document. The shortcut moves a CompactReader once over the caller's bytes,
 * checking the fixed text between values and keeping views of the values, and converts them only
 * when the whole form has matched. Neither way of reading calls validate, so version and payload
 * size are a separate step. A response is built from the request it answers, or without one when
 * nothing could be read.
 */
#include "helper/protocol/Envelopes.h"

#include <string_view>

namespace velmar::protocol {

namespace {

// Reads the compact form from the front; every step fails on anything unexpected.
class CompactReader {
public:
    // Holds a view, not a copy, so the bytes must outlive the reader and the views it hands out.
    explicit CompactReader(std::string_view text) : rest_(text) {}

    // Moves forward only on a match; after a mismatch the position is unchanged.
    bool literal(std::string_view expected) {
        if (!rest_.starts_with(expected)) return false;
        rest_.remove_prefix(expected.size());
        return true;
    }
    // A string of at most `maximum` characters up to its closing quote, without escapes.
    std::optional<std::string_view> text(std::size_t maximum) {
        // One character more than the maximum is searched so that the closing quote of a longest
        // string is still seen: with 36, a quote at index 36 is found and one at index 37 is not.
        const std::size_t end = rest_.substr(0, maximum + 1).find('"');
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view found = rest_.substr(0, end);
        // A backslash could mean that the quote just found is itself escaped and the string goes
        // on, so such text is left to the full reading.
        if (found.find('\\') != std::string_view::npos) return std::nullopt;
        rest_.remove_prefix(end + 1);
        return found;
    }
    // A non-negative integer as JSON writes it: no leading zero, no sign, no fraction; small
    // enough never to overflow.
    std::optional<std::int64_t> integer() {
        std::size_t digits = 0;
        while (digits < rest_.size() && rest_[digits] >= '0' && rest_[digits] <= '9') ++digits;
        // Eighteen nines still fit in 64 bits, while nineteen digits might not. "0" passes and
        // "07" fails. For "1.5" this reads 1 and leaves ".5", which the next literal then refuses.
        if (digits == 0 || digits > 18 || (digits > 1 && rest_[0] == '0')) return std::nullopt;
        std::int64_t value = 0;
        for (char digit : rest_.substr(0, digits)) value = value * 10 + (digit - '0');
        rest_.remove_prefix(digits);
        return value;
    }
    bool atEnd() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

constexpr std::size_t uuidTextLength = 36;
// 64 Base64 characters stand for at most 48 bytes.
constexpr std::size_t compactStatusPayloadLength = 64;

}  // namespace

std::optional<HelperRequestEnvelope> readCompactStatusRequest(std::span<const std::uint8_t> bytes) {
    CompactReader reader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // The literal takes the opening quote of the value and text() takes the closing one, so the
    // next literal starts at the comma.
    if (!reader.literal(R"({"operation":"status","operationID":")")) return std::nullopt;
    auto operationText = reader.text(uuidTextLength);
    if (!operationText || !reader.literal(R"(,"payload":")")) return std::nullopt;
    auto payloadText = reader.text(compactStatusPayloadLength);
    if (!payloadText || !reader.literal(R"(,"protocolVersion":)")) return std::nullopt;
    auto version = reader.integer();
    if (!version || !reader.literal(R"(,"requestID":")")) return std::nullopt;
    auto requestText = reader.text(uuidTextLength);
    // Bytes after the closing brace, even a line feed, refuse the compact form.
    if (!requestText || !reader.literal("}") || !reader.atEnd()) return std::nullopt;

    auto operationID = Uuid::parse(*operationText);
    auto requestID = Uuid::parse(*requestText);
    auto payload = base64::decode(*payloadText);
    if (!operationID || !requestID || !payload) return std::nullopt;
    // Here the request identifier comes before the operation identifier, the reverse of the text.
    // Both are Uuid, so the compiler would not notice a swap.
    return HelperRequestEnvelope{*version, *requestID, *operationID, HelperOperation::status, std::move(*payload)};
}

Expected<void, HelperProtocolError> HelperRequestEnvelope::validate() const {
    if (!isSupportedProtocolVersion(protocolVersion))
        return unexpected(HelperProtocolError::unsupportedVersion(protocolVersion));
    // Counts the decoded payload alone, not the envelope around it; a payload of exactly the
    // maximum passes.
    if (payload.size() > maximumMessageByteCount) return unexpected(HelperProtocolError::messageTooLarge());
    return {};
}

Json HelperRequestEnvelope::toJson() const {
    return {
        {"protocolVersion", protocolVersion},
        {"requestID", json::toJson(requestID)},
        {"operationID", json::toJson(operationID)},
        {"operation", enumJson(operation)},
        {"payload", json::toJson(payload)},
    };
}

HelperRequestEnvelope HelperRequestEnvelope::fromJson(const Json& value) {
    return {json::readInteger<std::int64_t>(value, "protocolVersion"), json::readUuid(value, "requestID"),
            json::readUuid(value, "operationID"), readEnum<HelperOperation>(value, "operation"),
            json::readBytes(value, "payload")};
}

HelperResponseEnvelope HelperResponseEnvelope::success(const HelperRequestEnvelope& request, Bytes payload) {
    // The version is echoed unchecked, so the request should have passed validate first.
    return {request.protocolVersion, request.requestID, std::move(payload), std::nullopt};
}

HelperResponseEnvelope HelperResponseEnvelope::failed(const HelperRequestEnvelope& request, HelperFailure failure) {
    std::int64_t version =
        isSupportedProtocolVersion(request.protocolVersion) ? request.protocolVersion : newestProtocolVersion;
    return {version, request.requestID, std::nullopt, std::move(failure)};
}

HelperResponseEnvelope HelperResponseEnvelope::unreadableRequest() {
    // The identifier of the unread request is unknown, so the caller cannot match this answer by
    // identifier.
    return {newestProtocolVersion, Uuid::random(), std::nullopt,
            HelperFailure{HelperErrorCode::invalidRequest, unreadableRequestMessage, std::nullopt, std::nullopt}};
}

Json HelperResponseEnvelope::toJson() const {
    Json object = {
        {"protocolVersion", protocolVersion},
        {"requestID", json::toJson(requestID)},
    };
    json::setOptional(object, "payload", payload);
    if (failure) object["failure"] = failure->toJson();
    return object;
}

HelperResponseEnvelope HelperResponseEnvelope::fromJson(const Json& value) {
    // Payload and failure are read independently of each other, so a reader has to look at both.
    return {json::readInteger<std::int64_t>(value, "protocolVersion"), json::readUuid(value, "requestID"),
            json::readOptionalBytes(value, "payload"), json::readOptional(value, "failure", asMessage<HelperFailure>)};
}

}  // namespace velmar::protocol
