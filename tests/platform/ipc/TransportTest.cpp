/*
 * Runs clients and raw sockets against a listener under a temporary root to check who is accepted,
 * that calls get their progress and then one reply, that frames survive being joined or split on
 * the way, and that bad input costs just its own connection. In ListenerTest, the hook records
 * peers and services under the mutex, and the accessors read them back under the same lock.
 * startListener must come before connect, which needs the listener's socket path, and refuseRoot
 * must be set before a client arrives.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>

#include "platform/ipc/Client.h"
#include "platform/ipc/FrameCodec.h"
#include "platform/ipc/Listener.h"
#include "tests/platform/ipc/IpcTestSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::testing {
namespace {

constexpr char serviceName[] = "com.ostry.velma.test";

// A listener on a temporary root whose acceptance hook records every peer and, where asked
// to (as the daemon does), refuses root.
class ListenerTest : public ::testing::Test {
protected:
    void startListener(ScriptedService::CallFunction onCall) {
        auto listener = ipc::Listener::start(
            root.systemPaths(), serviceName,
            [this, onCall](const ipc::PeerCredentials& peer) -> std::shared_ptr<ipc::ConnectionServing> {
                // The hook and the call functions run on the listener's side while the test reads
                // the same lists.
                std::lock_guard lock(mutex);
                peers.push_back(peer);
                // Returning null refuses the connection. The peer is already recorded by then, so
                // refused clients appear in peers but have no entry in services.
                if (refuseRoot && peer.uid == 0) return nullptr;
                services.push_back(std::make_shared<ScriptedService>(onCall));
                return services.back();
            });
        ASSERT_TRUE(listener) << listener.error().message;
        // The local result hides the member of the same name, hence the explicit this.
        this->listener = std::move(*listener);
    }

    std::unique_ptr<ipc::Client> connect() {
        auto client = ipc::Client::connect(listener->socketPath());
        EXPECT_TRUE(client) << client.error().message;
        return client ? std::move(*client) : nullptr;
    }

    std::vector<ipc::PeerCredentials> acceptedPeers() {
        // Returns a copy, so the caller can look through it without the lock.
        std::lock_guard lock(mutex);
        return peers;
    }

    std::shared_ptr<ScriptedService> service(std::size_t index) {
        std::lock_guard lock(mutex);
        // Null until the connection with that index has been accepted, which lets tests poll for
        // it. The index follows the order of acceptance.
        return index < services.size() ? services[index] : nullptr;
    }

    bool refuseRoot = false;
    TemporaryRoot root;
    std::mutex mutex;
    std::vector<ipc::PeerCredentials> peers;
    std::vector<std::shared_ptr<ScriptedService>> services;
    std::unique_ptr<ipc::Listener> listener;  // last, so it stops before what its hook uses goes
};

// The exit statuses of a client process.
enum ClientOutcome { answered = 0, refused = 10, wrongAnswer = 11, cannotConnect = 12 };

// Runs in the forked client, whose result reaches the test as an exit status, so each outcome has
// its own number and no assertion is used here.
int callOnceFromThisProcess(const std::filesystem::path& socketPath) {
    auto client = ipc::Client::connect(socketPath);
    if (!client) return cannotConnect;
    std::vector<std::string> progress;
    auto reply = (*client)->call(bytesOf("ping"), [&](const Bytes& report) { progress.push_back(textOf(report)); });
    // A connection can be made before the hook has decided, so a refusal shows up as a failed call
    // and not as a failed connect.
    if (!reply) return refused;
    // The && binds tighter than the conditional, so both the reply and the single progress report
    // must match to count as answered.
    return textOf(*reply) == "pong:ping" && progress == std::vector<std::string>{"working"} ? answered : wrongAnswer;
}

struct ClientAccount {
    const char* name;
    bool unprivileged;
    ClientOutcome outcome;
};

class TransportBetweenProcesses : public ListenerTest, public ::testing::WithParamInterface<ClientAccount> {};

TEST_P(TransportBetweenProcesses, PeerCredentialsReachTheAcceptanceHook) {
    std::optional<TestUser> user = TestUser{"root", 0, 0, "/root"};
    if (GetParam().unprivileged) user = testUser();
    ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
    // Atomic because the listener's side increments it while the test reads it.
    std::atomic<int> calls = 0;
    // Set before the listener starts, so the hook cannot read it while it changes.
    refuseRoot = true;
    startListener([&calls](std::uint64_t id, Bytes payload, ipc::Responder responder) {
        ++calls;
        echoWithProgress()(id, std::move(payload), std::move(responder));
    });

    const auto socketPath = listener->socketPath();
    EXPECT_EQ(runAsUser(*user, [&] { return callOnceFromThisProcess(socketPath); }), GetParam().outcome);

    auto peers = acceptedPeers();
    // The refused client is counted here too, which shows that the decision was made from its
    // credentials.
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].uid, user->uid);
    EXPECT_EQ(peers[0].gid, user->gid);
    EXPECT_NE(peers[0].pid, ::getpid());  // the forked client, not this process
    // The client is forked without running another program, so its executable is the test's own.
    EXPECT_EQ(peers[0].executable, std::filesystem::read_symlink("/proc/self/exe"));
    // A refused client must not reach the service at all, so its count stays 0.
    EXPECT_EQ(calls, GetParam().outcome == answered ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Ipc, TransportBetweenProcesses,
                         ::testing::Values(ClientAccount{"UnprivilegedUserIsAnswered", true, answered},
                                           ClientAccount{"RootIsRefusedUnanswered", false, refused}),
                         [](const auto& info) { return std::string(info.param.name); });

// What one call saw on the client's side.
struct CallRecord {
    std::vector<std::string> progress;
    std::vector<std::string> replies;
    // The number of progress reports seen when the reply came. A report that arrived after the
    // reply would leave this below the final size of progress.
    std::size_t progressBeforeReply = 0;
    bool failed = false;
};

TEST_F(ListenerTest, ManyCallsInFlightOnOneConnectionGetOneReplyEachAfterTheirProgress) {
    constexpr int callCount = 100;
    constexpr int answeringThreads = 8;

    // The service holds every call; once all are in flight, several threads answer them,
    // each call with three progress frames, its reply and an attempt at a second reply.
    // Replies are larger than a socket buffer, so that unserialized writes would interleave.
    auto replyOf = [](const std::string& name) { return name + std::string(128 * 1024, '.') + name; };
    std::mutex heldMutex;
    std::condition_variable heldChanged;
    std::deque<std::pair<Bytes, ipc::Responder>> held;
    startListener([&](std::uint64_t, Bytes payload, ipc::Responder responder) {
        std::lock_guard lock(heldMutex);
        held.emplace_back(std::move(payload), std::move(responder));
        heldChanged.notify_all();
    });

    std::mutex recordsMutex;
    std::condition_variable recordsChanged;
    std::map<std::string, CallRecord> records;
    int completed = 0;
    auto client = connect();
    for (int i = 0; i < callCount; ++i) {
        const std::string name = "call" + std::to_string(i);
        // The callbacks run after this round of the loop is over, so they copy the name; the
        // records and their lock are shared by reference.
        client->callAsync(
            bytesOf(name),
            [&, name](const Bytes& progress) {
                std::lock_guard lock(recordsMutex);
                records[name].progress.push_back(textOf(progress));
            },
            [&, name](Expected<Bytes> reply) {
                std::lock_guard lock(recordsMutex);
                // Creates the record if no progress came first, so a call that fails outright
                // still has an entry to check.
                auto& record = records[name];
                record.progressBeforeReply = record.progress.size();
                if (reply)
                    record.replies.push_back(textOf(*reply));
                else
                    record.failed = true;
                // Failures count as completed too, so the wait below ends as soon as every call is
                // settled and the checks can name the failed ones.
                ++completed;
                recordsChanged.notify_all();
            });
    }
    {
        std::unique_lock lock(heldMutex);
        // No answer is sent until all 100 calls are held, so they really are in flight together.
        // From then on the queue just shrinks.
        ASSERT_TRUE(heldChanged.wait_for(lock, std::chrono::seconds(10), [&] { return held.size() == callCount; }));
    }

    std::atomic<int> secondRepliesSent = 0;
    std::vector<std::thread> answering;
    for (int t = 0; t < answeringThreads; ++t) {
        answering.emplace_back([&] {
            for (;;) {
                std::unique_lock lock(heldMutex);
                // Nothing is added any more, so an empty queue means that this thread is done.
                if (held.empty()) return;
                auto [payload, responder] = std::move(held.front());
                held.pop_front();
                // Unlocked before answering: with the lock held, the threads would write one after
                // another and the test could not catch mixed frames.
                lock.unlock();
                const std::string name = textOf(payload);
                for (int step = 1; step <= 3; ++step)
                    responder.sendProgress(bytesOf(name + "/" + std::to_string(step)));
                responder.reply(bytesOf(replyOf(name)));
                // A call may be answered once, so this attempt must return false. The counter
                // records attempts that were accepted.
                if (responder.reply(bytesOf(name + "/again"))) ++secondRepliesSent;
            }
        });
    }
    for (auto& thread : answering) thread.join();
    {
        std::unique_lock lock(recordsMutex);
        // Joining the threads shows that the replies were handed over, not that the client has
        // received them, so the callbacks are waited for separately.
        ASSERT_TRUE(recordsChanged.wait_for(lock, std::chrono::seconds(10), [&] { return completed == callCount; }));
    }

    EXPECT_EQ(secondRepliesSent, 0);
    std::lock_guard lock(recordsMutex);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(callCount));
    for (const auto& [name, record] : records) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(record.failed);
        // Calls may overlap in any order, but the reports of one call keep theirs: "call7/1",
        // "call7/2", "call7/3".
        EXPECT_EQ(record.progress, (std::vector<std::string>{name + "/1", name + "/2", name + "/3"}));
        EXPECT_EQ(record.progressBeforeReply, 3u);
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts of more than 128
        // KiB on a mismatch.
        EXPECT_TRUE(record.replies == std::vector<std::string>{replyOf(name)});
    }
    // A stray second reply would have made the client drop the connection.
    EXPECT_TRUE(client->isConnected());
}

TEST_F(ListenerTest, CallsThatArriveInOneWriteAreEachAnswered) {
    startListener(echoWithProgress());
    auto caller = rawConnect(listener->socketPath());
    ASSERT_TRUE(caller);
    Bytes calls;
    for (std::uint64_t id = 1; id <= 3; ++id) {
        // A frame is 4 length bytes, a header of 9 bytes (type and call ID) and the payload, so
        // "c1" makes 15 bytes and the three calls make 45.
        auto frame = ipc::encodeFrame({ipc::FrameType::call, id, bytesOf("c" + std::to_string(id))});
        ASSERT_TRUE(frame);
        calls.insert(calls.end(), frame->begin(), frame->end());
    }
    // Two whole calls and the start of the third come at once, the rest of the third later.
    const auto split = calls.begin() + static_cast<std::ptrdiff_t>(calls.size() - 4);
    // Sends 41 of the 45 bytes: two whole frames and 11 bytes of the third, which breaks off
    // inside its call ID.
    ASSERT_TRUE(sendAll(caller.get(), Bytes(calls.begin(), split)));
    // Gives the listener time to read the first part alone, so that it has to keep an incomplete
    // frame until the rest comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(sendAll(caller.get(), Bytes(split, calls.end())));

    std::vector<std::string> replies;
    const ipc::FrameLimits bounded{.frameTimeout = std::chrono::seconds(10)};
    while (replies.size() < 3) {
        auto frame = ipc::readFrame(caller.get(), bounded);
        // Two things can be missing: the read may fail, or it may succeed without a frame. Either
        // one ends the test here.
        ASSERT_TRUE(frame && frame->has_value()) << "every call gets its reply";
        // Each call also sends a "working" progress frame on the same stream, so up to six frames
        // are read to collect three replies.
        if ((*frame)->type == ipc::FrameType::reply) replies.push_back(textOf((*frame)->payload));
    }
    EXPECT_EQ(replies, (std::vector<std::string>{"pong:c1", "pong:c2", "pong:c3"}));
}

TEST_F(ListenerTest, ASynchronousCallGetsItsProgressOnItsOwnThread) {
    startListener(echoWithProgress());
    auto client = connect();
    // Needs no lock as long as the reports arrive on the calling thread, which is what the test
    // checks.
    std::vector<std::thread::id> progressThreads;
    auto reply = client->call(bytesOf("x"), [&](const Bytes&) { progressThreads.push_back(std::this_thread::get_id()); });
    ASSERT_TRUE(reply);
    EXPECT_EQ(textOf(*reply), "pong:x");
    // Comparing whole lists also checks the count: the service sends one report, so exactly one ID
    // is expected.
    EXPECT_EQ(progressThreads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

struct BadInput {
    const char* name;
    Bytes bytes;
};

// The most significant byte comes first: 10 becomes 0, 0, 0, 10, and 65 MiB, which is 0x04100000,
// becomes 4, 16, 0, 0.
Bytes lengthPrefix(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// Takes the first part by value and extends that copy, so calls can be nested to build a frame
// from several pieces.
Bytes concatenated(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class ListenerBadInput : public ListenerTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(ListenerBadInput, ClosesOnlyThatConnection) {
    startListener(echoWithProgress());
    auto before = connect();
    // A client can be connected before its service exists. Waiting here makes sure that index 0
    // belongs to this client and index 1 to the offender.
    ASSERT_TRUE(eventually([&] { return service(0) != nullptr; }));

    auto offender = rawConnect(listener->socketPath());
    ASSERT_TRUE(offender);
    ASSERT_TRUE(eventually([&] { return service(1) != nullptr; }));
    ASSERT_TRUE(sendAll(offender.get(), GetParam().bytes));

    EXPECT_TRUE(closedWithoutAnswer(offender.get()));
    auto closings = service(1)->closings();
    ASSERT_EQ(closings.size(), 1u);
    // A Status that converts to false carries an error, in contrast to an ordinary end of the
    // connection.
    EXPECT_FALSE(closings[0]) << "a protocol violation is reported as an error";

    // The connection opened before the bad input still works, and the next line shows that new
    // ones are still accepted.
    EXPECT_EQ(textOf(before->call(bytesOf("a")).value()), "pong:a");
    EXPECT_EQ(textOf(connect()->call(bytesOf("b")).value()), "pong:b");
}

// Each case breaks a different rule. A length of 5 cannot hold the 9 header bytes. The frames with
// types 9 and 3 have consistent lengths, 10 with one payload byte and 9 with none, so it is the
// type that gets them refused: one is unknown and the other is a reply, which a caller may not
// send.
INSTANTIATE_TEST_SUITE_P(
    Ipc, ListenerBadInput,
    ::testing::Values(
        // Only the prefix, a call's header and a little of the announced 65 MiB are sent.
        BadInput{"BodyOverTheLimit",
                 concatenated(concatenated(lengthPrefix(65u * 1024 * 1024), {1, 0, 0, 0, 0, 0, 0, 0, 1}), Bytes(4096))},
        BadInput{"BodyShorterThanItsHeader", concatenated(lengthPrefix(5), {1, 0, 0, 0, 0})},
        BadInput{"UnknownType", concatenated(lengthPrefix(10), {9, 0, 0, 0, 0, 0, 0, 0, 1, 'x'})},
        BadInput{"ReplyFromTheCaller", concatenated(lengthPrefix(9), {3, 0, 0, 0, 0, 0, 0, 0, 1})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::testing
