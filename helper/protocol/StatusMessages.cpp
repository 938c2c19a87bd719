#include "helper/protocol/StatusMessages.h"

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

Expected<HelperStatusResponse, HelperFailure> assembleStatusResponse(std::int64_t protocolVersion,
                                                                     const InstallationCheck& verifyInstallation,
                                                                     std::optional<std::int64_t> buildNumber) {
    if (auto installed = verifyInstallation(); !installed) {
        return unexpected(HelperFailure{HelperErrorCode::helperVersionIncompatible, incompleteInstallationMessage,
                                        std::nullopt,
                                        FailureDiagnostic::fromError(installed.error(), "status", "helper")});
    }
    return HelperStatusResponse{helperVersion,
                                buildNumber,
                                protocolVersion,
                                HelperServiceState::ready,
                                operationsAcceptedAt(protocolVersion),
                                capabilitiesAdvertisedAt(protocolVersion)};
}

}  // namespace velmar::protocol
