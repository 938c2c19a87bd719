// Clone restoration through the real daemon, asked by a signed client running as the test
// account, over a home that outlives the daemon: the daemon is killed in the middle of a
// restoration and the next one's inventory must leave one valid clone with the user's data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <future>

#include "platform/fs/FileOps.h"
#include "tests/helper/cloneengine/CloneOperationOverSocket.h"
#include "tests/helper/cloneengine/CreationTestSupport.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperCloneManifest;
using protocol::HelperOperation;
using protocol::RestoreCloneRequest;
using protocol::RestoreCloneResponse;
using namespace testing;

class RestorationOverSocketTest : public RestartedDaemonTest {
protected:
    // A clone made by the daemon, with a file of the user's data beside it.
    void createClone() {
        startDaemon();
        ASSERT_EQ(run({createFile(creation(cloneID))}).at(0).created().cloneID, cloneID);
        daemon.reset();
        velmar::testing::writeTextFile(cloneFolder() / "UserData/notes.txt", "the user's notes");
        for (const auto& path : {cloneFolder() / "UserData", cloneFolder() / "UserData/notes.txt"})
            ASSERT_EQ(::lchown(path.c_str(), user->uid, user->gid), 0);
    }

    std::string restoreFile(const Uuid& operationID) {
        const auto shortID = protocol::shortIDFor(cloneID);
        RestoreCloneRequest request{cloneID,         shortID,          "com.ostry.velma.clone." + shortID,
                                    source.string(), sourceIdentifier, "恢复的分身",
                                    std::nullopt};
        return requestFile(HelperOperation::restoreClone, *protocol::encodeLimitedJSON(request), operationID);
    }

    HelperCloneManifest manifest() const {
        return *protocol::decodeLimitedJSON<HelperCloneManifest>(*fs::readFile(cloneFolder() / ".velmar-clone.json"));
    }
    void writeManifest(const HelperCloneManifest& manifest) const {
        ASSERT_TRUE(fs::writeFileAtomically(cloneFolder() / ".velmar-clone.json", *protocol::encodeLimitedJSON(manifest)));
    }
    // A record that no longer describes the clone's launcher: the clone is not intact, while
    // its bundle and signature are still sound.
    void damageRecord() {
        auto record = manifest();
        record.launchGatekeeperVersion.reset();
        writeManifest(record);
    }

    // The clone is listed, its bundle verifies, its data is as the user left it, and nothing
    // of a restoration or a staged creation is left.
    void expectOneValidClone(const protocol::InventoryResponse& listed) {
        ASSERT_EQ(listed.clones.size(), 1u);
        EXPECT_EQ(listed.clones[0].cloneID, cloneID);
        const auto seen = inDaemon(clonesFolder() / cloneFolder().filename() / "Clone.app");
        auto verified = codesignInDaemon({"--verify", "--deep", "--strict", seen.string()});
        EXPECT_EQ(verified.status, 0) << verified.standardError;
        EXPECT_EQ(velmar::testing::readTextFile(cloneFolder() / "UserData/notes.txt"), "the user's notes");
        std::vector<std::string> entries;
        for (const auto& entry : fsys::directory_iterator(lastingClones())) entries.push_back(entry.path().filename());
        std::ranges::sort(entries);
        EXPECT_EQ(entries, (std::vector<std::string>{".staging", cloneFolder().filename().string()}));
        EXPECT_TRUE(fsys::is_empty(lastingClones() / ".staging"));
    }

    fsys::path cloneFolder() const { return lastingClones() / ("c" + protocol::shortIDFor(cloneID)); }
    fs::FileIdentity identityOf(const fsys::path& path) const { return fs::identityOf(*fs::statPath(path)); }

    Uuid cloneID = Uuid::random();
};

// Intact clones, with the launcher or without one, are answered as they are.
struct IntactCase {
    const char* name;
    std::function<void(RestorationOverSocketTest&)> shape;
};

class IntactRestorationTest : public RestorationOverSocketTest, public ::testing::WithParamInterface<IntactCase> {
public:
    // The clone as a build without launch protection made it: its own program runs, signed ad hoc.
    void removeLauncher() {
        const auto bundle = cloneFolder() / "Clone.app";
        auto info = readDictionary(bundle / "Contents/Info.plist");
        info["CFBundleExecutable"] = plist::Value("Sample");
        writeInfoPlist(bundle / "Contents/Info.plist", info);
        fsys::remove(bundle / "Contents/MacOS/VelmarGatekeeper");
        fsys::remove_all(bundle / "Contents/Resources/VelmarGatekeeper.bundle");
        auto signedAgain = velmar::testing::runCommand(
            {(paths.toolsFolder() / "codesign").string(), "--force", "--sign", "-", "--identifier",
             "com.ostry.velma.clone." + protocol::shortIDFor(cloneID), bundle.string()},
            {"VELMAR_SYSTEM_ROOT=" + root.path().string()});
        ASSERT_EQ(signedAgain.status, 0) << signedAgain.standardError;
        auto record = manifest();
        record.payloadExecutableName.reset();
        record.launchGatekeeperVersion.reset();
        writeManifest(record);
    }
};

TEST_P(IntactRestorationTest, IsAnsweredWithoutAnyChange) {
    createClone();
    GetParam().shape(*this);
    auto record = manifest();
    record.sourceVersion = "1.0.7";
    writeManifest(record);
    const auto manifestBytes = *fs::readFile(cloneFolder() / ".velmar-clone.json");
    const auto bundle = identityOf(cloneFolder() / "Clone.app");
    const auto info = *fs::readFile(cloneFolder() / "Clone.app/Contents/Info.plist");
    const Uuid operationID = Uuid::random();

    startDaemon();
    auto restored = run({restoreFile(operationID)}).at(0).answer<RestoreCloneResponse>();
    EXPECT_EQ(restored.operationID, operationID);
    EXPECT_EQ(restored.cloneID, cloneID);
    EXPECT_EQ(restored.sourceVersion, "1.0.7");
    EXPECT_EQ(restored.launchGatekeeperVersion, 9);
    EXPECT_EQ(identityOf(cloneFolder() / "Clone.app"), bundle);
    EXPECT_EQ(*fs::readFile(cloneFolder() / ".velmar-clone.json"), manifestBytes);
    EXPECT_EQ(*fs::readFile(cloneFolder() / "Clone.app/Contents/Info.plist"), info);
    expectOneValidClone(inventory());
}

INSTANTIATE_TEST_SUITE_P(Cases, IntactRestorationTest,
                         ::testing::Values(IntactCase{"Protected", [](RestorationOverSocketTest&) {}},
                                           IntactCase{"WithoutLauncher",
                                                      [](RestorationOverSocketTest& test) {
                                                          static_cast<IntactRestorationTest&>(test).removeLauncher();
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RestorationOverSocketTest, ACloneWhoseBundleIsGoneIsRebuiltWithItsData) {
    createClone();
    fsys::remove_all(cloneFolder() / "Clone.app");
    const Uuid operationID = Uuid::random();

    startDaemon();
    auto restored = run({restoreFile(operationID)}).at(0).answer<RestoreCloneResponse>();
    EXPECT_EQ(restored.applicationPath, (clonesFolder() / cloneFolder().filename() / "Clone.app").string());
    EXPECT_EQ(restored.sourceVersion, "\u2014");
    EXPECT_EQ(manifest().lastRestorationOperationID, operationID);
    EXPECT_EQ(manifest().displayName, "恢复的分身");
    EXPECT_EQ(manifest().launchGatekeeperVersion, 9);
    expectOneValidClone(inventory());
}

TEST_F(RestorationOverSocketTest, ACloneWhoseFolderIsGoneIsCreatedAfresh) {
    startDaemon();
    auto restored = run({restoreFile(Uuid::random())}).at(0).answer<RestoreCloneResponse>();
    EXPECT_EQ(restored.cloneID, cloneID);
    EXPECT_TRUE(fsys::is_regular_file(cloneFolder() / "Clone.app/Contents/MacOS/VelmarGatekeeper"));
    EXPECT_FALSE(fsys::exists(cloneFolder() / "UserData"));
}

// The daemon killed while a tool of the restoration runs, at each stage.
struct KilledCase {
    const char* name;
    std::string_view tool;
    // The stand-in blocks when its arguments hold this text; else it runs the real tool.
    std::string blockWhenArgumentsHold;
    bool newCloneSurvives;
    bool reportedIncomplete;
};

class KilledRestorationTest : public RestorationOverSocketTest, public ::testing::WithParamInterface<KilledCase> {};

TEST_P(KilledRestorationTest, TheNextInventoryLeavesOneValidCloneAndTheData) {
    const auto& test = GetParam();
    createClone();
    damageRecord();
    const auto oldBundle = identityOf(cloneFolder() / "Clone.app");

    const auto started = exchange / "tool-started";
    const auto release = exchange / "release";
    const auto real = paths.toolsFolder() / fsys::path(std::string(test.tool)).filename();
    // Bounded: the stand-in outlives the daemon it was started by.
    standIn(test.tool, "case \"$*\" in *'" + test.blockWhenArgumentsHold + "'*)\n  touch '" + started.string() +
                           "'\n  i=0\n  while [ $i -lt 300 ] && [ ! -e '" + release.string() +
                           "' ]; do sleep 0.1; i=$((i+1)); done\n  exit 1;;\nesac\nexec '" + real.string() + "' \"$@\"");
    startDaemon();
    const Uuid operationID = Uuid::random();
    auto restoring = std::async(std::launch::async, [&] { return run({restoreFile(operationID)}); });
    ASSERT_TRUE(velmar::testing::eventually([&] { return fsys::exists(started); }, std::chrono::seconds(60)));
    daemon.reset();
    velmar::testing::writeTextFile(release, "");
    restoring.get();

    overrides.erase(std::string(test.tool));
    startDaemon();
    auto listed = inventory();
    expectOneValidClone(listed);
    EXPECT_EQ(identityOf(cloneFolder() / "Clone.app") != oldBundle, test.newCloneSurvives);
    EXPECT_EQ(listed.incompleteOperationIDs,
              test.reportedIncomplete ? std::vector<Uuid>{operationID} : std::vector<Uuid>{});
}

INSTANTIATE_TEST_SUITE_P(
    Stages, KilledRestorationTest,
    ::testing::Values(KilledCase{"CheckingTheSource", tool::codesign, "--display", false, false},
                      KilledCase{"Copying", tool::ditto, "", false, true},
                      KilledCase{"Signing", tool::codesign, "--sign", false, true},
                      KilledCase{"Registering", tool::launchctl, "lsregister", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::helper
