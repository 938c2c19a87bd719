#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <future>

#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"
#include "tests/platform/ipc/IpcTestSupport.h"
#include "tests/support/TestSupport.h"

// What a listener lets one connection cost it: time-outs, calls in flight, and connections
// of one user.
namespace velmar::testing {
namespace {

using namespace std::chrono_literals;

constexpr char serviceName[] = "com.ostry.velma.limits";

// A listener whose calls are held until the test answers them.
class ConnectionLimitsTest : public ::testing::Test {
protected:
    void start(const ipc::ConnectionLimits& limits) {
        auto started = ipc::Listener::start(
            root.systemPaths(), serviceName,
            [this](const ipc::PeerCredentials&) -> std::shared_ptr<ipc::ConnectionServing> {
                auto service = std::make_shared<ScriptedService>([this](std::uint64_t, Bytes payload,
                                                                         ipc::Responder responder) {
                    std::lock_guard lock(mutex);
                    held.emplace_back(std::move(payload), std::move(responder));
                    changed.notify_all();
                });
                std::lock_guard lock(mutex);
                services.push_back(service);
                changed.notify_all();
                return service;
            },
            limits);
        ASSERT_TRUE(started) << started.error().message;
        listener = std::move(*started);
    }

    // Waits (a few seconds at most) until the condition holds.
    template <class Condition>
    bool waitUntil(Condition condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, condition);
    }

    std::size_t heldCount() {
        std::lock_guard lock(mutex);
        return held.size();
    }

    // Answers the oldest held call with its payload.
    void answerOne() {
        std::unique_lock lock(mutex);
        auto [payload, responder] = std::move(held.front());
        held.pop_front();
        lock.unlock();
        responder.reply(std::move(payload));
    }

    std::unique_ptr<ipc::Client> connect() {
        auto client = ipc::Client::connect(listener->socketPath());
        EXPECT_TRUE(client) << client.error().message;
        return client ? std::move(*client) : nullptr;
    }

    TemporaryRoot root;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<Bytes, ipc::Responder>> held;
    std::vector<std::shared_ptr<ScriptedService>> services;
    std::unique_ptr<ipc::Listener> listener;  // last: stops before what its hook uses goes
};

TEST_F(ConnectionLimitsTest, FramesLargerThanTheServiceTakesCloseTheConnection) {
    start({.frames = {.maximumBodySize = 9 + 100}});
    auto fitting = rawConnect(listener->socketPath());
    Bytes call = {0, 0, 0, 109, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    call.resize(call.size() + 100, 'x');
    ASSERT_TRUE(sendAll(fitting.get(), call));
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));

    auto oversized = rawConnect(listener->socketPath());
    ASSERT_TRUE(sendAll(oversized.get(), {0, 0, 0, 110, 1, 0, 0, 0, 0, 0, 0, 0, 2}));
    EXPECT_TRUE(closedWithoutAnswer(oversized.get()));
}

// A frame that stops arriving halfway is bounded by the frame time-out, or, without one, by
// the idle time-out that also bounds the wait for a frame to begin.
class StalledFrameTest : public ConnectionLimitsTest, public ::testing::WithParamInterface<ipc::ConnectionLimits> {};

INSTANTIATE_TEST_SUITE_P(Limits, StalledFrameTest,
                         ::testing::Values(ipc::ConnectionLimits{.frames = {.frameTimeout = 200ms}},
                                           ipc::ConnectionLimits{.frames = {}, .idleTimeout = 200ms}));

TEST_P(StalledFrameTest, TimesOut) {
    start(GetParam());
    auto stalled = rawConnect(listener->socketPath());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(sendAll(stalled.get(), {0, 0, 0, 20, 1, 0, 0, 0, 0, 0, 0, 0, 1, 'p'}));
    EXPECT_TRUE(closedWithoutAnswer(stalled.get()));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    ASSERT_TRUE(waitUntil([&] { return services.size() == 1; }));
    auto closings = services[0]->closings();
    ASSERT_EQ(closings.size(), 1u);
    ASSERT_FALSE(closings[0]);
    EXPECT_EQ(closings[0].error().systemCode, ETIMEDOUT);
}

TEST_F(ConnectionLimitsTest, AnIdleConnectionIsClosedButOneWithACallInFlightIsNot) {
    start({.frames = {}, .idleTimeout = 200ms});
    auto idle = rawConnect(listener->socketPath());
    auto busy = connect();
    std::promise<Expected<Bytes>> reply;
    busy->callAsync(bytesOf("long"), {}, [&](Expected<Bytes> result) { reply.set_value(std::move(result)); });
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));

    EXPECT_TRUE(closedWithoutAnswer(idle.get()));
    std::this_thread::sleep_for(400ms);  // twice the time-out, with the call still running
    EXPECT_TRUE(busy->isConnected());
    answerOne();
    auto answered = reply.get_future().get();
    ASSERT_TRUE(answered);
    EXPECT_EQ(textOf(*answered), "long");
    // Idle again once its call is answered.
    EXPECT_TRUE(eventually([&] { return !busy->isConnected(); }));
}

TEST_F(ConnectionLimitsTest, AConnectionIsNotReadWhileItsCallsInFlightFillTheWindow) {
    start({.frames = {}, .maximumCallsInFlight = 3});
    auto client = connect();
    constexpr int callCount = 8;
    std::mutex repliesMutex;
    std::vector<std::string> replies;
    for (int i = 0; i < callCount; ++i) {
        client->callAsync(bytesOf(std::to_string(i)), {}, [&](Expected<Bytes> reply) {
            std::lock_guard lock(repliesMutex);
            replies.push_back(reply ? textOf(*reply) : "failed");
        });
    }
    ASSERT_TRUE(waitUntil([&] { return held.size() == 3; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(heldCount(), 3u) << "read past a full window";

    // Each answer lets one more call in; all are answered in the end.
    answerOne();
    ASSERT_TRUE(waitUntil([&] { return held.size() == 3; }));
    for (int answered = 1; answered < callCount; ++answered) {
        ASSERT_TRUE(waitUntil([&] { return !held.empty(); }));
        answerOne();
    }
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(repliesMutex);
        return replies.size() == callCount;
    }));
    std::lock_guard lock(repliesMutex);
    EXPECT_EQ(std::count(replies.begin(), replies.end(), "failed"), 0);
}

// A full window is not read, yet a peer that leaves is seen to go before any of its calls is
// answered (they can drop what they were waiting to do for it); one that only stops sending
// still gets its replies and its last call.
TEST_F(ConnectionLimitsTest, APeerThatLeavesWhileItsCallsFillTheWindowIsSeenToGo) {
    start({.frames = {}, .maximumCallsInFlight = 2});
    auto call = [](char id) { return Bytes{0, 0, 0, 10, 1, 0, 0, 0, 0, 0, 0, 0, std::uint8_t(id), std::uint8_t(id)}; };
    auto staying = rawConnect(listener->socketPath());
    for (char id : {'1', '2', '3'}) ASSERT_TRUE(sendAll(staying.get(), call(id)));
    ASSERT_TRUE(waitUntil([&] { return held.size() == 2; }));
    ASSERT_EQ(::shutdown(staying.get(), SHUT_WR), 0);
    std::this_thread::sleep_for(300ms);
    answerOne();
    answerOne();
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1 && textOf(held.front().first) == "3"; }));
    pollfd replies{staying.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&replies, 1, 5000), 1);
    answerOne();

    auto leaving = rawConnect(listener->socketPath());
    for (char id : {'4', '5', '6'}) ASSERT_TRUE(sendAll(leaving.get(), call(id)));
    ASSERT_TRUE(waitUntil([&] { return held.size() == 2 && services.size() == 2; }));
    leaving.reset();
    EXPECT_EQ(services[1]->closings().size(), 1u);
    EXPECT_EQ(heldCount(), 2u) << "the peer's leaving was seen only once a call was answered";
}

TEST_F(ConnectionLimitsTest, AReplyThePeerDoesNotTakeTimesOutAndDropsTheConnection) {
    start({.frames = {.writeTimeout = 200ms}});
    auto silent = rawConnect(listener->socketPath());
    ASSERT_TRUE(sendAll(silent.get(), {0, 0, 0, 9, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));

    // Far more than the socket's buffers hold, to a peer that reads nothing.
    auto [payload, responder] = std::move(held.front());
    const auto started = std::chrono::steady_clock::now();
    auto sent = responder.reply(Bytes(16 * 1024 * 1024, 'r'));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().systemCode, ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(responder.isConnectionOpen());
    EXPECT_EQ(services[0]->closings().size(), 1u);
}

TEST_F(ConnectionLimitsTest, AUserAtTheLimitMakesRoomByClosingItsLongestIdleConnection) {
    start({.frames = {}, .maximumConnectionsPerUser = 2});
    auto oldest = rawConnect(listener->socketPath());
    ASSERT_TRUE(waitUntil([&] { return services.size() == 1; }));
    std::this_thread::sleep_for(20ms);
    auto newer = rawConnect(listener->socketPath());
    ASSERT_TRUE(waitUntil([&] { return services.size() == 2; }));

    // Made before the client: a call still pending when it goes is ended into its promise.
    std::promise<Expected<Bytes>> reply;
    std::promise<Expected<Bytes>> secondReply;
    auto third = connect();
    third->callAsync(bytesOf("in"), {}, [&](Expected<Bytes> result) { reply.set_value(std::move(result)); });
    EXPECT_TRUE(closedWithoutAnswer(oldest.get()));
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    answerOne();
    EXPECT_EQ(textOf(reply.get_future().get().value()), "in");

    // With every connection of the user busy, a newcomer is closed unanswered.
    auto busy = rawConnect(listener->socketPath());  // makes room by closing `newer`
    EXPECT_TRUE(closedWithoutAnswer(newer.get()));
    ASSERT_TRUE(sendAll(busy.get(), {0, 0, 0, 9, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
    third->callAsync(bytesOf("held"), {}, [&](Expected<Bytes> result) { secondReply.set_value(std::move(result)); });
    ASSERT_TRUE(waitUntil([&] { return held.size() == 2; }));
    auto refused = rawConnect(listener->socketPath());
    EXPECT_TRUE(closedWithoutAnswer(refused.get()));
    EXPECT_TRUE(third->isConnected());
}

TEST_F(ConnectionLimitsTest, OnlyAConnectionIdleLongEnoughMakesRoom) {
    start({.frames = {}, .maximumConnectionsPerUser = 1, .idleBeforeMakingRoom = 300ms});
    auto first = rawConnect(listener->socketPath());
    ASSERT_TRUE(waitUntil([&] { return services.size() == 1; }));

    // Turned away at once: the first has not been idle long enough.
    auto early = rawConnect(listener->socketPath());
    EXPECT_TRUE(closedWithoutAnswer(early.get()));

    std::this_thread::sleep_for(400ms);
    auto later = connect();
    std::promise<Expected<Bytes>> reply;
    later->callAsync(bytesOf("in"), {}, [&](Expected<Bytes> result) { reply.set_value(std::move(result)); });
    EXPECT_TRUE(closedWithoutAnswer(first.get()));
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    answerOne();
    EXPECT_EQ(textOf(reply.get_future().get().value()), "in");
}

}  // namespace
}  // namespace velmar::testing
