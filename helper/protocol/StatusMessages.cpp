/*
 * Builds the daemon's status answer in three forms: a message, its encoded bytes, and a complete
 * success envelope. EncodedStatusReplies encodes the last two once per supported version when it
 * is constructed; a request then copies the stored bytes and, for an envelope, writes its own
 * identifier over a placeholder. The installation check is not stored: it runs on every request,
 * before any answer is chosen, so an installation that breaks later is still reported.
 */
#include "helper/protocol/StatusMessages.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "helper/protocol/Envelopes.h"
#include "helper/protocol/LimitedJson.h"

namespace velmar::protocol {

Json HelperStatusResponse::toJson() const {
    Json object = {
        {"version", version},
        {"protocolVersion", protocolVersion},
        {"state", enumJson(state)},
    };
    json::setOptional(object, "buildNumber", buildNumber);
    // An absent list is omitted, while a present but empty one is still written as an array, so a
    // reader can tell the two apart.
    if (supportedOperations) object["supportedOperations"] = jsonArray(*supportedOperations, enumJson<HelperOperation>);
    if (capabilities) object["capabilities"] = jsonArray(*capabilities, enumJson<HelperCapability>);
    return object;
}

HelperStatusResponse HelperStatusResponse::fromJson(const Json& value) {
    return {json::readString(value, "version"),
            json::readOptionalInteger<std::int64_t>(value, "buildNumber"),
            json::readInteger<std::int64_t>(value, "protocolVersion"),
            readEnum<HelperServiceState>(value, "state"),
            readOptionalArray(value, "supportedOperations", asWireEnum<HelperOperation>),
            readOptionalArray(value, "capabilities", asWireEnum<HelperCapability>)};
}

namespace {

// Shared by all three ways of answering, so they fail alike: the message is fixed, and the cause
// found by the check travels in the diagnostic.
Expected<void, HelperFailure> checkedInstallation(const InstallationCheck& verifyInstallation) {
    if (auto installed = verifyInstallation(); !installed) {
        return unexpected(HelperFailure{HelperErrorCode::helperVersionIncompatible, incompleteInstallationMessage,
                                        std::nullopt,
                                        FailureDiagnostic::fromError(installed.error(), "status", "helper")});
    }
    return {};
}

// Performs no check itself, so callers that answer a request must run checkedInstallation first.
// Both lists follow the version passed in, not the newest one.
HelperStatusResponse readyStatus(std::int64_t protocolVersion, std::optional<std::int64_t> buildNumber) {
    return HelperStatusResponse{helperVersion,
                                buildNumber,
                                protocolVersion,
                                HelperServiceState::ready,
                                operationsAcceptedAt(protocolVersion),
                                capabilitiesAdvertisedAt(protocolVersion)};
}

}  // namespace

Expected<HelperStatusResponse, HelperFailure> assembleStatusResponse(std::int64_t protocolVersion,
                                                                     const InstallationCheck& verifyInstallation,
                                                                     std::optional<std::int64_t> buildNumber) {
    if (auto installed = checkedInstallation(verifyInstallation); !installed) return unexpected(installed.error());
    return readyStatus(protocolVersion, buildNumber);
}

namespace {

// A protocol error keeps its own mapping, while an error from the JSON writer becomes an internal
// failure that carries the writer's message.
HelperFailure failureOfEncoding(HelperEncodingError error) {
    struct Failing {
        HelperFailure operator()(const HelperProtocolError& e) const { return HelperFailure::fromProtocolError(e); }
        HelperFailure operator()(const Error& e) const {
            return {HelperErrorCode::internalFailure, internalFailureMessage, e.message, std::nullopt};
        }
    };
    return std::visit(Failing{}, std::move(error));
}

}  // namespace

EncodedStatusReplies::EncodedStatusReplies(std::optional<std::int64_t> buildNumber) : buildNumber_(buildNumber) {
    // A version that cannot be encoded is skipped without failing construction; a later request
    // for it tries again and returns the failure.
    for (std::int64_t version : supportedProtocolVersions())
        if (auto made = encoded(version)) encoded_.emplace(version, std::move(made).value());
}

// Encodes the reply, wraps it in an envelope with a placeholder identifier, and notes where that
// identifier's text begins. Either step can exceed the message limit, since the envelope is larger
// than the reply it holds.
Expected<EncodedStatusReplies::Encoded, HelperFailure> EncodedStatusReplies::encoded(std::int64_t protocolVersion) const {
    auto reply = encodeLimitedJSON(readyStatus(protocolVersion, buildNumber_));
    if (!reply) return unexpected(failureOfEncoding(std::move(reply).error()));
    const Uuid placeholder{};
    // The reply is copied into the envelope because it is also kept by itself for reply().
    auto envelope = encodeLimitedJSON(HelperResponseEnvelope{protocolVersion, placeholder, *reply, std::nullopt});
    if (!envelope) return unexpected(failureOfEncoding(std::move(envelope).error()));
    // Where the identifier's text stands; it must be found once, or the copy could not be trusted.
    const std::string prefix = "\"requestID\":\"";
    // Matches only the compact form, with no space after the colon. Including the member name and
    // both quotes keeps the same identifier text elsewhere from matching.
    const std::string member = prefix + placeholder.text() + "\"";
    const std::string_view text(reinterpret_cast<const char*>(envelope->data()), envelope->size());
    const std::size_t found = text.find(member);
    if (found == std::string_view::npos || text.find(member, found + 1) != std::string_view::npos)
        return unexpected(failureOfEncoding(Error{"the status envelope has no single request identifier"}));
    // The offset points past the 13 characters of the prefix: a member found at 100 gives 113, the
    // first character of the identifier.
    return Encoded{std::move(reply).value(), std::move(envelope).value(), found + prefix.size()};
}

Expected<Bytes, HelperFailure> EncodedStatusReplies::reply(std::int64_t protocolVersion,
                                                           const InstallationCheck& verifyInstallation) const {
    if (auto installed = checkedInstallation(verifyInstallation); !installed) return unexpected(installed.error());
    // Returns a copy, so the stored bytes stay available for the next request.
    if (auto known = encoded_.find(protocolVersion); known != encoded_.end()) return known->second.reply;
    auto made = encoded(protocolVersion);
    if (!made) return unexpected(std::move(made).error());
    return std::move(made->reply);
}

Expected<Bytes, HelperFailure> EncodedStatusReplies::successEnvelope(std::int64_t protocolVersion,
                                                                     const Uuid& requestID,
                                                                     const InstallationCheck& verifyInstallation) const {
    if (auto installed = checkedInstallation(verifyInstallation); !installed) return unexpected(installed.error());
    auto known = encoded_.find(protocolVersion);
    // Owns a freshly encoded entry until the function returns, because the reference below may
    // point into it. The map itself is left unchanged, so a version not stored is encoded anew on
    // each request.
    std::optional<Encoded> made;
    if (known == encoded_.end()) {
        auto fresh = encoded(protocolVersion);
        if (!fresh) return unexpected(std::move(fresh).error());
        made = std::move(fresh).value();
    }
    // When nothing was made, the lookup succeeded, so known is not the end iterator here.
    const Encoded& entry = made ? *made : known->second;
    // The identifier is written into a copy; the stored envelope keeps its placeholder.
    Bytes envelope = entry.envelope;
    const std::string identifier = requestID.text();
    // Overwrites in place without resizing, which requires the identifier's text to be exactly as
    // long as the placeholder's. A longer one would run over the closing quote, and a shorter one
    // would leave placeholder characters behind.
    std::copy(identifier.begin(), identifier.end(), envelope.begin() + static_cast<std::ptrdiff_t>(entry.requestIDOffset));
    return envelope;
}

}  // namespace velmar::protocol
