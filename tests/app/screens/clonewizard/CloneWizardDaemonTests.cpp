// The create-clone wizard driven with QTest by a signed program run as the test account,
// against the real daemon over its real socket: a clone made through the three steps with
// the agreement asked for once, a preflight the daemon refuses, a creation cancelled during
// the copy, and a source replaced during the copy.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/model/ErrorTexts.h"
#include "app/model/Localization.h"
#include "app/model/PersistedState.h"
#include "helper/protocol/WireJson.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/service/DaemonFixture.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using namespace protocol;

// Each test runs against its own temporary system root holding an installed, signed daemon, a
// sample source bundle and a state file with one application and two workspaces. drive() runs the
// wizard program as the test account and turns its output into a map; savedState() and
// cloneFolders() then show what is left in the state file and on disk. SetUp leaves the daemon
// stopped so that a test can first damage the source or replace a tool. startDaemon() has to come
// before drive() and before cloneFolders(), which dereferences the daemon.
class CloneWizardWithDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        user = helper::testing::caller();
        // A fatal failure here ends SetUp and keeps the test body from running, so the later uses
        // of user never meet an empty optional.
        ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
        driver = velmar::testing::installDaemonAndKitClient(paths, VELMAR_CLONE_WIZARD_DRIVER);
        velmar::testing::givePrivateHomeToDaemon(paths, *user);
        velmar::testing::signInstalledDaemon(paths);
        source = helper::testing::makeBundle(paths.resolve("/Applications/Sample.app"),
                                             {.bundleIdentifier = sourceIdentifier,
                                              .payload = helper::testing::PayloadKind::elf});
        exchange = paths.resolve("/var/exchange");
        fs::create_directories(exchange);
        fs::create_directories(stateFile.parent_path());
        // The bookmark is just the bytes of the source path, so the record points at the bundle
        // made above.
        PersistedApplicationRecord application{Uuid::random(), "Sample", sourceIdentifier, "1.0",
                                               ApplicationLocator::securityScopedBookmark(bytesOf(source.string()))};
        PersistedStateV5 state;
        state.didCompleteInitialDiscovery = true;
        state.applications = {application};
        // The tests count entries by the id of Clients, the second workspace. An entry that landed
        // in Work would leave clientsEntries() at 0.
        state.workspaces = {{Uuid::random(), "Work", WorkspaceAccent::indigo, {}},
                            {clients, "Clients", WorkspaceAccent::cyan, {}}};
        velmar::testing::writeTextFile(stateFile, state.prettyText().value());
        // This has to follow the writing of the state file: the driver runs as the test account,
        // and it must be able to read and replace what this process created.
        velmar::testing::chownTree(stateFile.parent_path(), user->uid, user->gid);
    }

    void TearDown() override { daemon.reset(); }

    void standIn(std::string_view logicalTool, const std::string& body) {
        auto script = paths.resolve("/stand-ins") / fs::path(std::string(logicalTool)).filename();
        velmar::testing::writeTextFile(script, "#!/bin/sh\n" + body + "\n", 0755);
        velmar::testing::writeTextFile(paths.toolOverridesFile(),
                                       nlohmann::json{{std::string(logicalTool), script.string()}}.dump(), 0644);
    }

    void startDaemon() { daemon = std::make_unique<velmar::testing::RunningDaemon>(paths); }

    // Runs one whole wizard session and returns after the driver has exited. A non-zero exit is
    // recorded as a failure but the map is still returned, and a key the driver did not print
    // reads as an empty string through operator[]. The raw text stays in output for the failure
    // messages.
    std::map<std::string, std::string> drive(const std::string& mode, const std::string& name) {
        auto result = velmar::testing::runCommand(
            {"/usr/sbin/runuser", "-u", user->name, "--", driver.string(), mode, stateFile.string(), name,
             source.string()},
            {"VELMAR_SYSTEM_ROOT=" + root.path().string()});
        output = result.standardOutput + result.standardError;
        EXPECT_EQ(result.status, 0) << output;
        std::map<std::string, std::string> lines;
        for (const auto& line : velmar::testing::outputLines(result)) {
            // The split is at the first space, so "card Work" gives card the value "Work" and a
            // list of stages stays whole. A line without a space becomes a key with an empty
            // value, which contains() still finds.
            auto space = line.find(' ');
            lines[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        }
        return lines;
    }

    PersistedStateV5 savedState() const {
        return PersistedStateV5::fromJson(json::parse(velmar::testing::readTextFile(stateFile)).value());
    }
    // Returns 0 for a missing workspace as well as for an empty one.
    std::size_t clientsEntries() const {
        for (const auto& workspace : savedState().workspaces)
            if (workspace.id == clients) return workspace.entries.size();
        return 0;
    }
    // The clone folders as the daemon sees the account's home, and anything left in the
    // daemon's staging folder there.
    std::vector<std::string> cloneFolders() const {
        std::vector<std::string> found;
        auto folder = daemon->seen(user->home / "Library/Application Support/Velmar/Clones");
        if (!fs::exists(folder)) return found;
        // Names that start with a dot are skipped here, which keeps .staging itself from counting
        // as a clone. Its contents are added below with a prefix, so a leftover there also breaks
        // a check for an empty list.
        for (const auto& entry : fs::directory_iterator(folder))
            if (!entry.path().filename().string().starts_with(".")) found.push_back(entry.path().filename());
        if (fs::exists(folder / ".staging"))
            for (const auto& entry : fs::directory_iterator(folder / ".staging"))
                found.push_back(".staging/" + entry.path().filename().string());
        return found;
    }
    static std::string english(const HelperFailure& failure) {
        return localizedMessage(failure, AppLanguage::english, Localization::standard());
    }

    const std::string sourceIdentifier = "com.example.sample";
    const Uuid clients = Uuid::random();
    // Members are initialised in the order of declaration, so root must stay ahead of paths and
    // stateFile, which are made from it.
    velmar::testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    std::optional<helper::testing::TestUser> user;
    fs::path driver, source, exchange;
    fs::path stateFile = root.path() / "store/Velmar/state-v1.json";
    std::unique_ptr<velmar::testing::RunningDaemon> daemon;
    std::string output;
};

TEST_F(CloneWizardWithDaemon, ACloneMadeThroughTheStepsReachesTheLibraryAndTheWorkspaceAndTheAgreementIsAskedOnce) {
    startDaemon();
    auto first = drive("create", "Work");
    EXPECT_EQ(first["step"], "3") << output;
    EXPECT_TRUE(first.contains("agreement")) << output;
    EXPECT_EQ(first["card"], "Work") << output;
    EXPECT_EQ(first["entries"], "1") << output;
    // The bar went through the daemon's stages in their order.
    const std::vector<std::string> order{"preflight", "copying", "configuring", "signing", "verifying", "registering", "finished"};
    std::istringstream stages(first["stages"]);
    std::vector<std::string> seen{std::istream_iterator<std::string>(stages), std::istream_iterator<std::string>()};
    std::printf("stages shown: %s\n", first["stages"].c_str());
    EXPECT_GE(seen.size(), 2u) << output;
    std::size_t at = 0;
    // The search starts at the last match, not after it, so a stage may repeat or be left out but
    // not go back. After "preflight copying finished" the index is 6, and a later "signing" at
    // index 3 would not be found.
    for (const auto& stage : seen) {
        auto found = std::find(order.begin() + at, order.end(), stage);
        ASSERT_NE(found, order.end()) << "stage " << stage << " out of order: " << first["stages"];
        at = std::size_t(found - order.begin());
    }
    auto state = savedState();
    ASSERT_EQ(state.clones.size(), 1u);
    EXPECT_EQ(state.clones.front().installationState, CloneInstallationState::ready);
    EXPECT_EQ(state.clones.front().name, "Work");
    ASSERT_TRUE(state.clones.front().badge);
    EXPECT_EQ(state.clones.front().badge->content, CloneBadgeContent::symbol("star.fill"));
    EXPECT_EQ(clientsEntries(), 1u);
    // A count of 1 also shows that staging was emptied, because leftovers there are in the same
    // list.
    EXPECT_EQ(cloneFolders().size(), 1u) << ::testing::PrintToString(cloneFolders());

    // This is a new process on the same state, so the acceptance has to have outlived the first
    // run.
    auto second = drive("create", "Home");
    EXPECT_FALSE(second.contains("agreement")) << "asked again: " << output;
    EXPECT_EQ(second["card"], "Home") << output;
    EXPECT_EQ(savedState().clones.size(), 2u);
    EXPECT_EQ(clientsEntries(), 2u);
}

TEST_F(CloneWizardWithDaemon, APreflightTheDaemonRefusesShowsItsTextAndStaysOnTheStep) {
    // No executable where the bundle names one.
    fs::remove_all(source / "Contents/MacOS");
    startDaemon();
    auto lines = drive("create", "Work");
    EXPECT_EQ(lines["step"], "2") << output;
    // This is the general code, which the wizard also gives for a connection error; the refusal
    // must arrive with a code of its own.
    ASSERT_NE(lines["code"], "clone_creation_failed") << output;
    HelperFailure failure;
    // A code that is not a known wire name falls back to internalFailure, and the text is then
    // compared with that failure's text.
    failure.code = fromWire<HelperErrorCode>(lines["code"]).value_or(HelperErrorCode::internalFailure);
    EXPECT_EQ(lines["error"], english(failure)) << output;
    EXPECT_TRUE(savedState().clones.empty());
}

TEST_F(CloneWizardWithDaemon, CancelDuringTheCopyLeavesNoCloneNoRecordAndNoEntry) {
    const auto ditto = paths.toolsFolder() / "ditto";
    const auto released = exchange / "release";
    // The script holds the copy until the release file exists, for at most 600 waits of 0.1
    // seconds, about a minute. It then becomes the real tool with the same arguments.
    standIn("/usr/bin/ditto", "i=0\nwhile [ $i -lt 600 ] && [ ! -e '" + released.string() +
                                  "' ]; do sleep 0.1; i=$((i+1)); done\nexec '" + ditto.string() + "' \"$@\"");
    startDaemon();
    auto lines = drive("cancel", "Work");
    // The file is made after drive() has returned, so within that minute the cancellation cannot
    // owe its result to a finished copy.
    velmar::testing::writeTextFile(released, "");
    EXPECT_EQ(lines["code"], "cancelled") << output;
    EXPECT_EQ(lines["error"], english({HelperErrorCode::cancelled, "", {}, {}})) << output;
    auto state = savedState();
    EXPECT_TRUE(state.clones.empty());
    EXPECT_EQ(clientsEntries(), 0u);
    EXPECT_EQ(state.applications.size(), 1u);
    EXPECT_TRUE(cloneFolders().empty()) << ::testing::PrintToString(cloneFolders());
}

TEST_F(CloneWizardWithDaemon, ASourceReplacedDuringTheCopyShowsItsFailure) {
    const auto ditto = paths.toolsFolder() / "ditto";
    // The real copy runs first and a failure of it is passed on. Only then is the source moved
    // away and an empty folder made at its path, so the path still exists but no longer holds the
    // bundle that was copied.
    standIn("/usr/bin/ditto", "'" + ditto.string() + "' \"$@\" || exit $?\nmv '" + source.string() + "' '" +
                                  source.string() + ".moved'\nmkdir '" + source.string() + "'");
    startDaemon();
    auto lines = drive("create", "Work");
    EXPECT_EQ(lines["code"], "sourceUnavailable") << output;
    EXPECT_EQ(lines["error"], english({HelperErrorCode::sourceUnavailable, "复制期间来源应用发生变化，已取消创建。", {}, {}}))
        << output;
    EXPECT_TRUE(savedState().clones.empty());
    // The copy itself had succeeded by then, so an empty list means the copied files were removed
    // again.
    EXPECT_TRUE(cloneFolders().empty()) << ::testing::PrintToString(cloneFolders());
}

}  // namespace
}  // namespace velmar::app
