/*
 * Carries each request to the helper daemon on its own socket: the installation is verified, the
 * envelope encoded as JSON, and a HelperExchange holds the conversation while the coroutine waits
 * for it to finish. A passed deadline and a cancelled caller both lead to sendCancellation(),
 * which runs a second exchange independent of the first. That exchange belongs to the transport,
 * so it can outlast the request that caused it.
 */
#include "app/helperclient/SocketHelperTransport.h"

#include <qcoro/qcorosignal.h>

#include "app/helperclient/HelperExchange.h"
#include "app/helperclient/LocalHelperSocket.h"
#include "app/model/QtText.h"
#include "helper/protocol/CancellationMessages.h"
#include "helper/protocol/LimitedJson.h"
#include "platform/values/Try.h"

namespace velmar::app {

using namespace protocol;

SocketHelperTransport::SocketHelperTransport(std::shared_ptr<const HelperInstallationVerifying> verifier,
                                             SocketOpening openSocket, std::chrono::milliseconds timeout,
                                             QObject* parent)
    : QObject(parent), verifier_(std::move(verifier)), openSocket_(std::move(openSocket)), timeout_(timeout) {}

std::unique_ptr<SocketHelperTransport> SocketHelperTransport::forSystem(const SystemPaths& paths) {
    const QString socketPath = qText(paths.socketPath(helperServiceName).string());
    // The lambda is kept and called again for each exchange, so it holds its own copy of the path.
    return std::make_unique<SocketHelperTransport>(
        std::make_shared<HelperInstallationVerifier>(HelperInstallationVerifier::forSystem(paths)),
        [socketPath] { return std::make_unique<LocalHelperSocket>(socketPath); }, helperRequestTimeout);
}

QCoro::Task<HelperResult<HelperResponseEnvelope>> SocketHelperTransport::send(HelperRequestEnvelope envelope,
                                                                              HelperProgressHandler progress,
                                                                              CancellationToken cancellation,
                                                                              std::chrono::milliseconds waitAfterDeadline) {
    VELMAR_CO_TRY_STATUS(verifier_->verify());
    auto encoded = encodeLimitedJSON(envelope);
    if (!encoded) co_return unexpected(clientErrorOf(std::move(encoded).error()));

    const Uuid operationID = envelope.operationID;
    // Lives in the coroutine's frame, so it survives the suspension and its signal connections end
    // with it.
    HelperExchange exchange(openSocket_(), std::move(encoded).value(), std::move(progress), timeout_,
                            waitAfterDeadline);
    connect(&exchange, &HelperExchange::deadlinePassed, this, [this, operationID] { sendCancellation(operationID); });
    exchange.start();
    // Cancelling the caller only asks the daemon to stop; the caller goes on waiting.
    auto watch = cancellation.onCancel(this, [this, operationID] { sendCancellation(operationID); });
    // Waiting for a signal that start() had already emitted would never resume.
    if (!exchange.isFinished()) co_await qCoro(&exchange, &HelperExchange::finished);
    // Once the exchange is over, a late cancel must not ask the daemon to stop a finished
    // operation.
    disconnect(watch);
    co_return exchange.takeResult();
}

void SocketHelperTransport::sendCancellation(Uuid operationID) {
    auto payload = encodeLimitedJSON(CancelOperationRequest{operationID});
    if (!payload) return;
    // The random identifier is new for each cancellation; operationID is the one of the request to
    // stop, here and in the payload.
    HelperRequestEnvelope envelope{newestProtocolVersion, Uuid::random(), operationID,
                                   HelperOperation::cancelOperation, std::move(payload).value()};
    auto encoded = encodeLimitedJSON(envelope);
    if (!encoded) return;
    auto* exchange = new HelperExchange(openSocket_(), std::move(encoded).value(), {}, timeout_, {}, this);
    // Deletion is deferred because the exchange is still emitting its own signal; if the transport
    // goes first, it deletes the exchange as its child.
    connect(exchange, &HelperExchange::finished, exchange, &QObject::deleteLater);
    exchange->start();
}

}  // namespace velmar::app
