#pragma once

#include "helper/protocol/EmptyMessage.h"
#include "helper/protocol/Envelopes.h"

namespace velmar::protocol {

struct CancelOperationRequest {
    Uuid operationID{};

    bool operator==(const CancelOperationRequest&) const = default;

    Json toJson() const;
    static CancelOperationRequest fromJson(const Json& value);
};

using CancelOperationResponse = EmptyMessage<struct CancelOperationResponseTag, EmptyMessageReading::objectsOnly>;

// A cancel request names the operation it stops twice, in its envelope and in its payload;
// the two must agree.
Expected<void, HelperFailure> checkCancelRequest(const HelperRequestEnvelope& envelope,
                                                 const CancelOperationRequest& request);

// What the daemon's self-removal removed.
struct UninstallHelperResponse {
    bool removedLaunchDaemon = false;
    bool removedExecutable = false;  // the current or the legacy executable

    bool operator==(const UninstallHelperResponse&) const = default;

    Json toJson() const;
    static UninstallHelperResponse fromJson(const Json& value);
};

}  // namespace velmar::protocol
