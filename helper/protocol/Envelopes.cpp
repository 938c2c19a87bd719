#include "helper/protocol/Envelopes.h"

namespace velmar::protocol {

Expected<void, HelperProtocolError> HelperRequestEnvelope::validate() const {
    if (!isSupportedProtocolVersion(protocolVersion))
        return unexpected(HelperProtocolError::unsupportedVersion(protocolVersion));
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
    return {request.protocolVersion, request.requestID, std::move(payload), std::nullopt};
}

HelperResponseEnvelope HelperResponseEnvelope::failed(const HelperRequestEnvelope& request, HelperFailure failure) {
    std::int64_t version =
        isSupportedProtocolVersion(request.protocolVersion) ? request.protocolVersion : newestProtocolVersion;
    return {version, request.requestID, std::nullopt, std::move(failure)};
}

HelperResponseEnvelope HelperResponseEnvelope::unreadableRequest() {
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
    return {json::readInteger<std::int64_t>(value, "protocolVersion"), json::readUuid(value, "requestID"),
            json::readOptionalBytes(value, "payload"), json::readOptional(value, "failure", asMessage<HelperFailure>)};
}

}  // namespace velmar::protocol
