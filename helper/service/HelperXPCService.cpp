#include "helper/service/HelperXPCService.h"

#include <system_error>
#include <thread>

#include "helper/protocol/LimitedJson.h"

namespace velmar::helper {

using namespace protocol;

namespace {

// Requests answered on the connection's own thread: they touch no engine, wait for nothing
// and take a few file checks or one registry lock, so a hop to a worker would cost more than
// the answer. The queue gives its requests no order among themselves, so none is lost.
bool isAnsweredAtOnce(HelperOperation operation) {
    return operation == HelperOperation::status || operation == HelperOperation::cancelOperation;
}

}  // namespace

Bytes unreadableRequestReply() { return encodedResponse(HelperResponseEnvelope::unreadableRequest()); }

HelperXPCService::HelperXPCService(std::shared_ptr<const HelperRequestHandler> handler, OperationQueue queue,
                                   BootoutAction bootout, std::function<void()> whenClosed)
    : handler_(std::move(handler)),
      queue_(std::move(queue)),
      bootout_(std::move(bootout)),
      whenClosed_(std::move(whenClosed)) {}

HelperXPCService::~HelperXPCService() { queue_.close(); }

void HelperXPCService::serveCall(std::uint64_t, Bytes request, ipc::Responder responder) {
    // A status request as clients write it is read without a document; anything else the full
    // way, where the size is checked before anything is parsed and the bytes go once they are.
    // Requests being decoded share one budget; one that finds no room in time is refused
    // like any request that cannot be read.
    auto compact = readCompactStatusRequest(request);
    std::optional<RequestDecodingBudget::Reservation> reserved;
    if (!compact && handler_->decodingBudget()) {
        reserved = handler_->decodingBudget()->reserve(request.size());
        if (!reserved) {
            responder.reply(unreadableRequestReply());
            return;
        }
    }
    auto envelope = compact ? Expected<HelperRequestEnvelope, HelperProtocolError>(std::move(*compact))
                            : decodeLimitedJSON<HelperRequestEnvelope>(std::move(request));
    reserved.reset();
    if (!envelope) {
        responder.reply(unreadableRequestReply());
        return;
    }
    if (isAnsweredAtOnce(envelope->operation)) {
        perform(*envelope, responder);
        return;
    }
    auto shared = std::make_shared<const HelperRequestEnvelope>(std::move(envelope).value());
    // The work item keeps the service, and with it the handler and engines, alive until it
    // has replied, even when the connection has gone meanwhile.
    auto work = [self = shared_from_this(), shared, responder] { self->perform(*shared, responder); };
    if (!queue_.submit(work)) {
        // No worker could be made: the request is answered here rather than not at all.
        perform(*shared, responder);
    }
}

void HelperXPCService::perform(const HelperRequestEnvelope& request, const ipc::Responder& responder) const {
    auto progress = [&responder](const HelperProgressUpdate& update) { sendProgress(update, responder); };
    if (request.operation != HelperOperation::uninstallHelper) {
        responder.reply(handler_->respond(request, progress));
        return;
    }
    auto response = handler_->handle(request, progress);
    responder.reply(encodedResponse(response));
    if (!response.failure) scheduleBootout();
}

void HelperXPCService::sendProgress(const HelperProgressUpdate& update, const ipc::Responder& responder) {
    // An update that cannot be encoded, or whose caller has gone, is dropped.
    if (auto encoded = encodeLimitedJSON(update)) responder.sendProgress(std::move(encoded).value());
}

void HelperXPCService::scheduleBootout() const {
    if (!bootout_) return;
    if (queue_.submitAfter(bootoutDelay, bootout_)) return;
    // The caller has gone and its queue takes nothing more: the job is unloaded all the same.
    try {
        std::thread([bootout = bootout_] {
            std::this_thread::sleep_for(bootoutDelay);
            bootout();
        }).detach();
    } catch (const std::system_error&) {
    }
}

void HelperXPCService::connectionClosed(const Status&) {
    if (whenClosed_) whenClosed_();
    queue_.close();
}

}  // namespace velmar::helper
