#include "platform/ipc/Connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace velmar::ipc {

Connection::Connection(fs::UniqueFd socket, const ConnectionLimits& limits)
    : channel_(std::make_shared<FrameChannel>(std::move(socket), limits.frames)),
      window_(std::make_shared<CallWindow>(limits.maximumCallsInFlight, limits.maximumBytesInFlight)),
      idleTimeout_(limits.idleTimeout) {}

void Connection::run(const AcceptanceHook& accept) {
    std::shared_ptr<ConnectionServing> serving;
    if (auto peer = readPeerCredentials(channel_->descriptor())) serving = accept(*peer);
    if (!serving) {
        channel_->close();
        return;
    }
    serving_ = true;
    Status reason = serveFrames(*serving);
    serving_ = false;
    channel_->close();
    window_->close();
    serving->connectionClosed(reason);
}

void Connection::shutdown() {
    closing_ = true;
    channel_->shutdown();
    window_->close();
}

std::optional<CallWindow::Clock::time_point> Connection::idleSince() const {
    if (!serving_ || reading_ || closing_ || window_->callsInFlight() > 0) return std::nullopt;
    return window_->lastActivity();
}

bool Connection::waitForFrame() const {
    using namespace std::chrono;
    if (channel_->hasBufferedBytes()) return true;
    for (;;) {
        int timeout = -1;
        if (idleTimeout_.count() > 0) {
            auto left = idleTimeout_;
            // A call in flight is work, not idleness: look again after a while.
            if (window_->callsInFlight() == 0) {
                left = ceil<milliseconds>(window_->lastActivity() + idleTimeout_ - CallWindow::Clock::now());
                if (left.count() <= 0) return false;
            }
            timeout = static_cast<int>(std::min<milliseconds::rep>(left.count(), 60'000));
        }
        pollfd entry{channel_->descriptor(), POLLIN, 0};
        int ready = ::poll(&entry, 1, timeout);
        if (ready > 0 || (ready < 0 && errno != EINTR)) return true;  // the read tells what is there
    }
}

Status Connection::serveFrames(ConnectionServing& serving) {
    for (;;) {
        if (!window_->waitForRoom()) return {};
        if (!waitForFrame()) return {};
        reading_ = true;
        auto frame = channel_->read(true);  // waitForFrame has just seen it readable
        reading_ = false;
        if (!frame) return unexpected(frame.error());
        if (!*frame) return {};
        if ((*frame)->type != FrameType::call)
            return failure("a caller sent a frame of type " + std::to_string(static_cast<int>((*frame)->type)));
        const std::uint64_t callId = (*frame)->callId;
        const std::size_t size = (*frame)->payload.size();
        serving.serveCall(callId, std::move((*frame)->payload), Responder(channel_, callId, window_, size));
    }
}

}  // namespace velmar::ipc
