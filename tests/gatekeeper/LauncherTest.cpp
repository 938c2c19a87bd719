/*
 * Runs the built launcher executable as a separate process inside a temporary clone and judges it
 * by exit status, standard error and the files its payload script leaves behind. The launcher
 * finds the service through a temporary system root, where the test process itself listens, first
 * as a fake with canned replies and in the last fixture with the daemon's own delegate and token
 * registry. A test must therefore create its service before it calls runLauncher and keep it until
 * the launcher has ended. Derived fixtures add a report pipe, tables of cases or another user.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "gatekeeper/GatekeeperClient.h"
#include "helper/protocol/LauncherCodec.h"
#include "helper/service/HelperListenerDelegate.h"
#include "tests/gatekeeper/FakeLauncherService.h"
#include "tests/gatekeeper/GatekeeperTestSupport.h"

namespace velmar::gatekeeper {
namespace {

using Behaviour = testing::FakeLauncherService::Behaviour;
using testing::FakeLauncherService;
using velmar::testing::CommandResult;
using velmar::testing::readTextFile;
using velmar::testing::writeTextFile;

const std::string option = "--velmar-launch-token";
// Each expected alert is the title, a newline, the message and a newline, as written to standard
// error. The External texts belong to starts without a usable token, the Failed texts to starts
// whose token did not lead to a running payload.
const std::string englishExternal =
    "Please Launch from Velmar\nThis clone must be launched securely from Velmar to keep its accounts and data "
    "isolated.\n";
const std::string englishFailed =
    "Please Launch from Velmar\nUnable to verify the launch request. Please return to Velmar and try again.\n";
const std::string chineseExternal = "请从 Velmar 启动\n这个分身必须从 Velmar 安全启动，以保持其账号和数据彼此隔离。\n";
const std::string chineseFailed = "请从 Velmar 启动\n无法验证这次启动请求。请返回 Velmar 后重试。\n";

// The encoder's result is dereferenced without a check, so this is meant for responses that can be
// encoded.
Bytes encoded(const protocol::RedeemCloneLaunchResponse& response) {
    return std::move(*protocol::encodeRedeemCloneLaunchResponse(response));
}

// A clone as the daemon lays it out: the launcher as Clone.app's main executable, the
// launcher's resource bundle in its resources, and a payload beside the launcher that
// records what it was given and exits with 7.
class LauncherTest : public ::testing::Test {
public:
    // The folders come first because copy_file does not create missing parents. The exit status 7
    // of the payload tells its end apart from the launcher's own failures, which give 1.
    void SetUp() override {
        std::filesystem::create_directories(launcher().parent_path());
        std::filesystem::create_directories(app() / "Contents/Resources");
        std::filesystem::copy_file(VELMAR_GATEKEEPER_EXECUTABLE, launcher());
        std::filesystem::copy(std::filesystem::path(VELMAR_SOURCE_DIR) / "resources/gatekeeper/VelmarGatekeeper.bundle",
                              app() / "Contents/Resources/VelmarGatekeeper.bundle",
                              std::filesystem::copy_options::recursive);
        writePayload(
            "printf '%s\\n' \"$0\" \"$@\" > args\nenv > env\necho $PPID > ppid\nid -u > uid\nexit 7\n");
    }

    std::filesystem::path clone() const { return folder_.path() / "c0123456789abcdef"; }
    std::filesystem::path app() const { return clone() / "Clone.app"; }
    std::filesystem::path launcher() const { return app() / "Contents/MacOS/VelmarGatekeeper"; }
    std::filesystem::path payload() const { return app() / "Contents/MacOS/Payload"; }
    std::string record(const std::string& name) const { return readTextFile(folder_.path() / name); }
    // The payload from SetUp writes args before its other records, so the file marks that it was
    // started.
    bool payloadRan() const { return std::filesystem::exists(folder_.path() / "args"); }

    // The script changes into the temporary folder first, so the relative names it writes land
    // where record() looks, whatever directory the launcher was started in.
    void writePayload(const std::string& body) {
        writeTextFile(payload(), "#!/bin/sh\ncd '" + folder_.path().string() + "'\n" + body, 0755);
    }

    protocol::CloneLaunchInstruction instruction(std::vector<std::string> arguments = {},
                                                 std::map<std::string, std::string> environment = {}) const {
        return {*Uuid::parse("01234567-89AB-CDEF-0123-456789ABCDEF"), payload().string(), std::move(arguments),
                std::move(environment)};
    }
    Bytes grant(std::vector<std::string> arguments = {}, std::map<std::string, std::string> environment = {}) const {
        return grantFor(instruction(std::move(arguments), std::move(environment)));
    }
    // Static and public so that the case tables can build grants with a changed instruction, such
    // as another payload path.
    static Bytes grantFor(protocol::CloneLaunchInstruction granted) {
        return encoded(protocol::RedeemCloneLaunchResponse::granted(std::move(granted)));
    }

    // The launcher's environment: no display, the test's system root, the given locale.
    std::vector<std::string> environment(const std::string& locale, const std::vector<std::string>& extra) const {
        // LANGUAGE, LC_ALL and LC_MESSAGES are emptied because they take precedence over LANG, and
        // a value from the developer's shell would otherwise choose the language of the alert.
        std::vector<std::string> entries = {"VELMAR_SYSTEM_ROOT=" + root_.path().string(), "LANGUAGE=", "LC_ALL=",
                                            "LC_MESSAGES=", "LANG=" + locale};
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    }

    CommandResult runLauncher(const std::vector<std::string>& arguments, const std::string& locale = "en_US.UTF-8",
                              const std::vector<std::string>& extra = {}) {
        // The order of the parts matters. env first removes the display variables, then sets the
        // entries, so DISPLAY=:97 passed as an extra takes effect again. Next comes the optional
        // command that switches the user, which inherits this environment, and last the launcher
        // with its arguments.
        std::vector<std::string> command = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
        for (const auto& entry : environment(locale, extra)) command.push_back(entry);
        command.insert(command.end(), runAs_.begin(), runAs_.end());
        command.push_back(launcher().string());
        command.insert(command.end(), arguments.begin(), arguments.end());
        return velmar::testing::runCommand(command);
    }

protected:
    velmar::testing::TemporaryRoot root_;
    velmar::testing::TemporaryFolder folder_;
    std::vector<std::string> runAs_;  // a command that runs the launcher as another user
};

TEST_F(LauncherTest, GrantedTokenRunsThePayloadWithTheInstructionOnly) {
    const std::string userData = (clone() / "UserData").string();
    FakeLauncherService service(root_.systemPaths(), grant({"--a", "b c"}, {{"DISCORD_USER_DATA_DIR", userData}}));
    const std::string token = "q83vEjRWeJq8/+3wEjRWeJq83vASNFZ4mrze8BI0Vng=";

    // The arguments around the token belong to the launcher alone. The payload's record below must
    // hold just the two from the instruction, with "b c" still in one piece.
    auto result = runLauncher({"-psn_0_42", option, token, "--extra"});

    EXPECT_EQ(result.status, 7);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(record("args"), payload().string() + "\n--a\nb c\n");
    EXPECT_NE(record("env").find("DISCORD_USER_DATA_DIR=" + userData + "\n"), std::string::npos);
    ASSERT_EQ(service.requests().size(), 1u);
    auto request = protocol::decodeRedeemCloneLaunchRequest(service.requests().front());
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, (protocol::RedeemCloneLaunchRequest{1, token}));
    // The payload is the launcher's own child, the process the daemon saw redeeming.
    ASSERT_EQ(service.peers().size(), 1u);
    EXPECT_EQ(service.peers().front().executable, launcher());
    EXPECT_EQ(record("ppid"), std::to_string(service.peers().front().pid) + "\n");
}

TEST_F(LauncherTest, ReplyOfExactlyTheLimitIsAccepted) {
    Bytes reply = grant();
    // Spaces after a JSON object are allowed, so the padding changes the length and not the
    // meaning. 65,536 bytes still pass, while the OverTheLimit case fails with one more.
    reply.resize(65'536, ' ');
    FakeLauncherService service(root_.systemPaths(), reply);
    EXPECT_EQ(runLauncher({option, "token"}).status, 7);
}

// The start's report, a pipe whose writing end this test hands the launcher: what was
// written on it once every holder is done, and whether the launcher kept it while the payload
// ran.
class LauncherReportTest : public LauncherTest {
public:
    // The pipe is created without close-on-exec, so the writing end reaches the launcher under the
    // same number; only the reading end is kept from it. The payload script looks for that number
    // in /proc/$PPID/fd, up to 100 times at 0.05 seconds, so it gives the launcher about five
    // seconds to close its copy before it records "held".
    void SetUp() override {
        LauncherTest::SetUp();
        int ends[2];
        ASSERT_EQ(::pipe2(ends, 0), 0);
        reading_ = ends[0];
        writing_ = ends[1];
        ::fcntl(reading_, F_SETFD, FD_CLOEXEC);
        // The payload waits until its parent, the launcher, holds the report no more.
        writePayload("n=" + std::to_string(writing_) +
                     "\nfor i in $(seq 100); do [ -e /proc/$PPID/fd/$n ] || break; sleep 0.05; done\n"
                     "if [ -e /proc/$PPID/fd/$n ]; then echo held > held; else echo released > held; fi\nexit 7\n");
    }
    // After run() the writing end is already closed and set to -1, so this closes it only for a
    // test that stopped earlier.
    void TearDown() override {
        if (writing_ >= 0) ::close(writing_);
        ::close(reading_);
    }

    // The test's own copy of the writing end has to be closed after the launcher has inherited it.
    // While it stayed open, report() would wait forever for the end of the pipe. This also means
    // that run() works once per test.
    CommandResult run(const std::vector<std::string>& arguments) {
        auto result = runLauncher(arguments, "en_US.UTF-8", {"VELMAR_START_REPORT_FD=" + std::to_string(writing_)});
        ::close(std::exchange(writing_, -1));
        return result;
    }
    // Reads until the last holder of the writing end has closed it, so it must follow run().
    std::string report() const {
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = ::read(reading_, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
        return text;
    }

private:
    int reading_ = -1;
    int writing_ = -1;
};

TEST_F(LauncherReportTest, ThePayloadHoldsTheReportAndTheLauncherNone) {
    FakeLauncherService service(root_.systemPaths(), grant());
    EXPECT_EQ(run({option, "token"}).status, 7);
    EXPECT_EQ(record("held"), "released\n");
    // A start that succeeds leaves no text; the reader just sees the pipe close once the payload,
    // its last holder, has ended.
    EXPECT_EQ(report(), "");
}

TEST_F(LauncherReportTest, ARefusedStartIsReportedBeforeTheAlert) {
    FakeLauncherService service(root_.systemPaths(), encoded(protocol::RedeemCloneLaunchResponse::refused()));
    EXPECT_EQ(run({option, "token"}).status, 1);
    EXPECT_FALSE(payloadRan());
    EXPECT_EQ(report(), "VelmarGatekeeper: the clone could not be started");
}

// The reply is a function of the fixture because paths in a grant lie in the temporary folder,
// which does not exist yet when the table of cases is built.
struct RefusalCase {
    std::string name;
    std::function<Bytes(const LauncherTest&)> reply;
};

class LauncherRefusalTest : public LauncherTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LauncherRefusalTest, EveryFailureAfterTheTokenShowsTheFailedAuthorizationAlert) {
    FakeLauncherService service(root_.systemPaths(), GetParam().reply(*this));
    auto result = runLauncher({option, "token"}, "zh_CN.UTF-8");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, chineseFailed);
    EXPECT_FALSE(payloadRan());
    // One request means that the token was sent and that the launcher did not try again after the
    // failure.
    EXPECT_EQ(service.requests().size(), 1u);
}

// The cases up to OverTheLimit are replies that contain no acceptable grant. The last three are
// well-formed grants that cannot be carried out: a path that does not exist, a path that is a
// folder, and an environment entry the launcher rejects.
INSTANTIATE_TEST_SUITE_P(
    Replies, LauncherRefusalTest,
    ::testing::Values(
        RefusalCase{"DaemonRefused", [](const auto&) { return encoded(protocol::RedeemCloneLaunchResponse::refused()); }},
        RefusalCase{"NeitherInstructionNorMessage",
                    [](const auto&) { return bytesOf("{\"protocolVersion\":1}"); }},
        RefusalCase{"OtherProtocolVersion",
                    [](const auto& test) {
                        auto response = protocol::RedeemCloneLaunchResponse::granted(test.instruction());
                        response.protocolVersion = 2;
                        return encoded(response);
                    }},
        RefusalCase{"NotJson", [](const auto&) { return bytesOf("not json"); }},
        RefusalCase{"Empty", [](const auto&) { return Bytes{}; }},
        RefusalCase{"OverTheLimit",
                    [](const auto& test) {
                        Bytes reply = test.grant();
                        reply.resize(65'537, ' ');
                        return reply;
                    }},
        RefusalCase{"PayloadMissing",
                    [](const auto& test) {
                        auto granted = test.instruction();
                        granted.payloadExecutablePath += "-missing";
                        return test.grantFor(granted);
                    }},
        RefusalCase{"PayloadNotExecutable",
                    [](const auto& test) {
                        auto granted = test.instruction();
                        granted.payloadExecutablePath = (test.app() / "Contents/Resources").string();
                        return test.grantFor(granted);
                    }},
        RefusalCase{"EnvironmentRefused",
                    [](const auto& test) { return test.grant({}, {{"LD_PRELOAD", "/tmp/x.so"}}); }}),
    [](const auto& info) { return info.param.name; });

struct NoTokenCase {
    std::string name;
    std::vector<std::string> arguments;
    std::string locale;
    bool bundleInstalled;
    std::string alert;
};

class LauncherWithoutTokenTest : public LauncherTest, public ::testing::WithParamInterface<NoTokenCase> {};

TEST_P(LauncherWithoutTokenTest, StartedByHandShowsTheExternalLaunchAlert) {
    // Removes the translations together with the bundle, which is why the NoResourceBundle case
    // expects English under a Chinese locale.
    if (!GetParam().bundleInstalled) std::filesystem::remove_all(app() / "Contents/Resources");
    // This service would grant a request, so the empty peer list below shows that the launcher did
    // not even connect, and not that it was turned away.
    FakeLauncherService service(root_.systemPaths(), grant());
    auto result = runLauncher(GetParam().arguments, GetParam().locale);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, GetParam().alert);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_TRUE(service.peers().empty());
    EXPECT_FALSE(payloadRan());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, LauncherWithoutTokenTest,
    ::testing::Values(NoTokenCase{"NoArguments", {}, "en_US.UTF-8", true, englishExternal},
                      NoTokenCase{"Chinese", {"--some-flag"}, "zh_CN.UTF-8", true, chineseExternal},
                      NoTokenCase{"NoResourceBundle", {}, "zh_CN.UTF-8", false, englishExternal},
                      NoTokenCase{"OptionLast", {option, "abc", option}, "en_US.UTF-8", true, englishExternal},
                      NoTokenCase{"OptionTwice", {option, "abc", option, "def"}, "en_US.UTF-8", true,
                                  englishExternal},
                      NoTokenCase{"EmptyValue", {option, ""}, "zh_CN.UTF-8", true, chineseExternal}),
    [](const auto& info) { return info.param.name; });

// The first option takes the second as its value, which leaves "value" as an ordinary argument.
// The text of the option is therefore redeemed like a token, and the alert is the one for a failed
// request, not for a start by hand.
TEST_F(LauncherTest, OptionTwiceInARowRedeemsTheOptionTextAsToken) {
    FakeLauncherService service(root_.systemPaths(), encoded(protocol::RedeemCloneLaunchResponse::refused()));
    auto result = runLauncher({option, option, "value"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, englishFailed);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(protocol::decodeRedeemCloneLaunchRequest(service.requests().front())->token, option);
}

// Each ends before the redemption's wait would have, which a silent service waits out.
TEST_F(LauncherTest, UnreachableOrRefusingServiceFailsWithoutWaitingOutTheTimeout) {
    auto started = std::chrono::steady_clock::now();
    // No service has been created on this system root yet, so there is nothing to connect to.
    auto unreachable = runLauncher({option, "token"});
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_EQ(unreachable.standardError, englishFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, redemptionTimeout);

    FakeLauncherService service(root_.systemPaths(), grant(), Behaviour::refuseConnection);
    started = std::chrono::steady_clock::now();
    auto refused = runLauncher({option, "token"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.standardError, englishFailed);
    // The fake records a peer before it refuses, so the count of one shows a single attempt.
    EXPECT_EQ(service.peers().size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, redemptionTimeout);
    EXPECT_FALSE(payloadRan());
}

TEST_F(LauncherTest, SilentServiceEndsInTheFailedAuthorizationAlertAfterTheWait) {
    // The fake receives the request but keeps the responder, so only the launcher's own time limit
    // can end the call.
    FakeLauncherService service(root_.systemPaths(), grant(), Behaviour::neverReply);
    const auto started = std::chrono::steady_clock::now();
    auto result = runLauncher({option, "token"});
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4900));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, englishFailed);
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_FALSE(payloadRan());
}

TEST_F(LauncherTest, TerminationRequestToTheLauncherReachesThePayload) {
    // The script writes "ready" after it has set the trap, so a signal sent from then on is
    // caught. It sleeps in short steps because the shell runs a trap only when the command in the
    // foreground has ended.
    writePayload("trap 'echo term > term; exit 42' TERM\necho ready > ready\nwhile :; do sleep 0.05; done\n");
    FakeLauncherService service(root_.systemPaths(), grant());
    std::vector<std::string> entries = environment("en_US.UTF-8", {});
    // runLauncher returns only when the launcher has ended, but this test needs the process ID of
    // a running one to signal it.
    const pid_t child = ::fork();
    if (child == 0) {
        // putenv keeps the pointer it is given and makes no copy, so the strings must stay in
        // place until execl. They were built before the fork and live in the child's own copy of
        // entries.
        for (auto& entry : entries) ::putenv(entry.data());
        const std::string path = launcher().string();
        ::execl(path.c_str(), path.c_str(), option.c_str(), "token", nullptr);
        ::_exit(127);
    }
    // Waits up to 400 times 25 milliseconds, ten seconds in all, and goes on as soon as the
    // payload has reported itself.
    for (int i = 0; i < 400 && record("ready").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(record("ready"), "ready\n");
    ::kill(child, SIGTERM);
    // 42 is the status from the payload's trap, so the signal was passed on and the launcher
    // returned the payload's status as its own.
    EXPECT_EQ(velmar::testing::waitForExit(child), 42);
    EXPECT_EQ(record("term"), "term\n");
}

TEST_F(LauncherTest, WithADisplayTheAlertProgramShowsTheTexts) {
    // The script does not use the display, so the value of DISPLAY only has to be present. It
    // exits with 0, which keeps the texts off standard error, and it records the button's text as
    // a third line.
    writeTextFile(launcher().parent_path() / "VelmarGatekeeperAlert",
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (folder_.path() / "alert").string() + "'\n", 0755);
    auto result = runLauncher({}, "zh_CN.UTF-8", {"DISPLAY=:97"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(record("alert"), chineseExternal + "好\n");
}

// The daemon's own launcher service and token registry, with the launcher run as an
// unprivileged user as the daemon starts it.
class LauncherWithRedemptionServiceTest : public LauncherTest {
protected:
    // The clone is handed to the test user after the base class has built it, so that the launcher
    // and payload can run as that user and write their records there. runAs_ is what makes
    // runLauncher switch the user; a test that clears it runs the launcher as the test process's
    // own user.
    void SetUp() override {
        LauncherTest::SetUp();
        user_ = velmar::testing::testUser();
        ASSERT_TRUE(user_) << ::velmar::testing::missingTestUser;
        velmar::testing::chownTree(folder_.path(), user_->uid, user_->gid);
        // The callback captures this, so the listener must not outlive the fixture. TearDown stops
        // it, and as the last member it is also destroyed before the delegate that it calls.
        auto listener = ipc::Listener::start(root_.systemPaths(), gatekeeperServiceName,
                                             [this](const ipc::PeerCredentials& peer) {
                                                 return delegate_.acceptConnection(peer);
                                             });
        ASSERT_TRUE(listener);
        listener_ = std::move(*listener);
        runAs_ = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user_->uid),
                  "--regid=" + std::to_string(user_->gid), "--init-groups"};
    }
    void TearDown() override {
        if (listener_) listener_->stop();
    }

    // A token is issued for one user, one launcher path and 15 seconds. The argument --from-daemon
    // marks the instruction, so that a test can recognise it in the payload's record.
    std::string issue(uid_t user, const std::filesystem::path& launcherPath) {
        return *registry_->issue(instruction({"--from-daemon"}), user, launcherPath, std::chrono::seconds(15));
    }

    std::optional<velmar::testing::TestUser> user_;
    std::shared_ptr<helper::CloneLaunchAuthorizationRegistry> registry_ =
        std::make_shared<helper::CloneLaunchAuthorizationRegistry>();
    // Built from registry_, which therefore has to be declared before it. issue() and the delegate
    // work on the same registry, so tokens issued by a test can be redeemed by the launcher.
    helper::CloneGatekeeperListenerDelegate delegate_{registry_};
    std::unique_ptr<ipc::Listener> listener_;
};

TEST_F(LauncherWithRedemptionServiceTest, TokenRunsThePayloadOnceAsTheUser) {
    const std::string token = issue(user_->uid, launcher());
    auto first = runLauncher({option, token});
    EXPECT_EQ(first.status, 7);
    EXPECT_EQ(first.standardError, "");
    EXPECT_EQ(record("args"), payload().string() + "\n--from-daemon\n");
    EXPECT_EQ(record("uid"), std::to_string(user_->uid) + "\n");

    // Without this the record of the first run would make payloadRan() true after the second,
    // which must be refused because the token has been used.
    std::filesystem::remove(folder_.path() / "args");
    auto again = runLauncher({option, token});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.standardError, englishFailed);
    EXPECT_FALSE(payloadRan());
}

TEST_F(LauncherWithRedemptionServiceTest, TokenOfAnotherUserOrLauncherOrALauncherRunAsRootIsRefused) {
    const std::string forRoot = issue(0, launcher());
    const std::string forOtherLauncher = issue(user_->uid, clone() / "Other.app/Contents/MacOS/VelmarGatekeeper");
    // The launcher runs as the test user from its own path, so the first token fails on the user
    // and the second on the launcher path.
    for (const auto& token : {forRoot, forOtherLauncher}) {
        auto result = runLauncher({option, token});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.standardError, englishFailed);
    }
    // Without the prefix the launcher keeps the user of the test process. The time limit below
    // shows that it fails without waiting out the redemption.
    runAs_.clear();
    const auto started = std::chrono::steady_clock::now();
    auto asRoot = runLauncher({option, forRoot});
    EXPECT_EQ(asRoot.status, 1);
    EXPECT_EQ(asRoot.standardError, englishFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, redemptionTimeout);
    EXPECT_FALSE(payloadRan());
}

}  // namespace
}  // namespace velmar::gatekeeper
