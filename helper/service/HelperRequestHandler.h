#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

#include "helper/protocol/Envelopes.h"
#include "helper/protocol/Progress.h"
#include "helper/protocol/StatusMessages.h"
#include "helper/service/AdministratorConfirmation.h"
#include "helper/service/EngineServing.h"
#include "helper/service/HelperUninstaller.h"
#include "helper/service/OperationCancellationRegistry.h"
#include "helper/service/RequestDecodingBudget.h"

namespace velmar::helper {

// Turns one request envelope into one response envelope: validation, the protocol-version
// gates of the operations, the operation's payload, registration of long operations for
// cancellation, the engine call, and the one place where errors become wire failures. What
// it does for each operation follows the operation's declaration (OperationDeclarations.h);
// only the engine call is written out per operation. It never fails and keeps no state
// between requests, so several requests of one connection may run through it at the same
// time.
class HelperRequestHandler {
public:
    using ProgressCallback = std::function<void(const protocol::HelperProgressUpdate&)>;

    struct Collaborators {
        std::shared_ptr<CloneEngineServing> engine;
        std::shared_ptr<CloneDeletionServing> cloneDeletionEngine;
        std::shared_ptr<ApplicationUninstallServing> applicationUninstallEngine;
        OperationCancellationRegistry* cancellationRegistry = nullptr;  // shared by every connection
        HelperUninstaller uninstaller;
        protocol::InstallationCheck verifyComponentInstallation;
        std::optional<std::int64_t> buildNumber;
        // Shared by the connections of one daemon; made from `buildNumber` when not given.
        std::shared_ptr<const protocol::EncodedStatusReplies> statusReplies{};
        // The connection's caller: its operations are registered and cancelled under its user
        // id, and only a process an administrator confirmed may remove the daemon.
        uid_t callerUserID = 0;
        AdministratorConfirmation confirmAdministrator{};
        // Shared by the connections of one daemon; none: requests are decoded without one.
        std::shared_ptr<RequestDecodingBudget> decodingBudget{};
    };

    explicit HelperRequestHandler(Collaborators collaborators);

    // Progress of the operation is handed to `progress` at once, on the thread that runs it,
    // before the response is given.
    protocol::HelperResponseEnvelope handle(const protocol::HelperRequestEnvelope& request,
                                            const ProgressCallback& progress) const;

    // The response to `request` encoded for the wire (empty when even a failure cannot be
    // encoded). A status that succeeds is the daemon's encoded envelope with the request's
    // identifier; everything else is `handle`'s response encoded.
    Bytes respond(const protocol::HelperRequestEnvelope& request, const ProgressCallback& progress) const;

    // What requests may take while being decoded, if that is bounded.
    RequestDecodingBudget* decodingBudget() const { return with_.decodingBudget.get(); }

    // The one mapping of errors to wire failures.
    static protocol::HelperFailure failureOf(const OperationError& error);

private:
    // Why a request that was read is refused before its operation runs, if it is.
    static std::optional<protocol::HelperFailure> refusalOf(const protocol::HelperRequestEnvelope& request);

    Collaborators with_;
};

// A response encoded for the wire, or no bytes when even that fails.
Bytes encodedResponse(const protocol::HelperResponseEnvelope& response);

}  // namespace velmar::helper
