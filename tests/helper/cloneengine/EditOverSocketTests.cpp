// Editing a clone through the real daemon, asked by a signed client running as the test
// account, and the daemon stopped dead in the middle of an edit.
#include <gtest/gtest.h>

#include "helper/shared/FileUtilities.h"
#include "tests/helper/cloneengine/CloneOperationOverSocket.h"

namespace velmar::helper {
namespace {

using protocol::EditCloneResponse;
using namespace testing;

using EditOverSocketTest = ExistingCloneOverSocketTest;

TEST_F(EditOverSocketTest, ANewNameAndIconReachTheSignedClone) {
    createClone();
    startDaemon();
    const Uuid operationID = Uuid::random();
    auto outcomes = run({editFile(pngImage(256, 256), operationID)});
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].reply && !outcomes[0].reply->failure)
        << (outcomes[0].reply && outcomes[0].reply->failure ? outcomes[0].reply->failure->displayText() : "no reply");
    auto edited = protocol::decodeLimitedJSON<EditCloneResponse>(outcomes[0].reply->payload.value_or(Bytes{}));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->cloneID, cloneID);
    EXPECT_EQ(edited->applicationPath, (clonesFolder() / cloneFolder().filename() / "Clone.app").string());
    EXPECT_EQ(outcomes[0].progress.back().stage, HelperProgressStage::finished);

    expectOneValidClone();
    const auto contents = cloneFolder() / "Clone.app/Contents";
    const auto iconName = "VelmarCloneIcon-" + lowerCaseText(operationID) + ".icns";
    EXPECT_EQ(readDictionary(contents / "Info.plist")["CFBundleIconFile"], plist::Value(iconName));
    EXPECT_TRUE(fsys::is_regular_file(contents / "Resources" / iconName));
    EXPECT_EQ(readDictionary(contents / "Resources/zh-Hans.lproj/InfoPlist.strings")["CFBundleDisplayName"],
              plist::Value("改名分身"));
    EXPECT_EQ(manifest().displayName, "改名分身");
    EXPECT_EQ(manifest().lastEditOperationID, operationID);
    std::vector<fsys::path> owned{cloneFolder() / ".velmar-clone.json", cloneFolder() / "Clone.app"};
    for (fsys::recursive_directory_iterator walk(cloneFolder() / "Clone.app"), end; walk != end; ++walk)
        owned.push_back(walk->path());
    for (const auto& path : owned) EXPECT_EQ(fs::statPath(path)->uid, user->uid) << path;
}

// The daemon is killed while a tool of one stage of the edit runs (a stand-in that blocks on
// the calls named by its pattern and passes the others to the real tool).
struct KilledEditCase {
    const char* stage;
    std::string_view tool;
    const char* pattern;  // of the tool's arguments, as the shell's case matches them
    const char* realTool;  // below the root's tools folder, or absolute
    const char* leftBehind;  // the working folder the killed edit leaves
};

class KilledEditTest : public EditOverSocketTest, public ::testing::WithParamInterface<KilledEditCase> {};

TEST_P(KilledEditTest, TheNextInventoryLeavesTheCloneWholeWithItsData) {
    const auto& test = GetParam();
    createClone();
    blockTool(test.tool, test.pattern, test.realTool);
    startDaemon();
    killWhileToolBlocks(editFile(pngImage(64, 64), Uuid::random()));
    EXPECT_TRUE(holdsEntryNamed(test.leftBehind)) << test.leftBehind;

    startDaemon();
    auto listed = inventory();
    ASSERT_EQ(listed.clones.size(), 1u);
    EXPECT_EQ(listed.clones[0].cloneID, cloneID);
    // The edit never reached its manifest: the clone is the one it was.
    EXPECT_EQ(listed.clones[0].displayName, "工作分身");
    EXPECT_FALSE(listed.clones[0].lastEditOperationID);
    expectOneValidClone();
}

INSTANTIATE_TEST_SUITE_P(
    Stages, KilledEditTest,
    ::testing::Values(KilledEditCase{"copying", tool::ditto, "*", "ditto", "Clone.app.editing-"},
                      KilledEditCase{"signing", tool::codesign, "*--force*", "codesign", "Clone.app.editing-"},
                      KilledEditCase{"verifying", tool::codesign, "*--verify*--deep*", "codesign", "Clone.app.editing-"},
                      KilledEditCase{"ownership", tool::chown, "*", "/bin/chown", "Clone.app.editing-"},
                      // After the exchange: the previous bundle waits aside.
                      KilledEditCase{"registering", tool::launchctl, "*", "launchctl", "Clone.app.backup-"}),
    [](const auto& info) { return std::string(info.param.stage); });

}  // namespace
}  // namespace velmar::helper
