#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "helper/service/HelperRequestHandler.h"
#include "helper/service/OperationQueue.h"
#include "platform/ipc/ConnectionServing.h"

namespace velmar::helper {

// The object each accepted application connection serves its calls with: one request
// envelope in, exactly one response envelope out, progress in between. Unreadable requests
// are refused, and status and cancel requests answered, at once on the connection's thread;
// every other request runs on the connection's concurrent queue, so replies may come back in
// another order than the calls.
class HelperXPCService final : public ipc::ConnectionServing,
                               public std::enable_shared_from_this<HelperXPCService> {
public:
    // Unloads the daemon's own job; started after a successful self-removal has replied.
    using BootoutAction = std::function<void()>;

    HelperXPCService(std::shared_ptr<const HelperRequestHandler> handler, OperationQueue queue,
                     BootoutAction bootout, std::function<void()> whenClosed = {});
    ~HelperXPCService() override;

    void serveCall(std::uint64_t callId, Bytes request, ipc::Responder responder) override;
    // Work already queued still runs (its replies go nowhere), but for the decoding of its
    // pictures (`whenClosed` drops what waits); the queue then ends.
    void connectionClosed(const Status& reason) override;

    // Delay between the reply to a successful self-removal and the unloading of the job.
    static constexpr std::chrono::milliseconds bootoutDelay{250};

private:
    void perform(const protocol::HelperRequestEnvelope& request, const ipc::Responder& responder) const;
    static void sendProgress(const protocol::HelperProgressUpdate& update, const ipc::Responder& responder);
    void scheduleBootout() const;

    std::shared_ptr<const HelperRequestHandler> handler_;
    OperationQueue queue_;
    BootoutAction bootout_;
    std::function<void()> whenClosed_;
};

// The response to a request that could not be read, encoded (empty when even that fails).
Bytes unreadableRequestReply();

}  // namespace velmar::helper
