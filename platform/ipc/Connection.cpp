#include "platform/ipc/Connection.h"

#include <string>

namespace velmar::ipc {

Connection::Connection(fs::UniqueFd socket) : channel_(std::make_shared<FrameChannel>(std::move(socket))) {}

void Connection::run(const AcceptanceHook& accept) {
    std::shared_ptr<ConnectionServing> serving;
    if (auto peer = readPeerCredentials(channel_->descriptor())) serving = accept(*peer);
    if (!serving) {
        channel_->close();
        return;
    }
    Status reason = serveFrames(*serving);
    channel_->close();
    serving->connectionClosed(reason);
}

Status Connection::serveFrames(ConnectionServing& serving) {
    for (;;) {
        auto frame = channel_->read();
        if (!frame) return unexpected(frame.error());
        if (!*frame) return {};
        if ((*frame)->type != FrameType::call)
            return failure("a caller sent a frame of type " + std::to_string(static_cast<int>((*frame)->type)));
        std::uint64_t callId = (*frame)->callId;
        serving.serveCall(callId, std::move((*frame)->payload), Responder(channel_, callId));
    }
}

}  // namespace velmar::ipc
