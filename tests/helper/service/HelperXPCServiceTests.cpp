/*
 * Drives the helper's service through real client connections on a socket below a temporary root.
 * A request is encoded as JSON, sent by a client, handled by a service made for that connection,
 * and answered with an envelope that the tests decode again. Scripted engine functions let a test
 * hold an operation at a chosen point, so that replies, cancels and disconnects happen in a known
 * order. Unloading the job is replaced by a callback that notes the time. A test must script the
 * engine and choose the remover before it sends the request that uses them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>

#include "helper/protocol/CancellationMessages.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/service/HelperXPCService.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"
#include "tests/helper/service/DaemonFixture.h"
#include "tests/helper/service/ScriptedEngines.h"

namespace velmar::helper {
namespace {

using namespace protocol;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Refuses to remove anything, as a file system that is read-only would.
class RefusingRemover final : public InstalledItemRemoving {
public:
    // Existence is reported as it is on disk, so an absent item is still seen as absent and the
    // refusal below matters for items that are present.
    bool exists(const std::filesystem::path& path) const override { return FileSystemItemRemover().exists(path); }
    Status remove(const std::filesystem::path&) const override { return failure("Read-only file system", EROFS); }
};

// Calls of real clients reach a service on a real socket, one service per connection as
// the daemon makes them, all sharing one engine and one cancellation registry.
class HelperXPCServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This factory runs for each connection and reads engine and remover at that moment. A
        // test may therefore replace remover after SetUp, provided it does so before it connects.
        auto listener = ipc::Listener::start(paths, "com.ostry.velma.helper", [this](const ipc::PeerCredentials& peer) {
            auto handler = std::make_shared<const HelperRequestHandler>(HelperRequestHandler::Collaborators{
                engine, std::make_shared<UnavailableCloneDeletionEngine>(),
                std::make_shared<UnavailableApplicationUninstallEngine>(), &registry,
                HelperUninstaller(InstalledHelperPaths::resolvedBy(paths), remover),
                [] { return Expected<void, HelperInstallationIntegrityError>(); }, 11, nullptr, peer.uid, [] { return true; }});
            return std::make_shared<HelperXPCService>(handler, OperationQueue({"test", 16, 1s}), [this] {
                // The callback may run on another thread than the test, so the time is written
                // under the mutex and read under it in bootout().
                std::lock_guard lock(mutex);
                bootedOutAt = Clock::now();
            });
        });
        ASSERT_TRUE(listener) << listener.error().message;
        this->listener = std::move(*listener);
    }

    std::unique_ptr<ipc::Client> connect() {
        auto client = ipc::Client::connect(paths.socketPath("com.ostry.velma.helper"));
        EXPECT_TRUE(client);
        return client ? std::move(*client) : nullptr;
    }

    static Bytes encoded(const HelperRequestEnvelope& envelope) { return std::move(encodeLimitedJSON(envelope)).value(); }
    static Bytes createRequest(const Uuid& operationID) {
        // Two layers of encoding: the clone request becomes JSON first, and those bytes are the
        // payload of the envelope, which is then encoded itself. The caller picks the operationID
        // because progress updates and cancels refer to the operation by it.
        CreateCloneRequest create{Uuid::random(), "0123456789abcdef", "/Applications/X.app", "com.example.x", "X",
                                  std::nullopt};
        return encoded({4, Uuid::random(), operationID, HelperOperation::createClone,
                        std::move(encodeLimitedJSON(create)).value()});
    }
    // The default operationID is evaluated anew for each call, so requests that leave it out do
    // not share an identifier.
    static Bytes simpleRequest(HelperOperation operation, Bytes payload = {}, const Uuid& operationID = Uuid::random()) {
        return encoded({4, Uuid::random(), operationID, operation, std::move(payload)});
    }
    static HelperResponseEnvelope response(const Expected<Bytes>& reply) {
        // A missing or undecodable reply is recorded as a test failure here, and a default
        // envelope is returned so that the caller can go on. The expectations in this method, not
        // the returned envelope, are what reveal such a reply.
        EXPECT_TRUE(reply) << (reply ? "" : reply.error().message);
        auto decoded = decodeLimitedJSON<HelperResponseEnvelope>(reply ? *reply : Bytes{});
        EXPECT_TRUE(decoded);
        return decoded ? *decoded : HelperResponseEnvelope{};
    }
    std::optional<Clock::time_point> bootout() {
        std::lock_guard lock(mutex);
        return bootedOutAt;
    }

    testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    OperationCancellationRegistry registry;
    std::shared_ptr<ScriptedCloneEngine> engine = std::make_shared<ScriptedCloneEngine>();
    std::shared_ptr<const InstalledItemRemoving> remover = std::make_shared<FileSystemItemRemover>();
    std::mutex mutex;
    std::optional<Clock::time_point> bootedOutAt;
    // Declared last and so destroyed first, while the registry, the engine, the mutex and the time
    // its callbacks use still exist.
    std::unique_ptr<ipc::Listener> listener;
};

TEST_F(HelperXPCServiceTest, ProgressArrivesBeforeTheReplyWithTheOperationsIdentifier) {
    engine->create = [](const ProgressReporter& progress, const CancellationCheck&) -> OperationResult<CreateCloneResponse> {
        progress(HelperProgressStage::copying, 0.15);
        // JSON has no infinity, so this update is dropped without failing the operation: three
        // reports are made and two arrive.
        progress(HelperProgressStage::signing, std::numeric_limits<double>::infinity());  // cannot be sent
        progress(HelperProgressStage::finished, 1.0);
        return CreateCloneResponse{Uuid::random(), "0123456789abcdef", "com.ostry.velma.clone.0123456789abcdef", "/a"};
    };
    Uuid operationID = Uuid::random();
    std::vector<std::string> received;
    auto client = connect();
    // received is filled by the callback and read after call() returns, without a lock. That fits
    // the rule under test, that updates are delivered before the reply.
    auto reply = client->call(createRequest(operationID), [&](const Bytes& update) { received.push_back(textOf(update)); });
    EXPECT_FALSE(response(reply).failure);
    // The comparison is on exact text, so it also fixes the alphabetical order of the keys and the
    // writing of 1.0 as 1.
    EXPECT_EQ(received, (std::vector<std::string>{
                            R"({"fractionCompleted":0.15,"operationID":")" + operationID.text() + R"(","stage":"copying"})",
                            R"({"fractionCompleted":1,"operationID":")" + operationID.text() + R"(","stage":"finished"})"}));
}

TEST_F(HelperXPCServiceTest, RepliesComeInTheOrderTheOperationsFinish) {
    std::promise<void> release;
    auto released = release.get_future().share();
    engine->create = [released](const ProgressReporter&, const CancellationCheck&) -> OperationResult<CreateCloneResponse> {
        // The wait is bounded so that a failure elsewhere in the test cannot block the engine for
        // good.
        released.wait_for(10s);
        return unexpected(Error{"released"});
    };
    auto client = connect();
    std::promise<Expected<Bytes>> longReply;
    client->callAsync(createRequest(Uuid::random()), {}, [&](Expected<Bytes> reply) { longReply.set_value(reply); });
    // Sent on the same connection while the clone is still held back. If the service worked
    // through requests strictly one after another, this reply could not come before the engine's
    // wait ran out.
    auto status = client->call(simpleRequest(HelperOperation::status));
    EXPECT_FALSE(response(status).failure);
    auto pending = longReply.get_future();
    // A wait of zero merely looks: the long operation must still be unanswered although the later
    // request has its reply.
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    // The plain Error from the engine comes back as a failure envelope with its text in detail.
    EXPECT_EQ(response(pending.get()).failure->detail, "released");
}

TEST_F(HelperXPCServiceTest, CancelOnAnotherConnectionStopsTheOperation) {
    const HelperFailure cancelledFailure{HelperErrorCode::cancelled, cancelledMessage, std::nullopt, std::nullopt};
    std::promise<void> started;
    engine->create = [&](const ProgressReporter&, const CancellationCheck& isCancelled) -> OperationResult<CreateCloneResponse> {
        started.set_value();
        // Polls about once a millisecond and gives up after 10 s. The wait for the reply below is
        // 20 s, so a cancel that never arrives shows up as the "never cancelled" failure and not
        // as a timeout.
        for (auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(1ms))
            if (isCancelled()) return unexpected(cancelledFailure);
        return unexpected(Error{"never cancelled"});
    };
    Uuid operationID = Uuid::random();
    auto working = connect();
    std::promise<Expected<Bytes>> reply;
    working->callAsync(createRequest(operationID), {}, [&](Expected<Bytes> bytes) { reply.set_value(bytes); });
    // The cancel has to meet an operation that is already running; without this wait it could
    // arrive before the engine starts.
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);

    // The second connection reaches the operation because both handlers share one registry and
    // both clients run under the same user id. The operation's identifier goes into the payload
    // and the envelope alike.
    auto canceller = connect();
    auto cancelled = canceller->call(simpleRequest(HelperOperation::cancelOperation,
                                                   std::move(encodeLimitedJSON(CancelOperationRequest{operationID})).value(),
                                                   operationID));
    EXPECT_FALSE(response(cancelled).failure);
    auto replied = reply.get_future();
    ASSERT_EQ(replied.wait_for(20s), std::future_status::ready);
    auto outcome = response(replied.get());
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->code, HelperErrorCode::cancelled);
    // The text is written out instead of using cancelledMessage, so a change to that constant is
    // noticed here.
    EXPECT_EQ(outcome.failure->message, "操作已取消。");
}

TEST_F(HelperXPCServiceTest, ACallerThatLeavesDoesNotStopItsOperationOrTheService) {
    std::promise<void> started, release;
    auto released = release.get_future().share();
    std::promise<void> finished;
    engine->create = [&, released](const ProgressReporter& progress, const CancellationCheck&) -> OperationResult<CreateCloneResponse> {
        started.set_value();
        released.wait_for(10s);
        progress(HelperProgressStage::finished, 1.0);  // goes nowhere
        finished.set_value();
        return CreateCloneResponse{};
    };
    Uuid operationID = Uuid::random();
    {
        auto leaving = connect();
        leaving->callAsync(createRequest(operationID), {}, [](Expected<Bytes>) {});
        // The client is destroyed at the end of this block. Waiting for the start first makes sure
        // the operation is under way when its connection closes.
        EXPECT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    }
    release.set_value();
    EXPECT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
    // finished is set inside the engine, before the operation has returned and left the registry,
    // so the empty list has to be polled for. The user id is this process's own, since the client
    // ran in it.
    EXPECT_TRUE(testing::eventually([&] { return registry.activeOperationIDs(::getuid()).empty(); }));
    // A fresh connection that gets a proper answer shows that the service outlived the departed
    // caller.
    EXPECT_FALSE(response(connect()->call(simpleRequest(HelperOperation::status))).failure);
}

TEST_F(HelperXPCServiceTest, SuccessfulSelfRemovalUnloadsTheJobAQuarterSecondAfterReplying) {
    // Taken before asking: the reply may reach this side well after it was sent when the
    // machine is busy, but the unloading can never come sooner after the question.
    auto asked = Clock::now();
    auto reply = connect()->call(simpleRequest(HelperOperation::uninstallHelper));
    auto removed = decodeLimitedJSON<UninstallHelperResponse>(response(reply).payload.value_or(Bytes{}));
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, (UninstallHelperResponse{false, false}));  // nothing installed, still a success
    // The reply comes before the unloading, so bootout() may still be empty at this point. The
    // assertion must hold before the time is dereferenced below.
    ASSERT_TRUE(testing::eventually([&] { return bootout().has_value(); }));
    EXPECT_GE(*bootout() - asked, 250ms);
}

TEST_F(HelperXPCServiceTest, SelfRemovalUnloadsTheJobEvenWhenItsCallerHasGone) {
    {
        auto leaving = connect();
        // The connection closes right after the request is sent, so the unloading may not depend
        // on the reply being delivered.
        leaving->callAsync(simpleRequest(HelperOperation::uninstallHelper), {}, [](Expected<Bytes>) {});
    }
    EXPECT_TRUE(testing::eventually([&] { return bootout().has_value(); }));
}

TEST_F(HelperXPCServiceTest, FailedSelfRemovalLeavesTheJobLoaded) {
    auto installed = InstalledHelperPaths::resolvedBy(paths);
    // An absent item is no error, so one must exist for the remover to be asked and to refuse.
    testing::writeTextFile(installed.launchDaemon, "<plist/>");
    // Must come before connect(), because the uninstaller takes its remover when the connection's
    // handler is made.
    remover = std::make_shared<RefusingRemover>();
    auto outcome = response(connect()->call(simpleRequest(HelperOperation::uninstallHelper)));
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->code, HelperErrorCode::uninstallFailed);
    EXPECT_EQ(outcome.failure->message, "无法移除 LaunchDaemon。");
    // That nothing happens can only be shown by waiting past the moment it would have happened,
    // here three times the delay used after a success.
    std::this_thread::sleep_for(HelperXPCService::bootoutDelay * 3);
    EXPECT_FALSE(bootout());
}

}  // namespace
}  // namespace velmar::helper
