#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ipc/PeerCredentials.h"
#include "platform/ipc/Responder.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::ipc {

// Serves the calls of one accepted connection. Both methods run on the connection's own
// thread, one at a time; connectionClosed comes last and once. The connection reads its next
// frame only when serveCall returns (and, where its calls in flight are bounded, once one of
// them has been answered), so long work belongs on another thread.
class ConnectionServing {
public:
    virtual ~ConnectionServing() = default;

    // One call. Answer through the responder, now or later and from any thread.
    virtual void serveCall(std::uint64_t callId, Bytes payload, Responder responder) = 0;

    // The connection has ended: success when the peer left or the listener stopped, an
    // error when the peer broke the protocol. Responders of this connection now fail.
    virtual void connectionClosed(const Status& reason) { (void)reason; }
};

// Decides about a new connection before any of its frames is read: the object that serves
// it, or nothing to refuse it (the connection is closed with nothing answered). Runs on the
// new connection's own thread, so several may run at once.
using AcceptanceHook = std::function<std::shared_ptr<ConnectionServing>(const PeerCredentials&)>;

}  // namespace velmar::ipc
