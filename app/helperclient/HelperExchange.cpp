#include "app/helperclient/HelperExchange.h"

#include "helper/protocol/LimitedJson.h"

namespace velmar::app {

using namespace protocol;

namespace {

// The one call of an exchange.
constexpr std::uint64_t callId = 1;

}  // namespace

HelperFailure requestTimeoutFailure() {
    FailureDiagnostic diagnostic;
    diagnostic.code = requestTimeoutDiagnosticCode;
    diagnostic.stage = "connection";
    diagnostic.stageSource = "app-boundary";
    return {HelperErrorCode::internalFailure, requestTimeoutMessage, std::nullopt, std::move(diagnostic)};
}

HelperExchange::HelperExchange(std::unique_ptr<HelperSocket> socket, Bytes request, HelperProgressHandler progress,
                               std::chrono::milliseconds deadline, std::chrono::milliseconds waitAfterDeadline,
                               QObject* parent)
    : QObject(parent),
      socket_(std::move(socket)),
      request_(std::move(request)),
      progress_(std::move(progress)),
      waitAfterDeadline_(waitAfterDeadline) {
    deadline_.setSingleShot(true);
    // Never early: a coarse timer may fire a twentieth of its interval before it.
    deadline_.setTimerType(Qt::PreciseTimer);
    deadline_.setInterval(deadline);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (!deadlinePassed_) {
            deadlinePassed_ = true;
            emit deadlinePassed();
            if (waitAfterDeadline_.count() > 0 && !isFinished()) {
                deadline_.start(waitAfterDeadline_);
                return;
            }
        }
        finish(unexpected(requestTimeoutFailure()));
    });
    connect(socket_.get(), &HelperSocket::connected, this, &HelperExchange::sendCall);
    connect(socket_.get(), &HelperSocket::readable, this, &HelperExchange::receive);
    connect(socket_.get(), &HelperSocket::lost, this, [this](HelperConnectionError reason) {
        receive();  // a reply that came just before the end still counts
        finish(unexpected(reason));
    });
}

// The socket outlives the other members; whatever it reports while it closes must not reach
// an exchange whose timer is already gone.
HelperExchange::~HelperExchange() {
    if (socket_) socket_->disconnect(this);
}

void HelperExchange::start() {
    deadline_.start();
    socket_->connectToDaemon();
}

HelperResult<HelperResponseEnvelope> HelperExchange::takeResult() {
    return std::move(*result_);
}

void HelperExchange::sendCall() {
    auto frame = ipc::encodeFrame({ipc::FrameType::call, callId, std::move(request_)});
    if (!frame) {
        finish(unexpected(std::move(frame).error()));
        return;
    }
    QByteArray bytes(reinterpret_cast<const char*>(frame->data()), static_cast<qsizetype>(frame->size()));
    if (!socket_->write(bytes)) finish(unexpected(HelperConnectionError::connectionInterrupted));
}

void HelperExchange::receive() {
    if (isFinished()) return;
    const QByteArray bytes = socket_->readAvailable();
    auto frames = reader_.feed({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                static_cast<std::size_t>(bytes.size())});
    if (!frames) {
        finish(unexpected(std::move(frames).error()));
        return;
    }
    for (const ipc::Frame& frame : *frames) {
        if (isFinished()) return;
        if (frame.callId != callId) continue;
        if (frame.type == ipc::FrameType::progress) {
            // The daemon is still at work: a long copy that keeps reporting is not abandoned.
            if (!deadlinePassed_) deadline_.start();
            // An update that cannot be read is dropped; the request goes on.
            auto update = decodeLimitedJSON<HelperProgressUpdate>(frame.payload);
            if (update && progress_) progress_(*update);
        } else if (frame.type == ipc::FrameType::reply) {
            auto reply = decodeLimitedJSON<HelperResponseEnvelope>(frame.payload);
            if (!reply) {
                finish(unexpected(reply.error()));
            } else {
                finish(std::move(reply).value());
            }
        }
    }
}

void HelperExchange::finish(HelperResult<HelperResponseEnvelope> result) {
    if (finished_) return;
    finished_ = true;
    result_ = std::move(result);
    deadline_.stop();
    socket_->disconnect(this);
    socket_->close();
    emit finished();
}

}  // namespace velmar::app
