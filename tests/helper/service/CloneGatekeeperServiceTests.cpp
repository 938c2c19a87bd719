/*
 * Exercises the redemption of clone launch tokens in two ways. The first fixture starts a listener
 * on a socket beneath a temporary root, issues tokens straight from the registry and redeems them
 * over that socket under a chosen uid, so the caller's identity comes from the connection. The
 * test and the delegate share the registry, whose clock is a variable that a test moves by hand.
 * The parameterized test further down skips the socket and calls the service object with a fixed
 * uid and caller path, to check how it answers malformed or unacceptable requests.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "helper/protocol/LauncherCodec.h"
#include "helper/service/HelperListenerDelegate.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"
#include "tests/support/TestSupport.h"

namespace velmar::helper {
namespace {

using namespace protocol;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Outcomes of a redemption as ints, the form in which runAsUser hands them back. Only the expected
// refusal message counts as refused; no connection, no reply, an unreadable reply or another
// message is lost, so a broken transport cannot pass for a refusal.
constexpr int granted = 0, refused = 1, lost = 2;

CloneLaunchInstruction someInstruction() {
    return {Uuid::random(), "/home/u/Clone.app/Contents/MacOS/Payload", {"--flag"}, {{"LANG", "en"}}};
}

// Redemptions from processes of real users over a real socket. The launcher is this test
// program: its path is what the daemon reads for the caller.
class CloneGatekeeperServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion in SetUp makes googletest skip the test body, so the tests can
        // dereference `user` without checking it.
        user = testing::testUser();
        ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
        auto started = ipc::Listener::start(paths, "com.ostry.velma.gatekeeper", [this](const ipc::PeerCredentials& peer) {
            return delegate.acceptConnection(peer);
        });
        ASSERT_TRUE(started) << started.error().message;
        listener = std::move(*started);
    }

    std::string issue(uid_t userID, const fs::path& launcher) {
        return std::move(registry->issue(someInstruction(), userID, launcher, 15s)).value();
    }

    // Redeems as the account (any uid: no password record is needed to drop to it).
    int redeemAs(uid_t uid, const std::string& token) {
        testing::TestUser caller = *user;
        caller.uid = uid;
        return testing::runAsUser(caller, [&] {
            auto client = ipc::Client::connect(paths.socketPath("com.ostry.velma.gatekeeper"));
            if (!client) return lost;
            auto reply = (*client)->call(std::move(encodeRedeemCloneLaunchRequest({1, token})).value());
            if (!reply) return lost;
            auto response = decodeRedeemCloneLaunchResponse(*reply);
            if (!response) return lost;
            if (response->instruction) return granted;
            return response->failureMessage == std::string("启动授权无效或已过期。") ? refused : lost;
        });
    }

    testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    std::optional<testing::TestUser> user;
    // Stands still unless a test moves it, so a slow run expires no token.
    std::atomic<std::chrono::system_clock::time_point> now{std::chrono::system_clock::now()};
    std::shared_ptr<CloneLaunchAuthorizationRegistry> registry = std::make_shared<CloneLaunchAuthorizationRegistry>(
        [this] { return now.load(); }, CloneLaunchAuthorizationRegistry::makeRandomToken);
    CloneGatekeeperListenerDelegate delegate{registry};
    // Declared after the delegate so that it is destroyed first: its accept callback uses the
    // delegate.
    std::unique_ptr<ipc::Listener> listener;
    const fs::path self = fs::read_symlink("/proc/self/exe");
};

TEST_F(CloneGatekeeperServiceTest, ATokenWorksOnce) {
    auto token = issue(user->uid, self);
    EXPECT_EQ(redeemAs(user->uid, token), granted);
    EXPECT_EQ(redeemAs(user->uid, token), refused);
}

TEST_F(CloneGatekeeperServiceTest, ATokenExpiresAfterFifteenSeconds) {
    auto early = issue(user->uid, self);
    auto late = issue(user->uid, self);
    // Tokens last 15000 ms: at 14999 ms the first still works, and 1 ms later the second, issued
    // at the same clock time, does not. Two are needed because a redemption uses its token up.
    now = now.load() + 14999ms;
    EXPECT_EQ(redeemAs(user->uid, early), granted);
    now = now.load() + 1ms;
    EXPECT_EQ(redeemAs(user->uid, late), refused);
}

TEST_F(CloneGatekeeperServiceTest, AnotherUserOrLauncherDoesNotUseUpTheToken) {
    auto token = issue(user->uid, self);
    EXPECT_EQ(redeemAs(user->uid + 1000, token), refused);
    auto elsewhere = issue(user->uid, "/Applications/Other.app/Contents/MacOS/VelmarGatekeeper");
    EXPECT_EQ(redeemAs(user->uid, elsewhere), refused);

    EXPECT_EQ(redeemAs(user->uid, token), granted);
    // Redeemed on the registry itself, where the test can name the launcher the token was issued
    // for; over the socket the caller's path is this program's.
    EXPECT_TRUE(registry->redeem(elsewhere, user->uid, "/Applications/Other.app/Contents/MacOS/VelmarGatekeeper"));
}

TEST_F(CloneGatekeeperServiceTest, RootIsNotServed) {
    auto client = ipc::Client::connect(paths.socketPath("com.ostry.velma.gatekeeper"));
    ASSERT_TRUE(client);
    // The call itself has to fail, whereas a bad token from a served user gets a readable refusal.
    EXPECT_FALSE((*client)->call(bytesOf(R"({"protocolVersion":1,"token":"x"})")));
}

struct RedemptionCase {
    const char* name;
    std::string request;  // "{token}" stands for the issued token
    bool callerFound;
    bool granted;
};

class CloneGatekeeperRedemptionTest : public ::testing::TestWithParam<RedemptionCase> {};

TEST_P(CloneGatekeeperRedemptionTest, EveryRefusalLooksTheSame) {
    auto registry = std::make_shared<CloneLaunchAuthorizationRegistry>();
    auto token = std::move(registry->issue(someInstruction(), 1001, "/launcher", 15s)).value();
    std::string request = GetParam().request;
    // 7 is the length of "{token}"; a request without the placeholder is sent as it stands.
    if (auto at = request.find("{token}"); at != std::string::npos) request.replace(at, 7, token);
    bool found = GetParam().callerFound;
    CloneGatekeeperXPCService service(registry, 4321, 1001, [found]() -> std::optional<fs::path> {
        if (!found) return std::nullopt;
        return fs::path("/launcher");
    });

    auto response = decodeRedeemCloneLaunchResponse(service.redeem(bytesOf(request)));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->protocolVersion, 1);
    if (GetParam().granted) {
        EXPECT_TRUE(response->instruction);
        EXPECT_FALSE(response->failureMessage);
    } else {
        // Compares the whole response, so no field may reveal which check refused the request.
        EXPECT_EQ(*response, RedeemCloneLaunchResponse::refused());
    }
}

// VersionZero, VersionTwo, TooLarge and CallerGone carry the valid token, so each is refused for
// the one thing in which it differs from Valid. In TooLarge that is a filler of 65536 characters,
// which alone takes the request past 64 KiB.
INSTANTIATE_TEST_SUITE_P(
    Requests, CloneGatekeeperRedemptionTest,
    ::testing::Values(
        RedemptionCase{"Valid", R"({"protocolVersion":1,"token":"{token}"})", true, true},
        RedemptionCase{"VersionZero", R"({"protocolVersion":0,"token":"{token}"})", true, false},
        RedemptionCase{"VersionTwo", R"({"protocolVersion":2,"token":"{token}"})", true, false},
        RedemptionCase{"NoToken", R"({"protocolVersion":1})", true, false},
        RedemptionCase{"NotJson", "token", true, false},
        RedemptionCase{"OverlongToken", R"({"protocolVersion":1,"token":")" + std::string(513, 'A') + "\"}", true,
                       false},
        RedemptionCase{"TooLarge", R"({"protocolVersion":1,"token":"{token}","x":")" + std::string(65536, 'x') + "\"}",
                       true, false},
        RedemptionCase{"CallerGone", R"({"protocolVersion":1,"token":"{token}"})", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::helper
