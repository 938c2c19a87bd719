// One exchange over a socket double whose stream breaks after N bytes, for every N from
// nothing to the whole exchange: each request ends exactly once, and with its reply only
// when every byte went through.
#include <gtest/gtest.h>

#include <QTimer>

#include "app/helperclient/SocketHelperTransport.h"
#include "platform/ipc/FrameCodec.h"
#include "tests/app/helperclient/HelperClientTestSupport.h"

namespace velmar::app::testing {
namespace {

using namespace protocol;

// Runs helper requests through the socket transport against a peer in memory and checks how they
// end. Each test builds its frames beforehand, gives the transport a factory for sockets with a
// byte budget, and runs the event loop until the request ends or 5 seconds pass. The socket does
// its steps on later turns of that loop, so the transport meets them as separate events. One test
// moves the budget over every length of the exchange; the other keeps it ample and sends malformed
// frames.
Bytes frame(ipc::FrameType type, const Bytes& payload) { return *ipc::encodeFrame({type, 1, payload}); }

// A socket whose far end is a daemon in memory: once the whole call has come it answers
// with `response`, a few bytes per turn of the event loop. After `budget` bytes, written
// and read together, the stream breaks.
class BreakingSocket final : public HelperSocket {
public:
    BreakingSocket(std::size_t budget, std::size_t callSize, Bytes response)
        : budget_(budget), callSize_(callSize), response_(std::move(response)) {}

    void connectToDaemon() override { later([this] { emit connected(); }); }

    // A break shows in two ways. With nothing left the write is refused outright; with too little
    // left it is accepted and the loss follows as a signal. With a budget of 5 and a call of 40
    // bytes, 5 are taken and the stream breaks. With exactly 40 the call goes through, and the
    // break comes at the first byte of the response.
    bool write(const QByteArray& bytes) override {
        if (budget_ == 0) return false;
        const auto size = static_cast<std::size_t>(bytes.size());
        if (take(size) < size) {
            breakSoon();
        } else if ((written_ += size) >= callSize_) {
            later([this] { deliver(); });
        }
        return true;
    }

    // Empties the inbox, so each byte is handed out once.
    QByteArray readAvailable() override { return std::exchange(inbox_, {}); }
    void close() override { closed_ = true; }

private:
    // Small, so that frames are cut at places unrelated to their bounds: a response of 16 bytes
    // arrives as 7, 7 and 2.
    static constexpr std::size_t chunk = 7;

    std::size_t take(std::size_t wanted) {
        const std::size_t granted = std::min(wanted, budget_);
        budget_ -= granted;
        return granted;
    }

    // The check for closing is made when the step runs, not when it is queued, so a close in
    // between silences it. With the socket as the timer's context, its destruction drops the step
    // too.
    void later(std::function<void()> step) {
        QTimer::singleShot(0, this, [this, step = std::move(step)] {
            if (!closed_) step();
        });
    }

    void breakSoon() { later([this] { emit lost(HelperConnectionError::connectionInterrupted); }); }

    // Hands over one piece and queues the next. With 10 bytes of budget left and a long response,
    // the first turn gives 7 and the second 3 of the 7 wanted; those 3 are still announced before
    // the break.
    void deliver() {
        const std::size_t wanted = std::min(chunk, response_.size() - delivered_);
        const std::size_t granted = take(wanted);
        inbox_.append(reinterpret_cast<const char*>(response_.data() + delivered_), static_cast<qsizetype>(granted));
        delivered_ += granted;
        if (granted > 0) emit readable();
        // Listeners run inside the emit and may have closed the socket.
        if (closed_) return;
        if (granted < wanted) {
            breakSoon();
        } else if (delivered_ < response_.size()) {
            later([this] { deliver(); });
        }
    }

    std::size_t budget_;
    std::size_t callSize_;
    Bytes response_;
    std::size_t written_ = 0;
    std::size_t delivered_ = 0;
    QByteArray inbox_;
    bool closed_ = false;
};

class PassingVerifier final : public HelperInstallationVerifying {
public:
    Expected<void, HelperConnectionError> verify() const override { return {}; }
};

TEST(BrokenStream, EveryBreakEndsTheRequestOnceWithOneFailure) {
    const HelperRequestEnvelope request{4, Uuid::random(), Uuid::random(), HelperOperation::editClone,
                                        *encodeLimitedJSON(EditCloneRequest{})};
    const std::vector<HelperProgressUpdate> updates{{request.operationID, HelperProgressStage::copying, 0.2},
                                                    {request.operationID, HelperProgressStage::signing, 0.6}};
    Bytes response;
    for (const auto& u : updates) {
        auto bytes = frame(ipc::FrameType::progress, *encodeLimitedJSON(u));
        response.insert(response.end(), bytes.begin(), bytes.end());
    }
    const auto reply = answer(request, *encodeLimitedJSON(EditCloneResponse{}));
    const auto replyFrame = frame(ipc::FrameType::reply, *encodeLimitedJSON(reply));
    response.insert(response.end(), replyFrame.begin(), replyFrame.end());
    // Tells the socket when the call is complete, so it must equal the size of the frame that the
    // transport writes.
    const std::size_t callSize = frame(ipc::FrameType::call, *encodeLimitedJSON(request)).size();
    const std::size_t whole = callSize + response.size();

    // The upper bound is included because it is the one run without a break. For a call of 300
    // bytes and a response of 200 there would be 501 runs, and just the one with 500 succeeds.
    for (std::size_t budget = 0; budget <= whole; ++budget) {
        int socketsOpened = 0;
        SocketHelperTransport transport(
            std::make_shared<PassingVerifier>(),
            [&] {
                ++socketsOpened;
                return std::make_unique<BreakingSocket>(budget, callSize, response);
            },
            std::chrono::seconds(30));
        std::vector<HelperProgressUpdate> received;
        int ends = 0;
        // The closure is a named local because a lambda's coroutine reaches its captures through
        // the closure object, which has to outlive it.
        auto counted = [&]() -> QCoro::Task<HelperResult<HelperResponseEnvelope>> {
            auto sending = transport.send(request, [&](const HelperProgressUpdate& u) { received.push_back(u); });
            auto result = co_await std::move(sending);
            ++ends;
            co_return result;
        };
        auto sent = finishWithin(counted(), std::chrono::seconds(5));
        // Gives a second end or a second socket, if one were to come late, time to show in the
        // counts.
        runEventsFor(std::chrono::milliseconds(1));

        // Two layers: the outer value says that the request ended in time, the inner one whether
        // it succeeded.
        ASSERT_TRUE(sent) << "no end after " << budget << " bytes";
        EXPECT_EQ(ends, 1) << budget;
        EXPECT_EQ(socketsOpened, 1) << budget;
        EXPECT_LE(received.size(), updates.size());
        // Whatever arrived must be a beginning of the full list: a break after the first progress
        // frame leaves one update, equal to the first.
        EXPECT_TRUE(std::equal(received.begin(), received.end(), updates.begin())) << budget;
        if (budget < whole) {
            ASSERT_FALSE(*sent) << budget;
            EXPECT_EQ(sent->error(), HelperClientError(HelperConnectionError::connectionInterrupted)) << budget;
        } else {
            ASSERT_TRUE(*sent) << describe(sent->error());
            EXPECT_EQ(**sent, reply);
            EXPECT_EQ(received, updates);
        }
    }
}

TEST(BrokenStream, AStreamThatBreaksItsFramingEndsTheRequestWithItsError) {
    const HelperRequestEnvelope request{4, Uuid::random(), Uuid::random(), HelperOperation::inventory,
                                        *encodeLimitedJSON(InventoryRequest{})};
    const std::size_t callSize = frame(ipc::FrameType::call, *encodeLimitedJSON(request)).size();
    struct Malformed {
        std::string name;
        Bytes bytes;
    };
    Bytes unknownType = frame(ipc::FrameType::reply, bytesOf("{}"));
    // Overwrites the byte right after the length prefix, where the frame's type lies.
    unknownType[ipc::frameLengthSize] = 9;
    const std::vector<Malformed> streams{
        {"UnknownType", unknownType},
        {"BodyShorterThanItsHeader", {0, 0, 0, 3, 3, 0, 0}},
        {"BodyOverTheLimit", {0xff, 0xff, 0xff, 0xff}},
    };
    for (const auto& stream : streams) {
        SocketHelperTransport transport(
            std::make_shared<PassingVerifier>(),
            [&] { return std::make_unique<BreakingSocket>(std::size_t(1) << 20, callSize, stream.bytes); },
            std::chrono::seconds(30));
        auto sent = finishWithin(transport.send(request, {}), std::chrono::seconds(5));
        ASSERT_TRUE(sent && !*sent) << stream.name;
        EXPECT_TRUE(std::holds_alternative<Error>(sent->error())) << stream.name << ": " << describe(sent->error());
    }
}

}  // namespace
}  // namespace velmar::app::testing
