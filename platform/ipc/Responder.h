#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::ipc {

class CallWindow;
class FrameChannel;

// Answers one call. Copies share one state and may be used from any thread: progress
// frames go out in the order they are sent and always before the reply; the first reply
// is the only one sent, later replies and progress are refused with an error. After the
// connection has closed nothing is written and every send gives an error.
//
// With a window, the call leaves it once its reply has been written (or failed), or when
// the last copy goes unanswered.
class Responder {
public:
    Responder(std::shared_ptr<FrameChannel> channel, std::uint64_t callId, std::shared_ptr<CallWindow> window = nullptr,
              std::size_t payloadSize = 0);

    std::uint64_t callId() const;
    Status sendProgress(Bytes payload) const;
    Status reply(Bytes payload) const;
    bool hasReplied() const;
    bool isConnectionOpen() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace velmar::ipc
