#include "app/helperclient/DefaultHelperClient.h"

#include <algorithm>
#include <vector>

namespace velmar::app {

using namespace protocol;

namespace {

// A failure the client raises itself about a reply, seen at the application's boundary.
HelperFailure boundaryFailure(const char* message, const char* diagnosticCode) {
    FailureDiagnostic diagnostic;
    diagnostic.code = diagnosticCode;
    diagnostic.stage = "connection";
    diagnostic.stageSource = "app-boundary";
    return {HelperErrorCode::internalFailure, message, std::nullopt, std::move(diagnostic)};
}

bool isProtocolIncompatible(const HelperClientError& error) {
    const auto* failure = std::get_if<HelperFailure>(&error);
    return failure && failure->code == HelperErrorCode::protocolIncompatible;
}

}  // namespace

DefaultHelperClient::DefaultHelperClient(HelperTransport& transport, OperationIDProvider operationIDProvider)
    : transport_(transport), operationIDProvider_(std::move(operationIDProvider)) {}

HelperProgressHandler DefaultHelperClient::ignoreProgress() {
    return [](const HelperProgressUpdate&) {};
}

HelperResult<Bytes> DefaultHelperClient::validateResponse(const HelperResponseEnvelope& reply,
                                                          const HelperRequestEnvelope& request) {
    if (reply.protocolVersion != request.protocolVersion)
        return unexpected(HelperFailure{HelperErrorCode::protocolIncompatible, protocolVersionMismatchMessage,
                                        std::nullopt, std::nullopt});
    if (reply.requestID != request.requestID)
        return unexpected(boundaryFailure(responseMismatchMessage, "response-mismatch"));
    if (reply.failure) return unexpected(*reply.failure);
    if (!reply.payload) return unexpected(boundaryFailure(responseMissingMessage, "response-missing"));
    return *reply.payload;
}

QCoro::Task<HelperResult<Bytes>> DefaultHelperClient::sendPayload(HelperOperation operation,
                                                                  std::optional<std::int64_t> protocolVersion,
                                                                  std::optional<Uuid> operationID, Bytes payload,
                                                                  HelperProgressHandler progress,
                                                                  CancellationToken cancellation) {
    HelperRequestEnvelope request{
        protocolVersion.value_or(negotiatedProtocolVersion_),
        Uuid::random(),
        operationID ? *operationID : operationIDProvider_(),
        operation,
        std::move(payload),
    };
    // Tasks are made before they are awaited: no temporary lives across a suspension.
    auto sent = transport_.send(request, std::move(progress), std::move(cancellation));
    auto reply = co_await std::move(sent);
    if (!reply) co_return unexpected(std::move(reply).error());
    co_return validateResponse(*reply, request);
}

HelperReply<HelperOperation::status> DefaultHelperClient::status(CancellationToken cancellation) {
    std::vector<std::int64_t> versions(supportedProtocolVersions().begin(), supportedProtocolVersions().end());
    std::sort(versions.rbegin(), versions.rend());
    if (versions.empty())
        co_return unexpected(
            HelperFailure{HelperErrorCode::protocolIncompatible, noProtocolVersionMessage, std::nullopt, std::nullopt});

    for (std::size_t attempt = 0;; ++attempt) {
        const std::int64_t version = versions[attempt];
        auto asking = send<HelperOperation::status>(StatusRequest{}, version, std::nullopt, ignoreProgress(),
                                                    cancellation);
        auto status = co_await std::move(asking);
        if (status) {
            negotiatedProtocolVersion_ = version;
            co_return status;
        }
        // Only an incompatible version steps down, and only while a lower one remains.
        if (!isProtocolIncompatible(status.error()) || attempt + 1 == versions.size()) co_return status;
    }
}

QCoro::Task<HelperResult<void>> DefaultHelperClient::cancelOperation(Uuid operationID) {
    // The answer is discarded: any well-formed JSON counts (the daemon's message itself is an
    // object, and reads only from one).
    using AnyAnswer = protocol::EmptyMessage<struct CancelAnswerTag>;
    auto payload = protocol::encodeLimitedJSON(CancelOperationRequest{operationID});
    if (!payload) co_return unexpected(clientErrorOf(std::move(payload).error()));
    auto sent = sendPayload(HelperOperation::cancelOperation, std::nullopt, operationID, std::move(payload).value(),
                            ignoreProgress(), {});
    auto reply = co_await std::move(sent);
    if (!reply) co_return unexpected(std::move(reply).error());
    auto decoded = protocol::decodeLimitedJSON<AnyAnswer>(*reply);
    if (!decoded) co_return unexpected(std::move(decoded).error());
    co_return HelperResult<void>{};
}

HelperReply<HelperOperation::preflightClone> DefaultHelperClient::preflightClone(
    HelperRequest<HelperOperation::preflightClone> request, CancellationToken cancellation) {
    return typed<HelperOperation::preflightClone>(std::move(request), std::nullopt, {}, std::move(cancellation));
}

HelperReply<HelperOperation::createClone> DefaultHelperClient::createClone(
    HelperRequest<HelperOperation::createClone> request, HelperProgressHandler progress,
    CancellationToken cancellation) {
    return typed<HelperOperation::createClone>(std::move(request), std::nullopt, std::move(progress),
                                               std::move(cancellation));
}

HelperReply<HelperOperation::restoreClone> DefaultHelperClient::restoreClone(
    HelperRequest<HelperOperation::restoreClone> request, Uuid operationID, HelperProgressHandler progress,
    CancellationToken cancellation) {
    return typed<HelperOperation::restoreClone>(std::move(request), operationID, std::move(progress),
                                                std::move(cancellation));
}

HelperReply<HelperOperation::editClone> DefaultHelperClient::editClone(HelperRequest<HelperOperation::editClone> request,
                                                                       Uuid operationID,
                                                                       HelperProgressHandler progress,
                                                                       CancellationToken cancellation) {
    return typed<HelperOperation::editClone>(std::move(request), operationID, std::move(progress),
                                             std::move(cancellation));
}

HelperReply<HelperOperation::upgradeCloneContent> DefaultHelperClient::upgradeCloneContent(
    HelperRequest<HelperOperation::upgradeCloneContent> request, Uuid operationID, HelperProgressHandler progress,
    CancellationToken cancellation) {
    return typed<HelperOperation::upgradeCloneContent>(std::move(request), operationID, std::move(progress),
                                                       std::move(cancellation));
}

HelperReply<HelperOperation::upgradeCloneLaunchProtection> DefaultHelperClient::upgradeCloneLaunchProtection(
    HelperRequest<HelperOperation::upgradeCloneLaunchProtection> request, CancellationToken cancellation) {
    return typed<HelperOperation::upgradeCloneLaunchProtection>(std::move(request), std::nullopt, {},
                                                                std::move(cancellation));
}

HelperReply<HelperOperation::launchClone> DefaultHelperClient::launchClone(
    HelperRequest<HelperOperation::launchClone> request, CancellationToken cancellation) {
    return typed<HelperOperation::launchClone>(std::move(request), std::nullopt, {}, std::move(cancellation));
}

HelperReply<HelperOperation::terminateClone> DefaultHelperClient::terminateClone(
    HelperRequest<HelperOperation::terminateClone> request, CancellationToken cancellation) {
    return typed<HelperOperation::terminateClone>(std::move(request), std::nullopt, {}, std::move(cancellation));
}

HelperReply<HelperOperation::inspectCloneDeletion> DefaultHelperClient::inspectCloneDeletion(
    HelperRequest<HelperOperation::inspectCloneDeletion> request, CancellationToken cancellation) {
    return typed<HelperOperation::inspectCloneDeletion>(std::move(request), std::nullopt, {}, std::move(cancellation));
}

HelperReply<HelperOperation::executeCloneDeletion> DefaultHelperClient::executeCloneDeletion(
    HelperRequest<HelperOperation::executeCloneDeletion> request, CancellationToken cancellation) {
    return typed<HelperOperation::executeCloneDeletion>(std::move(request), std::nullopt, {}, std::move(cancellation));
}

HelperReply<HelperOperation::deleteClone> DefaultHelperClient::deleteClone(
    HelperRequest<HelperOperation::deleteClone> request, CancellationToken cancellation) {
    return typed<HelperOperation::deleteClone>(std::move(request), std::nullopt, {}, std::move(cancellation));
}

HelperReply<HelperOperation::inventory> DefaultHelperClient::inventory(HelperRequest<HelperOperation::inventory> request,
                                                                       CancellationToken cancellation) {
    return typed<HelperOperation::inventory>(std::move(request), std::nullopt, {}, std::move(cancellation));
}

HelperReply<HelperOperation::inspectApplicationUninstall> DefaultHelperClient::inspectApplicationUninstall(
    HelperRequest<HelperOperation::inspectApplicationUninstall> request, CancellationToken cancellation) {
    return typed<HelperOperation::inspectApplicationUninstall>(std::move(request), std::nullopt, {},
                                                               std::move(cancellation));
}

HelperReply<HelperOperation::inspectUserSelectedApplicationUninstall>
DefaultHelperClient::inspectUserSelectedApplicationUninstall(
    HelperRequest<HelperOperation::inspectUserSelectedApplicationUninstall> request, Uuid operationID,
    CancellationToken cancellation) {
    return typed<HelperOperation::inspectUserSelectedApplicationUninstall>(std::move(request), operationID, {},
                                                                           std::move(cancellation));
}

HelperReply<HelperOperation::terminateApplicationForUninstall> DefaultHelperClient::terminateApplicationForUninstall(
    HelperRequest<HelperOperation::terminateApplicationForUninstall> request, CancellationToken cancellation) {
    return typed<HelperOperation::terminateApplicationForUninstall>(std::move(request), std::nullopt, {},
                                                                    std::move(cancellation));
}

HelperReply<HelperOperation::executeApplicationUninstall> DefaultHelperClient::executeApplicationUninstall(
    HelperRequest<HelperOperation::executeApplicationUninstall> request, Uuid operationID,
    CancellationToken cancellation) {
    return typed<HelperOperation::executeApplicationUninstall>(std::move(request), operationID, {},
                                                               std::move(cancellation));
}

}  // namespace velmar::app
