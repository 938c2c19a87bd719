#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/CloneLaunchAuthorizationRegistry.h"
#include "helper/shared/ProcessCommandRunner.h"
#include "helper/service/HelperJob.h"
#include "helper/service/HelperListenerDelegate.h"
#include "platform/ipc/Listener.h"
#include "platform/fs/FolderWalk.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/process/StartReport.h"
#include "platform/system/SystemTools.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/LaunchTestSupport.h"
#include "tests/support/CodeSigningSupport.h"

// The launch and termination of clones in this process: the command that opens the clone,
// the token it carries, when a clone counts as running, and the refusals.
namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::CloneIdentity;
using protocol::CloneLaunchInstruction;
using protocol::FailureDiagnostic;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::LaunchCloneRequest;
using protocol::LaunchCloneResponse;
using namespace testing;

constexpr uid_t ownerUID = 4242;
constexpr gid_t ownerGID = 4343;
const Uuid cloneID = *Uuid::parse("0123ABCD-89AB-4DEF-8123-456789ABCDEF");

class CloneLaunchingTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = makeHome(root_.path(), ownerUID, ownerGID);
        runner_ = std::make_shared<ScriptedCommandRunner>([this](const std::string& tool, const auto&) {
            if (tool == tool::launchctl) return launchctlResult_;
            return toolOutput(0, "");
        });
        auto configuration =
            CloneEngineConfiguration::forCaller(home_, ownerUID, ownerGID, registry_, runner_, root_.systemPaths());
        configuration.processTable = [this]() -> Expected<std::vector<process::ProcessEntry>> {
            const auto listing = static_cast<std::size_t>(processListings_++);
            if (listings_.empty()) return processes_;
            return listings_[std::min(listing, listings_.size() - 1)];
        };
        engine_ = std::make_unique<CloneEngine>(std::move(configuration));
        layout_ = engine_->layoutFor(identity_);
    }

    fsys::path programs() const { return layout_.cloneApplication() / "Contents/MacOS"; }
    fsys::path launcher() const { return programs() / "VelmarGatekeeper"; }
    fsys::path payload() const { return programs() / "Sample"; }
    template <class Request = LaunchCloneRequest>
    Request request() const {
        return {identity_.id, identity_.shortID, identity_.bundleIdentifier()};
    }

    // The calls of one tool, each with its arguments.
    std::vector<std::vector<std::string>> callsOf(std::string_view tool) const {
        std::vector<std::vector<std::string>> found;
        for (const auto& call : runner_->calls())
            if (call.front() == tool) found.push_back(call);
        return found;
    }

    // One of the owner's processes, started with this command line.
    static process::ProcessEntry ownersProcess(pid_t pid, const std::string& command) {
        process::ProcessEntry entry{pid, 1, ownerUID, {}, std::nullopt};
        std::size_t start = 0;
        for (std::size_t space; (space = command.find(' ', start)) != std::string::npos; start = space + 1)
            entry.arguments.push_back(command.substr(start, space - start));
        entry.arguments.push_back(command.substr(start));
        return entry;
    }

    velmar::testing::TemporaryRoot root_;
    fsys::path home_;
    std::shared_ptr<CloneLaunchAuthorizationRegistry> registry_ = std::make_shared<CloneLaunchAuthorizationRegistry>();
    std::shared_ptr<ScriptedCommandRunner> runner_;
    std::unique_ptr<CloneEngine> engine_;
    CloneIdentity identity_ = CloneIdentity::derivedFrom(cloneID);
    protocol::ClonePathLayout layout_;
    std::vector<process::ProcessEntry> processes_;
    // Successive listings, the last one repeated; `processes_` every time when empty.
    std::vector<std::vector<process::ProcessEntry>> listings_;
    int processListings_ = 0;
    CommandResult launchctlResult_ = toolOutput(0, "");
};

// --- What a launch opens and what its token stands for ----------------------------------------

struct ConfigurationCase {
    const char* name;
    std::string sourceBundleIdentifier;
    std::vector<std::string> arguments;  // "{data}" stands for the clone's UserData folder
    std::map<std::string, std::string> environment;
    std::optional<std::string> userDataFolder;  // below the clone folder
};

class LaunchConfigurationTest : public CloneLaunchingTest, public ::testing::WithParamInterface<ConfigurationCase> {
protected:
    std::string filled(std::string text) const {
        const std::string data = (layout_.cloneDirectory() / "UserData").string();
        if (auto at = text.find("{data}"); at != std::string::npos) text.replace(at, 6, data);
        return text;
    }
};

TEST_P(LaunchConfigurationTest, OpensTheCloneAsItsOwnerWithATokenForItsLauncher) {
    const auto& param = GetParam();
    writeProtectedClone(*engine_, identity_, ownerUID, ownerGID, {param.sourceBundleIdentifier});

    auto response = engine_->launchClone(request());
    ASSERT_TRUE(response.hasValue()) << response.error().displayText();
    LaunchCloneResponse expected{identity_.id, identity_.shortID, identity_.bundleIdentifier(),
                                 layout_.cloneApplication().string(), std::nullopt};
    if (param.userDataFolder) expected.userDataPath = (layout_.cloneDirectory() / *param.userDataFolder).string();
    EXPECT_EQ(*response, expected);

    auto opens = callsOf(tool::launchctl);
    ASSERT_EQ(opens.size(), 1u);
    const std::string token = opens[0].back();
    // The clone's folder below the home the engine holds open, never a path through the user's
    // folders.
    ASSERT_GE(opens[0].size(), 5u);
    const auto cloneFolder = fs::parseDescriptorPath(opens[0][4]);
    ASSERT_TRUE(cloneFolder) << opens[0][4];
    EXPECT_EQ(cloneFolder->relative, layout_.cloneDirectory().lexically_relative(home_).string());
    EXPECT_EQ(opens[0], (std::vector<std::string>{"/bin/launchctl", "asuser", "4242", "--clone-session", opens[0][4],
                                                  "/usr/bin/open", "-n", "-a", layout_.cloneApplication().string(),
                                                  "--args", "--velmar-launch-token", token}));
    EXPECT_EQ(token.size(), 44u);

    CloneLaunchInstruction instruction{identity_.id, payload().string(), {}, {}};
    for (const auto& argument : param.arguments) instruction.arguments.push_back(filled(argument));
    for (const auto& [name, value] : param.environment) instruction.environment[name] = filled(value);
    EXPECT_EQ(registry_->redeem(token, ownerUID + 1, launcher()), std::nullopt);
    EXPECT_EQ(registry_->redeem(token, ownerUID, payload()), std::nullopt);
    EXPECT_EQ(registry_->redeem(token, ownerUID, launcher()), instruction);
}

INSTANTIATE_TEST_SUITE_P(
    Applications, LaunchConfigurationTest,
    ::testing::Values(
        ConfigurationCase{"Chromium", "org.chromium.chromium",
                          {"--user-data-dir={data}", "--no-first-run", "--no-default-browser-check"}, {}, "UserData"},
        ConfigurationCase{"DiscordInCapitals", "COM.HNC.DISCORD", {"--multi-instance"},
                          {{"DISCORD_USER_DATA_DIR", "{data}"}}, "UserData/discord"},
        ConfigurationCase{"Telegram", "com.tdesktop.Telegram", {"-workdir", "{data}", "-noupdate"}, {}, "UserData"},
        ConfigurationCase{"Unlisted", "com.example.Sample", {}, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// launchctl runs with the caller's session in place of the daemon's: whatever display the
// daemon has, the clone goes to the caller's.
TEST_F(CloneLaunchingTest, TheCloneIsOpenedWithTheCallersSessionNeverTheDaemons) {
    auto configuration =
        CloneEngineConfiguration::forCaller(home_, ownerUID, ownerGID, registry_, runner_, root_.systemPaths(), [] {
            return process::CallerEnvironment::of(ownerUID, {"DISPLAY=:5", "LANG=zh_CN.UTF-8"});
        });
    configuration.processTable = [] { return Expected<std::vector<process::ProcessEntry>>(); };
    const CloneEngine engine(std::move(configuration));
    writeProtectedClone(engine, identity_, ownerUID, ownerGID);
    ASSERT_EQ(::setenv("DISPLAY", ":99", 1), 0);
    ASSERT_EQ(::setenv("LC_ALL", "C", 1), 0);

    auto response = engine.launchClone(request());
    ::unsetenv("DISPLAY");
    ::unsetenv("LC_ALL");
    ASSERT_TRUE(response.hasValue()) << response.error().displayText();
    const auto environments = runner_->environments();
    ASSERT_EQ(environments.size(), 1u);
    ASSERT_TRUE(environments[0]) << "launchctl ran with the daemon's own environment";
    const auto& given = *environments[0];
    auto has = [&](const std::string& entry) { return std::find(given.begin(), given.end(), entry) != given.end(); };
    EXPECT_TRUE(has("DISPLAY=:5"));
    EXPECT_TRUE(has("LANG=zh_CN.UTF-8"));
    EXPECT_FALSE(has("DISPLAY=:99"));
    EXPECT_FALSE(has("LC_ALL=C"));
    EXPECT_TRUE(has(std::string("PATH=") + ::getenv("PATH"))) << "the rest of the daemon's environment stays";
}

// The caller's whole environment reaches the clone's program packed into one variable that no
// program of root's on the way applies to itself: a loader variable of the caller's is never
// launchctl's own.
TEST_F(CloneLaunchingTest, TheCallersWholeEnvironmentGoesPackedForTheClonesProgramOnly) {
    const std::vector<std::string> caller{"DISPLAY=:5", "SSH_AUTH_SOCK=/run/user/4242/keyring/ssh",
                                          "LD_PRELOAD=/home/someone/hook.so", "XMODIFIERS=@im=ibus"};
    auto configuration = CloneEngineConfiguration::forCaller(
        home_, ownerUID, ownerGID, registry_, runner_, root_.systemPaths(),
        [caller] { return process::CallerEnvironment::of(ownerUID, caller); });
    configuration.processTable = [] { return Expected<std::vector<process::ProcessEntry>>(); };
    const CloneEngine engine(std::move(configuration));
    writeProtectedClone(engine, identity_, ownerUID, ownerGID);

    ASSERT_TRUE(engine.launchClone(request()).hasValue());
    const auto environments = runner_->environments();
    ASSERT_EQ(environments.size(), 1u);
    ASSERT_TRUE(environments[0]);
    const auto& given = *environments[0];
    EXPECT_EQ(std::ranges::count_if(given, [](const std::string& entry) { return entry.starts_with("LD_PRELOAD="); }), 0);
    auto packed = process::variableOf(given, process::callerEnvironmentVariable);
    ASSERT_TRUE(packed);
    EXPECT_EQ(process::unpackEnvironment(*packed), caller);
}

// --- When the clone already runs --------------------------------------------------------------

// Whether the clone's program runs, and what is then done (its window brought forward), its
// session's keeper tells: the launch goes there though the payload runs.
TEST_F(CloneLaunchingTest, TheLaunchOfARunningCloneGoesToItsSession) {
    writeProtectedClone(*engine_, identity_, ownerUID, ownerGID);
    processes_ = {ownersProcess(300, "/usr/bin/unrelated"), ownersProcess(301, programs().string() + "/Sample")};

    auto response = engine_->launchClone(request());
    ASSERT_TRUE(response.hasValue()) << response.error().displayText();
    EXPECT_EQ(response->applicationPath, layout_.cloneApplication().string());
    EXPECT_EQ(callsOf(tool::launchctl).size(), 1u);
}

// --- Refusals ---------------------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::optional<ProtectedCloneSpec> clone;  // none: no clone folder at all
    std::function<void(const protocol::ClonePathLayout&)> alter;
    HelperErrorCode code;
    std::string message;
    bool detailIsCloneFolder;
};

class LaunchRefusalTest : public CloneLaunchingTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LaunchRefusalTest, RefusesWithoutIssuingATokenOrOpeningAnything) {
    const auto& param = GetParam();
    if (param.clone) writeProtectedClone(*engine_, identity_, ownerUID, ownerGID, *param.clone);
    if (param.alter) param.alter(layout_);
    fsys::create_directories(engine_->productFolder());

    auto response = engine_->launchClone(request());
    ASSERT_FALSE(response.hasValue());
    std::optional<std::string> detail;
    if (param.detailIsCloneFolder) detail = identity_.folderName();
    EXPECT_EQ(response.error(), (HelperFailure{param.code, param.message, detail, std::nullopt}));
    EXPECT_TRUE(callsOf(tool::launchctl).empty());
}

const std::string notProtected = "这个分身尚未启用启动保护，请刷新后重试。";
const std::string cloneMissing = "找不到分身应用。";

INSTANTIATE_TEST_SUITE_P(
    Clones, LaunchRefusalTest,
    ::testing::Values(
        RefusalCase{"Unprotected", ProtectedCloneSpec{.launchGatekeeperVersion = std::nullopt}, nullptr,
                    HelperErrorCode::invalidRequest, notProtected, false},
        RefusalCase{"OldestLauncher", ProtectedCloneSpec{.launchGatekeeperVersion = 1}, nullptr,
                    HelperErrorCode::invalidRequest, notProtected, false},
        RefusalCase{"EarlierLauncher", ProtectedCloneSpec{.launchGatekeeperVersion = 8}, nullptr,
                    HelperErrorCode::invalidRequest, notProtected, false},
        RefusalCase{"NoClonesFolder", std::nullopt, nullptr, HelperErrorCode::sourceUnavailable, cloneMissing, true},
        RefusalCase{"NoApplication", ProtectedCloneSpec{},
                    [](const protocol::ClonePathLayout& layout) { fsys::remove_all(layout.cloneApplication()); },
                    HelperErrorCode::sourceUnavailable, cloneMissing, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloneLaunchingTest, AFailedOpenReportsTheToolAndWithdrawsTheToken) {
    writeProtectedClone(*engine_, identity_, ownerUID, ownerGID);
    launchctlResult_ = toolOutput(1, "", "no session for user 4242\n");

    auto response = engine_->launchClone(request());
    ASSERT_FALSE(response.hasValue());
    EXPECT_EQ(response.error(),
              (HelperFailure{HelperErrorCode::launchFailed, "分身启动失败。", "no session for user 4242\n",
                             FailureDiagnostic{.code = "launch-failed", .command = "launchctl", .exitCode = 1}}));
    auto opens = callsOf(tool::launchctl);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(registry_->redeem(opens[0].back(), ownerUID, launcher()), std::nullopt);
}

// A clone's program that handed its start to the running original: `open` says so by its
// status, or by its message where a service manager in between kept no status. The launch fails
// with a diagnostic of its own, which the application tells the user.
struct OpenedInOriginalCase {
    const char* name;
    int status;
};

class OpenedInOriginalTest : public CloneLaunchingTest, public ::testing::WithParamInterface<OpenedInOriginalCase> {};

TEST_P(OpenedInOriginalTest, IsAFailureOfItsOwnKind) {
    writeProtectedClone(*engine_, identity_, ownerUID, ownerGID);
    const std::string said = std::string(process::openedInRunningOriginalMessage) + "\n";
    launchctlResult_ = toolOutput(GetParam().status, "", said);
    auto response = engine_->launchClone(request());
    ASSERT_FALSE(response.hasValue());
    EXPECT_EQ(response.error(),
              (HelperFailure{HelperErrorCode::launchFailed, "分身在正在运行的原应用中打开了。", said,
                             FailureDiagnostic{.code = "opened-in-running-original", .command = "launchctl",
                                               .exitCode = GetParam().status}}));
}

INSTANTIATE_TEST_SUITE_P(Statuses, OpenedInOriginalTest,
                         ::testing::Values(OpenedInOriginalCase{"ByItsStatus", process::openedInRunningOriginalStatus},
                                           OpenedInOriginalCase{"ByItsMessageAlone", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A start handed to another clone's running instance is told the same way, naming that clone by
// its short ID: only a well-formed one, whatever else `open` said.
struct OpenedInCloneCase {
    const char* name;
    int status;
    std::string said;
    std::optional<std::string> otherShortID;
};

class OpenedInCloneTest : public CloneLaunchingTest, public ::testing::WithParamInterface<OpenedInCloneCase> {};

TEST_P(OpenedInCloneTest, IsAFailureOfItsOwnKindNamingTheOtherClone) {
    writeProtectedClone(*engine_, identity_, ownerUID, ownerGID);
    const auto& param = GetParam();
    launchctlResult_ = toolOutput(param.status, "", std::string(process::openedInRunningCloneMessage) + param.said);
    auto response = engine_->launchClone(request());
    ASSERT_FALSE(response.hasValue());
    EXPECT_EQ(response.error(),
              (HelperFailure{HelperErrorCode::launchFailed, "分身在另一个正在运行的分身中打开了。", param.otherShortID,
                             FailureDiagnostic{.code = "opened-in-running-clone", .command = "launchctl",
                                               .exitCode = param.status}}));
    auto opens = callsOf(tool::launchctl);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(registry_->redeem(opens[0].back(), ownerUID, launcher()), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, OpenedInCloneTest,
    ::testing::Values(
        OpenedInCloneCase{"ByItsStatus", process::openedInRunningCloneStatus, " c5e1d2c3b4a596870\n", "5e1d2c3b4a596870"},
        OpenedInCloneCase{"ByItsMessageAlone", 1, " c5e1d2c3b4a596870\n", "5e1d2c3b4a596870"},
        OpenedInCloneCase{"WithoutAName", process::openedInRunningCloneStatus, "\n", std::nullopt},
        OpenedInCloneCase{"NamingAFolderThatIsNoClones", process::openedInRunningCloneStatus, " c../../etc\n",
                          std::nullopt},
        OpenedInCloneCase{"NamingAShortIDNotInItsOwnForm", process::openedInRunningCloneStatus, " c5E1D2C3B4A596870\n",
                          std::nullopt},
        OpenedInCloneCase{"NamingMoreThanAShortID", process::openedInRunningCloneStatus, " c5e1d2c3b4a5968701\n",
                          std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Termination without processes ------------------------------------------------------------------

TEST_F(CloneLaunchingTest, TerminatingACloneThatDoesNotRunSignalsNothing) {
    writeProtectedClone(*engine_, identity_, ownerUID, ownerGID);
    processes_ = {ownersProcess(300, "/usr/bin/unrelated")};
    EXPECT_TRUE(engine_->terminateClone(request<protocol::TerminateCloneRequest>()).hasValue());
    EXPECT_EQ(processListings_, 1);
    EXPECT_TRUE(runner_->calls().empty());
}

// The launcher stops its payload itself when asked to quit, so by the time the payload's own
// request goes out it may have ended while the launcher still waits to reap it. That is no
// refusal: the termination waits for the launcher to go.
TEST_F(CloneLaunchingTest, APayloadAlreadyGoneCountsAsAskedAndTheLauncherIsAwaited) {
    writeProtectedClone(*engine_, identity_, ownerUID, ownerGID);
    const pid_t launcherPid = ::fork();
    ASSERT_GE(launcherPid, 0);
    if (launcherPid == 0) {
        if (::setresgid(ownerGID, ownerGID, ownerGID) != 0 || ::setresuid(ownerUID, ownerUID, ownerUID) != 0) ::_exit(2);
        const std::string name = launcher().string();
        ::execl("/bin/sleep", name.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const pid_t payloadPid = ::fork();
    ASSERT_GE(payloadPid, 0);
    if (payloadPid == 0) ::_exit(0);
    ::siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(payloadPid), &ended, WEXITED | WNOWAIT), 0);  // a zombie now
    auto launcherEntry = ownersProcess(launcherPid, launcher().string() + " --velmar-launch-token abc");
    for (int i = 0; i < 500; ++i) {
        auto running = process::readProcess(launcherPid);
        if (running && running->commandLine() == launcher().string() + " 30") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    listings_ = {{launcherEntry, ownersProcess(payloadPid, payload().string())}, {launcherEntry}, {launcherEntry}, {}};

    auto terminated = engine_->terminateClone(request<protocol::TerminateCloneRequest>());
    const int launcherStatus = velmar::testing::waitForExit(launcherPid);
    velmar::testing::waitForExit(payloadPid);
    EXPECT_TRUE(terminated.hasValue()) << terminated.error().displayText();
    EXPECT_EQ(launcherStatus, -SIGTERM) << "the launcher was not asked to quit";
    EXPECT_EQ(processListings_, 4);
}

// A process of root's that runs with the user's effective id (its real and saved ids root's,
// as a program of root's acting for the user a while has them) is no process the user may
// signal: however much it looks like the clone's, the quit leaves it alone and says so.
TEST_F(CloneLaunchingTest, AProcessOfRootsWithTheUsersEffectiveIdIsLeftAlone) {
    writeProtectedClone(*engine_, identity_, ownerUID, ownerGID);
    const pid_t rootsPid = ::fork();
    ASSERT_GE(rootsPid, 0);
    if (rootsPid == 0) {
        // Perl's `$>` changes the effective id alone, and no exec follows that would make the
        // saved id the effective one.
        const std::string name = launcher().string();
        const std::string script = "$> = " + std::to_string(ownerUID) + "; sleep 30 while 1";
        ::execl("/usr/bin/perl", name.c_str(), "-e", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool switched = false;
    for (int i = 0; i < 1000 && !switched; ++i) {
        auto running = process::readProcess(rootsPid);
        switched = running && running->effectiveUid == ownerUID;
        if (!switched) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(switched);
    const auto ids = process::readProcess(rootsPid);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->realUid, 0u);
    EXPECT_EQ(ids->savedUid, 0u);
    processes_ = {ownersProcess(rootsPid, ids->commandLine())};

    auto terminated = engine_->terminateClone(request<protocol::TerminateCloneRequest>());
    ASSERT_FALSE(terminated.hasValue());
    EXPECT_EQ(terminated.error().code, HelperErrorCode::cloneRunning);
    int status = 0;
    EXPECT_EQ(::waitpid(rootsPid, &status, WNOHANG), 0) << "it was signalled";
    ::kill(rootsPid, SIGKILL);
    velmar::testing::waitForExit(rootsPid);
}

TEST_F(CloneLaunchingTest, TerminatingWithoutAClonesFolderFindsNoClone) {
    fsys::create_directories(engine_->productFolder());
    auto terminated = engine_->terminateClone(request<protocol::TerminateCloneRequest>());
    ASSERT_FALSE(terminated.hasValue());
    EXPECT_EQ(terminated.error(), (HelperFailure{HelperErrorCode::sourceUnavailable, cloneMissing, {}, {}}));
}

// --- Real starts: the launcher, its payload and the daemon's launcher service ---------------------

// A clone of the test account started for real by an engine of this process, its launcher
// redeeming the token at a launcher service of this process.
class RealLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        user_ = caller();
        ASSERT_TRUE(user_) << ::velmar::testing::missingTestUser;
        velmar::testing::installTools(paths_);
        ASSERT_EQ(::setenv("VELMAR_SYSTEM_ROOT", root_.path().c_str(), 1), 0);
        auto listener = ipc::Listener::start(paths_, gatekeeperServiceName, [this](const ipc::PeerCredentials& peer) {
            return delegate_.acceptConnection(peer);
        });
        ASSERT_TRUE(listener.hasValue()) << listener.error().message;
        listener_ = std::move(*listener);
    }
    void TearDown() override {
        if (listener_) listener_->stop();
        if (!application_.empty()) killProcessesRunningFrom(application_);
    }

    // A protected clone in a home made below `homes`, which the engine reaches through
    // `homesAsGiven`; gives the engine that launches it.
    std::unique_ptr<CloneEngine> cloneIn(const fsys::path& homes, const fsys::path& homesAsGiven) {
        const auto home = makeHome(homes, user_->uid, user_->gid);
        auto engine = std::make_unique<CloneEngine>(CloneEngineConfiguration::forCaller(
            homesAsGiven / home.filename(), user_->uid, user_->gid, registry_, std::make_shared<ProcessCommandRunner>(SystemTools(paths_)),
            paths_));
        cloneFolder_ = writeProtectedClone(*engine, identity_, user_->uid, user_->gid);
        application_ = engine->layoutFor(identity_).cloneApplication();
        return engine;
    }

    LaunchCloneRequest launchRequest() const { return {identity_.id, identity_.shortID, identity_.bundleIdentifier()}; }
    protocol::TerminateCloneRequest terminateRequest() const {
        return {identity_.id, identity_.shortID, identity_.bundleIdentifier()};
    }

    velmar::testing::TemporaryRoot root_;
    const SystemPaths paths_ = root_.systemPaths();
    std::optional<TestUser> user_;
    std::shared_ptr<CloneLaunchAuthorizationRegistry> registry_ = std::make_shared<CloneLaunchAuthorizationRegistry>();
    const CloneGatekeeperListenerDelegate delegate_{registry_};
    std::unique_ptr<ipc::Listener> listener_;
    const CloneIdentity identity_ = CloneIdentity::derivedFrom(Uuid::random());
    fsys::path cloneFolder_;
    fsys::path application_;
};

// The launcher's path as the kernel reports it is resolved, while the daemon builds it from
// the home folder it was given; the token must still be redeemed.
TEST_F(RealLaunchTest, ThroughALinkedHomeTheLauncherRedeemsItsTokenAndRunsThePayloadAsTheOwner) {
    const auto realHomes = root_.path() / "homes-real";
    fsys::create_directories(realHomes);
    fsys::create_directory_symlink(realHomes, root_.path() / "homes");
    auto engine = cloneIn(realHomes, root_.path() / "homes");

    auto response = engine->launchClone(launchRequest());
    ASSERT_TRUE(response.hasValue()) << response.error().displayText();
    auto runs = waitForPayloadRuns(cloneFolder_);
    ASSERT_EQ(runs.size(), 1u) << "the payload did not run";
    EXPECT_EQ(runs[0].uid, user_->uid);
    EXPECT_EQ(runs[0].arguments, std::vector<std::string>{(application_ / "Contents/MacOS/Sample").string()});
    EXPECT_EQ(runs[0].parentProgram, fsys::canonical(application_ / "Contents/MacOS/VelmarGatekeeper").string());
}

// Opens a clone the way "launchctl asuser UID open -n -a APP --args ..." does, without the two
// programs in between: the clone's launcher, detached and as the user, with the arguments.
class DirectOpening final : public CommandRunning {
public:
    explicit DirectOpening(TestUser user) : user_(std::move(user)) {}

    using CommandRunning::run;
    Expected<CommandResult, CommandFailure> run(const fsys::path& executable, const std::vector<std::string>& arguments,
                                                const CancellationCheck&, const InheritedDescriptors&) const override {
        if (executable != tool::launchctl || arguments.size() < 9 || arguments[8] != "--args")
            return unexpected(CommandFailure(Error{"only openings are run here"}));
        std::vector<std::string> argv{arguments[7] + "/Contents/MacOS/VelmarGatekeeper"};
        argv.insert(argv.end(), arguments.begin() + 9, arguments.end());
        const pid_t middle = ::fork();
        if (middle == 0) {
            ::setsid();
            if (::fork() == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setresgid(user_.gid, user_.gid, user_.gid) != 0 ||
                    ::setresuid(user_.uid, user_.uid, user_.uid) != 0)
                    ::_exit(2);
                std::vector<char*> pointers;
                for (auto& argument : argv) pointers.push_back(argument.data());
                pointers.push_back(nullptr);
                ::execv(pointers[0], pointers.data());
                ::_exit(127);
            }
            ::_exit(0);
        }
        return CommandResult{{}, {}, velmar::testing::waitForExit(middle)};
    }

private:
    TestUser user_;
};

// Asked to quit, the launcher passes the request on to its payload and waits for it: the
// payload is often gone before its own request is sent, and the launcher is still there. A
// termination must wait for both instead of reporting the clone as refusing to quit. Fifty
// real rounds; that order itself is set up every time in
// APayloadAlreadyGoneCountsAsAskedAndTheLauncherIsAwaited.
TEST_F(RealLaunchTest, TerminatingALauncherThatWaitsForItsPayloadAlwaysSucceeds) {
    const auto home = makeHome(root_.path() / "homes", user_->uid, user_->gid);
    const CloneEngine engine(CloneEngineConfiguration::forCaller(
        home, user_->uid, user_->gid, registry_, std::make_shared<DirectOpening>(*user_), paths_));
    cloneFolder_ = writeProtectedClone(engine, identity_, user_->uid, user_->gid);
    application_ = engine.layoutFor(identity_).cloneApplication();
    setPayloadMode(cloneFolder_, "wait");

    for (int round = 1; round <= 50; ++round) {
        for (const auto& run : payloadRuns(cloneFolder_))
            fsys::remove(cloneFolder_ / ("run-" + std::to_string(run.pid) + ".txt"));
        auto launched = engine.launchClone(launchRequest());
        ASSERT_TRUE(launched.hasValue()) << "round " << round << ": " << launched.error().displayText();
        ASSERT_EQ(waitForPayloadRuns(cloneFolder_).size(), 1u) << "round " << round << ": the payload did not run";
        auto terminated = engine.terminateClone(terminateRequest());
        ASSERT_TRUE(terminated.hasValue()) << "round " << round << ": " << terminated.error().displayText();
        ASSERT_TRUE(processesRunningFrom(application_).empty()) << "round " << round;
    }
}

}  // namespace
}  // namespace velmar::helper
