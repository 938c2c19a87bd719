#include "helper/protocol/StatusMessages.h"

#include "helper/protocol/LimitedJson.h"

namespace velmar::protocol {

Json HelperStatusResponse::toJson() const {
    Json object = {
        {"version", version},
        {"protocolVersion", protocolVersion},
        {"state", enumJson(state)},
    };
    json::setOptional(object, "buildNumber", buildNumber);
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

Expected<void, HelperFailure> checkedInstallation(const InstallationCheck& verifyInstallation) {
    if (auto installed = verifyInstallation(); !installed) {
        return unexpected(HelperFailure{HelperErrorCode::helperVersionIncompatible, incompleteInstallationMessage,
                                        std::nullopt,
                                        FailureDiagnostic::fromError(installed.error(), "status", "helper")});
    }
    return {};
}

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

EncodedStatusReplies::EncodedStatusReplies(std::optional<std::int64_t> buildNumber) : buildNumber_(buildNumber) {}

Expected<Bytes, HelperFailure> EncodedStatusReplies::reply(std::int64_t protocolVersion,
                                                           const InstallationCheck& verifyInstallation) const {
    if (auto installed = checkedInstallation(verifyInstallation); !installed) return unexpected(installed.error());
    std::lock_guard lock(mutex_);
    if (auto known = encoded_.find(protocolVersion); known != encoded_.end()) return known->second;
    auto encoded = encodeLimitedJSON(readyStatus(protocolVersion, buildNumber_));
    if (!encoded) {
        struct Failing {
            HelperFailure operator()(const HelperProtocolError& e) const { return HelperFailure::fromProtocolError(e); }
            HelperFailure operator()(const Error& e) const {
                return {HelperErrorCode::internalFailure, internalFailureMessage, e.message, std::nullopt};
            }
        };
        return unexpected(std::visit(Failing{}, std::move(encoded).error()));
    }
    return encoded_.emplace(protocolVersion, std::move(encoded).value()).first->second;
}

}  // namespace velmar::protocol
