// Clones deleted through the store against the real daemon over its real socket, by a signed
// program run as the test account that keeps the store's state file between its runs. The
// daemon runs with a folder of the test's as the account's home, so the test sees what it
// removed and what it kept.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>

#include "app/model/PersistedState.h"
#include "helper/protocol/Failures.h"
#include "helper/protocol/LimitedJson.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/LaunchTestSupport.h"
#include "tests/helper/service/DaemonFixture.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using protocol::CloneDeletionMode;
using protocol::HelperErrorCode;

class StoreDeletionWithDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        user = helper::testing::caller();
        ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
        driver = velmar::testing::installDaemonAndKitClient(paths, VELMAR_STORE_DELETION_DRIVER);
        velmar::testing::giveLastingHomeToDaemon(paths, *user, home);
        velmar::testing::signInstalledDaemon(paths);
        source = helper::testing::makeBundle(paths.resolve("/Applications/Sample.app"),
                                             {.bundleIdentifier = "com.example.Sample"});
        fs::create_directories(exchange);
        ASSERT_EQ(::chown(exchange.c_str(), user->uid, user->gid), 0);
        daemon = std::make_unique<velmar::testing::RunningDaemon>(paths);

        auto created = run({"create", stateFile.string(), source.string(), "com.example.Sample"});
        ASSERT_TRUE(created.contains("created")) << created["outcome"];
        auto space = created["created"].find(' ');
        applicationPath = created["created"].substr(space + 1);
        clone = savedState().clones.at(0);
        // The data the clone left in the user's Library.
        for (const auto& file : {preferences(), home / "Library/Caches" / clone.bundleIdentifier / "cache.db"}) {
            velmar::testing::writeTextFile(file, "the clone's data");
            for (auto path = file; path != home; path = path.parent_path())
                ASSERT_EQ(::lchown(path.c_str(), user->uid, user->gid), 0);
        }
    }

    void TearDown() override {
        if (!applicationPath.empty()) helper::testing::killProcessesRunningFrom(applicationPath);
        daemon.reset();
    }

    // The driver's last line of each kind, and its exit status as "status".
    std::map<std::string, std::string> run(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{"/usr/sbin/runuser", "-u", user->name, "--", driver.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto result = velmar::testing::runCommand(command, {"VELMAR_SYSTEM_ROOT=" + root.path().string()});
        std::map<std::string, std::string> lines{{"status", std::to_string(result.status)}};
        for (const auto& line : velmar::testing::outputLines(result)) {
            auto space = line.find(' ');
            lines[line.substr(0, space)] = space == std::string::npos ? std::string() : line.substr(space + 1);
        }
        return lines;
    }
    std::map<std::string, std::string> drive(const std::string& mode) { return run({mode, stateFile.string()}); }

    PersistedStateV5 savedState() const {
        auto bytes = velmar::testing::readTextFile(stateFile);
        return PersistedStateV5::fromJson(nlohmann::json::parse(bytes));
    }
    // A path below the account's home as the test sees it.
    fs::path onDisk(const fs::path& daemonPath) const {
        return home / fs::relative(daemonPath, user->home);
    }
    fs::path cloneFolder() const { return onDisk(applicationPath).parent_path(); }
    fs::path preferences() const { return home / "Library/Preferences" / (clone.bundleIdentifier + ".plist"); }

    // Gone from the daemon's clones, from the state file and from the workspace, its
    // application with it; the clone's data only when it was not to be kept.
    void expectDeleted(CloneDeletionMode mode) {
        EXPECT_FALSE(fs::exists(cloneFolder()));
        auto state = savedState();
        EXPECT_TRUE(state.clones.empty());
        EXPECT_TRUE(state.workspaces.at(0).entries.empty());
        EXPECT_TRUE(state.applications.empty());
        EXPECT_EQ(fs::exists(preferences()), mode == CloneDeletionMode::preserveData);
    }

    // A process of the account that the daemon counts as the clone running.
    void startCloneProcess() {
        auto program = applicationPath + "/Contents/MacOS/Sample";
        auto command = "/usr/sbin/runuser -u " + user->name + " -- /bin/bash -c 'exec -a \"$0\" sleep 60' '" +
                       program + "' >/dev/null 2>&1 &";
        ASSERT_EQ(std::system(command.c_str()), 0);
        ASSERT_TRUE(velmar::testing::eventually(
            [&] { return !helper::testing::processesRunningFrom(applicationPath).empty(); }));
    }

    velmar::testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    std::optional<helper::testing::TestUser> user;
    fs::path home = root.path() / "home";
    fs::path exchange = root.path() / "exchange";
    fs::path stateFile = exchange / "state.json";
    fs::path driver;
    fs::path source;
    std::string applicationPath;
    PersistedCloneRecord clone;
    std::unique_ptr<velmar::testing::RunningDaemon> daemon;
};

class DeletionModeWithDaemon : public StoreDeletionWithDaemon,
                               public ::testing::WithParamInterface<CloneDeletionMode> {
protected:
    std::string suffix() const { return GetParam() == CloneDeletionMode::preserveData ? "-keep" : "-clean"; }
};

TEST_P(DeletionModeWithDaemon, TheCloneGoesAndItsDataOnlyWhenNotKept) {
    auto output = drive("delete" + suffix());
    EXPECT_EQ(output["running"], "0");
    EXPECT_EQ(output["outcome"], "ok") << output["message"];
    expectDeleted(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Modes, DeletionModeWithDaemon,
                         ::testing::Values(CloneDeletionMode::preserveData, CloneDeletionMode::cleanKnownData));

// Killed once the deletion was recorded (nothing asked yet), or once the daemon had deleted
// the clone (the store's final save not made): the next start takes it up with its mode.
class KilledDeletionWithDaemon
    : public StoreDeletionWithDaemon,
      public ::testing::WithParamInterface<std::tuple<CloneDeletionMode, std::string>> {};

TEST_P(KilledDeletionWithDaemon, IsTakenUpWithItsRecordedMode) {
    const auto& [mode, death] = GetParam();
    auto killed = drive(death + (mode == CloneDeletionMode::preserveData ? "-keep" : "-clean"));
    EXPECT_NE(killed["status"], "0");  // runuser passes the kill on as its own failure
    EXPECT_FALSE(killed.contains("outcome"));
    auto marked = savedState();
    ASSERT_EQ(marked.clones.size(), 1u);
    EXPECT_EQ(marked.clones[0].installationState, CloneInstallationState::deleting);
    EXPECT_EQ(marked.clones[0].pendingDeletionMode, mode);
    EXPECT_EQ(fs::exists(cloneFolder()), death == "kill-marked");

    auto resumed = drive("resume");
    EXPECT_EQ(resumed["outcome"], "ok");
    EXPECT_FALSE(resumed.contains("message")) << resumed["message"];
    expectDeleted(mode);
}

INSTANTIATE_TEST_SUITE_P(ModesAndMoments, KilledDeletionWithDaemon,
                         ::testing::Combine(::testing::Values(CloneDeletionMode::preserveData,
                                                              CloneDeletionMode::cleanKnownData),
                                            ::testing::Values("kill-marked", "kill-deleted")));

TEST_F(StoreDeletionWithDaemon, ARunningCloneIsRefusedAndKeptThenQuitAndDeleted) {
    startCloneProcess();
    auto refused = drive("delete-clean");
    EXPECT_EQ(refused["running"], "1");
    ASSERT_TRUE(refused["outcome"].starts_with("failure ")) << refused["outcome"];
    auto failure = protocol::HelperFailure::fromJson(nlohmann::json::parse(refused["outcome"].substr(8)));
    EXPECT_EQ(failure.code, HelperErrorCode::cloneRunning);
    EXPECT_TRUE(refused.contains("message"));
    // The daemon did not start: the clone is as it was.
    auto kept = savedState();
    ASSERT_EQ(kept.clones.size(), 1u);
    EXPECT_EQ(kept.clones[0].installationState, CloneInstallationState::ready);
    EXPECT_FALSE(kept.clones[0].pendingDeletionMode);
    EXPECT_TRUE(fs::exists(cloneFolder()));
    EXPECT_TRUE(fs::exists(preferences()));

    auto deleted = drive("terminate-clean");
    EXPECT_EQ(deleted["running"], "1");
    EXPECT_EQ(deleted["outcome"], "ok") << deleted["message"];
    EXPECT_TRUE(helper::testing::processesRunningFrom(applicationPath).empty());
    expectDeleted(CloneDeletionMode::cleanKnownData);
}

}  // namespace
}  // namespace velmar::app
