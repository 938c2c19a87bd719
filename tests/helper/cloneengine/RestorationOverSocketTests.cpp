// Clone restoration through the real daemon, asked by a signed client running as the test
// account, over a home that outlives the daemon: the daemon is killed in the middle of a
// restoration and the next one's inventory must leave one valid clone with the user's data.
#include <gtest/gtest.h>


#include <functional>

#include "platform/fs/FileOps.h"
#include "tests/helper/cloneengine/CloneOperationOverSocket.h"
#include "tests/helper/cloneengine/CreationTestSupport.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperOperation;
using protocol::RestoreCloneResponse;
using namespace testing;

class RestorationOverSocketTest : public ExistingCloneOverSocketTest {
protected:
    // A record that no longer describes the clone's launcher: the clone is not intact, while
    // its bundle and signature are still sound.
    void damageRecord() {
        auto record = manifest();
        record.launchGatekeeperVersion.reset();
        writeManifest(record);
    }

    // The clone is listed and valid with the user's data, and nothing of a restoration or a
    // staged creation is left beside it.
    void expectOneValidClone(const protocol::InventoryResponse& listed) {
        ASSERT_EQ(listed.clones.size(), 1u);
        EXPECT_EQ(listed.clones[0].cloneID, cloneID);
        ExistingCloneOverSocketTest::expectOneValidClone();
        std::vector<std::string> entries;
        for (const auto& entry : fsys::directory_iterator(lastingClones())) entries.push_back(entry.path().filename());
        std::ranges::sort(entries);
        EXPECT_EQ(entries, (std::vector<std::string>{".staging", cloneFolder().filename().string()}));
        EXPECT_TRUE(fsys::is_empty(lastingClones() / ".staging"));
    }

    fs::FileIdentity identityOf(const fsys::path& path) const { return fs::identityOf(*fs::statPath(path)); }
};

// Intact clones, with the launcher or without one, are answered as they are.
struct IntactCase {
    const char* name;
    std::function<void(RestorationOverSocketTest&)> shape;
};

class IntactRestorationTest : public RestorationOverSocketTest, public ::testing::WithParamInterface<IntactCase> {
public:
    using RestorationOverSocketTest::removeLauncher;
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

    blockTool(test.tool, "*'" + test.blockWhenArgumentsHold + "'*", fsys::path(std::string(test.tool)).filename());
    startDaemon();
    const Uuid operationID = Uuid::random();
    killWhileToolBlocks(restoreFile(operationID));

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
