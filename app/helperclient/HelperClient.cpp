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
    VELMAR_CO_TRY(Bytes reply, co_await std::move(sending));
    VELMAR_CO_TRY_STATUS(protocol::decodeLimitedJSON<AnyAnswer>(reply));
    co_return HelperResult<void>{};
}

}  // namespace velmar::app
