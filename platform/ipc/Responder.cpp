#include "platform/ipc/Responder.h"

#include <mutex>

#include "platform/ipc/FrameChannel.h"

namespace velmar::ipc {

struct Responder::State {
    std::shared_ptr<FrameChannel> channel;
    std::uint64_t callId = 0;
    std::mutex mutex;  // orders this call's frames and guards replied
    bool replied = false;
};

Responder::Responder(std::shared_ptr<FrameChannel> channel, std::uint64_t callId) : state_(std::make_shared<State>()) {
    state_->channel = std::move(channel);
    state_->callId = callId;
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
    state_->replied = true;
    return state_->channel->write(Frame{FrameType::reply, state_->callId, std::move(payload)});
}

bool Responder::hasReplied() const {
    std::lock_guard lock(state_->mutex);
    return state_->replied;
}

bool Responder::isConnectionOpen() const { return state_->channel->isOpen(); }

}  // namespace velmar::ipc
