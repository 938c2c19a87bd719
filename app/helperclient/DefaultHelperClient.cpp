/*
 * Wraps each encoded helper call in a request envelope, awaits the transport and hands back the
 * payload of a reply that matches. Ordinary calls go straight to send at
 * negotiatedProtocolVersion_; a status call goes through negotiateStatus, which may call send
 * several times and is the one place that changes that version.
 */
#include "app/helperclient/DefaultHelperClient.h"

#include <algorithm>
#include <vector>

#include "platform/values/Try.h"

namespace velmar::app {

using namespace protocol;

namespace {

// A failure the client raises itself about a reply, seen at the application's boundary.
HelperFailure boundaryFailure(const char* message, const char* diagnosticCode) {
    // These values also stand in the lists of DiagnosticFields.cpp; a code missing there would be
    // reported as "unknown".
    FailureDiagnostic diagnostic;
    diagnostic.code = diagnosticCode;
    diagnostic.stage = "connection";
    diagnostic.stageSource = "app-boundary";
    return {HelperErrorCode::internalFailure, message, std::nullopt, std::move(diagnostic)};
}

// A connection or coding error holds no HelperFailure, so it gives false and ends the negotiation.
bool isProtocolIncompatible(const HelperClientError& error) {
    const auto* failure = std::get_if<HelperFailure>(&error);
    return failure && failure->code == HelperErrorCode::protocolIncompatible;
}

}  // namespace

DefaultHelperClient::DefaultHelperClient(HelperTransport& transport, OperationIDProvider operationIDProvider)
    : transport_(transport), operationIDProvider_(std::move(operationIDProvider)) {}

HelperResult<Bytes> DefaultHelperClient::validateResponse(const HelperResponseEnvelope& reply,
                                                          const HelperRequestEnvelope& request) {
    // Checked first, so a reply at another version counts as protocolIncompatible even if its
    // identifier differs too, and negotiateStatus can step down on it.
    if (reply.protocolVersion != request.protocolVersion)
        return unexpected(HelperFailure{HelperErrorCode::protocolIncompatible, protocolVersionMismatchMessage,
                                        std::nullopt, std::nullopt});
    if (reply.requestID != request.requestID)
        return unexpected(boundaryFailure(responseMismatchMessage, "response-mismatch"));
    // A failure wins over a payload when a reply carries both.
    if (reply.failure) return unexpected(*reply.failure);
    if (!reply.payload) return unexpected(boundaryFailure(responseMissingMessage, "response-missing"));
    return *reply.payload;
}

QCoro::Task<HelperResult<Bytes>> DefaultHelperClient::exchange(HelperCall call) {
    if (call.operation == HelperOperation::status) return negotiateStatus(std::move(call));
    return send(std::move(call), negotiatedProtocolVersion_);
}

QCoro::Task<HelperResult<Bytes>> DefaultHelperClient::send(HelperCall call, std::int64_t protocolVersion) {
    // Stays a local of the coroutine because the reply is compared with it after the suspension.
    // The request identifier is new for each send, while an operation identifier given by the
    // caller is kept, so that cancelOperation can name it.
    HelperRequestEnvelope request{
        protocolVersion,
        Uuid::random(),
        call.options.operationID ? *call.options.operationID : operationIDProvider_(),
        call.operation,
        std::move(call.request),
    };
    // Tasks are made before they are awaited: no temporary lives across a suspension.
    auto sent = transport_.send(request, std::move(call.options.progress), std::move(call.options.cancellation),
                                call.options.waitAfterDeadline);
    VELMAR_CO_TRY(HelperResponseEnvelope reply, co_await std::move(sent));
    co_return validateResponse(reply, request);
}

QCoro::Task<HelperResult<Bytes>> DefaultHelperClient::negotiateStatus(HelperCall call) {
    std::vector<std::int64_t> versions(supportedProtocolVersions().begin(), supportedProtocolVersions().end());
    // Sorting through reverse iterators puts the highest version first: 2, 3, 4 becomes 4, 3, 2.
    std::sort(versions.rbegin(), versions.rend());
    if (versions.empty())
        co_return unexpected(
            HelperFailure{HelperErrorCode::protocolIncompatible, noProtocolVersionMessage, std::nullopt, std::nullopt});

    for (std::size_t attempt = 0;; ++attempt) {
        // The index stays in range because the list is not empty and the last attempt always
        // returns below: with two versions, attempt 1 gives 1 + 1 == 2.
        const std::int64_t version = versions[attempt];
        // Every attempt is a request of its own, with identifiers of its own.
        auto asking = send(call, version);
        auto status = co_await std::move(asking);
        // A reply that is no status settles nothing; the typed call reports it.
        if (status && decodeLimitedJSON<HelperStatusResponse>(*status)) {
            negotiatedProtocolVersion_ = version;
            co_return status;
        }
        // Only an incompatible version steps down, and only while a lower one remains.
        if (status || !isProtocolIncompatible(status.error()) || attempt + 1 == versions.size()) co_return status;
    }
}

}  // namespace velmar::app
