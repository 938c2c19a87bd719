// Clones created through the store against the real daemon over its real socket, by a
// signed program run as the test account: the records and the state file, a daemon that
// fails the copy, and a driver killed while the daemon copies.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <map>
#include <nlohmann/json.hpp>

#include "app/model/ErrorTexts.h"
#include "app/model/PersistedState.h"
#include "helper/protocol/LimitedJson.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/LaunchTestSupport.h"
#include "tests/helper/service/DaemonFixture.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using namespace protocol;

// Gathered by run() from one finished driver process: status is its exit status, and text joins
// standard output and standard error so that a failing expectation can print both.
struct DriverOutput {
    int status = 0;
    std::vector<std::string> records;  // every "record" line, in order
    // Keyed by the first word of a line. A later line of the same kind replaces the earlier one,
    // so repeated kinds keep just their final value.
    std::map<std::string, std::string> last;
    std::string text;
};

// Splits at runs of whitespace. An empty string gives an empty list, which is how an inventory
// without clones is read.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> found;
    std::istringstream stream(line);
    for (std::string word; stream >> word;) found.push_back(word);
    return found;
}

class StoreCreationWithDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        user = helper::testing::caller();
        ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
        driver = velmar::testing::installDaemonAndKitClient(paths, VELMAR_STORE_CREATION_DRIVER);
        velmar::testing::givePrivateHomeToDaemon(paths, *user);
        velmar::testing::signInstalledDaemon(paths);
        source = helper::testing::makeBundle(paths.resolve("/Applications/Sample.app"),
                                             {.bundleIdentifier = sourceIdentifier,
                                              .payload = helper::testing::PayloadKind::elf});
        exchange = paths.resolve("/var/exchange");
        fs::create_directories(exchange);
        // The store's state file, in a folder of the account's own.
        fs::create_directories(stateFile.parent_path());
        // The state starts with one known application and a workspace without entries, so any
        // clone or entry found later was put there by the driver.
        PersistedApplicationRecord application{Uuid::random(), "Sample", sourceIdentifier, "1.0",
                                               ApplicationLocator::securityScopedBookmark(bytesOf(source.string()))};
        PersistedStateV5 state;
        state.applications = {application};
        state.workspaces = {{workspaceID, "Work", WorkspaceAccent::indigo, {}}};
        velmar::testing::writeTextFile(stateFile, state.prettyText().value());
        // The test writes these files under its own account, while the driver runs as the test
        // user and has to replace the state file. The whole folder changes hands, not just the
        // file.
        velmar::testing::chownTree(stateFile.parent_path(), user->uid, user->gid);
    }

    void TearDown() override { daemon.reset(); }

    // A script the daemon runs in place of a tool.
    void standIn(std::string_view logicalTool, const std::string& body) {
        auto script = paths.resolve("/stand-ins") / fs::path(std::string(logicalTool)).filename();
        velmar::testing::writeTextFile(script, "#!/bin/sh\n" + body + "\n", 0755);
        velmar::testing::writeTextFile(paths.toolOverridesFile(),
                                       nlohmann::json{{std::string(logicalTool), script.string()}}.dump(), 0644);
    }

    void startDaemon() { daemon = std::make_unique<velmar::testing::RunningDaemon>(paths); }

    // Blocks until the driver exits, so a test that has to act in the meantime must call it from
    // another thread. The driver learns of the temporary system root through the environment.
    DriverOutput run(const std::string& mode) {
        auto result = velmar::testing::runCommand(
            {"/usr/sbin/runuser", "-u", user->name, "--", driver.string(), mode, stateFile.string()},
            {"VELMAR_SYSTEM_ROOT=" + root.path().string(), "QT_QPA_PLATFORM=offscreen"});
        DriverOutput output{result.status, {}, {}, result.standardOutput + result.standardError};
        for (const auto& line : velmar::testing::outputLines(result)) {
            // "record creating" gives kind "record" and rest "creating". A line without a space
            // becomes a kind with an empty rest, because substr(0, npos) takes the whole line.
            auto space = line.find(' ');
            auto kind = line.substr(0, space);
            auto rest = space == std::string::npos ? std::string() : line.substr(space + 1);
            if (kind == "record") output.records.push_back(rest);
            output.last[kind] = rest;
        }
        return output;
    }

    // Reads the file afresh on each call, so it shows what the driver has saved by then, even
    // while the driver is still running.
    PersistedStateV5 savedState() const {
        return PersistedStateV5::fromJson(json::parse(velmar::testing::readTextFile(stateFile)).value());
    }

    // No clone the daemon holds is missing from the store, and none is left creating.
    void expectEveryHeldCloneReady(const DriverOutput& output) {
        // Each word of the "records" line is an id and a state joined by a colon. Two empty lists
        // pass as well: a copy that was given up may leave neither a clone nor a record.
        std::map<std::string, std::string> records;
        for (const auto& record : words(output.last.at("records"))) {
            auto colon = record.find(':');
            records[record.substr(0, colon)] = record.substr(colon + 1);
        }
        // Indexing adds an empty state for an id the store lacks. With records "A:ready" and
        // inventory "A B", B reads as "" and fails here, and the size check below then compares 1
        // saved clone with 2.
        for (const auto& held : words(output.last.at("inventory")))
            EXPECT_EQ(records[held], "ready") << "clone " << held << " is not ready in the store: " << output.text;
        for (const auto& [id, state] : records) EXPECT_EQ(state, "ready") << output.text;
        EXPECT_EQ(savedState().clones.size(), records.size());
    }

    const std::string sourceIdentifier = "com.example.sample";
    const Uuid workspaceID = Uuid::random();
    velmar::testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    std::optional<helper::testing::TestUser> user;
    fs::path driver, source, exchange;
    // Built from root, as paths is, so root has to stay declared before both.
    fs::path stateFile = root.path() / "store/Velmar/state-v1.json";
    std::unique_ptr<velmar::testing::RunningDaemon> daemon;
};

TEST_F(StoreCreationWithDaemon, ACloneIsRecordedCreatingThenReadyWithItsEntry) {
    startDaemon();
    auto output = run("create");
    ASSERT_EQ(output.status, 0) << output.text;
    ASSERT_TRUE(output.last.contains("created")) << output.text;
    // Compares the whole sequence, so a skipped, repeated or extra state fails as well as a wrong
    // final one.
    EXPECT_EQ(output.records, (std::vector<std::string>{"creating", "ready"}));
    EXPECT_FALSE(output.last.contains("message"));

    auto state = savedState();
    ASSERT_EQ(state.clones.size(), 1u);
    const auto& clone = state.clones.front();
    EXPECT_EQ(clone.installationState, CloneInstallationState::ready);
    EXPECT_EQ(clone.applicationPath, output.last["created"]);
    EXPECT_EQ(clone.bundleIdentifier, "com.ostry.velma.clone." + clone.shortID);
    EXPECT_EQ(words(output.last["inventory"]), std::vector{clone.id.text()});
    ASSERT_EQ(state.workspaces.front().entries.size(), 1u);
    // get_if gives null when the entry holds another kind of payload, hence the assertion before
    // cloneID is read.
    const auto* entry = std::get_if<PersistedWorkspaceEntryPayload::Clone>(&state.workspaces.front().entries.front().payload.value);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->cloneID, clone.id);
}

// The daemon fails the copy and rolls back: the record goes again, and the store shows the
// daemon's failure in its words.
TEST_F(StoreCreationWithDaemon, ADaemonFailureLeavesNoRecordAndShowsItsText) {
    standIn("/usr/bin/ditto", "echo 'ditto: no space left' >&2\nexit 1");
    startDaemon();
    auto output = run("create");
    ASSERT_EQ(output.status, 0) << output.text;
    ASSERT_TRUE(output.last.contains("failure")) << output.text;
    // The expected text is built from the failure the driver printed, so the test follows the
    // daemon's own detail instead of repeating a fixed sentence.
    auto failure = HelperFailure::fromJson(nlohmann::json::parse(output.last["failure"]));
    EXPECT_EQ(output.records, (std::vector<std::string>{"creating"}));
    EXPECT_EQ(nlohmann::json::parse(output.last["message"]).get<std::string>(),
              localizedMessageWithDetail(failure, AppLanguage::english, Localization::standard()));
    EXPECT_EQ(output.last["records"], "");
    EXPECT_EQ(output.last["inventory"], "");
    EXPECT_TRUE(savedState().clones.empty());
    EXPECT_TRUE(savedState().workspaces.front().entries.empty());
}

// The application is killed while the daemon copies; started again, its validation settles
// the record by what the daemon holds, and no clone the daemon made is lost.
TEST_F(StoreCreationWithDaemon, AKilledApplicationLosesNoCloneWhenStartedAgain) {
    const auto started = exchange / "copy-started";
    const auto released = exchange / "release";
    const auto ditto = paths.toolsFolder() / "ditto";
    standIn("/usr/bin/ditto", "touch '" + started.string() + "'\ni=0\nwhile [ $i -lt 300 ] && [ ! -e '" +
                                  released.string() + "' ]; do sleep 0.1; i=$((i+1)); done\nexec '" + ditto.string() +
                                  "' \"$@\"");
    startDaemon();
    // run() returns only when the driver is dead, so it waits on its own thread while this one
    // watches for the copy and kills the driver.
    auto creating = std::async(std::launch::async, [&] { return run("create"); });
    ASSERT_TRUE(velmar::testing::eventually([&] { return fs::exists(started); }, std::chrono::seconds(60)));
    // The record was saved as creating before the daemon was asked.
    auto during = savedState();
    ASSERT_EQ(during.clones.size(), 1u);
    EXPECT_EQ(during.clones.front().installationState, CloneInstallationState::creating);
    // The process started by run() is runuser, so the driver's own id is taken from the file
    // beside the state file.
    const pid_t driverProcess = std::stoi(velmar::testing::readTextFile(stateFile.string() + ".pid"));
    ASSERT_EQ(::kill(driverProcess, SIGKILL), 0);
    auto killed = creating.get();
    EXPECT_NE(killed.status, 0);
    // Released only after the driver is known to be dead. Earlier, the copy could finish and the
    // driver could still record the clone as ready itself.
    velmar::testing::writeTextFile(released, "");
    // Let the daemon finish or abandon the copy it was given.
    ASSERT_TRUE(velmar::testing::eventually(
        [&] {
            // Each probe is a full validation by a new driver process. A run that prints no
            // "incomplete" line reads as "" and is tried again.
            auto probe = run("validate");
            return probe.last["incomplete"] == "0";
        },
        std::chrono::seconds(60)));

    // Validates once more now that nothing is incomplete, since the earlier probes may have met a
    // copy still in progress.
    auto output = run("validate");
    ASSERT_EQ(output.status, 0) << output.text;
    expectEveryHeldCloneReady(output);
}

}  // namespace
}  // namespace velmar::app
