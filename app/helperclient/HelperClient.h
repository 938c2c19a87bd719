#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/helperclient/HelperTransport.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/OperationDeclarations.h"
#include "platform/values/Try.h"
#include "platform/values/Uuid.h"

namespace velmar::app {

using HelperOperation = protocol::HelperOperation;

template <HelperOperation operation>
using HelperRequest = protocol::RequestOf<operation>;
template <HelperOperation operation>
using HelperReply = QCoro::Task<HelperResult<protocol::ResponseOf<operation>>>;

// What a call carries besides its request message.
struct HelperCallOptions {
    // The caller's operation identifier, so that the caller can cancel the operation by it;
    // none: a new one.
    std::optional<Uuid> operationID{};
    // Kept only for the operations declared to report progress.
    HelperProgressHandler progress{};
    // Cancelling asks the daemon to stop the operation, when it is declared cancellable; the
    // call still ends with whatever the daemon answers.
    CancellationToken cancellation{};
    // For an operation declared cancellable: once the time-out passes the daemon is asked to
    // stop, and the call waits this much longer for the answer it gives when it stops.
    std::chrono::milliseconds waitAfterDeadline{};
};

// One encoded request on its way to the daemon.
struct HelperCall {
    HelperOperation operation;
    Bytes request;  // the encoded request message
    HelperCallOptions options;
};

// The application's side of every daemon operation it sends. The typed `call` is made from
// each operation's declaration: it encodes the declared request, refuses an operation the
// daemon's protocol version does not have yet (as the daemon would), keeps progress and
// cancellation only for an operation that reports progress or can be cancelled, and decodes
// the declared response. Everything goes through the one `exchange`, so a new operation needs
// nothing here but its declaration. Main thread.
class HelperClient {
public:
    virtual ~HelperClient() = default;

    // Carries one encoded request to the daemon and brings back the encoded response message,
    // or the error that ended the call. `call.options.progress` is never empty.
    virtual QCoro::Task<HelperResult<Bytes>> exchange(HelperCall call) = 0;
    // The protocol version later requests are sent at.
    virtual std::int64_t protocolVersion() const { return protocol::newestProtocolVersion; }
    // Whether this client carries the operation at all. The daemon's client carries every
    // one; a client made for a narrower use (a status probe) carries fewer, and what would
    // use a missing one does without it.
    virtual bool offers(HelperOperation) const { return true; }

    template <HelperOperation operation>
    HelperReply<operation> call(HelperRequest<operation> request, HelperCallOptions options = {}) {
        static_assert(operation != HelperOperation::uninstallHelper, "the application never removes the daemon");
        constexpr protocol::OperationTraits traits = protocol::OperationDeclaration<operation>::traits;
        if (auto refused = protocol::refusalAtVersion(traits, protocolVersion()))
            co_return unexpected(HelperClientError(std::move(*refused)));
        auto payload = protocol::encodeLimitedJSON(request);
        if (!payload) co_return unexpected(clientErrorOf(std::move(payload).error()));
        if (!traits.reportsProgress || !options.progress) options.progress = ignoreProgress();
        // Only an operation that takes a cancel request is asked to stop.
        if (!traits.cancellable) {
            options.cancellation = {};
            options.waitAfterDeadline = {};
        }
        auto sending = exchange({operation, std::move(payload).value(), std::move(options)});
        VELMAR_CO_TRY(Bytes reply, co_await std::move(sending));
        VELMAR_CO_TRY(auto response, protocol::decodeLimitedJSON<protocol::ResponseOf<operation>>(reply));
        co_return response;
    }

    // Asks the daemon to stop the running operation with this identifier. Any well-formed
    // JSON answers it.
    QCoro::Task<HelperResult<void>> cancelOperation(Uuid operationID);

    static HelperProgressHandler ignoreProgress();
};

}  // namespace velmar::app
