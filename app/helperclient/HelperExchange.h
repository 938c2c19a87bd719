#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>
#include <QTimer>

#include "app/helperclient/FrameReader.h"
#include "app/helperclient/HelperSocket.h"
#include "app/helperclient/HelperTransport.h"

namespace velmar::app {

inline constexpr char requestTimeoutMessage[] = "Helper 操作超时。";

// The failure of a request whose deadline passed.
protocol::HelperFailure requestTimeoutFailure();

// One request and its reply over a socket of its own: connect, send the call, pass progress
// on, take the reply. It ends exactly once, with the first of reply, broken stream, lost
// connection or deadline; every progress frame restarts the deadline. With a wait after the
// deadline, a passed deadline is announced and the reply is still taken for that long (no
// progress extends it) before the exchange ends with the time-out. Ending disarms the
// deadline and closes the socket, so nothing of the connection reaches anyone afterwards.
class HelperExchange : public QObject {
    Q_OBJECT
public:
    HelperExchange(std::unique_ptr<HelperSocket> socket, Bytes request, HelperProgressHandler progress,
                   std::chrono::milliseconds deadline, std::chrono::milliseconds waitAfterDeadline = {},
                   QObject* parent = nullptr);
    ~HelperExchange() override;

    void start();
    bool isFinished() const { return finished_; }
    // The outcome, once the exchange has ended.
    HelperResult<protocol::HelperResponseEnvelope> takeResult();

signals:
    // Once, when the exchange has ended (possibly already inside `start`).
    void finished();
    // When the deadline passes: just before the exchange ends, or before its wait after it.
    void deadlinePassed();

private:
    void sendCall();
    void receive();
    void finish(HelperResult<protocol::HelperResponseEnvelope> result);

    std::unique_ptr<HelperSocket> socket_;
    Bytes request_;
    HelperProgressHandler progress_;
    QTimer deadline_;
    std::chrono::milliseconds waitAfterDeadline_;
    bool deadlinePassed_ = false;
    FrameReader reader_;
    bool finished_ = false;
    std::optional<HelperResult<protocol::HelperResponseEnvelope>> result_;
};

}  // namespace velmar::app
