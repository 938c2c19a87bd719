#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <qcoro/qcorotask.h>

#include "app/helperclient/HelperTransport.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/OperationDeclarations.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Responder.h"

// Stand-ins for the helper client's tests: a transport that answers from a script, and a
// daemon on the real socket that answers (or not) as each test scripts.
namespace velmar::app::testing {

using protocol::HelperRequestEnvelope;
using protocol::HelperResponseEnvelope;

// Runs a task to its end on the current event loop, for at most `limit`; none when it did
// not end in time (the task then goes on by itself).
template <class T>
QCoro::Task<> keepOutcome(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> outcome) {
    outcome->emplace(co_await std::move(task));
}

template <class T>
std::optional<T> finishWithin(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto result = std::make_shared<std::optional<T>>();
    keepOutcome(std::move(task), result);
    QElapsedTimer elapsed;
    elapsed.start();
    while (!result->has_value() && elapsed.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return *result;
}

// Lets the event loop run for a while.
inline void runEventsFor(std::chrono::milliseconds span) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < span.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs the event loop until the condition holds, for at most `limit`.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition() && elapsed.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

// The reply a daemon gives to a request it answers with `payload`.
inline HelperResponseEnvelope answer(const HelperRequestEnvelope& request, Bytes payload) {
    return {request.protocolVersion, request.requestID, std::move(payload), std::nullopt};
}
inline HelperResponseEnvelope refusal(const HelperRequestEnvelope& request, protocol::HelperFailure failure) {
    return {request.protocolVersion, request.requestID, std::nullopt, std::move(failure)};
}

// The encoded default response message of an operation, as its declaration names it.
Bytes defaultResponsePayload(protocol::HelperOperation operation);

// A transport that records every envelope and answers from a script, at once.
class ScriptedTransport final : public HelperTransport {
public:
    using Script = std::function<HelperResult<HelperResponseEnvelope>(const HelperRequestEnvelope&,
                                                                      const HelperProgressHandler&)>;

    explicit ScriptedTransport(Script script) : script_(std::move(script)) {}

    QCoro::Task<HelperResult<HelperResponseEnvelope>> send(HelperRequestEnvelope envelope,
                                                           HelperProgressHandler progress,
                                                           CancellationToken cancellation,
                                                           std::chrono::milliseconds waitAfterDeadline) override {
        sent.push_back(envelope);
        cancellations.push_back(cancellation);
        waitsAfterDeadline.push_back(waitAfterDeadline);
        co_return script_(envelope, progress);
    }

    std::vector<HelperRequestEnvelope> sent;
    std::vector<CancellationToken> cancellations;  // of every request, in order
    std::vector<std::chrono::milliseconds> waitsAfterDeadline;  // of every request, in order

private:
    Script script_;
};

// One call a stand-in daemon received.
struct ReceivedCall {
    std::size_t connection = 0;  // counts the accepted connections from 0
    HelperRequestEnvelope envelope;
    ipc::Responder responder;
};

// A daemon stand-in listening on the helper's socket of a system root. Every call is recorded
// and handed to `respond` on the connection's thread; it may answer through the responder
// now, later, or never. Connections are refused (closed with nothing answered) while
// `refuseConnections` is set.
class StandInDaemon {
public:
    using Respond = std::function<void(const ReceivedCall&)>;

    StandInDaemon(const SystemPaths& paths, Respond respond);
    ~StandInDaemon();

    std::vector<ReceivedCall> calls() const;
    std::size_t connectionCount() const;
    std::size_t closedConnectionCount() const;
    // Waits (on this thread, with the event loop running) until `count` calls have come.
    bool waitForCalls(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    std::atomic<bool> refuseConnections = false;

private:
    class Connection;

    Respond respond_;
    mutable std::mutex mutex_;
    std::vector<ReceivedCall> calls_;
    std::size_t connections_ = 0;
    std::size_t closed_ = 0;
    std::unique_ptr<ipc::Listener> listener_;
};

}  // namespace velmar::app::testing
