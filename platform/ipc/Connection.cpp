#include "platform/ipc/Connection.h"
#include "platform/values/Try.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace velmar::ipc {

namespace {

// How often a connection whose window is full looks whether its peer is still there.
constexpr std::chrono::milliseconds peerWatch{100};

}  // namespace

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
    if (idleTimeout_.count() > 0) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(idleTimeout_);
        const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(idleTimeout_ - seconds);
        timeval bound{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>(micro.count())};
        receiveBounded_ = ::setsockopt(channel_->descriptor(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) == 0;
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

bool Connection::pollUntilReadableOrIdle() const {
    using namespace std::chrono;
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

Expected<Connection::Awaited> Connection::waitForFrame() {
    if (channel_->hasBufferedBytes()) return Awaited::frame;
    // Unbounded, or bounded by the idle time-out: one read takes in the frame as it comes.
    // The idle time counts from the last call's end, which may come after the read began, so
    // a read that times out is followed by a poll for what is left of the time.
    if (idleTimeout_.count() > 0 && !receiveBounded_ && !pollUntilReadableOrIdle()) return Awaited::idle;
    for (;;) {
        auto arrived = VELMAR_TRY(channel_->receive());
        switch (arrived) {
            case FrameReader::Arrival::bytes:
                return Awaited::frame;
            case FrameReader::Arrival::streamEnded:
                return Awaited::streamEnded;
            case FrameReader::Arrival::timedOut:
                break;
        }
        if (!pollUntilReadableOrIdle()) return Awaited::idle;
    }
}

bool Connection::waitForRoomWhilePeerStays() const {
    for (;;) {
        switch (window_->waitForRoom(peerWatch)) {
            case CallWindow::Room::free:
                return true;
            case CallWindow::Room::closed:
                return false;
            case CallWindow::Room::full:
                break;
        }
        // A hang-up is the peer's socket closed, not only its sending half shut down (it may
        // still wait for the replies).
        pollfd entry{channel_->descriptor(), 0, 0};
        if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0) return false;
    }
}

Status Connection::serveFrames(ConnectionServing& serving) {
    for (;;) {
        if (!waitForRoomWhilePeerStays()) return {};
        auto awaited = VELMAR_TRY(waitForFrame());
        if (awaited != Awaited::frame) return {};
        reading_ = true;
        auto frame = channel_->read();  // the first bytes are buffered already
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
