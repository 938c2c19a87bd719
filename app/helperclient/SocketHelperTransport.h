#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QObject>

#include "app/helperclient/HelperInstallationVerifier.h"
#include "app/helperclient/HelperSocket.h"
#include "app/helperclient/HelperTransport.h"
#include "platform/system/SystemPaths.h"

namespace velmar::app {

inline constexpr char helperServiceName[] = "com.ostry.velma.helper";
inline constexpr std::chrono::seconds helperRequestTimeout{120};

// The transport of the application: for every request it checks the daemon's installation,
// opens a socket of its own to the daemon's service, passes progress on, and waits for the
// reply no longer than the time-out after the last sign of the daemon (the call, or a
// progress report). A request that is abandoned (its deadline passed or
// its caller cancelled) makes it ask the daemon, on another connection, to cancel the
// request's operation. Lives on the main thread and must outlive its requests.
class SocketHelperTransport final : public QObject, public HelperTransport {
    Q_OBJECT
public:
    using SocketOpening = std::function<std::unique_ptr<HelperSocket>()>;

    SocketHelperTransport(std::shared_ptr<const HelperInstallationVerifying> verifier, SocketOpening openSocket,
                          std::chrono::milliseconds timeout, QObject* parent = nullptr);

    // The daemon of a system root: its installed files, its socket, the 120-second time-out.
    static std::unique_ptr<SocketHelperTransport> forSystem(const SystemPaths& paths);

    QCoro::Task<HelperResult<protocol::HelperResponseEnvelope>> send(
        protocol::HelperRequestEnvelope envelope, HelperProgressHandler progress, CancellationToken cancellation = {},
        std::chrono::milliseconds waitAfterDeadline = {}) override;

    // Asks the daemon to cancel an operation, at the newest protocol version, without the
    // installation check; the outcome is not reported. The connection lasts until its reply,
    // its end or the time-out.
    void sendCancellation(Uuid operationID);

private:
    std::shared_ptr<const HelperInstallationVerifying> verifier_;
    SocketOpening openSocket_;
    std::chrono::milliseconds timeout_;
};

}  // namespace velmar::app
