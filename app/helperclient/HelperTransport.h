#pragma once

#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

#include "app/helperclient/CancellationToken.h"
#include "app/helperclient/HelperClientError.h"
#include "helper/protocol/Envelopes.h"
#include "helper/protocol/Progress.h"

namespace velmar::app {

// Receives the progress updates of one request, on the main thread, in the order the daemon
// sent them and before the request ends.
using HelperProgressHandler = std::function<void(const protocol::HelperProgressUpdate&)>;

// Carries one request envelope to the daemon and brings back its response envelope.
class HelperTransport {
public:
    virtual ~HelperTransport() = default;

    // Ends exactly once. Cancelling `cancellation` while the request waits asks the daemon to
    // stop the envelope's operation; the request itself still waits for its end. When the
    // deadline passes the daemon is asked to stop as well, and the request waits
    // `waitAfterDeadline` longer for the answer the daemon gives when it stops.
    virtual QCoro::Task<HelperResult<protocol::HelperResponseEnvelope>> send(
        protocol::HelperRequestEnvelope envelope, HelperProgressHandler progress, CancellationToken cancellation = {},
        std::chrono::milliseconds waitAfterDeadline = {}) = 0;
};

}  // namespace velmar::app
