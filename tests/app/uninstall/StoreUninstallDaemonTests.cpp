// Applications uninstalled through the store against the real daemon over its real socket, by
// a signed program run as the test account (inside the daemon's view of that account's home)
// that keeps the store's state file between its runs. The test sees what went and what stayed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>

#include "app/model/PersistedState.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/LaunchTestSupport.h"
#include "tests/helper/service/DaemonFixture.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;

const std::string identifier = "com.example.Sample";

// SetUp lays out a temporary root with two applications and three residue folders, starts the
// daemon on it and writes a first state file. A test then calls run(), which starts the driver as
// a separate process, and savedState() reads back for the checks what the driver's store saved.
class StoreUninstallWithDaemon : public ::testing::Test {
protected:
    // The order matters: the account comes first because the steps below use its uid and home, the
    // bundles and residue are in place before the daemon starts, and the exchange folder exists
    // before the state file is written into it. A fatal failure here makes GoogleTest skip the
    // test body but still run TearDown.
    void SetUp() override {
        user = helper::testing::caller();
        ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
        driver = velmar::testing::installDaemonAndKitClient(paths, VELMAR_STORE_UNINSTALL_DRIVER);
        velmar::testing::giveLastingHomeToDaemon(paths, *user, home);
        velmar::testing::signInstalledDaemon(paths);
        application = plantApplication(paths.resolve("/Applications/Sample.app"), identifier);
        // A second application in the account's own Applications folder.
        plantApplication(home / "Applications/Other.app", "com.example.Other");
        for (const auto& relative : residue) plant(relative);
        fs::create_directories(exchange);
        ASSERT_EQ(::chown(exchange.c_str(), user->uid, user->gid), 0);
        daemon = std::make_unique<velmar::testing::RunningDaemon>(paths);
        writeState();
    }

    // An application started by a test runs in the background for up to a minute and would outlive
    // it, so it is killed here. The daemon is ended while the temporary root it works on still
    // exists.
    void TearDown() override {
        helper::testing::killProcessesRunningFrom(application.string());
        daemon.reset();
    }

    // A bundle whose executable is a copy of sleep, so that a process of it can run.
    fs::path plantApplication(const fs::path& bundle, const std::string& bundleIdentifier) {
        helper::testing::makeBundle(bundle, {.bundleIdentifier = bundleIdentifier, .shortVersion = "1.0"});
        // The copy replaces whatever already stands at this path. The file is called Sample in
        // both bundles, and startApplication() runs the one in Sample.app.
        fs::copy_file("/usr/bin/sleep", bundle / "Contents/MacOS/Sample", fs::copy_options::overwrite_existing);
        velmar::testing::chownTree(bundle, user->uid, user->gid);
        // Hands over the folders between the bundle and the home, leaving the home itself alone:
        // for Applications/Other.app under the home that is just Applications. A bundle outside
        // the home does not enter the loop.
        for (auto path = bundle.parent_path(); path.string().starts_with(home.string()) && path != home; path = path.parent_path())
            EXPECT_EQ(::lchown(path.c_str(), user->uid, user->gid), 0);
        return bundle;
    }
    // The relative path must lead below the home, since the loop climbs until it meets it. For
    // Library/Caches/com.example.Sample it changes the owner of data, com.example.Sample, Caches
    // and Library; lchown would change a link itself and not its target.
    void plant(const std::string& relative) {
        const auto path = home / relative;
        velmar::testing::writeTextFile(path / "data", "left behind");
        for (auto step = path / "data"; step != home; step = step.parent_path())
            ASSERT_EQ(::lchown(step.c_str(), user->uid, user->gid), 0);
    }

    // Sample registered twice: this copy, and one of another place; both in the workspace.
    void writeState(bool withClone = false) {
        PersistedStateV5 state;
        state.didCompleteInitialDiscovery = true;
        // The two records agree in name, identifier and version and differ in their id and
        // locator. An uninstall that matched by identifier would take both, which the checks on
        // registered() would show.
        state.applications = {{sample, "Sample", identifier, "1.0", ApplicationLocator::launchServices(identifier)},
                              {otherCopy, "Sample", identifier, "1.0",
                               ApplicationLocator::securityScopedBookmark(bytesOf("/opt/Sample.app"))}};
        state.workspaces = {{Uuid::random(), "Work", WorkspaceAccent::indigo,
                             {{Uuid::random(), {PersistedWorkspaceEntryPayload::Application{sample}}, {}, {}, {}},
                              {Uuid::random(), {PersistedWorkspaceEntryPayload::Application{otherCopy}}, {}, {}, {}}}}};
        if (withClone) {
            PersistedCloneRecord clone;
            clone.id = Uuid::random();
            clone.shortID = "00112233445566aa";
            clone.sourceApplicationID = sample;
            clone.sourceApplicationBundleIdentifier = identifier;
            clone.name = "Sample Work";
            clone.installationState = CloneInstallationState::ready;
            state.clones = {clone};
        }
        velmar::testing::writeTextFile(stateFile, state.prettyText().value());
        // The test process wrote the file, so it is handed to the account, as which the driver has
        // to save over it.
        ASSERT_EQ(::chown(stateFile.c_str(), user->uid, user->gid), 0);
    }
    PersistedStateV5 savedState() const {
        return PersistedStateV5::fromJson(nlohmann::json::parse(velmar::testing::readTextFile(stateFile)));
    }

    // Every line of the driver by its first word (the last one of a kind wins, except the
    // repeated kinds, gathered in order), and its exit status as "status".
    std::multimap<std::string, std::string> run(std::vector<std::string> arguments) {
        // nsenter joins the mount namespace of the daemon's process, so the driver sees the same
        // mounts as the daemon, and runuser then drops to the account. The order can't be turned
        // round: entering another mount namespace needs privileges that an ordinary account lacks.
        std::vector<std::string> command{"/usr/bin/nsenter", "--target", std::to_string(daemon->pid()), "--mount", "--",
                                         "/usr/sbin/runuser", "-u", user->name, "--", driver.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto result = velmar::testing::runCommand(command, {"VELMAR_SYSTEM_ROOT=" + root.path().string(), "LANG=C.UTF-8"});
        std::multimap<std::string, std::string> lines{{"status", std::to_string(result.status)}};
        for (const auto& line : velmar::testing::outputLines(result)) {
            auto space = line.find(' ');
            // Splits at the first space: "outcome ok" gives the kind "outcome" and the value "ok",
            // and a value may hold further spaces. A line of one word gets an empty value. Equal
            // keys keep their order of insertion, on which last() and all() rely.
            lines.emplace(line.substr(0, space), space == std::string::npos ? std::string() : line.substr(space + 1));
        }
        return lines;
    }
    static std::string last(const std::multimap<std::string, std::string>& lines, const std::string& kind) {
        auto range = lines.equal_range(kind);
        return range.first == range.second ? std::string("<none>") : std::prev(range.second)->second;
    }
    static std::vector<std::string> all(const std::multimap<std::string, std::string>& lines, const std::string& kind) {
        std::vector<std::string> found;
        for (auto [at, end] = lines.equal_range(kind); at != end; ++at) found.push_back(at->second);
        return found;
    }
    std::vector<Uuid> registered() const {
        std::vector<Uuid> ids;
        for (const auto& application : savedState().applications) ids.push_back(application.id);
        return ids;
    }
    // A process of the account running the application's executable; with `stubborn` it
    // ignores the request to quit.
    void startApplication(bool stubborn) {
        auto program = (application / "Contents/MacOS/Sample").string();
        // The path reaches bash as $0. exec puts the copied sleep in place of the shell, and a
        // signal ignored through trap stays ignored after exec, which is how the stubborn process
        // outlasts a request to quit. The closing & returns at once, so a status of 0 does not yet
        // mean that the application runs; the wait below settles that.
        auto command = "/usr/sbin/runuser -u " + user->name + " -- /bin/bash -c '" + (stubborn ? "trap \"\" TERM; " : "") +
                       "exec \"$0\" 60' '" + program + "' >/dev/null 2>&1 &";
        ASSERT_EQ(std::system(command.c_str()), 0);
        ASSERT_TRUE(velmar::testing::eventually(
            [&] { return !helper::testing::processesRunningFrom(application.string()).empty(); }));
    }

    velmar::testing::TemporaryRoot root;
    // Members are initialised in the order of declaration, and several are built from root, so
    // root stays first. The daemon stands last and is therefore destroyed before the root.
    SystemPaths paths = root.systemPaths();
    std::optional<helper::testing::TestUser> user;
    fs::path home = root.path() / "home";
    fs::path exchange = root.path() / "exchange";
    fs::path stateFile = exchange / "state.json";
    fs::path driver;
    fs::path application;
    Uuid sample = Uuid::random();
    Uuid otherCopy = Uuid::random();
    std::vector<std::string> residue{"Library/Caches/" + identifier, "Library/Logs/" + identifier,
                                     "Library/Application Support/" + identifier};
    std::unique_ptr<velmar::testing::RunningDaemon> daemon;
};

TEST_F(StoreUninstallWithDaemon, RemovesTheApplicationAndTheSelectedItemsOnly) {
    auto output = run({"uninstall", stateFile.string(), application.string(), "log"});

    EXPECT_EQ(last(output, "status"), "0");
    // Both folders were scanned, off the main thread, and sized.
    auto candidates = all(output, "candidate");
    ASSERT_EQ(candidates.size(), 2u) << last(output, "outcome");
    EXPECT_TRUE(candidates[0].starts_with("Other ")) << candidates[0];
    EXPECT_TRUE(candidates[1].starts_with("Sample ")) << candidates[1];
    EXPECT_FALSE(candidates[1].ends_with(" -"));
    auto scan = last(output, "scan");
    ASSERT_TRUE(scan.starts_with("loaded ")) << scan;
    EXPECT_LT(std::stoi(scan.substr(7)), 50);
    // The plan: the bundle and the three folders, the log deselected.
    auto items = all(output, "item");
    EXPECT_EQ(items.size(), 4u);
    // The closing 1 or 0 of an item tells whether it is selected.
    EXPECT_NE(std::ranges::find(items, "application " + application.string() + " 1"), items.end());
    // The plan names the folder by the account's home as the daemon sees it, while the checks on
    // disk below go through the test's own home folder.
    EXPECT_NE(std::ranges::find(items, "log " + (user->home / residue[1]).string() + " 0"), items.end());
    EXPECT_EQ(last(output, "running"), "0");
    EXPECT_EQ(last(output, "outcome"), "ok");
    EXPECT_EQ(all(output, "recorded").size(), 1u);
    EXPECT_EQ(last(output, "pending"), "0");

    EXPECT_FALSE(fs::exists(application));
    EXPECT_FALSE(fs::exists(home / residue[0]));
    EXPECT_TRUE(fs::exists(home / residue[1] / "data"));
    EXPECT_FALSE(fs::exists(home / residue[2]));
    EXPECT_TRUE(fs::exists(home / "Applications/Other.app"));
    auto saved = savedState();
    EXPECT_EQ(saved.pendingApplicationUninstall, std::nullopt);
    EXPECT_EQ(registered(), std::vector<Uuid>{otherCopy});
    ASSERT_EQ(saved.workspaces.at(0).entries.size(), 1u);
}

TEST_F(StoreUninstallWithDaemon, ARunningApplicationIsQuitFirst) {
    startApplication(false);
    auto output = run({"uninstall", stateFile.string(), application.string()});

    EXPECT_EQ(last(output, "running"), "1");
    EXPECT_EQ(last(output, "outcome"), "ok");
    EXPECT_TRUE(helper::testing::processesRunningFrom(application.string()).empty());
    EXPECT_FALSE(fs::exists(application));
}

TEST_F(StoreUninstallWithDaemon, AnApplicationThatWillNotQuitKeepsEverything) {
    startApplication(true);
    auto output = run({"uninstall", stateFile.string(), application.string()});

    EXPECT_EQ(last(output, "outcome"), "failed The application didn't quit. Quit it yourself, then try again.");
    EXPECT_TRUE(fs::exists(application));
    for (const auto& relative : residue) EXPECT_TRUE(fs::exists(home / relative / "data")) << relative;
    // The record is made after the quit, so a failed quit leaves none to settle.
    EXPECT_TRUE(all(output, "recorded").empty());
    EXPECT_EQ(registered(), (std::vector<Uuid>{sample, otherCopy}));
}

TEST_F(StoreUninstallWithDaemon, AnApplicationWithClonesIsKept) {
    // Replaces the state from SetUp. That works because the store lives in the driver, which run()
    // has not started yet.
    writeState(true);
    auto output = run({"uninstall", stateFile.string(), application.string()});

    EXPECT_EQ(last(output, "outcome"),
              "failed This application still has clones. Delete its clones first, then uninstall it.");
    EXPECT_TRUE(all(output, "item").empty());
    EXPECT_TRUE(fs::exists(application));
    EXPECT_EQ(savedState().clones.size(), 1u);
}

TEST_F(StoreUninstallWithDaemon, AnUninstallCutShortIsSettledByWhatIsOnDiskAtTheNextStart) {
    // The driver ends between the removal and the settling of the record: the bundle is gone, the
    // record is saved, both registrations remain and no outcome is printed.
    auto killed = run({"kill", stateFile.string(), application.string()});
    EXPECT_NE(last(killed, "status"), "0");
    EXPECT_EQ(all(killed, "recorded").size(), 1u);
    EXPECT_FALSE(killed.contains("outcome"));
    ASSERT_TRUE(savedState().pendingApplicationUninstall);

    EXPECT_FALSE(fs::exists(application));
    EXPECT_EQ(registered(), (std::vector<Uuid>{sample, otherCopy}));

    // The bundle is gone: the next start takes the registration out.
    auto resumed = run({"resume", stateFile.string()});
    EXPECT_EQ(last(resumed, "pending"), "0");
    EXPECT_EQ(savedState().pendingApplicationUninstall, std::nullopt);
    EXPECT_EQ(registered(), std::vector<Uuid>{otherCopy});
}

}  // namespace
}  // namespace velmar::app
