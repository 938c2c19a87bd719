// Content and launch-protection upgrades through the real daemon, asked by a signed client
// running as the test account, and the daemon stopped dead in the middle of each.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include "tests/helper/cloneengine/CloneOperationOverSocket.h"

namespace velmar::helper {
namespace {

using protocol::UpgradeCloneContentResponse;
using protocol::UpgradeCloneLaunchProtectionResponse;
using namespace testing;

// The macOS attribute name carries the "user." prefix because Linux lets ordinary processes set
// extended attributes on files only in that namespace.
constexpr char quarantineAttribute[] = "user.com.apple.quarantine";

class UpgradeOverSocketTest : public ExistingCloneOverSocketTest {
protected:
    // Reads the plist again on each call, so a value checked after a run is what that run left on
    // disk.
    std::optional<std::string> bundleInfo(const char* key) const {
        return plist::Value(readDictionary(cloneFolder() / "Clone.app/Contents/Info.plist")).string(key);
    }
};

TEST_F(UpgradeOverSocketTest, ANewerSourceReplacesTheBundleAndKeepsTheData) {
    // The clone starts at 1.2.9 and the source is at 1.2.10. Compared as text, "1.2.10" sorts
    // before "1.2.9", so this upgrade goes ahead only if the parts are compared as numbers.
    createOutdatedClone();
    // A source downloaded lately: its quarantine stays with it, never with the clone.
    const std::string quarantine = "0083;00000000;Browser;";
    // The empty item stands for the bundle folder itself, since joining an empty path adds no more
    // than a trailing slash.
    for (const char* item : {"", "Contents/MacOS/Sample"})
        ASSERT_EQ(::lsetxattr((source / item).c_str(), quarantineAttribute, quarantine.data(), quarantine.size(), 0), 0);
    // Kept in a variable because the same ID has to turn up both in the answer and in the clone's
    // manifest.
    const Uuid operationID = Uuid::random();
    startDaemon();
    auto outcomes = run({upgradeFile(operationID)});
    auto upgraded = outcomes.at(0).answer<UpgradeCloneContentResponse>();
    EXPECT_EQ(upgraded.operationID, operationID);
    EXPECT_EQ(upgraded.cloneID, cloneID);
    EXPECT_EQ(upgraded.sourceVersion, "1.2.10");
    EXPECT_EQ(upgraded.launchGatekeeperVersion, 9);
    EXPECT_EQ(outcomes[0].progress.back().stage, HelperProgressStage::finished);

    EXPECT_EQ(bundleInfo("CFBundleShortVersionString"), "1.2.10");
    // The version comes from the new source, but the main executable must still be the launcher
    // and not the source's own Sample.
    EXPECT_EQ(bundleInfo("CFBundleExecutable"), "VelmarGatekeeper");
    const auto record = manifest();
    EXPECT_EQ(record.sourceVersion, "1.2.10");
    // A content upgrade brings this display name with it; after the protection upgrade in the next
    // test the record reads 工作分身.
    EXPECT_EQ(record.displayName, "新版分身");
    EXPECT_EQ(record.lastContentUpgradeOperationID, operationID);
    EXPECT_EQ(record.launchGatekeeperVersion, 9);
    expectOneValidClone();
    // The walk yields what lies below Clone.app, not the folder itself.
    for (fsys::recursive_directory_iterator walk(cloneFolder() / "Clone.app"), end; walk != end; ++walk)
        EXPECT_EQ(fs::statPath(walk->path())->uid, user->uid) << walk->path();

    // With a null buffer and size 0, lgetxattr returns the length of the value, which would be 22
    // for the quarantine set above. A negative result means it could not be found.
    for (const char* item : {"", "Contents/MacOS/Sample", "Contents/MacOS/VelmarGatekeeper"})
        EXPECT_LT(::lgetxattr((cloneFolder() / "Clone.app" / item).c_str(), quarantineAttribute, nullptr, 0), 0) << item;

    // Now equal: refused, nothing changes.
    auto again = run({upgradeFile(Uuid::random())}).at(0).failure();
    // Source and clone are both at 1.2.10 by now, and the source has to be strictly higher. The
    // fresh operation ID makes this a new request and not a repeat of the first.
    EXPECT_EQ(again.message, "来源应用版本没有高于当前分身。");
}

// Shows the order an unprotected clone needs: the content upgrade is refused although the source
// is newer, and the protection upgrade then works on the same clone.
TEST_F(UpgradeOverSocketTest, AnUnprotectedCloneIsNotUpgradedButGetsTheLauncherByTheProtectionUpgrade) {
    createOutdatedClone();
    removeLauncher();
    startDaemon();
    auto refused = run({upgradeFile(Uuid::random())}).at(0).failure();
    EXPECT_EQ(refused.code, HelperErrorCode::unsupportedStructure);
    EXPECT_EQ(refused.message, "请先为分身启用启动保护，再进行更新。");

    auto protectedClone = run({protectFile(Uuid::random())}).at(0).answer<UpgradeCloneLaunchProtectionResponse>();
    EXPECT_EQ(protectedClone.cloneID, cloneID);
    EXPECT_EQ(protectedClone.launchGatekeeperVersion, 9);
    EXPECT_EQ(bundleInfo("CFBundleExecutable"), "VelmarGatekeeper");
    // Still the old version: the protection upgrade adds the launcher and does not take over the
    // newer source's content.
    EXPECT_EQ(bundleInfo("CFBundleShortVersionString"), "1.2.9");
    const auto record = manifest();
    EXPECT_EQ(record.launchGatekeeperVersion, 9);
    // The launcher now occupies CFBundleExecutable, so the record has to keep the name of the
    // application's own program.
    EXPECT_EQ(record.payloadExecutableName, "Sample");
    EXPECT_EQ(record.signingProfileIdentifier, "selectiveCompatibility");
    EXPECT_EQ(record.signingProfileVersion, 1);
    EXPECT_EQ(record.displayName, "工作分身");
    expectOneValidClone();
    // Ownership as a created clone has it.
    for (fsys::recursive_directory_iterator walk(cloneFolder() / "Clone.app"), end; walk != end; ++walk)
        EXPECT_EQ(fs::statPath(walk->path())->uid, user->uid) << walk->path();

    // Protected now: answered without touching anything.
    const auto bundle = fs::identityOf(*fs::statPath(cloneFolder() / "Clone.app"));
    run({protectFile(Uuid::random())}).at(0).answer<UpgradeCloneLaunchProtectionResponse>();
    // The same identity shows that the folder itself was left in place; a rebuilt bundle with
    // equal contents would be a different folder.
    EXPECT_EQ(fs::identityOf(*fs::statPath(cloneFolder() / "Clone.app")), bundle);
}

// Chooses the request to send and also the starting state, since the protection cases begin with
// the launcher removed.
enum class Upgrade { content, protection };

// An upgrade refused before the exchange or undone after it: the clone is the one it was, its
// bundle, record and data, and nothing of the upgrade is left beside it.
struct UndoneUpgradeCase {
    // Becomes part of the GoogleTest name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    Upgrade upgrade;
    // After the clone exists, before the daemon that upgrades it starts.
    void (*arrange)(UpgradeOverSocketTest&);
    HelperErrorCode code;
    const char* message;
    // Only the presence of a detail is compared; its text is printed when the check fails.
    bool hasDetail;
};

// The cases receive the base fixture, as their struct is declared before this class, and cast it
// back. The cast holds because TEST_P runs them on this class alone. The helpers are public so
// that the lambdas can call them.
class UndoneUpgradeTest : public UpgradeOverSocketTest, public ::testing::WithParamInterface<UndoneUpgradeCase> {
public:
    // Registration comes after the exchange, so a failure here tests the way back and not an early
    // refusal.
    void failRegistration() { standIn(tool::launchctl, "echo 'lsregister: refused' >&2\nexit 3"); }
    void failCopy() { standIn(tool::ditto, "echo 'ditto: refused' >&2\nexit 1"); }
    // The copy runs, then the source's path is given to another folder of the same content.
    void replaceSourceAfterCopy() {
        const auto moved = source.string() + ".before";
        // The script runs the real ditto with its arguments unchanged and passes on a failing
        // status. It then moves the source aside and copies it back to the old path. The path ends
        // up with equal content in a different folder, which a comparison of content alone would
        // miss.
        standIn(tool::ditto, "'" + (paths.toolsFolder() / "ditto").string() + "' \"$@\" || exit $?\nmv '" +
                                 source.string() + "' '" + moved + "' && cp -a '" + moved + "' '" + source.string() +
                                 "'");
    }
    // Changes the source after the clone was made, so the clone keeps its own version. A source
    // with no version must be answered as one whose version has changed.
    void removeSourceVersion() {
        auto info = readDictionary(source / "Contents/Info.plist");
        info.erase("CFBundleShortVersionString");
        writeInfoPlist(source / "Contents/Info.plist", info);
    }
};

TEST_P(UndoneUpgradeTest, LeavesTheCloneAsItWas) {
    const auto& test = GetParam();
    createOutdatedClone();
    // A protected clone is answered without any work, so a protection upgrade could not fail at
    // the intended step unless the launcher is removed first.
    if (test.upgrade == Upgrade::protection) removeLauncher();
    // The baselines are taken after the launcher is removed, because that is the state to return
    // to. The manifest is compared byte for byte, so even a rewrite with equal values but another
    // layout would fail.
    const auto manifestBytes = *fs::readFile(cloneFolder() / ".velmar-clone.json");
    const auto bundle = fs::identityOf(*fs::statPath(cloneFolder() / "Clone.app"));
    test.arrange(*this);

    startDaemon();
    auto failure =
        run({test.upgrade == Upgrade::content ? upgradeFile(Uuid::random()) : protectFile(Uuid::random())}).at(0).failure();
    EXPECT_EQ(failure.code, test.code) << failure.displayText();
    EXPECT_EQ(failure.message, test.message);
    EXPECT_EQ(failure.detail.has_value(), test.hasDetail) << failure.detail.value_or("");
    // The original folder must be back in place, not a copy of it, also in the cases where it had
    // already been exchanged.
    EXPECT_EQ(fs::identityOf(*fs::statPath(cloneFolder() / "Clone.app")), bundle);
    EXPECT_EQ(*fs::readFile(cloneFolder() / ".velmar-clone.json"), manifestBytes);
    expectOneValidClone();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndoneUpgradeTest,
    ::testing::Values(
        // After the exchange: the previous bundle and record come back.
        UndoneUpgradeCase{"contentRegistrationFails", Upgrade::content,
                          [](UpgradeOverSocketTest& test) { static_cast<UndoneUpgradeTest&>(test).failRegistration(); },
                          HelperErrorCode::internalFailure, "刷新分身注册信息失败。", true},
        UndoneUpgradeCase{"protectionRegistrationFails", Upgrade::protection,
                          [](UpgradeOverSocketTest& test) { static_cast<UndoneUpgradeTest&>(test).failRegistration(); },
                          HelperErrorCode::internalFailure, "刷新分身注册信息失败。", true},
        UndoneUpgradeCase{"sourceReplacedDuringTheCopy", Upgrade::content,
                          [](UpgradeOverSocketTest& test) {
                              static_cast<UndoneUpgradeTest&>(test).replaceSourceAfterCopy();
                          },
                          HelperErrorCode::sourceUnavailable, "复制期间来源应用已被替换。", false},
        UndoneUpgradeCase{"sourceWithoutVersion", Upgrade::content,
                          [](UpgradeOverSocketTest& test) { static_cast<UndoneUpgradeTest&>(test).removeSourceVersion(); },
                          HelperErrorCode::invalidRequest, "来源应用版本已变化，请刷新后重试。", false},
        UndoneUpgradeCase{"protectionCopyFails", Upgrade::protection,
                          [](UpgradeOverSocketTest& test) { static_cast<UndoneUpgradeTest&>(test).failCopy(); },
                          HelperErrorCode::internalFailure, "准备分身启动保护副本失败。", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The daemon is killed while a tool of one stage of an upgrade runs.
struct KilledUpgradeCase {
    const char* stage;
    Upgrade upgrade;
    std::string_view tool;
    const char* pattern;
    const char* realTool;
};

class KilledUpgradeTest : public UpgradeOverSocketTest, public ::testing::WithParamInterface<KilledUpgradeCase> {};

TEST_P(KilledUpgradeTest, TheNextInventoryLeavesTheCloneWholeWithItsData) {
    const auto& test = GetParam();
    createOutdatedClone();
    if (test.upgrade == Upgrade::protection) removeLauncher();
    // Read after the launcher is removed, so for a protection upgrade it describes the unprotected
    // clone.
    const auto before = manifest();

    // The block has to be in place before the request is sent, or the upgrade could finish before
    // there is anything to kill.
    blockTool(test.tool, test.pattern, test.realTool);
    startDaemon();
    killWhileToolBlocks(test.upgrade == Upgrade::content ? upgradeFile(Uuid::random()) : protectFile(Uuid::random()));
    // A random operation ID follows the prefix, so only the prefix is looked for. Finding it
    // proves that the kill left work behind; otherwise the checks below could pass with nothing to
    // settle.
    const std::string leftBehind = test.upgrade == Upgrade::content ? "Clone.upgrading-" : "Clone.app.protecting-";
    EXPECT_TRUE(holdsEntryNamed(leftBehind)) << leftBehind;

    startDaemon();
    // The checks on the clone come after this request, since the test promises a whole clone after
    // the inventory, not after the restart alone.
    auto listed = inventory();
    ASSERT_EQ(listed.clones.size(), 1u);
    EXPECT_EQ(listed.clones[0].cloneID, cloneID);
    // No upgrade reached its manifest: the clone is the one it was, as its record says.
    EXPECT_EQ(manifest(), before);
    EXPECT_EQ(bundleInfo("CFBundleShortVersionString"), "1.2.9");
    // Each kind of upgrade has its own starting point: the launcher for a content upgrade, and
    // Sample for a protection upgrade, whose launcher was removed above.
    EXPECT_EQ(bundleInfo("CFBundleExecutable"),
              test.upgrade == Upgrade::content ? std::optional<std::string>("VelmarGatekeeper") : "Sample");
    expectOneValidClone();
}

INSTANTIATE_TEST_SUITE_P(
    Stages, KilledUpgradeTest,
    ::testing::Values(
        KilledUpgradeCase{"contentCopying", Upgrade::content, tool::ditto, "*", "ditto"},
        KilledUpgradeCase{"contentSigning", Upgrade::content, tool::codesign, "*--force*", "codesign"},
        KilledUpgradeCase{"contentOwnership", Upgrade::content, tool::chown, "*", "/bin/chown"},
        KilledUpgradeCase{"contentVerifying", Upgrade::content, tool::codesign, "*--verify*/Clone.app", "codesign"},
        // After the exchange: the previous bundle waits in the holder.
        KilledUpgradeCase{"contentRegistering", Upgrade::content, tool::launchctl, "*", "launchctl"},
        KilledUpgradeCase{"protectionCopying", Upgrade::protection, tool::ditto, "*", "ditto"},
        KilledUpgradeCase{"protectionSigning", Upgrade::protection, tool::codesign, "*--force*", "codesign"},
        KilledUpgradeCase{"protectionOwnership", Upgrade::protection, tool::chown, "*", "/bin/chown"},
        KilledUpgradeCase{"protectionVerifying", Upgrade::protection, tool::codesign, "*--verify*/Clone.app",
                          "codesign"},
        KilledUpgradeCase{"protectionRegistering", Upgrade::protection, tool::launchctl, "*", "launchctl"}),
    [](const auto& info) { return std::string(info.param.stage); });

}  // namespace
}  // namespace velmar::helper
