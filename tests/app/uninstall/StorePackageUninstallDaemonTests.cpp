// A desktop program installed from a Debian package made for the test, uninstalled through the
// store against the real daemon: the package goes through the package-management service (a
// stand-in on a bus of the test's own, dpkg below the test's root doing the removal), the
// daemon removes exactly the selected leftovers once the program is gone, keeping what was
// unticked inside them, and a removal that does not happen removes nothing at all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <set>

#include "app/model/PersistedState.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/LaunchTestSupport.h"
#include "tests/helper/service/DaemonFixture.h"
#include "tests/support/PackageSystemSupport.h"
#include "tests/support/TreeSnapshot.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using velmar::testing::TestPackage;

class StorePackageUninstallWithDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        user = helper::testing::caller();
        ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
        driver = velmar::testing::installDaemonAndKitClient(paths, VELMAR_STORE_UNINSTALL_DRIVER);
        velmar::testing::giveLastingHomeToDaemon(paths, *user, home);
        velmar::testing::signInstalledDaemon(paths);
        // The trail the program left, and folders of other names beside it.
        for (const auto& relative : {".config/sampleapp", ".cache/sampleapp", ".local/share/sampleapp",
                                     ".config/sampleapp-old", ".cache/sampleapp2", ".local/share/Sampleapp",
                                     ".config/otherapp", ".local/state/sampleapp.bak"})
            plant(relative);
        fs::create_directories(exchange);
        ASSERT_EQ(::chown(exchange.c_str(), user->uid, user->gid), 0);
        PersistedStateV5 state;
        state.didCompleteInitialDiscovery = true;
        velmar::testing::writeTextFile(stateFile, state.prettyText().value());
        ASSERT_EQ(::chown(stateFile.c_str(), user->uid, user->gid), 0);
    }

    void TearDown() override { daemon.reset(); }

    void plant(const std::string& relative) {
        const auto path = home / relative;
        velmar::testing::writeTextFile(path / "data", "left behind");
        for (auto step = path / "data"; step != home; step = step.parent_path())
            ASSERT_EQ(::lchown(step.c_str(), user->uid, user->gid), 0);
    }

    // The program's package (an entry, a program) and, when asked, one that needs it, built from
    // `dependentSource`; then the daemon, which makes the entry's bundle.
    void installAndStart(bool withDependent, const std::string& dependentSource = "sampleapp") {
        TestPackage sample{"sampleapp",
                           "1.0",
                           {},
                           {{program.string().substr(root.path().string().size()), {"#!/bin/sh\nexec sleep 60\n", 0755}},
                            {"/usr/share/applications/sampleapp.desktop",
                             {"[Desktop Entry]\nType=Application\nName=Sample App\nExec=" + program.string() +
                                  " %U\nStartupWMClass=SampleWindow\n",
                              0644}}}};
        std::vector<fs::path> packages{velmar::testing::buildDebianPackage(sample, work.path())};
        if (withDependent)
            packages.push_back(velmar::testing::buildDebianPackage(
                {"sampleapp-plugin", "1.0", {"sampleapp"}, {}, dependentSource}, work.path()));
        velmar::testing::installDebianPackages(root.path(), packages);
        daemon = std::make_unique<velmar::testing::RunningDaemon>(paths);
        ASSERT_TRUE(velmar::testing::eventually([&] { return fs::exists(bundle / "Contents/Info.plist"); }))
            << "the daemon made no bundle of the entry";
    }

    std::multimap<std::string, std::string> run(const std::vector<std::string>& arguments, const std::string& bus) {
        std::vector<std::string> command{"/usr/bin/nsenter", "--target", std::to_string(daemon->pid()), "--mount", "--",
                                         "/usr/sbin/runuser", "-u", user->name, "--", driver.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto result = velmar::testing::runCommand(
            command, {"VELMAR_SYSTEM_ROOT=" + root.path().string(), "LANG=C.UTF-8", "DBUS_SYSTEM_BUS_ADDRESS=" + bus});
        std::multimap<std::string, std::string> lines{{"status", std::to_string(result.status)}};
        for (const auto& line : velmar::testing::outputLines(result)) {
            auto space = line.find(' ');
            lines.emplace(line.substr(0, space), space == std::string::npos ? std::string() : line.substr(space + 1));
        }
        lines.emplace("stderr", result.standardError);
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
    // The home's changes since `before`, each path below the home.
    std::set<std::string> changedInHome(const velmar::testing::TreeSnapshot& before) const {
        std::set<std::string> changed;
        for (const auto& change : velmar::testing::TreeSnapshot::of(home).changesSince(before))
            changed.insert(change.path);
        return changed;
    }

    velmar::testing::TemporaryRoot root;
    velmar::testing::TemporaryFolder work;
    SystemPaths paths = root.systemPaths();
    std::optional<helper::testing::TestUser> user;
    fs::path home = root.path() / "home";
    fs::path exchange = root.path() / "exchange";
    fs::path stateFile = exchange / "state.json";
    fs::path program = root.path() / "usr/bin/sampleapp";
    fs::path bundle = paths.resolve("/Applications") / "Sample App.app";
    fs::path driver;
    std::unique_ptr<velmar::testing::RunningDaemon> daemon;
};

TEST_F(StorePackageUninstallWithDaemon, ThePackageManagerRemovesTheProgramAndTheDaemonExactlyTheSelectedLeftovers) {
    installAndStart(false);
    velmar::testing::PackageKitStandInService service(VELMAR_PACKAGEKIT_STANDIN, root.path() / "packagekit", root.path());
    const auto before = velmar::testing::TreeSnapshot::of(home);

    auto output = run({"uninstall", stateFile.string(), bundle.string(), "applicationSupport"}, service.address());

    EXPECT_EQ(last(output, "status"), "0") << last(output, "stderr");
    // Listed beside the bundles of their own, with its package and the size dpkg counts.
    const auto candidates = all(output, "candidate");
    EXPECT_TRUE(std::ranges::any_of(candidates, [](const std::string& line) { return line.starts_with("Sample App "); }))
        << last(output, "stderr");
    EXPECT_EQ(last(output, "package"), "sampleapp dpkg 24");
    auto items = all(output, "item");
    std::ranges::sort(items);
    // Its names whatever their case ("Sampleapp"), never a longer name.
    EXPECT_EQ(items, (std::vector<std::string>{"application " + bundle.string() + " 1",
                                               "applicationSupport " + (user->home / ".local/share/Sampleapp").string() + " 0",
                                               "applicationSupport " + (user->home / ".local/share/sampleapp").string() + " 0",
                                               "cache " + (user->home / ".cache/sampleapp").string() + " 1",
                                               "preference " + (user->home / ".config/sampleapp").string() + " 1"}));
    EXPECT_EQ(last(output, "packages"), "sampleapp");
    EXPECT_EQ(last(output, "outcome"), "ok");

    // The package manager was asked to remove the package alone; it did, and the daemon
    // removed what was selected and nothing else in the home.
    auto calls = service.calls();
    EXPECT_NE(std::ranges::find(calls, "Resolve 4 sampleapp"), calls.end());
    EXPECT_NE(std::ranges::find(calls, "RemovePackages 0 sampleapp;1.0;all;installed false false"), calls.end());
    EXPECT_FALSE(velmar::testing::isDebianPackageInstalled(root.path(), "sampleapp"));
    EXPECT_FALSE(fs::exists(program));
    EXPECT_TRUE(velmar::testing::eventually([&] { return !fs::exists(bundle); }));
    // (The two folders that held them changed with them.)
    EXPECT_EQ(changedInHome(before), (std::set<std::string>{".cache", ".cache/sampleapp", ".cache/sampleapp/data", ".config",
                                                            ".config/sampleapp", ".config/sampleapp/data"}));
    EXPECT_EQ(PersistedStateV5::fromJson(nlohmann::json::parse(velmar::testing::readTextFile(stateFile)))
                  .pendingApplicationUninstall,
              std::nullopt);
}

// Its program is named for its version ("gimp-2.10"): its cache keeps that version's folder in
// its own. Unticked, the inner folder stays when the outer one goes.
TEST_F(StorePackageUninstallWithDaemon, AnItemUntickedInsideATickedOneStays) {
    program = root.path() / "usr/bin/sampleapp-1.0";
    plant(".cache/sampleapp/1.0");
    installAndStart(false);
    velmar::testing::PackageKitStandInService service(VELMAR_PACKAGEKIT_STANDIN, root.path() / "packagekit", root.path());
    const auto before = velmar::testing::TreeSnapshot::of(home);
    const auto inner = user->home / ".cache/sampleapp/1.0";

    auto output = run({"uninstall", stateFile.string(), bundle.string(), inner.string()}, service.address());

    EXPECT_EQ(last(output, "outcome"), "ok") << last(output, "stderr");
    auto items = all(output, "item");
    EXPECT_NE(std::ranges::find(items, "cache " + inner.string() + " 0"), items.end()) << last(output, "stderr");
    EXPECT_NE(std::ranges::find(items, "cache " + (user->home / ".cache/sampleapp").string() + " 1"), items.end());
    EXPECT_TRUE(fs::exists(home / ".cache/sampleapp/1.0/data"));
    EXPECT_EQ(changedInHome(before),
              (std::set<std::string>{".cache/sampleapp", ".cache/sampleapp/data", ".config", ".config/sampleapp",
                                     ".config/sampleapp/data", ".local/share", ".local/share/sampleapp",
                                     ".local/share/sampleapp/data"}));
}

// A package of other software needs the program: nothing is removed, and the store says why.
TEST_F(StorePackageUninstallWithDaemon, AProgramOtherSoftwareNeedsIsNotRemoved) {
    installAndStart(true, "otherproject");
    velmar::testing::PackageKitStandInService service(VELMAR_PACKAGEKIT_STANDIN, root.path() / "packagekit", root.path());
    const auto before = velmar::testing::TreeSnapshot::of(home);

    auto output = run({"uninstall", stateFile.string(), bundle.string()}, service.address());

    EXPECT_EQ(last(output, "outcome"),
              "failed The removal would take sampleapp-plugin, which the system or other installed software needs. "
              "Nothing was removed.")
        << last(output, "stderr");
    EXPECT_TRUE(velmar::testing::isDebianPackageInstalled(root.path(), "sampleapp"));
    EXPECT_TRUE(fs::exists(bundle));
    EXPECT_EQ(changedInHome(before), std::set<std::string>{});
}

TEST_F(StorePackageUninstallWithDaemon, APackageThatNeedsTheProgramIsShownAndGoesOnlyAsConfirmed) {
    installAndStart(true);
    velmar::testing::PackageKitStandInService service(VELMAR_PACKAGEKIT_STANDIN, root.path() / "packagekit", root.path());

    auto output = run({"uninstall", stateFile.string(), bundle.string()}, service.address());

    // The whole set, shown before the removal, is what the user's confirmation removes.
    EXPECT_EQ(last(output, "packages"), "sampleapp sampleapp-plugin") << last(output, "stderr");
    EXPECT_EQ(last(output, "outcome"), "ok") << last(output, "stderr");
    auto calls = service.calls();
    EXPECT_NE(std::ranges::find(calls, "RemovePackages 0 sampleapp;1.0;all;installed,sampleapp-plugin;1.0;all;installed "
                                       "false false"),
              calls.end());
    EXPECT_FALSE(velmar::testing::isDebianPackageInstalled(root.path(), "sampleapp"));
    EXPECT_FALSE(velmar::testing::isDebianPackageInstalled(root.path(), "sampleapp-plugin"));
    EXPECT_TRUE(velmar::testing::eventually([&] { return !fs::exists(bundle); }));
}

TEST_F(StorePackageUninstallWithDaemon, RefusedAtTheAdministratorPromptRemovesNothingAndSaysWhy) {
    installAndStart(false);
    velmar::testing::PackageKitStandInService service(VELMAR_PACKAGEKIT_STANDIN, root.path() / "packagekit", root.path(),
                                                      true);
    const auto before = velmar::testing::TreeSnapshot::of(home);

    auto output = run({"uninstall", stateFile.string(), bundle.string()}, service.address());

    EXPECT_EQ(last(output, "outcome"), "failed The administrator's permission wasn't given, so nothing was removed.")
        << last(output, "stderr");
    EXPECT_TRUE(velmar::testing::isDebianPackageInstalled(root.path(), "sampleapp"));
    EXPECT_TRUE(fs::exists(program));
    EXPECT_TRUE(fs::exists(bundle));
    EXPECT_EQ(changedInHome(before), std::set<std::string>{});
    EXPECT_EQ(last(output, "pending"), "0");
}

}  // namespace
}  // namespace velmar::app
