// The Applications page driven with QTest by a signed program run as the test account,
// against the real daemon over its real socket: the list's states, search, the confirmation
// sheet's outline and family boxes, the removal with its progress and the residual panel,
// and a bundle dropped on the page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

#include "app/model/PersistedState.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/LaunchTestSupport.h"
#include "tests/helper/service/DaemonFixture.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;

// Plants two applications and the leftover folders of one of them under a temporary root, starts
// the daemon on it, and runs a separate driver program that works the page as the test user. The
// driver prints a line for what it sees; the tests compare those lines and then look at the disk.
// The same home has two names: `home` is its place under the root as this process sees it, while
// user->home is its path in the daemon's mount namespace, which the driver joins. Paths given to
// or printed by the driver from the home use the second.
const std::string identifier = "com.example.Sample";

class UninstallScreenWithDaemon : public ::testing::Test {
protected:
    // The order matters: the user comes first because ownership is set from it, the bundles and
    // leftovers are planted before the daemon starts, and the state file is written into a folder
    // that exists by then. The exchange folder and the file are given to the test user, as the
    // driver runs under that account.
    void SetUp() override {
        user = helper::testing::caller();
        ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
        driver = velmar::testing::installDaemonAndKitClient(paths, VELMAR_UNINSTALL_SCREEN_DRIVER);
        velmar::testing::giveLastingHomeToDaemon(paths, *user, home);
        velmar::testing::signInstalledDaemon(paths);
        application = plantApplication(paths.resolve("/Applications/Sample.app"), identifier);
        plantApplication(home / "Applications/Other.app", "com.example.Other");
        for (const auto& relative : residue) plant(relative);
        fs::create_directories(exchange);
        ASSERT_EQ(::chown(exchange.c_str(), user->uid, user->gid), 0);
        daemon = std::make_unique<velmar::testing::RunningDaemon>(paths);
        PersistedStateV5 state;
        state.didCompleteInitialDiscovery = true;
        velmar::testing::writeTextFile(stateFile, state.prettyText().value());
        ASSERT_EQ(::chown(stateFile.c_str(), user->uid, user->gid), 0);
    }
    void TearDown() override {
        // The daemon is stopped before the immutable flag is taken off, so it no longer runs when
        // the file becomes removable again.
        daemon.reset();
        if (immutable) {
            EXPECT_EQ(std::system(("chattr -i '" + immutable->string() + "'").c_str()), 0);
        }
    }
    // A file even root cannot remove, so that its folder stays.
    void makeImmutable(const fs::path& file) {
        ASSERT_EQ(std::system(("chattr +i '" + file.string() + "'").c_str()), 0);
        // Recorded once chattr has succeeded, since a failed assertion returns first; TearDown
        // then clears a flag that was really set.
        immutable = file;
    }

    fs::path plantApplication(const fs::path& bundle, const std::string& bundleIdentifier) {
        helper::testing::makeBundle(bundle, {.bundleIdentifier = bundleIdentifier, .shortVersion = "1.0"});
        velmar::testing::chownTree(bundle, user->uid, user->gid);
        // Gives the user the folders between the bundle and the home, without the home itself: for
        // Applications/Other.app that is Applications. A bundle outside the home, such as
        // Sample.app, leaves its parent folders as they are.
        for (auto path = bundle.parent_path(); path.string().starts_with(home.string()) && path != home; path = path.parent_path())
            EXPECT_EQ(::lchown(path.c_str(), user->uid, user->gid), 0);
        return bundle;
    }
    void plant(const std::string& relative) {
        const auto path = home / relative;
        velmar::testing::writeTextFile(path / "data", "left behind");
        for (auto step = path / "data"; step != home; step = step.parent_path())
            ASSERT_EQ(::lchown(step.c_str(), user->uid, user->gid), 0);
    }

    // The driver's lines, and its exit status first as "status N".
    std::vector<std::string> run(std::vector<std::string> arguments) {
        // nsenter comes before runuser because joining another process's mount namespace needs
        // privileges that the test user does not have. After it, the driver sees the same mounts
        // as the daemon.
        std::vector<std::string> command{"/usr/bin/nsenter", "--target", std::to_string(daemon->pid()), "--mount", "--",
                                         "/usr/sbin/runuser", "-u", user->name, "--", driver.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto result = velmar::testing::runCommand(command, {"VELMAR_SYSTEM_ROOT=" + root.path().string(), "LANG=C.UTF-8"});
        auto lines = velmar::testing::outputLines(result);
        // The status line goes in front, so the result holds at least one line and the tests may
        // call lines.back() even when the driver printed nothing.
        lines.insert(lines.begin(), "status " + std::to_string(result.status));
        return lines;
    }
    static std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& prefix) {
        std::vector<std::string> found;
        for (const auto& line : lines)
            if (line.starts_with(prefix)) found.push_back(line);
        return found;
    }
    static bool has(const std::vector<std::string>& lines, const std::string& line) {
        return std::ranges::find(lines, line) != lines.end();
    }

    // Declared first because the paths below are initialized from it, and destroyed last, after
    // the daemon member.
    velmar::testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    std::optional<helper::testing::TestUser> user;
    fs::path home = root.path() / "home";
    fs::path exchange = root.path() / "exchange";
    fs::path stateFile = exchange / "state.json";
    fs::path driver;
    fs::path application;
    std::vector<std::string> residue{"Library/Caches/" + identifier, "Library/Logs/" + identifier,
                                     "Library/Application Support/" + identifier};
    std::unique_ptr<velmar::testing::RunningDaemon> daemon;
    std::optional<fs::path> immutable;
};

TEST_F(UninstallScreenWithDaemon, APickedApplicationIsRemovedAndWhatCouldNotBeIsShownAsLeftBehind) {
    // The file inside the cache folder cannot be deleted, so the folder stays while the other two
    // leftovers can go. That gives exactly one residual path to expect.
    makeImmutable(home / residue[0] / "data");
    // As the daemon sees the account's home, inside its own view.
    auto swapped = (user->home / residue[0]).string();
    auto lines = run({"uninstall", stateFile.string(), application.string()});
    auto output = [&] {
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        return all;
    }();
    ASSERT_TRUE(has(lines, "ok")) << output;
    EXPECT_TRUE(has(lines, "state loading")) << output;
    EXPECT_TRUE(has(lines, "state loaded")) << output;
    EXPECT_TRUE(has(lines, "listed 2")) << output;
    EXPECT_TRUE(has(lines, "search Oth 1")) << output;
    // Three residual folders, all in the application's own family, selected by default.
    auto items = starting(lines, "item ");
    ASSERT_EQ(items.size(), 3u) << output;
    for (const auto& item : items) {
        EXPECT_TRUE(item.starts_with("item applicationData ")) << item;
        EXPECT_TRUE(item.ends_with(" - 1")) << item;
    }
    // The driver's order is kept, so the count 0 must come before the count 3, which is the number
    // of items in the plan.
    EXPECT_EQ(starting(lines, "family "), (std::vector<std::string>{"family 0", "family 3"})) << output;
    EXPECT_TRUE(has(lines, "progress")) << output;
    EXPECT_EQ(starting(lines, "residual "), std::vector<std::string>{"residual " + swapped}) << output;
    EXPECT_EQ(starting(lines, "revealed "), std::vector<std::string>{"revealed " + swapped}) << output;

    EXPECT_FALSE(fs::exists(application));
    EXPECT_TRUE(fs::exists(home / residue[0]));
    EXPECT_FALSE(fs::exists(home / residue[1]));
    EXPECT_FALSE(fs::exists(home / residue[2]));
    EXPECT_TRUE(fs::exists(home / "Applications/Other.app"));
}

TEST_F(UninstallScreenWithDaemon, ABundleDroppedOnThePageIsInspected) {
    // The driver opens this path inside the daemon's mount namespace, so it is built from
    // user->home; the check on disk below uses `home` for the same bundle.
    auto dropped = (user->home / "Applications/Other.app").string();
    auto lines = run({"drop", stateFile.string(), dropped});
    ASSERT_TRUE(has(lines, "ok")) << lines.back();
    EXPECT_TRUE(has(lines, "overlay"));
    EXPECT_TRUE(has(lines, "inspected " + dropped));
    EXPECT_TRUE(fs::exists(home / "Applications/Other.app"));
}

TEST_F(UninstallScreenWithDaemon, TheListShowsATimedOutScanAndAnEmptyOne) {
    auto timedOut = run({"timeout", stateFile.string()});
    EXPECT_TRUE(has(timedOut, "ok")) << timedOut.back();
    // Both states must turn up in the one run; their order is not compared.
    EXPECT_TRUE(has(timedOut, "state timedOut"));
    EXPECT_TRUE(has(timedOut, "state loaded"));
    auto empty = run({"empty", stateFile.string()});
    EXPECT_TRUE(has(empty, "ok")) << empty.back();
    EXPECT_TRUE(has(empty, "state empty"));
}

}  // namespace
}  // namespace velmar::app
