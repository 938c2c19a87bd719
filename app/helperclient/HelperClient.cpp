#include "app/helperclient/HelperClient.h"

namespace velmar::app {

HelperProgressHandler HelperClient::ignoreProgress() {
    return [](const protocol::HelperProgressUpdate&) {};
}

QCoro::Task<HelperResult<void>> HelperClient::cancelOperation(Uuid operationID) {
    // The answer is discarded: any well-formed JSON counts (the daemon's message itself is an
    // object, and reads only from one).
    using AnyAnswer = protocol::EmptyMessage<struct CancelAnswerTag>;
    auto payload = protocol::encodeLimitedJSON(protocol::CancelOperationRequest{operationID});
    if (!payload) co_return unexpected(clientErrorOf(std::move(payload).error()));
    auto sending = exchange({HelperOperation::cancelOperation, std::move(payload).value(),
                             {.operationID = operationID, .progress = ignoreProgress()}});
    auto reply = co_await std::move(sending);
    if (!reply) co_return unexpected(std::move(reply).error());
    auto decoded = protocol::decodeLimitedJSON<AnyAnswer>(*reply);
    if (!decoded) co_return unexpected(std::move(decoded).error());
    co_return HelperResult<void>{};
}

}  // namespace velmar::app
