/*
 * Converts the cancel and uninstall messages to and from JSON and checks a cancel request against
 * its envelope. Each toJson and fromJson pair has to keep the same keys.
 */
#include "helper/protocol/CancellationMessages.h"

namespace velmar::protocol {

Json CancelOperationRequest::toJson() const { return {{"operationID", json::toJson(operationID)}}; }

CancelOperationRequest CancelOperationRequest::fromJson(const Json& value) {
    return {json::readUuid(value, "operationID")};
}

Expected<void, HelperFailure> checkCancelRequest(const HelperRequestEnvelope& envelope,
                                                 const CancelOperationRequest& request) {
    // Neither identifier takes precedence: a mismatch refuses the request.
    if (request.operationID != envelope.operationID)
        return unexpected(
            HelperFailure{HelperErrorCode::invalidRequest, "取消请求的操作标识不一致。", std::nullopt, std::nullopt});
    return {};
}

Json UninstallHelperResponse::toJson() const {
    return {{"removedLaunchDaemon", removedLaunchDaemon}, {"removedExecutable", removedExecutable}};
}

UninstallHelperResponse UninstallHelperResponse::fromJson(const Json& value) {
    // Filled in declaration order; both are bool, so swapped values would still compile.
    return {json::readBool(value, "removedLaunchDaemon"), json::readBool(value, "removedExecutable")};
}

}  // namespace velmar::protocol
