#pragma once

#include <memory>

#include "platform/fs/UniqueFd.h"
#include "platform/ipc/ConnectionServing.h"
#include "platform/ipc/FrameChannel.h"

namespace velmar::ipc {

// One accepted connection on the service side.
class Connection {
public:
    explicit Connection(fs::UniqueFd socket);

    // On the connection's own thread: reads the peer's credentials, asks the hook, then
    // hands every call to the serving object until the connection ends, and releases the
    // socket.
    void run(const AcceptanceHook& accept);

    // Any thread: ends the connection; run() returns soon after.
    void shutdown() { channel_->shutdown(); }

private:
    Status serveFrames(ConnectionServing& serving);

    std::shared_ptr<FrameChannel> channel_;
};

}  // namespace velmar::ipc
