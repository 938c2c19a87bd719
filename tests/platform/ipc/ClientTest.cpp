/*
 * Checks that a client ends the calls it still has in flight with an error once its connection
 * goes, whichever end causes that. The test plays the service by hand: it binds a socket, accepts
 * the client's connection and reads one asynchronous and one blocking call without answering
 * either. Each parameter then ends the connection its own way, by a close, a disconnect or a frame
 * the client must not accept, and the same checks follow for all of them.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>

#include "platform/ipc/Client.h"
#include "platform/ipc/FrameCodec.h"
#include "tests/platform/ipc/IpcTestSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::testing {
namespace {

// What a hand-written service does once the client has two calls in flight.
struct ServiceBehaviour {
    const char* name;
    std::function<void(fs::UniqueFd& service, ipc::Client& client)> act;
    bool clientShouldClose;  // the client, not the service, ends the connection
};

void sendFrame(fs::UniqueFd& service, ipc::FrameType type, std::uint64_t callId) {
    ASSERT_TRUE(ipc::writeFrame(service.get(), {type, callId, bytesOf("x")}));
}

class ClientEndsPendingCalls : public ::testing::TestWithParam<ServiceBehaviour> {};

TEST_P(ClientEndsPendingCalls, WithAnErrorWhenTheConnectionEnds) {
    TemporaryFolder folder;
    const auto socketPath = folder.path() / "service.sock";
    auto listening = ipc::bindUnixSocket(socketPath, 0600);
    ASSERT_TRUE(listening) << listening.error().message;
    auto client = ipc::Client::connect(socketPath);
    ASSERT_TRUE(client) << client.error().message;
    fs::UniqueFd service(::accept4(listening->get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(service);

    std::promise<Expected<Bytes>> asyncResult;
    (*client)->callAsync(bytesOf("async"), {}, [&](Expected<Bytes> reply) { asyncResult.set_value(std::move(reply)); });
    // Runs beside the test's own thread, which has to go on and read the frames this call sends.
    CallInBackground blocking(**client, bytesOf("blocking"));
    // Reading both frames first proves both calls are in flight before `act` runs; their order
    // does not matter.
    for (int i = 0; i < 2; ++i) {
        auto call = ipc::readFrame(service.get());
        ASSERT_TRUE(call && call->has_value());
    }

    GetParam().act(service, **client);

    auto ended = asyncResult.get_future();
    // The wait is bounded so that a callback that never comes fails the test instead of hanging
    // it.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto asyncReply = ended.get();
    EXPECT_FALSE(asyncReply);
    EXPECT_FALSE(blocking.result());
    EXPECT_FALSE((*client)->isConnected());
    EXPECT_FALSE((*client)->call(bytesOf("later"))) << "a call on a lost connection fails at once";
    if (GetParam().clientShouldClose) {
        EXPECT_TRUE(closedWithoutAnswer(service.get()));
    }
}

// Id 999 stands for a call the client never made, as it has made only two.
INSTANTIATE_TEST_SUITE_P(
    Ipc, ClientEndsPendingCalls,
    ::testing::Values(
        ServiceBehaviour{"ServiceCloses", [](fs::UniqueFd& service, ipc::Client&) { service.reset(); }, false},
        ServiceBehaviour{"ClientDisconnects", [](fs::UniqueFd&, ipc::Client& client) { client.disconnect(); }, true},
        ServiceBehaviour{"CallFrameSentToTheClient",
                         [](fs::UniqueFd& service, ipc::Client&) { sendFrame(service, ipc::FrameType::call, 1); },
                         true},
        ServiceBehaviour{"ReplyForAnUnknownCall",
                         [](fs::UniqueFd& service, ipc::Client&) { sendFrame(service, ipc::FrameType::reply, 999); },
                         true},
        ServiceBehaviour{"ProgressForAnUnknownCall",
                         [](fs::UniqueFd& service, ipc::Client&) { sendFrame(service, ipc::FrameType::progress, 999); },
                         true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::testing
