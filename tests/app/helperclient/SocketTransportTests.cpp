// The socket transport against a stand-in daemon on the real socket of a temporary system
// root: replies, progress, the deadline and the cancel it sends, lost connections, and the
// client's negotiation over it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "app/helperclient/DefaultHelperClient.h"
#include "app/helperclient/HelperExchange.h"
#include "app/helperclient/LocalHelperSocket.h"
#include "app/helperclient/SocketHelperTransport.h"
#include "app/model/QtText.h"
#include "tests/app/helperclient/HelperClientTestSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::app::testing {
namespace {

using namespace protocol;
using namespace std::chrono_literals;

// Exercises a transport that sends one request per connection to a daemon, run inside the test on
// a socket below a temporary root. A test first gives the daemon its behaviour, then sends an
// envelope through a fresh transport and compares the outcome with the calls the daemon recorded.
// The fixture shares the root, the daemon and the installation check between these steps. Most
// deadlines are this short value so that they pass quickly; tests in which no deadline may
// interfere ask for ten seconds instead.
constexpr auto shortTimeout = 300ms;

// Gives whatever `outcome` holds, which is success until a test sets a failure. The transport
// shares ownership of it, so a test can still change the outcome or read the count after the
// transport is made.
class ScriptedVerifier final : public HelperInstallationVerifying {
public:
    Expected<void, HelperConnectionError> verify() const override {
        ++calls;
        return outcome;
    }
    Expected<void, HelperConnectionError> outcome;
    // Mutable because `verify` is const and still has to count.
    mutable int calls = 0;
};

HelperProgressUpdate update(const Uuid& operation, HelperProgressStage stage, double fraction) {
    return {operation, stage, fraction};
}

class SocketTransportTest : public ::testing::Test {
protected:
    // Creates the socket's listener, so it has to run before a request that should connect. A test
    // that never calls it has a null `daemon` and must not ask for its calls.
    void serve(StandInDaemon::Respond respond) { daemon = std::make_unique<StandInDaemon>(paths, std::move(respond)); }
    // A daemon that holds each call until its cancel comes, then answers the cancel and the
    // call (with what `whenStopped` gives for it; none: nothing).
    void serveStoppingOnCancel(
        std::function<std::optional<HelperResponseEnvelope>(const HelperRequestEnvelope&)> whenStopped) {
        serve([this, whenStopped = std::move(whenStopped)](const ReceivedCall& call) {
            if (call.envelope.operation != HelperOperation::cancelOperation) {
                // The daemon's responder and the test do not share a thread, so the held call is
                // guarded. There is room for one call only: a second one replaces the first, which
                // lets a test send requests one after another.
                std::lock_guard guard(heldLock);
                held = call;
                return;
            }
            (void)call.responder.reply(*encodeLimitedJSON(answer(call.envelope, bytesOf("{}"))));
            std::lock_guard guard(heldLock);
            // A cancel that arrives before any call was held is answered, but there is no call to
            // stop, so nothing more is sent.
            if (!held) return;
            // An empty result from `whenStopped` leaves the held call without an answer, which is
            // how a test plays a daemon that never reports its end.
            if (auto reply = whenStopped(held->envelope)) (void)held->responder.reply(*encodeLimitedJSON(*reply));
        });
    }

    std::unique_ptr<SocketHelperTransport> makeTransport(std::chrono::milliseconds timeout = shortTimeout) {
        const QString socket = qText(paths.socketPath(helperServiceName).string());
        // The transport takes a factory instead of a socket because a request and its cancel each
        // need a connection of their own. The path is captured by value, so the factory does not
        // depend on this function's local.
        return std::make_unique<SocketHelperTransport>(
            verifier, [socket] { return std::make_unique<LocalHelperSocket>(socket); }, timeout);
    }

    // Both identifiers are random on each call, so two creations in one test can be told apart
    // among the daemon's recorded calls.
    HelperRequestEnvelope creation(std::int64_t version = 4) const {
        return {version, Uuid::random(), Uuid::random(), HelperOperation::createClone,
                *encodeLimitedJSON(CreateCloneRequest{})};
    }

    // The result has two layers: an empty optional means the request did not end within the
    // helper's limit, and the inner value is either the reply or the error. Tests therefore check
    // `sent` before `*sent`.
    std::optional<HelperResult<HelperResponseEnvelope>> send(SocketHelperTransport& transport,
                                                             const HelperRequestEnvelope& envelope,
                                                             HelperProgressHandler progress = {},
                                                             CancellationToken cancellation = {},
                                                             std::chrono::milliseconds waitAfterDeadline = {}) {
        return finishWithin(transport.send(envelope, std::move(progress), std::move(cancellation), waitAfterDeadline));
    }

    std::vector<ReceivedCall> cancelsReceived() const {
        std::vector<ReceivedCall> cancels;
        for (const auto& call : daemon->calls())
            if (call.envelope.operation == HelperOperation::cancelOperation) cancels.push_back(call);
        return cancels;
    }

    // The cancel request came on a connection of its own, at the newest version, for the
    // operation, named in the envelope and in the message alike.
    void expectCancelOf(const HelperRequestEnvelope& request) {
        // The cancel travels separately from the request and may arrive after the request has
        // already ended, so it is polled for. The assertion also keeps `front` away from an empty
        // list; on failure it leaves this helper, not the calling test.
        ASSERT_TRUE(eventually([&] { return !cancelsReceived().empty(); }));
        const auto cancel = cancelsReceived().front();
        // Holds whatever version the request had: the time-out test sends its request at version 3
        // and still expects 4 here.
        EXPECT_EQ(cancel.envelope.protocolVersion, 4);
        EXPECT_EQ(cancel.envelope.operationID, request.operationID);
        EXPECT_EQ(decodeLimitedJSON<CancelOperationRequest>(cancel.envelope.payload)->operationID,
                  request.operationID);
        // Finds the original request by its identifier, since only the operation identifier is
        // common to it and the cancel.
        for (const auto& call : daemon->calls()) {
            if (call.envelope.requestID == request.requestID) {
                EXPECT_NE(cancel.connection, call.connection);
            }
        }
    }

    // Declared first, and so destroyed last: `paths` is computed from it, and the daemon's socket
    // lies below it.
    velmar::testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    std::shared_ptr<ScriptedVerifier> verifier = std::make_shared<ScriptedVerifier>();
    // What a stopping daemon holds; before the daemon, which may still use them as it goes.
    std::mutex heldLock;
    std::optional<ReceivedCall> held;
    std::unique_ptr<StandInDaemon> daemon;
};

// Answers cancels with an empty message and keeps every other call unanswered.
void answerOnlyCancels(const ReceivedCall& call) {
    if (call.envelope.operation == HelperOperation::cancelOperation)
        (void)call.responder.reply(*encodeLimitedJSON(answer(call.envelope, bytesOf("{}"))));
}

TEST_F(SocketTransportTest, ASilentDaemonGivesTheTimeOutAndACancelForTheSameOperation) {
    serve(answerOnlyCancels);
    auto transport = makeTransport();
    // An older version than the cancel's, so that `expectCancelOf` can tell a cancel at the newest
    // version from one that copies the request's.
    const auto request = creation(3);
    int progressCalls = 0;
    auto sent = send(*transport, request, [&](const HelperProgressUpdate&) { ++progressCalls; });

    ASSERT_TRUE(sent && !*sent);
    EXPECT_EQ(sent->error(), HelperClientError(requestTimeoutFailure()));
    expectCancelOf(request);
    // The request's own connection was closed when its deadline passed.
    EXPECT_TRUE(eventually([&] { return daemon->closedConnectionCount() >= 1; }));

    // A reply that comes late reaches nobody.
    const auto held = daemon->calls().front();
    // The request is the first recorded call because its cancel is sent only once the deadline has
    // passed. Its responder is kept to answer after the request has ended.
    ASSERT_EQ(held.envelope.requestID, request.requestID);
    (void)held.responder.sendProgress(
        *encodeLimitedJSON(update(request.operationID, HelperProgressStage::copying, 0.5)));
    (void)held.responder.reply(*encodeLimitedJSON(answer(request, bytesOf("{}"))));
    // Turns the event loop so that a late report would have the chance to be delivered; without
    // this the count of zero would prove nothing.
    runEventsFor(100ms);
    EXPECT_EQ(progressCalls, 0);
}

// A daemon that stops when asked answers what it did by then: with a wait after the deadline
// that answer still ends the request; with none coming the request ends with the time-out.
TEST_F(SocketTransportTest, AfterTheDeadlineTheAnswerToTheCancelIsAwaitedForItsWait) {
    // Atomic because the daemon's responder reads it while the test changes it between the two
    // requests.
    std::atomic<bool> answerWhenCancelled = true;
    serveStoppingOnCancel([&](const HelperRequestEnvelope& call) -> std::optional<HelperResponseEnvelope> {
        if (!answerWhenCancelled) return std::nullopt;
        return answer(call, bytesOf("{\"stopped\":true}"));
    });
    auto transport = makeTransport();
    const auto request = creation();
    // The deadline still passes after 300 ms and triggers the cancel; the ten seconds only bound
    // the wait for the answer to it, which ends the request as soon as it comes.
    auto sent = send(*transport, request, {}, {}, 10s);
    ASSERT_TRUE(sent && *sent) << (sent ? describe(sent->error()) : "no end");
    EXPECT_EQ((*sent)->payload, bytesOf("{\"stopped\":true}"));
    expectCancelOf(request);

    answerWhenCancelled = false;
    QElapsedTimer waited;
    waited.start();
    sent = send(*transport, creation(), {}, {}, shortTimeout);
    ASSERT_TRUE(sent && !*sent);
    EXPECT_EQ(sent->error(), HelperClientError(requestTimeoutFailure()));
    // The deadline and the wait after it add up: 300 + 300 = 600 ms, less 20 ms of tolerance for
    // timers, so at least 580 ms. Ending at the deadline alone would take about 300 ms and fail.
    EXPECT_GE(waited.elapsed(), 2 * shortTimeout.count() - 20);
}

struct EndCase {
    std::string name;
    bool refuse;  // the daemon closes the connection instead of answering
    // None means that the request is expected to end with a reply.
    std::optional<HelperConnectionError> error;
};

class RequestEnd : public SocketTransportTest, public ::testing::WithParamInterface<EndCase> {};

// A request that ended by a reply or a lost connection leaves no deadline behind: no cancel
// reaches the daemon later, when the operation identifier may name another run.
TEST_P(RequestEnd, DisarmsTheDeadline) {
    serve([](const ReceivedCall& call) {
        (void)call.responder.reply(*encodeLimitedJSON(answer(call.envelope, bytesOf("{}"))));
    });
    // Set after `serve`, which creates the daemon, and before the request that it should affect.
    daemon->refuseConnections = GetParam().refuse;
    auto transport = makeTransport();
    auto sent = send(*transport, creation());
    ASSERT_TRUE(sent);
    if (GetParam().error) {
        ASSERT_FALSE(*sent);
        EXPECT_EQ(sent->error(), HelperClientError(*GetParam().error));
    } else {
        ASSERT_TRUE(*sent) << describe(sent->error());
    }
    // Waits 900 ms, well beyond the 300 ms at which a deadline left armed would have sent its
    // cancel.
    runEventsFor(3 * shortTimeout);
    EXPECT_TRUE(cancelsReceived().empty());
}

INSTANTIATE_TEST_SUITE_P(SocketTransport, RequestEnd,
                         ::testing::Values(EndCase{"Reply", false, std::nullopt},
                                           EndCase{"ClosedSocket", true, HelperConnectionError::connectionInterrupted}),
                         [](const auto& info) { return info.param.name; });

// A daemon that keeps reporting progress for longer than the time-out is waited for: the
// deadline counts from the last report, not from the call.
TEST_F(SocketTransportTest, ProgressReportsKeepALongRequestAlive) {
    serve([](const ReceivedCall& call) {
        if (call.envelope.operation == HelperOperation::cancelOperation) return answerOnlyCancels(call);
        for (int report = 0; report < 8; ++report) {
            // Reports come 100 ms apart, inside the 300 ms time-out, but eight of them take 800
            // ms. A deadline counted from the call would pass before the fourth report or so.
            std::this_thread::sleep_for(shortTimeout / 3);
            (void)call.responder.sendProgress(*encodeLimitedJSON(
                update(call.envelope.operationID, HelperProgressStage::copying, report / 8.0)));
        }
        (void)call.responder.reply(*encodeLimitedJSON(answer(call.envelope, bytesOf("{}"))));
    });
    auto transport = makeTransport();
    int progressCalls = 0;
    auto sent = send(*transport, creation(), [&](const HelperProgressUpdate&) { ++progressCalls; });
    ASSERT_TRUE(sent && *sent) << (sent ? describe(sent->error()) : "no end");
    EXPECT_EQ(progressCalls, 8);
    runEventsFor(2 * shortTimeout);
    EXPECT_TRUE(cancelsReceived().empty());
}

// No daemon is served, so nothing listens at the path. The installation check passes by default,
// which leaves the connection itself as the cause of the error.
TEST_F(SocketTransportTest, NoSocketIsAnInvalidatedConnection) {
    auto transport = makeTransport();
    auto sent = send(*transport, creation());
    ASSERT_TRUE(sent && !*sent);
    EXPECT_EQ(sent->error(), HelperClientError(HelperConnectionError::connectionInvalidated));
}

TEST_F(SocketTransportTest, AFailedInstallationCheckOpensNoConnection) {
    // A daemon is listening although it should not be reached: a count of zero connections then
    // comes from the failed check and not from a missing socket.
    serve(answerOnlyCancels);
    verifier->outcome = unexpected(HelperConnectionError::invalidOwner);
    auto transport = makeTransport();
    auto sent = send(*transport, creation());
    ASSERT_TRUE(sent && !*sent);
    EXPECT_EQ(sent->error(), HelperClientError(HelperConnectionError::invalidOwner));
    // Gives a connection opened by mistake time to reach the daemon before the count is read.
    runEventsFor(100ms);
    EXPECT_EQ(daemon->connectionCount(), 0u);
}

TEST_F(SocketTransportTest, ProgressArrivesInOrderWithoutWhatCannotBeRead) {
    const auto request = creation();
    const std::vector<HelperProgressUpdate> updates{update(request.operationID, HelperProgressStage::preflight, 0.05),
                                                    update(request.operationID, HelperProgressStage::copying, 0.15),
                                                    update(request.operationID, HelperProgressStage::finished, 1)};
    // Four reports are sent, the second of them cut off in the middle of its JSON. It is dropped
    // without ending the request or holding back the later ones, so three arrive.
    serve([&](const ReceivedCall& call) {
        (void)call.responder.sendProgress(*encodeLimitedJSON(updates[0]));
        (void)call.responder.sendProgress(bytesOf("{\"stage\":"));
        (void)call.responder.sendProgress(*encodeLimitedJSON(updates[1]));
        (void)call.responder.sendProgress(*encodeLimitedJSON(updates[2]));
        (void)call.responder.reply(*encodeLimitedJSON(answer(call.envelope, bytesOf("{}"))));
    });
    auto transport = makeTransport(10s);
    std::vector<HelperProgressUpdate> received;
    auto sent = send(*transport, request, [&](const HelperProgressUpdate& u) { received.push_back(u); });
    ASSERT_TRUE(sent && *sent) << (sent ? describe(sent->error()) : "no end");
    EXPECT_EQ(received, updates);
    EXPECT_EQ((*sent)->requestID, request.requestID);
}

TEST_F(SocketTransportTest, AReplyThatIsNoEnvelopeIsAnInvalidPayload) {
    serve([](const ReceivedCall& call) { (void)call.responder.reply(bytesOf("not json")); });
    // With ten seconds to spare, the error has to come from the unreadable reply and not from the
    // deadline.
    auto transport = makeTransport(10s);
    auto sent = send(*transport, creation());
    ASSERT_TRUE(sent && !*sent);
    EXPECT_EQ(sent->error(), HelperClientError(HelperProtocolError::invalidPayload()));
}

TEST_F(SocketTransportTest, CancellingTheCallerSendsACancelAndStillWaitsForTheReply) {
    const HelperFailure cancelled{HelperErrorCode::cancelled, cancelledMessage, std::nullopt, std::nullopt};
    serveStoppingOnCancel([&](const HelperRequestEnvelope& call) { return refusal(call, cancelled); });
    auto transport = makeTransport(10s);
    const auto request = creation();
    CancellationToken token;
    // Runs once `send` turns the event loop, so the request is already under way. Waiting for the
    // daemon to have one call puts the cancel after the request it is meant to stop.
    QTimer::singleShot(0, [&] {
        daemon->waitForCalls(1);
        token.cancel();
    });
    auto sent = send(*transport, request, {}, token);
    // A refusal is still a reply: the transport gives it as a success, and the failure is read
    // from the envelope.
    ASSERT_TRUE(sent && *sent) << (sent ? describe(sent->error()) : "no end");
    EXPECT_EQ((*sent)->failure, cancelled);
    expectCancelOf(request);
}

TEST_F(SocketTransportTest, ACallerCancelledBeforehandStillSendsItsRequestAndACancel) {
    // Answers each call at once instead of holding it, because here the cancel might come first; a
    // daemon that holds calls would then have nothing to stop and would leave the request
    // unanswered.
    serve([](const ReceivedCall& call) {
        (void)call.responder.reply(*encodeLimitedJSON(answer(call.envelope, bytesOf("{}"))));
    });
    auto transport = makeTransport(10s);
    const auto request = creation();
    CancellationToken token;
    token.cancel();
    auto sent = send(*transport, request, {}, token);
    ASSERT_TRUE(sent && *sent);
    EXPECT_EQ((*sent)->requestID, request.requestID);
    expectCancelOf(request);
}

// The client starts at version 4 and steps down after each `protocolIncompatible` refusal: 4 and 3
// are refused, 2 is answered and becomes the negotiated version.
TEST_F(SocketTransportTest, ADaemonOfVersionTwoIsAskedThreeTimesWithNewIdentifiers) {
    serve([](const ReceivedCall& call) {
        const auto& request = call.envelope;
        auto reply = request.protocolVersion == 2
                         ? answer(request, *encodeLimitedJSON(HelperStatusResponse{"1.0.0", 11, 2, {}, {}, {}}))
                         : refusal(request, {HelperErrorCode::protocolIncompatible, "x", std::nullopt, std::nullopt});
        (void)call.responder.reply(*encodeLimitedJSON(reply));
    });
    auto transport = makeTransport(10s);
    DefaultHelperClient client(*transport);
    auto status = finishWithin(client.call<HelperOperation::status>({}));
    ASSERT_TRUE(status && *status) << (status ? describe(status->error()) : "no end");
    EXPECT_EQ(client.negotiatedProtocolVersion(), 2);

    const auto calls = daemon->calls();
    ASSERT_EQ(calls.size(), 3u);
    // Sets drop duplicates, so a size of three shows that no attempt reused an identifier of an
    // earlier one.
    std::set<Uuid> requestIDs, operationIDs;
    std::vector<std::int64_t> versions;
    for (const auto& call : calls) {
        versions.push_back(call.envelope.protocolVersion);
        requestIDs.insert(call.envelope.requestID);
        operationIDs.insert(call.envelope.operationID);
    }
    EXPECT_EQ(versions, (std::vector<std::int64_t>{4, 3, 2}));
    EXPECT_EQ(requestIDs.size(), 3u);
    EXPECT_EQ(operationIDs.size(), 3u);
    EXPECT_EQ(verifier->calls, 3);  // the installation is checked before every request
}

}  // namespace
}  // namespace velmar::app::testing
