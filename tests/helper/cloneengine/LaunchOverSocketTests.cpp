#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/ClonePathLayout.h"
#include "helper/protocol/Envelopes.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/Operations.h"
#include "platform/tools/launchctl/CloneSessionLimits.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/LaunchTestSupport.h"
#include "tests/helper/service/DaemonFixture.h"

// Clones created, launched and terminated through the real daemon by the signed client run
// as the test account: the payload runs through the launcher as that account, only as the
// daemon's token allows. The daemon and everything it starts see an empty volume as the
// account's home, so the clones vanish with them.
namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::CloneIdentity;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::HelperOperation;
using protocol::HelperResponseEnvelope;
using protocol::LaunchCloneResponse;
using namespace testing;

constexpr char helperService[] = "com.ostry.velma.helper";
const std::string failedAuthorizationAlert =
    "Please Launch from Velmar\nUnable to verify the launch request. Please return to Velmar and try again.\n";
const std::string externalLaunchAlert =
    "Please Launch from Velmar\nThis clone must be launched securely from Velmar to keep its accounts and data "
    "isolated.\n";

class LaunchOverSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        user_ = caller();
        ASSERT_TRUE(user_) << ::velmar::testing::missingTestUser;
        probe_ = velmar::testing::installDaemonAndKitClient(paths_, VELMAR_PROBE_EXECUTABLE);
        requests_ = paths_.resolve("/var/requests");
        fsys::create_directories(requests_);
        velmar::testing::givePrivateHomeToDaemon(paths_, *user_);
        const protocol::ClonePathLayout layout{user_->home.lexically_normal(), identity_, std::nullopt};
        cloneFolder_ = layout.cloneDirectory();
        application_ = layout.cloneApplication();
    }

    void TearDown() override {
        if (!user_) return;
        daemon_.reset();
        killProcessesRunningFrom(application_);
    }

    fsys::path launcher() const { return application_ / "Contents/MacOS/VelmarGatekeeper"; }
    fsys::path payload() const { return application_ / "Contents/MacOS/Sample"; }
    // The clone folder as the daemon and the clone see it.
    fsys::path cloneFolder() const { return daemon_->seen(cloneFolder_); }

    // A command run as the test account where the clone lives, with the given environment.
    std::vector<std::string> asCallerInDaemonsView(const std::vector<std::string>& command) const {
        std::vector<std::string> full{"/usr/bin/nsenter", "--target", std::to_string(daemon_->pid()), "--mount",
                                      "--setuid", std::to_string(user_->uid), "--setgid", std::to_string(user_->gid),
                                      "--"};
        full.insert(full.end(), command.begin(), command.end());
        return full;
    }

    // Creates the clone through the daemon from a source application whose main program is
    // the recording payload, then starts the daemon that serves the rest of the test.
    void createClone(const std::string& sourceBundleIdentifier,
                     velmar::testing::DaemonEnvironment environment = velmar::testing::DaemonEnvironment::inherited) {
        const auto source = makeBundle(paths_.resolve("/Applications/Fixtures/Sample.app"),
                                       {.bundleIdentifier = sourceBundleIdentifier, .payload = PayloadKind::elf});
        fsys::copy_file(VELMAR_LAUNCH_RECORDER, source / "Contents/MacOS/Sample",
                        fsys::copy_options::overwrite_existing);
        daemon_ = std::make_unique<velmar::testing::RunningDaemon>(paths_, environment);
        auto created = call(HelperOperation::createClone,
                            protocol::CreateCloneRequest{identity_.id, identity_.shortID, source.string(),
                                                         sourceBundleIdentifier, "Launch Test", std::nullopt});
        ASSERT_FALSE(created.failure) << created.failure->displayText();
    }

    // One request through the daemon as the test account; its reply.
    template <class Request>
    HelperResponseEnvelope call(HelperOperation operation, const Request& request,
                                const std::vector<std::string>& callerEnvironment = {}) {
        auto payload = *protocol::encodeLimitedJSON(request);
        protocol::HelperRequestEnvelope envelope{4, Uuid::random(), Uuid::random(), operation, std::move(payload)};
        auto file = requests_ / (Uuid::random().text() + ".json");
        velmar::testing::writeTextFile(file, textOf(*protocol::encodeLimitedJSON(envelope)), 0644);
        auto result = velmar::testing::runProbe(probe_, user_, {paths_.socketPath(helperService).string(), "send",
                                                                 file.string()},
                                                callerEnvironment);
        EXPECT_EQ(result.status, 0) << result.standardError;
        auto lines = velmar::testing::outputLines(result);
        EXPECT_EQ(lines.size(), 1u);
        auto decoded = protocol::decodeLimitedJSON<HelperResponseEnvelope>(bytesOf(lines.empty() ? "" : lines[0]));
        EXPECT_TRUE(decoded);
        return decoded ? *decoded : HelperResponseEnvelope{};
    }

    HelperResponseEnvelope launch(const std::vector<std::string>& callerEnvironment = {}) {
        return call(HelperOperation::launchClone,
                    protocol::LaunchCloneRequest{identity_.id, identity_.shortID, identity_.bundleIdentifier()},
                    callerEnvironment);
    }
    HelperResponseEnvelope terminate() {
        return call(HelperOperation::terminateClone,
                    protocol::TerminateCloneRequest{identity_.id, identity_.shortID, identity_.bundleIdentifier()});
    }

    static LaunchCloneResponse launched(const HelperResponseEnvelope& response) {
        EXPECT_FALSE(response.failure) << response.failure->displayText();
        auto decoded = protocol::decodeLimitedJSON<LaunchCloneResponse>(response.payload.value_or(Bytes{}));
        EXPECT_TRUE(decoded);
        return decoded ? *decoded : LaunchCloneResponse{};
    }

    // The clone's launcher started by hand as the test account, without a display.
    velmar::testing::CommandResult runLauncherByHand(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{launcher().string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return velmar::testing::runCommand(asCallerInDaemonsView(command), {"VELMAR_SYSTEM_ROOT=" + root_.path().string(), "DISPLAY=",
                                                     "WAYLAND_DISPLAY=", "LANGUAGE=", "LC_ALL=", "LC_MESSAGES=",
                                                     "LANG=C"});
    }

    // The running launchers of the clone.
    std::vector<process::ProcessEntry> launchers() const {
        auto running = processesRunningFrom(application_);
        std::erase_if(running, [&](const auto& entry) { return entry.arguments.front() != launcher().string(); });
        return running;
    }

    velmar::testing::TemporaryRoot root_;
    SystemPaths paths_ = root_.systemPaths();
    std::optional<TestUser> user_;
    fsys::path probe_;
    fsys::path requests_;
    CloneIdentity identity_ = CloneIdentity::derivedFrom(Uuid::random());
    fsys::path cloneFolder_;
    fsys::path application_;
    std::unique_ptr<velmar::testing::RunningDaemon> daemon_;
};

// --- The payload as the launcher starts it ----------------------------------------------------------

struct ApplicationCase {
    const char* name;
    std::string sourceBundleIdentifier;
    std::vector<std::string> arguments;  // "{data}" stands for the clone's UserData folder
    std::optional<std::string> environmentEntry;  // likewise
    std::optional<std::string> userDataFolder;  // below the clone folder
};

// The value of a variable in a recorded environment; none when it is not set.
std::optional<std::string> variable(const std::vector<std::string>& environment, const std::string& name) {
    for (const auto& entry : environment)
        if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
    return std::nullopt;
}

class LaunchedPayloadTest : public LaunchOverSocketTest, public ::testing::WithParamInterface<ApplicationCase> {
protected:
    std::string filled(std::string text) const {
        if (auto at = text.find("{data}"); at != std::string::npos)
            text.replace(at, 6, (cloneFolder_ / "UserData").string());
        return text;
    }
};

TEST_P(LaunchedPayloadTest, RunsAsTheCallerThroughTheLauncherWithItsConfigurationOnly) {
    const auto& param = GetParam();
    ASSERT_NO_FATAL_FAILURE(createClone(param.sourceBundleIdentifier));
    setPayloadMode(cloneFolder(), "wait");

    auto response = launched(launch());
    LaunchCloneResponse expected{identity_.id, identity_.shortID, identity_.bundleIdentifier(), application_.string(),
                                 std::nullopt};
    if (param.userDataFolder) expected.userDataPath = (cloneFolder_ / *param.userDataFolder).string();
    EXPECT_EQ(response, expected);

    auto runs = waitForPayloadRuns(cloneFolder());
    ASSERT_EQ(runs.size(), 1u) << "the payload did not run";
    const auto& run = runs[0];
    EXPECT_EQ(run.uid, user_->uid);
    EXPECT_EQ(run.parentProgram, launcher().string());
    std::vector<std::string> arguments{payload().string()};
    for (const auto& argument : param.arguments) arguments.push_back(filled(argument));
    EXPECT_EQ(run.arguments, arguments);
    if (param.environmentEntry) {
        EXPECT_NE(std::find(run.environment.begin(), run.environment.end(), filled(*param.environmentEntry)),
                  run.environment.end());
    }
    // Its home is the caller's own.
    EXPECT_EQ(variable(run.environment, "HOME"), user_->home.lexically_normal().string());
    for (const auto& entry : run.environment) EXPECT_EQ(entry.find("velmar-launch-token"), std::string::npos) << entry;

    // The launcher waits for its payload; the token it carried is spent.
    auto running = launchers();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, run.parentPid);
    EXPECT_EQ(running[0].effectiveUid, user_->uid);
    ASSERT_EQ(running[0].arguments.size(), 3u);
    EXPECT_EQ(running[0].arguments[1], "--velmar-launch-token");
    auto reused = runLauncherByHand({"--velmar-launch-token", running[0].arguments[2]});
    EXPECT_EQ(reused.status, 1);
    EXPECT_EQ(reused.standardError, failedAuthorizationAlert);

    // A second launch finds the payload running and starts nothing.
    EXPECT_EQ(launched(launch()), expected);
    EXPECT_EQ(launchers().size(), 1u);

    auto terminated = terminate();
    EXPECT_FALSE(terminated.failure) << terminated.failure->displayText();
    EXPECT_TRUE(payloadWasTerminated(cloneFolder(), run.pid));
    EXPECT_TRUE(processesRunningFrom(application_).empty());
    EXPECT_EQ(payloadRuns(cloneFolder()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Applications, LaunchedPayloadTest,
    ::testing::Values(
        ApplicationCase{"Chromium", "org.chromium.chromium",
                        {"--user-data-dir={data}", "--no-first-run", "--no-default-browser-check"}, std::nullopt,
                        "UserData"},
        ApplicationCase{"Discord", "com.hnc.Discord", {"--multi-instance"}, "DISCORD_USER_DATA_DIR={data}",
                        "UserData/discord"},
        ApplicationCase{"Unlisted", "com.example.Sample", {}, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The caller's session --------------------------------------------------------------------------


// A daemon started as a system service is, without display or language: the clone gets the
// caller's environment as the caller had it (no program of root's on the way applies it to
// itself), never the daemon's.
TEST_F(LaunchOverSocketTest, TheCloneRunsInTheCallersSessionThoughTheDaemonHasNone) {
    ASSERT_NO_FATAL_FAILURE(createClone("com.example.Sample", velmar::testing::DaemonEnvironment::empty));
    setPayloadMode(cloneFolder(), "wait");
    const auto othersAuthority = paths_.resolve("/var/root-xauthority");
    const auto ownAuthority = paths_.resolve("/var/caller-xauthority");
    velmar::testing::writeTextFile(othersAuthority, "root's cookie", 0644);
    velmar::testing::writeTextFile(ownAuthority, "the caller's cookie", 0600);
    ASSERT_EQ(::chown(ownAuthority.c_str(), user_->uid, user_->gid), 0);

    launched(launch({"DISPLAY=:37", "LANG=zh_CN.UTF-8", "XAUTHORITY=" + othersAuthority.string()}));
    auto first = waitForPayloadRuns(cloneFolder());
    ASSERT_EQ(first.size(), 1u) << "the payload did not run";
    EXPECT_EQ(variable(first[0].environment, "DISPLAY"), ":37");
    EXPECT_EQ(variable(first[0].environment, "LANG"), "zh_CN.UTF-8");
    EXPECT_EQ(variable(first[0].environment, "XAUTHORITY"), othersAuthority.string());
    auto terminated = terminate();
    ASSERT_FALSE(terminated.failure) << terminated.failure->displayText();

    launched(launch({"DISPLAY=:38", "XAUTHORITY=" + ownAuthority.string()}));
    auto runs = waitForPayloadRuns(cloneFolder(), 2);
    ASSERT_EQ(runs.size(), 2u);
    const auto& second = runs[0].pid == first[0].pid ? runs[1] : runs[0];
    EXPECT_EQ(variable(second.environment, "DISPLAY"), ":38");
    EXPECT_EQ(variable(second.environment, "XAUTHORITY"), ownAuthority.string());
    EXPECT_FALSE(terminate().failure);
}

struct CallerEnvironmentCase {
    const char* name;
    std::size_t largeVariables;  // of 64 KiB each
    bool handedOn;
};

class CallerEnvironmentOverSocketTest : public LaunchOverSocketTest,
                                        public ::testing::WithParamInterface<CallerEnvironmentCase> {};

// A caller whose environment is larger than can be handed on connects and launches all the same:
// the clone runs in its session, but the rest of its environment is not handed on.
TEST_P(CallerEnvironmentOverSocketTest, ReachesTheCloneOnlyWhereItCanBeHandedOn) {
    ASSERT_NO_FATAL_FAILURE(createClone("com.example.Sample", velmar::testing::DaemonEnvironment::empty));
    setPayloadMode(cloneFolder(), "wait");
    std::vector<std::string> environment{"DISPLAY=:39", "VELMAR_TEST_MARK=the caller's"};
    for (std::size_t i = 0; i < GetParam().largeVariables; ++i)
        environment.push_back("VELMAR_TEST_LARGE" + std::to_string(i) + "=" + std::string(64 * 1024, 'x'));

    launched(launch(environment));
    auto runs = waitForPayloadRuns(cloneFolder());
    ASSERT_EQ(runs.size(), 1u) << "the payload did not run";
    EXPECT_EQ(variable(runs[0].environment, "DISPLAY"), ":39");
    EXPECT_EQ(variable(runs[0].environment, "VELMAR_TEST_MARK"),
              GetParam().handedOn ? std::optional<std::string>("the caller's") : std::nullopt);
    EXPECT_FALSE(terminate().failure);
}

INSTANTIATE_TEST_SUITE_P(Environments, CallerEnvironmentOverSocketTest,
                         ::testing::Values(CallerEnvironmentCase{"WithinTheBound", 1, true},
                                           CallerEnvironmentCase{"LargerThanCanBeHandedOn", 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Starts that do not come from the daemon -------------------------------------------------------

TEST_F(LaunchOverSocketTest, StartedByHandTheCloneShowsTheAlertAndRunsNothing) {
    ASSERT_NO_FATAL_FAILURE(createClone("com.example.Sample"));
    auto result = runLauncherByHand({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, externalLaunchAlert);
    EXPECT_TRUE(payloadRuns(cloneFolder()).empty());
}

// A launcher started by hand that still shows its alert is no running clone: the launch
// must start the payload rather than report success and start nothing.
TEST_F(LaunchOverSocketTest, ALauncherShowingItsAlertDoesNotStopTheLaunch) {
    ASSERT_NO_FATAL_FAILURE(createClone("com.example.Sample"));
    setPayloadMode(cloneFolder(), "wait");
    // An alert the user has not dismissed yet.
    const auto alert = paths_.resolve("/Library/Application Support/Velmar/Components/VelmarGatekeeperAlert");
    const auto shown = cloneFolder_ / "alert-shown";  // written in the daemon's view
    velmar::testing::writeTextFile(alert, "#!/bin/sh\n/usr/bin/touch '" + shown.string() + "'\nexec /bin/sleep 30\n", 0755);

    const auto command = asCallerInDaemonsView({launcher().string()});
    const pid_t lone = ::fork();
    ASSERT_GE(lone, 0);
    if (lone == 0) {
        ::setsid();
        const std::string root = "VELMAR_SYSTEM_ROOT=" + root_.path().string();
        const char* environment[] = {root.c_str(), "DISPLAY=:99", "LANG=C", nullptr};
        std::vector<const char*> argv;
        for (const auto& argument : command) argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        ::execve(argv[0], const_cast<char* const*>(argv.data()), const_cast<char* const*>(environment));
        ::_exit(127);
    }
    const bool alertShown = velmar::testing::eventually([&] { return fsys::exists(daemon_->seen(shown)); });

    auto response = launch();
    auto runs = waitForPayloadRuns(cloneFolder());
    auto terminated = terminate();
    ::kill(-lone, SIGKILL);
    velmar::testing::waitForExit(lone);

    ASSERT_TRUE(alertShown);
    EXPECT_FALSE(response.failure) << response.failure->displayText();
    EXPECT_EQ(runs.size(), 1u) << "the launch started nothing";
    EXPECT_FALSE(terminated.failure) << terminated.failure->displayText();
}

// --- Termination that does not succeed ---------------------------------------------------------------

TEST_F(LaunchOverSocketTest, APayloadThatIgnoresTheRequestToQuitIsReportedAfterFiveSeconds) {
    ASSERT_NO_FATAL_FAILURE(createClone("com.example.Sample"));
    setPayloadMode(cloneFolder(), "ignore");
    launched(launch());
    auto runs = waitForPayloadRuns(cloneFolder());
    ASSERT_EQ(runs.size(), 1u);

    const auto began = std::chrono::steady_clock::now();
    auto terminated = terminate();
    const auto waited = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(terminated.failure.has_value());
    EXPECT_EQ(*terminated.failure,
              (HelperFailure{HelperErrorCode::cloneRunning, "分身未能在 5 秒内正常退出。", std::nullopt, std::nullopt}));
    EXPECT_GE(waited, std::chrono::seconds(5));
    // Nothing stronger was sent: the payload runs on, and its launcher waits for it.
    EXPECT_EQ(::kill(runs[0].pid, 0), 0);
    EXPECT_EQ(launchers().size(), 1u);
}

// --- Starts the user holds on to --------------------------------------------------------------------

// How the user holds on to a start: their `open` (a stand-in run in its place) never ends, or
// leaves a process of theirs behind that keeps a copy of the session's channel (and of the
// outputs launchctl handed it). HELD names the file for that process's pid.
// A caller that leaves closes its connection 6 seconds after the launch.
struct HeldStartCase {
    const char* name;
    std::string openStandIn;
    bool callerStays;
    std::optional<HelperErrorCode> answered;  // for a caller that stays: none, success
};

class HeldStartOverSocketTest : public LaunchOverSocketTest, public ::testing::WithParamInterface<HeldStartCase> {
protected:
    // The daemon's children that are launchctl, and its zombies and theirs.
    std::pair<std::size_t, std::size_t> rootsStartsAndZombies() const {
        std::set<pid_t> parents{daemon_->pid()};
        std::size_t starts = 0, zombies = 0;
        std::vector<std::pair<pid_t, velmar::testing::ProcessStatus>> all;
        for (const auto& entry : fsys::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            if (auto status = velmar::testing::processStatus(std::stoi(name))) all.emplace_back(std::stoi(name), *status);
        }
        for (const auto& [pid, state] : all)
            if (state.parent == daemon_->pid() && state.name == "launchctl") {
                parents.insert(pid);
                if (state.state != 'Z') ++starts;
            }
        for (const auto& [pid, state] : all)
            if (state.state == 'Z' && parents.contains(state.parent)) ++zombies;
        return {starts, zombies};
    }
};

// Whatever the user does with the start, root's part ends once it is settled: at once when the
// caller has gone, by the start's own limit when it stays. No launchctl, zombie, daemon thread or
// descriptor stays for it, and the user's own processes go on as they were.
TEST_P(HeldStartOverSocketTest, RootsPartEndsOnceTheStartIsSettled) {
    ASSERT_NO_FATAL_FAILURE(createClone("com.example.Sample"));
    const auto held = paths_.resolve("/var/held");
    fsys::create_directories(held);
    velmar::testing::chownTree(held, user_->uid, user_->gid);
    const auto standIn = paths_.resolve("/stand-ins/open");
    std::string script = GetParam().openStandIn;
    script.replace(script.find("HELD"), 4, "'" + (held / "pid").string() + "'");
    velmar::testing::writeTextFile(standIn, "#!/bin/sh\n" + script + "\n", 0755);
    velmar::testing::writeTextFile(paths_.toolOverridesFile(), "{\"/usr/bin/open\": \"" + standIn.string() + "\"}", 0644);
    const auto threads = daemon_->threadCount();
    const auto descriptors = daemon_->openDescriptorCount();

    const auto began = std::chrono::steady_clock::now();
    const protocol::LaunchCloneRequest request{identity_.id, identity_.shortID, identity_.bundleIdentifier()};
    if (GetParam().callerStays) {
        auto response = launch();
        EXPECT_LT(std::chrono::steady_clock::now() - began, tools::sessionServingLimit + std::chrono::seconds(30));
        EXPECT_EQ(response.failure ? std::optional(response.failure->code) : std::nullopt, GetParam().answered)
            << (response.failure ? response.failure->displayText() : "success");
    } else {
        auto file = requests_ / "launch.json";
        protocol::HelperRequestEnvelope envelope{4, Uuid::random(), Uuid::random(), HelperOperation::launchClone,
                                                 *protocol::encodeLimitedJSON(request)};
        velmar::testing::writeTextFile(file, textOf(*protocol::encodeLimitedJSON(envelope)), 0644);
        auto left = velmar::testing::runProbe(probe_, user_,
                                              {paths_.socketPath(helperService).string(), "leave", "6000", file.string()});
        EXPECT_EQ(left.status, 0) << left.standardError;
    }
    ASSERT_TRUE(fsys::exists(held / "pid")) << "the start did not come to the user's `open`";

    // Well within the start's limit once the caller has gone, and once it was answered.
    const auto settledWithin = GetParam().callerStays ? std::chrono::seconds(10) : std::chrono::seconds(15);
    EXPECT_TRUE(velmar::testing::eventually(
        [&] {
            return rootsStartsAndZombies() == std::pair<std::size_t, std::size_t>{0, 0} &&
                   daemon_->threadCount() <= threads && daemon_->openDescriptorCount() <= descriptors;
        },
        settledWithin))
        << "root launchctl and zombies " << rootsStartsAndZombies().first << ", " << rootsStartsAndZombies().second
        << "; daemon threads " << daemon_->threadCount() << " (" << threads << " before), descriptors "
        << daemon_->openDescriptorCount() << " (" << descriptors << ")";
    EXPECT_LT(std::chrono::steady_clock::now() - began,
              (GetParam().callerStays ? tools::sessionServingLimit : std::chrono::seconds(0)) + std::chrono::seconds(40));

    const auto holder = velmar::testing::readTextFile(held / "pid");
    ASSERT_FALSE(holder.empty());
    const pid_t pid = std::stoi(holder);
    EXPECT_TRUE(velmar::testing::processRuns(pid)) << "the user's process was ended";
    ::kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Holds, HeldStartOverSocketTest,
    ::testing::Values(
        HeldStartCase{"AStartThatNeverEndsOfACallerThatLeft", "echo $$ > HELD\nexec sleep 600", false, std::nullopt},
        HeldStartCase{"AChannelAProcessOfTheUsersKeepsOfACallerThatLeft",
                      "sleep 600 &\necho $! > HELD\nexit 0", false, std::nullopt},
        HeldStartCase{"AStartThatNeverEndsOfACallerThatStays", "echo $$ > HELD\nexec sleep 600", true,
                      HelperErrorCode::launchFailed},
        HeldStartCase{"AChannelAProcessOfTheUsersKeepsOfACallerThatStays", "sleep 600 &\necho $! > HELD\nexit 0",
                      true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::helper
