// Editing, restoring and upgrading a clone through the store against the real daemon, by a
// signed program run as the test account: each succeeds, each recovers from a tool of the
// daemon that fails in the middle, and each leaves a record the next validation settles
// when the program is killed while the daemon works. No clone is lost on the way.
#include <gtest/gtest.h>

#include <csignal>

#include "app/model/PersistedState.h"
#include "tests/helper/cloneengine/CloneOperationOverSocket.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using namespace protocol;

enum class Operation { edit, restore, upgrade };

const char* modeOf(Operation operation) {
    switch (operation) {
    case Operation::edit: return "edit";
    case Operation::restore: return "restore";
    case Operation::upgrade: return "upgrade";
    }
    return "";
}

class StoreCloneOperationWithDaemon : public helper::testing::ExistingCloneOverSocketTest,
                                      public ::testing::WithParamInterface<Operation> {
protected:
    void SetUp() override {
        ExistingCloneOverSocketTest::SetUp();
        if (!user) return;
        driver = velmar::testing::installSignedApp(paths, "VelmarCloneOperations", VELMAR_STORE_CLONE_OPERATION_DRIVER,
                                                   {"com.ostry.velmakit"});
        velmar::testing::signInstalledDaemon(paths);
        fs::create_directories(storeFolder);
        ASSERT_EQ(::chown(storeFolder.c_str(), user->uid, user->gid), 0);
    }

    void setSourceVersion(const std::string& version) {
        auto info = helper::testing::readDictionary(source / "Contents/Info.plist");
        info["CFBundleShortVersionString"] = plist::Value(version);
        helper::testing::writeInfoPlist(source / "Contents/Info.plist", info);
    }

    // The clone as the operation needs it, recorded in the store's state file: ready for an
    // edit; made from the source at 1.2.9, which is at 1.2.10 by now, for an upgrade; its
    // bundle gone and the record unavailable for a restoration.
    void arrange(Operation operation) {
        setSourceVersion("1.2.9");
        createClone();
        if (operation == Operation::upgrade) setSourceVersion("1.2.10");
        if (operation == Operation::restore) fs::remove_all(cloneFolder() / "Clone.app");

        PersistedApplicationRecord sample{Uuid::random(), "Sample", helper::testing::sourceIdentifier, "1.2.9",
                                          ApplicationLocator::securityScopedBookmark(bytesOf(source.string()))};
        PersistedCloneRecord clone;
        clone.id = cloneID;
        clone.shortID = shortIDFor(cloneID);
        clone.bundleIdentifier = cloneBundleIdentifier();
        clone.sourceApplicationID = sample.id;
        clone.sourceApplicationBundleIdentifier = sample.bundleIdentifier;
        clone.sourceApplicationName = "Sample";
        clone.version = "1.2.9";
        clone.name = "工作分身";
        clone.iconMode = CloneIconMode::source;
        clone.installationState =
            operation == Operation::restore ? CloneInstallationState::unavailable : CloneInstallationState::ready;
        clone.applicationPath = (clonesFolder() / cloneFolder().filename() / "Clone.app").string();
        PersistedStateV5 state;
        state.didCompleteInitialDiscovery = true;
        state.applications = {sample};
        state.clones = {clone};
        state.workspaces = {{Uuid::random(), "Work", WorkspaceAccent::indigo,
                             {{Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{clone.id}}, {}, {}, {}}}}};
        velmar::testing::writeTextFile(stateFile(), *state.prettyText(), 0644);
        ASSERT_EQ(::chown(stateFile().c_str(), user->uid, user->gid), 0);
    }

    std::vector<std::string> driverCommand(Operation operation) const {
        std::vector<std::string> command{"/usr/sbin/runuser", "-u", user->name, "--", driver.string(), modeOf(operation),
                                         storeFolder.string()};
        if (operation == Operation::edit) command.push_back("Personal");
        return command;
    }
    std::string runDriver(std::vector<std::string> command) {
        auto result = velmar::testing::runCommand(command, {"VELMAR_SYSTEM_ROOT=" + root.path().string()});
        EXPECT_EQ(result.status, 0) << result.standardOutput << result.standardError;
        auto lines = velmar::testing::outputLines(result);
        return lines.empty() ? std::string() : lines.back();
    }
    std::string validate() {
        return runDriver({"/usr/sbin/runuser", "-u", user->name, "--", driver.string(), "validate",
                          storeFolder.string()});
    }

    fs::path stateFile() const { return storeFolder / "state-v1.json"; }
    PersistedCloneRecord record() const {
        auto state = PersistedStateV5::fromJson(json::parse(velmar::testing::readTextFile(stateFile())).value());
        EXPECT_EQ(state.clones.size(), 1u);
        return state.clones.empty() ? PersistedCloneRecord{} : state.clones.front();
    }
    // The record as it was before the operation: nothing pending, nothing changed.
    void expectUnchangedRecord(Operation operation) {
        auto settled = record();
        EXPECT_EQ(settled.installationState, operation == Operation::restore ? CloneInstallationState::unavailable
                                                                             : CloneInstallationState::ready);
        EXPECT_FALSE(settled.pendingEdit || settled.pendingContentUpgrade || settled.pendingRestoration);
        EXPECT_EQ(settled.name, "工作分身");
        EXPECT_EQ(settled.version, "1.2.9");
        // The daemon still has the clone (a restoration's lacks its bundle, as before).
        if (operation != Operation::restore) expectOneValidClone();
    }
    // The daemon's signing tool fails (`block` false) or waits (`block` true) when it signs.
    void interruptSigning(bool block) {
        if (block)
            blockTool(tool::codesign, "*--sign*", "codesign");
        else
            standIn(tool::codesign, "case \"$*\" in *--sign*) exit 1;; esac\nexec '" +
                                        (paths.toolsFolder() / "codesign").string() + "' \"$@\"");
    }

    fs::path driver;
    fs::path storeFolder = root.path() / "store";
};

TEST_P(StoreCloneOperationWithDaemon, Succeeds) {
    const auto operation = GetParam();
    arrange(operation);
    startDaemon();
    EXPECT_EQ(runDriver(driverCommand(operation)), "ok");

    auto done = record();
    EXPECT_EQ(done.installationState, CloneInstallationState::ready);
    EXPECT_FALSE(done.pendingEdit || done.pendingContentUpgrade || done.pendingRestoration);
    switch (operation) {
    case Operation::edit:
        EXPECT_EQ(done.name, "Personal");
        EXPECT_EQ(done.iconMode, CloneIconMode::badge);
        EXPECT_EQ(manifest().displayName, "Personal");
        break;
    case Operation::restore: EXPECT_TRUE(fs::exists(cloneFolder() / "Clone.app/Contents/Info.plist")); break;
    case Operation::upgrade:
        EXPECT_EQ(done.version, "1.2.10");
        EXPECT_EQ(manifest().sourceVersion, "1.2.10");
        break;
    }
    expectOneValidClone();
}

TEST_P(StoreCloneOperationWithDaemon, AToolFailingInTheMiddleLeavesTheRecordAsItWas) {
    const auto operation = GetParam();
    arrange(operation);
    interruptSigning(false);
    startDaemon();
    auto outcome = runDriver(driverCommand(operation));
    EXPECT_TRUE(outcome.starts_with("failure ")) << outcome;
    expectUnchangedRecord(operation);
}

TEST_P(StoreCloneOperationWithDaemon, KilledWhileTheDaemonWorksTheNextValidationSettlesTheRecord) {
    const auto operation = GetParam();
    arrange(operation);
    interruptSigning(true);
    startDaemon();
    auto running = std::async(std::launch::async, [&] {
        return velmar::testing::runCommand(driverCommand(operation), {"VELMAR_SYSTEM_ROOT=" + root.path().string()});
    });
    ASSERT_TRUE(velmar::testing::eventually([&] { return fs::exists(toolStarted()); }, std::chrono::seconds(60)));
    // The pending record was saved before the request left.
    auto pending = record();
    EXPECT_EQ(pending.installationState, CloneInstallationState::updating);
    EXPECT_TRUE(pending.pendingEdit || pending.pendingContentUpgrade || pending.pendingRestoration);
    auto pid = std::stoi(velmar::testing::readTextFile(storeFolder / "driver.pid"));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    running.get();

    // The daemon's operation fails once the tool is let go; then the application starts again.
    velmar::testing::writeTextFile(toolReleased(), "");
    // An operation that still runs is not reported as incomplete: wait until it has put its
    // working folder away too.
    ASSERT_TRUE(velmar::testing::eventually(
        [&] {
            return inventory().incompleteOperationIDs.empty() && !holdsEntryNamed("Clone.app.") &&
                   !holdsEntryNamed("Clone.upgrading-");
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(validate(), "ok");
    expectUnchangedRecord(operation);
}

INSTANTIATE_TEST_SUITE_P(Operations, StoreCloneOperationWithDaemon,
                         ::testing::Values(Operation::edit, Operation::restore, Operation::upgrade),
                         [](const auto& info) { return std::string(modeOf(info.param)); });

}  // namespace
}  // namespace velmar::app
