#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "app/helperclient/HelperClient.h"
#include "helper/protocol/LimitedJson.h"

namespace velmar::app {

inline constexpr char responseMismatchMessage[] = "Helper 返回了不匹配的请求标识。";
inline constexpr char responseMissingMessage[] = "Helper 未返回结果。";
inline constexpr char protocolVersionMismatchMessage[] = "Helper 协议版本不兼容。";
inline constexpr char noProtocolVersionMessage[] = "没有可用的 Helper 协议版本。";

// The helper client of the application: every call becomes one request envelope, goes
// through the transport, and only a reply that answers exactly that envelope is accepted.
// Lives on the main thread; several calls may wait at once.
class DefaultHelperClient final : public HelperClient {
public:
    using OperationIDProvider = std::function<Uuid()>;

    // The transport must outlive the client.
    explicit DefaultHelperClient(HelperTransport& transport, OperationIDProvider operationIDProvider = &Uuid::random);

    // The version of every request that names none: the newest until a status request
    // succeeds at a version, then that version.
    std::int64_t negotiatedProtocolVersion() const { return negotiatedProtocolVersion_; }

    // Sends one operation's request and decodes its reply message. Without a version the
    // negotiated one is used, without an operation identifier a new one.
    template <HelperOperation operation>
    HelperReply<operation> send(HelperRequest<operation> request, std::optional<std::int64_t> protocolVersion,
                                std::optional<Uuid> operationID, HelperProgressHandler progress,
                                CancellationToken cancellation) {
        auto payload = protocol::encodeLimitedJSON(request);
        if (!payload) co_return unexpected(clientErrorOf(std::move(payload).error()));
        auto sent = sendPayload(operation, protocolVersion, operationID, std::move(payload).value(),
                                std::move(progress), std::move(cancellation));
        auto reply = co_await std::move(sent);
        if (!reply) co_return unexpected(std::move(reply).error());
        auto decoded = protocol::decodeLimitedJSON<protocol::ResponseOf<operation>>(*reply);
        if (!decoded) co_return unexpected(std::move(decoded).error());
        co_return std::move(decoded).value();
    }

    // The reply's payload when the reply answers the request: same version, same request
    // identifier, no failure, a payload; otherwise the failure of the first check that fails.
    static HelperResult<Bytes> validateResponse(const protocol::HelperResponseEnvelope& reply,
                                                const protocol::HelperRequestEnvelope& request);

    HelperReply<HelperOperation::status> status(CancellationToken cancellation = {}) override;
    QCoro::Task<HelperResult<void>> cancelOperation(Uuid operationID) override;

    HelperReply<HelperOperation::preflightClone> preflightClone(HelperRequest<HelperOperation::preflightClone> request,
                                                                CancellationToken cancellation = {}) override;
    HelperReply<HelperOperation::createClone> createClone(HelperRequest<HelperOperation::createClone> request,
                                                          HelperProgressHandler progress,
                                                          CancellationToken cancellation = {}) override;
    HelperReply<HelperOperation::restoreClone> restoreClone(HelperRequest<HelperOperation::restoreClone> request,
                                                            Uuid operationID, HelperProgressHandler progress,
                                                            CancellationToken cancellation = {}) override;
    HelperReply<HelperOperation::editClone> editClone(HelperRequest<HelperOperation::editClone> request,
                                                      Uuid operationID, HelperProgressHandler progress,
                                                      CancellationToken cancellation = {}) override;
    HelperReply<HelperOperation::upgradeCloneContent> upgradeCloneContent(
        HelperRequest<HelperOperation::upgradeCloneContent> request, Uuid operationID,
        HelperProgressHandler progress, CancellationToken cancellation = {}) override;
    HelperReply<HelperOperation::upgradeCloneLaunchProtection> upgradeCloneLaunchProtection(
        HelperRequest<HelperOperation::upgradeCloneLaunchProtection> request,
        CancellationToken cancellation = {}) override;
    HelperReply<HelperOperation::launchClone> launchClone(HelperRequest<HelperOperation::launchClone> request,
                                                          CancellationToken cancellation = {}) override;
    HelperReply<HelperOperation::terminateClone> terminateClone(HelperRequest<HelperOperation::terminateClone> request,
                                                                CancellationToken cancellation = {}) override;
    HelperReply<HelperOperation::inspectCloneDeletion> inspectCloneDeletion(
        HelperRequest<HelperOperation::inspectCloneDeletion> request, CancellationToken cancellation = {}) override;
    HelperReply<HelperOperation::executeCloneDeletion> executeCloneDeletion(
        HelperRequest<HelperOperation::executeCloneDeletion> request, CancellationToken cancellation = {}) override;
    HelperReply<HelperOperation::deleteClone> deleteClone(HelperRequest<HelperOperation::deleteClone> request,
                                                          CancellationToken cancellation = {}) override;
    HelperReply<HelperOperation::inventory> inventory(HelperRequest<HelperOperation::inventory> request,
                                                      CancellationToken cancellation = {}) override;
    HelperReply<HelperOperation::inspectApplicationUninstall> inspectApplicationUninstall(
        HelperRequest<HelperOperation::inspectApplicationUninstall> request,
        CancellationToken cancellation = {}) override;
    HelperReply<HelperOperation::inspectUserSelectedApplicationUninstall> inspectUserSelectedApplicationUninstall(
        HelperRequest<HelperOperation::inspectUserSelectedApplicationUninstall> request, Uuid operationID,
        CancellationToken cancellation = {}) override;
    HelperReply<HelperOperation::terminateApplicationForUninstall> terminateApplicationForUninstall(
        HelperRequest<HelperOperation::terminateApplicationForUninstall> request,
        CancellationToken cancellation = {}) override;
    HelperReply<HelperOperation::executeApplicationUninstall> executeApplicationUninstall(
        HelperRequest<HelperOperation::executeApplicationUninstall> request, Uuid operationID,
        CancellationToken cancellation = {}) override;

private:
    // A typed operation: the negotiated version, the caller's operation identifier or a new
    // one, and progress only for the operations declared to report it.
    template <HelperOperation operation>
    HelperReply<operation> typed(HelperRequest<operation> request, std::optional<Uuid> operationID,
                                 HelperProgressHandler progress, CancellationToken cancellation) {
        static_assert(operation != HelperOperation::uninstallHelper, "the application never removes the daemon");
        return send<operation>(std::move(request), std::nullopt, operationID,
                               protocol::OperationDeclaration<operation>::traits.reportsProgress && progress
                                   ? std::move(progress)
                                   : ignoreProgress(),
                               std::move(cancellation));
    }

    static HelperProgressHandler ignoreProgress();

    // Envelope, transport and reply checks around an encoded request message.
    QCoro::Task<HelperResult<Bytes>> sendPayload(HelperOperation operation,
                                                 std::optional<std::int64_t> protocolVersion,
                                                 std::optional<Uuid> operationID, Bytes payload,
                                                 HelperProgressHandler progress, CancellationToken cancellation);

    HelperTransport& transport_;
    OperationIDProvider operationIDProvider_;
    std::int64_t negotiatedProtocolVersion_ = protocol::newestProtocolVersion;
};

}  // namespace velmar::app
