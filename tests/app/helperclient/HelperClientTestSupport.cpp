#include "tests/app/helperclient/HelperClientTestSupport.h"

#include <stdexcept>
#include <utility>

namespace velmar::app::testing {

namespace {

template <std::size_t... index>
Bytes defaultPayloadOf(protocol::HelperOperation operation, std::index_sequence<index...>) {
    // The fold compares the runtime value with each index, so only the match encodes: value 2
    // skips 0 and 1, then encodes the response type of 2. A value outside the range leaves the
    // payload empty.
    Bytes payload;
    ((static_cast<std::size_t>(operation) == index
          ? void(payload = *protocol::encodeLimitedJSON(
                     protocol::ResponseOf<static_cast<protocol::HelperOperation>(index)>{}))
          : void()),
     ...);
    return payload;
}

}  // namespace

Bytes defaultResponsePayload(protocol::HelperOperation operation) {
    return defaultPayloadOf(operation, std::make_index_sequence<protocol::caseCount<protocol::HelperOperation>()>());
}

class StandInDaemon::Connection final : public ipc::ConnectionServing {
public:
    Connection(StandInDaemon& daemon, std::size_t number) : daemon_(daemon), number_(number) {}

    void serveCall(std::uint64_t, Bytes payload, ipc::Responder responder) override {
        auto envelope = protocol::decodeLimitedJSON<HelperRequestEnvelope>(payload);
        if (!envelope) return;  // never answered
        ReceivedCall call{number_, *envelope, responder};
        {
            // Recorded before the callback runs, so a test that sees an answer also finds its
            // call. The lock ends first, because a callback that reads calls() would otherwise
            // deadlock.
            std::lock_guard guard(daemon_.mutex_);
            daemon_.calls_.push_back(call);
        }
        daemon_.respond_(call);
    }

    void connectionClosed(const Status&) override {
        std::lock_guard guard(daemon_.mutex_);
        ++daemon_.closed_;
    }

private:
    StandInDaemon& daemon_;
    std::size_t number_;
};

StandInDaemon::StandInDaemon(const SystemPaths& paths, Respond respond) : respond_(std::move(respond)) {
    auto listener = ipc::Listener::start(paths, "com.ostry.velma.helper",
                                         [this](const ipc::PeerCredentials&) -> std::shared_ptr<ipc::ConnectionServing> {
                                             std::lock_guard guard(mutex_);
                                             if (refuseConnections) return nullptr;
                                             // The first connection is number 0 and leaves the
                                             // count at 1; refused ones take no number.
                                             return std::make_shared<Connection>(*this, connections_++);
                                         });
    // Throwing from the constructor skips the destructor, which needs a listener to stop.
    if (!listener) throw std::runtime_error("the stand-in cannot listen: " + listener.error().message);
    listener_ = std::move(listener).value();
}

StandInDaemon::~StandInDaemon() { listener_->stop(); }

std::vector<ReceivedCall> StandInDaemon::calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
}

std::size_t StandInDaemon::connectionCount() const {
    std::lock_guard guard(mutex_);
    return connections_;
}

std::size_t StandInDaemon::closedConnectionCount() const {
    std::lock_guard guard(mutex_);
    return closed_;
}

bool StandInDaemon::waitForCalls(std::size_t count, std::chrono::milliseconds limit) const {
    return eventually([&] { return calls().size() >= count; }, limit);
}

}  // namespace velmar::app::testing
