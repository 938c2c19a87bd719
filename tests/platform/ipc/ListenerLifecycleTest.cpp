/*
 * Checks a listener from start to stop: the socket file's place and modes, a path that is already
 * taken, the reuse of serving threads, and what is left once it has stopped. Each test starts a
 * listener under a temporary root, with a hook that makes one ScriptedService per accepted
 * connection, and then reaches it through clients or a raw socket. Calls are served on other
 * threads than the test's, so lists and pointers shared with them are guarded by a mutex local to
 * the test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/ipc/Client.h"
#include "platform/ipc/FrameCodec.h"
#include "platform/ipc/Listener.h"
#include "tests/platform/ipc/IpcTestSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::testing {
namespace {

constexpr char serviceName[] = "com.ostry.velma.test";

ipc::AcceptanceHook serveWith(ScriptedService::CallFunction onCall) {
    // The hook keeps its own copy of onCall and gives each service another, so it does not depend
    // on the argument it was made from.
    return [onCall](const ipc::PeerCredentials&) { return std::make_shared<ScriptedService>(onCall); };
}

mode_t modeOf(const std::filesystem::path& path) {
    // Zeroed first, so a failed lstat yields mode 0 and the caller's comparison fails too. lstat
    // looks at the path itself, so a symbolic link in the socket's place would not pass for a
    // socket.
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

TEST(Listener, SocketIsReachableByEveryoneAndRemovedOnStop) {
    TemporaryRoot root;
    auto listener = ipc::Listener::start(root.systemPaths(), serviceName, serveWith(echoWithProgress()));
    ASSERT_TRUE(listener) << listener.error().message;
    const auto socketPath = root.path() / "run/velmar/com.ostry.velma.test.sock";
    EXPECT_EQ((*listener)->socketPath(), socketPath);
    // The mask 07777 drops the file type but keeps the set-ID and sticky bits, so an unexpected
    // one of those fails the comparison as well.
    EXPECT_EQ(modeOf(root.path() / "run") & 07777, 0755u);
    EXPECT_EQ(modeOf(socketPath.parent_path()) & 07777, 0755u);
    EXPECT_TRUE(S_ISSOCK(modeOf(socketPath)));
    // Linux asks for write permission on the socket file to connect, which 0666 grants to every
    // account.
    EXPECT_EQ(modeOf(socketPath) & 07777, 0666u);

    (*listener)->stop();
    // symlink_status does not follow links, so even a dangling link left at the path would count
    // as still there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socketPath)));
}

// Connections one after another are served by the threads kept waiting, not by a new thread
// each; a connection that arrives while another holds a thread still gets one at once.
TEST(Listener, AnEndedConnectionsThreadServesTheNextWithoutHoldingUpOthers) {
    TemporaryRoot root;
    std::mutex mutex;
    std::vector<std::thread::id> servingThreads;
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    std::shared_ptr<ScriptedService> latest;
    auto onCall = [&](std::uint64_t, Bytes payload, ipc::Responder responder) {
        {
            std::lock_guard lock(mutex);
            servingThreads.push_back(std::this_thread::get_id());
        }
        // The payload "hold" blocks its serving thread until released is set; other payloads are
        // echoed at once.
        if (textOf(payload) == "hold") release.wait();
        responder.reply(payload);
    };
    auto listener = ipc::Listener::start(root.systemPaths(), serviceName, [&](const ipc::PeerCredentials&) {
        std::lock_guard lock(mutex);
        latest = std::make_shared<ScriptedService>(onCall);
        return latest;
    });
    ASSERT_TRUE(listener) << listener.error().message;
    const auto socketPath = (*listener)->socketPath();

    constexpr std::size_t sequential = 6;
    for (std::size_t i = 0; i < sequential; ++i) {
        auto client = ipc::Client::connect(socketPath);
        ASSERT_TRUE(client) << client.error().message;
        EXPECT_EQ(textOf((*client)->call(bytesOf("once")).value()), "once");
        // The thread is free again once the connection has closed on its side.
        client->reset();
        std::shared_ptr<ScriptedService> served;
        {
            // The pointer is copied out so that closings() can wait without holding the mutex,
            // which the hook and onCall also take.
            std::lock_guard lock(mutex);
            served = latest;
        }
        ASSERT_FALSE(served->closings().empty());
        // The closing may be reported a little before the thread is ready for another connection.
        // Without the pause, the next client could be given a different thread and spoil the count
        // below.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(servingThreads.size(), sequential);
        // One serves while another waits in accept(): two take turns.
        const std::set<std::thread::id> distinct(servingThreads.begin(), servingThreads.end());
        // Six calls served by threads A, B, A, B, A, B leave a set of two, while a new thread for
        // each connection could leave as many as six.
        EXPECT_LE(distinct.size(), 2u);
    }

    auto holder = ipc::Client::connect(socketPath);
    ASSERT_TRUE(holder);
    CallInBackground held(**holder, bytesOf("hold"));
    auto other = ipc::Client::connect(socketPath);
    ASSERT_TRUE(other);
    EXPECT_EQ(textOf((*other)->call(bytesOf("meanwhile")).value()), "meanwhile");
    // This must happen before held is destroyed, because its destructor joins a call that returns
    // only after the release.
    released.set_value();
}

// One state of the socket path before the start, and whether a listener may start on it.
struct OccupiedPath {
    const char* name;
    std::function<std::unique_ptr<ipc::Listener>(const SystemPaths&)> occupy;  // keeps a live listener, if any
    bool listenerStarts;
};

class ListenerOnOccupiedPath : public ::testing::TestWithParam<OccupiedPath> {};

TEST_P(ListenerOnOccupiedPath, ReplacesOnlyAStaleSocket) {
    TemporaryRoot root;
    const auto paths = root.systemPaths();
    // A socket file can be bound only in a folder that exists, and the stale case binds without
    // starting a listener first.
    std::filesystem::create_directories(paths.socketFolder());
    // Held until the test ends, so a live occupant is still serving when the second start is tried
    // and when the client connects.
    auto occupant = GetParam().occupy(paths);

    auto listener = ipc::Listener::start(paths, serviceName, serveWith(echoWithProgress()));
    ASSERT_EQ(static_cast<bool>(listener), GetParam().listenerStarts);

    // With a stale socket this reaches the new listener. With a live one it reaches the occupant,
    // which shows that the refused start left the occupant's socket in place.
    auto client = ipc::Client::connect(paths.socketPath(serviceName));
    ASSERT_TRUE(client) << client.error().message;
    EXPECT_EQ(textOf((*client)->call(bytesOf("x")).value()), "pong:x");
}

INSTANTIATE_TEST_SUITE_P(Ipc, ListenerOnOccupiedPath,
                         ::testing::Values(OccupiedPath{"StaleSocket",
                                                        [](const SystemPaths& paths) {
                                                            // Bound and closed: the file stays, nobody listens.
                                                            EXPECT_TRUE(ipc::bindUnixSocket(
                                                                paths.socketPath(serviceName), 0666));
                                                            return std::unique_ptr<ipc::Listener>();
                                                        },
                                                        true},
                                           OccupiedPath{"LiveListener",
                                                        [](const SystemPaths& paths) {
                                                            auto live = ipc::Listener::start(
                                                                paths, serviceName, serveWith(echoWithProgress()));
                                                            EXPECT_TRUE(live);
                                                            // Ownership passes to the test body; if the listener
                                                            // were destroyed here, the path would no longer have
                                                            // a live occupant.
                                                            return live ? std::move(*live) : nullptr;
                                                        },
                                                        false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Listener, StopEndsEveryConnectionAndLeavesNoDescriptorOrThread) {
    const auto descriptorsBefore = openDescriptorCount();
    const auto threadsBefore = threadCount();
    // Responders and services outlive the inner block on purpose: the final counts then show that
    // keeping them holds no descriptor or thread open.
    std::vector<ipc::Responder> unanswered;
    std::vector<std::shared_ptr<ScriptedService>> services;
    {
        TemporaryRoot root;
        std::mutex mutex;
        auto listener = ipc::Listener::start(root.systemPaths(), serviceName, [&](const ipc::PeerCredentials&) {
            std::lock_guard lock(mutex);
            services.push_back(std::make_shared<ScriptedService>([&](std::uint64_t, Bytes, ipc::Responder responder) {
                std::lock_guard held(mutex);
                unanswered.push_back(std::move(responder));
            }));
            return services.back();
        });
        ASSERT_TRUE(listener) << listener.error().message;
        const auto socketPath = (*listener)->socketPath();

        auto idle = ipc::Client::connect(socketPath);
        auto waiting = ipc::Client::connect(socketPath);
        ASSERT_TRUE(idle && waiting);
        // The callback may set this before the future is taken below; the shared state keeps the
        // result until then.
        std::promise<Expected<Bytes>> asyncResult;
        (*waiting)->callAsync(bytesOf("a"), {},
                              [&](Expected<Bytes> reply) { asyncResult.set_value(std::move(reply)); });
        CallInBackground blocking(**waiting, bytesOf("b"));
        auto halfFrame = rawConnect(socketPath);
        // The length prefix announces 20 bytes and only 2 follow, so this connection is in the
        // middle of a frame when the stop comes.
        ASSERT_TRUE(sendAll(halfFrame.get(), {0, 0, 0, 20, 1, 0}));
        ASSERT_TRUE(eventually([&] {
            // Three connections give three services, and both calls travel over the second one.
            // Waiting for all of it makes stop() meet an idle connection, one with open calls and
            // one with half a frame.
            std::lock_guard lock(mutex);
            return unanswered.size() == 2 && services.size() == 3;
        }));

        (*listener)->stop();

        // The service's loss ends the calls still waiting for it.
        auto ended = asyncResult.get_future();
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(ended.get());
        EXPECT_FALSE(blocking.result());
        EXPECT_TRUE(closedWithoutAnswer(halfFrame.get()));
        for (const auto& service : services) {
            auto closings = service->closings();
            // Exactly one report for each connection, whichever state it was in.
            ASSERT_EQ(closings.size(), 1u);
        }
        // Answering after the connection closed writes nothing and fails harmlessly.
        for (const auto& responder : unanswered) {
            EXPECT_FALSE(responder.isConnectionOpen());
            EXPECT_FALSE(responder.sendProgress(bytesOf("late")));
            EXPECT_FALSE(responder.reply(bytesOf("late")));
        }
    }
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
    // Polled, unlike the descriptors, because the kernel may list a thread under /proc for a
    // moment after it has been joined.
    EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore; })) << threadCount() << " threads";
}

}  // namespace
}  // namespace velmar::testing
