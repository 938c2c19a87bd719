/*
 * Lets any copy of a Responder answer one call through a State that the copies share. The
 * constructor reports the call to its window, if there is one; progress and reply then write to
 * the channel under the state's mutex, and a reply closes the call to further frames.
 */
#include "platform/ipc/Responder.h"

#include <mutex>
#include <utility>

#include "platform/ipc/CallWindow.h"
#include "platform/ipc/FrameChannel.h"

namespace velmar::ipc {

struct Responder::State {
    std::shared_ptr<FrameChannel> channel;
    std::uint64_t callId = 0;
    std::shared_ptr<CallWindow> window;  // left once, when replied or when the last copy goes
    std::size_t payloadSize = 0;
    std::mutex mutex;  // orders this call's frames and guards replied
    bool replied = false;

    void leaveWindow() {
        // Emptying the pointer first makes a second call do nothing, so the destructor after a
        // reply does not count the call out twice. The size matches the one given to
        // callStarted().
        if (auto leaving = std::exchange(window, nullptr)) leaving->callEnded(payloadSize);
    }
    ~State() { leaveWindow(); }
};

Responder::Responder(std::shared_ptr<FrameChannel> channel, std::uint64_t callId, std::shared_ptr<CallWindow> window,
                     std::size_t payloadSize)
    : state_(std::make_shared<State>()) {
    state_->channel = std::move(channel);
    state_->callId = callId;
    state_->window = std::move(window);
    state_->payloadSize = payloadSize;
    if (state_->window) state_->window->callStarted(payloadSize);
}

std::uint64_t Responder::callId() const { return state_->callId; }

Status Responder::sendProgress(Bytes payload) const {
    std::lock_guard lock(state_->mutex);
    if (state_->replied) return failure("the call has already been answered");
    return state_->channel->write(Frame{FrameType::progress, state_->callId, std::move(payload)});
}

Status Responder::reply(Bytes payload) const {
    std::lock_guard lock(state_->mutex);
    if (state_->replied) return failure("the call has already been answered");
    // Set before writing, so a failed write also uses up the one reply and a retry is refused.
    state_->replied = true;
    auto written = state_->channel->write(Frame{FrameType::reply, state_->callId, std::move(payload)});
    state_->leaveWindow();
    return written;
}

bool Responder::hasReplied() const {
    std::lock_guard lock(state_->mutex);
    return state_->replied;
}

bool Responder::isConnectionOpen() const { return state_->channel->isOpen(); }

}  // namespace velmar::ipc
