// The daemon's validation as the store runs it against the real daemon, by a signed program
// run as the test account: clones the daemon made behind the store's back are adopted, a
// clone whose folder went is marked unavailable, and a clone made before launch protection
// is brought up to date. The daemon keeps the account's home in a folder of the test's root.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/model/PersistedState.h"
#include "helper/protocol/SigningProfiles.h"
#include "tests/helper/cloneengine/CloneOperationOverSocket.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using namespace protocol;

struct DriverOutput {
    std::map<std::string, std::string> clones;  // state and path, by clone identifier
    std::vector<std::string> unprotected;
    std::map<std::string, std::string> last;
};

class StoreInventoryWithDaemon : public helper::testing::ExistingCloneOverSocketTest {
protected:
    void SetUp() override {
        ExistingCloneOverSocketTest::SetUp();
        if (!user) return;
        driver = velmar::testing::installSignedApp(paths, "VelmarInventory", VELMAR_STORE_INVENTORY_DRIVER,
                                                   {"com.ostry.velmakit"});
        // The store's client checks the daemon's signature.
        velmar::testing::signInstalledDaemon(paths);
        fs::create_directories(stateFile.parent_path());
        ASSERT_EQ(::chown(stateFile.parent_path().c_str(), user->uid, user->gid), 0);
    }

    fs::path folderOf(const Uuid& id) const { return lastingClones() / ("c" + shortIDFor(id)); }
    HelperCloneManifest manifestOf(const Uuid& id) const {
        return *decodeLimitedJSON<HelperCloneManifest>(*velmar::fs::readFile(folderOf(id) / cloneManifestFileName));
    }

    PersistedCloneRecord readyRecord(const Uuid& id, const Uuid& sourceID) const {
        PersistedCloneRecord record;
        record.id = id;
        record.shortID = shortIDFor(id);
        record.bundleIdentifier = "com.ostry.velma.clone." + record.shortID;
        record.sourceApplicationID = sourceID;
        record.sourceApplicationBundleIdentifier = helper::testing::sourceIdentifier;
        record.name = "工作分身";
        record.installationState = CloneInstallationState::ready;
        record.applicationPath = manifestOf(id).applicationPath;
        return record;
    }

    void writeState(const std::vector<PersistedCloneRecord>& clones, const PersistedApplicationRecord& source) {
        PersistedStateV5 state;
        state.didCompleteInitialDiscovery = true;
        state.applications = {source};
        state.clones = clones;
        PersistedWorkspaceRecord work{Uuid::random(), "Work", WorkspaceAccent::indigo, {}};
        for (const auto& clone : clones)
            work.entries.push_back({Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{clone.id}}, {}, {}, {}});
        state.workspaces = {work};
        velmar::testing::writeTextFile(stateFile, *state.prettyText(), 0644);
        ASSERT_EQ(::chown(stateFile.c_str(), user->uid, user->gid), 0);
    }

    DriverOutput runDriver() {
        auto result = velmar::testing::runCommand({"/usr/sbin/runuser", "-u", user->name, "--", driver.string(),
                                                   stateFile.string()},
                                                  {"VELMAR_SYSTEM_ROOT=" + root.path().string()});
        EXPECT_EQ(result.status, 0) << result.standardOutput << result.standardError;
        DriverOutput output;
        for (const auto& line : velmar::testing::outputLines(result)) {
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            std::string rest;
            std::getline(fields >> std::ws, rest);
            if (kind == "clone") {
                auto space = rest.find(' ');
                output.clones[rest.substr(0, space)] = rest.substr(space + 1);
            } else if (kind == "unprotected") {
                output.unprotected.push_back(rest);
            } else {
                output.last[kind] = rest;
            }
        }
        return output;
    }

    PersistedStateV5 savedState() const {
        return PersistedStateV5::fromJson(json::parse(velmar::testing::readTextFile(stateFile)).value());
    }

    fs::path driver;
    fs::path stateFile = root.path() / "store" / "state-v1.json";
};

TEST_F(StoreInventoryWithDaemon, TheValidationAdoptsUnknownClonesMarksMissingOnesAndUpgradesOldLaunchers) {
    // The known clone, as a release without launch protection made it.
    createClone();
    removeLauncher();
    ASSERT_FALSE(isCloneLaunchProtected(manifest()));
    // One clone the store never heard of, and one whose folder is gone by now.
    const Uuid unknown = Uuid::random();
    const Uuid missing = Uuid::random();
    startDaemon();
    auto created = run({createFile(creation(unknown)), createFile(creation(missing))});
    ASSERT_EQ(created.size(), 2u);
    ASSERT_EQ(created[0].created().cloneID, unknown);
    ASSERT_EQ(created[1].created().cloneID, missing);
    daemon.reset();
    PersistedApplicationRecord sample{Uuid::random(), "Sample", helper::testing::sourceIdentifier, "1.0",
                                      ApplicationLocator::launchServices(helper::testing::sourceIdentifier)};
    const auto missingRecord = readyRecord(missing, sample.id);
    writeState({readyRecord(cloneID, sample.id), missingRecord}, sample);
    fs::remove_all(folderOf(missing));
    const auto unknownPath = manifestOf(unknown).applicationPath;

    startDaemon();
    auto output = runDriver();

    EXPECT_EQ(output.last["validated"], "1");
    EXPECT_EQ(output.clones[cloneID.text()], "ready " + manifest().applicationPath);
    EXPECT_EQ(output.clones[missing.text()], "unavailable " + *missingRecord.applicationPath);
    EXPECT_EQ(output.clones[unknown.text()], "ready " + unknownPath);
    EXPECT_EQ(output.clones.size(), 3u);
    EXPECT_EQ(output.last["adoption"], "none");
    // The old clone now carries the current launcher and its source's signing profile.
    EXPECT_TRUE(output.unprotected.empty());
    EXPECT_EQ(output.last["notice"], "none");
    EXPECT_TRUE(isCloneLaunchProtected(manifest()));

    auto saved = savedState();
    ASSERT_EQ(saved.clones.size(), 3u);
    EXPECT_EQ(saved.clones[1].installationState, CloneInstallationState::unavailable);
    EXPECT_EQ(saved.clones[2].id, unknown);
    EXPECT_EQ(saved.clones[2].installationState, CloneInstallationState::ready);
    EXPECT_EQ(saved.clones[2].sourceApplicationID, sample.id);  // its source was registered already
}

}  // namespace
}  // namespace velmar::app
