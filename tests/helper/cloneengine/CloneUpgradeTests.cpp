// Content and launch-protection upgrades of a clone made by our creation, in this process, for
// what the daemon over its socket cannot show: a tool whose end is not confirmed, and an engine
// without the launcher component.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

#include "helper/cloneengine/CloneContentUpgrade.h"
#include "helper/cloneengine/CloneLaunchProtectionUpgrade.h"
#include "helper/shared/CloneOperationClaims.h"
#include "helper/shared/ProcessCommandRunner.h"
#include "helper/cloneengine/WorkingFolderSettlement.h"
#include "platform/fs/FileOps.h"
#include "platform/system/SystemTools.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/CreationTestSupport.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperCloneManifest;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using namespace testing;

class CloneUpgradeTest : public CloneHomeTest {
protected:
    void SetUp() override {
        CloneHomeTest::SetUp();
        createClone();
        before = identityOf(application());
        manifestBytes = *fs::readFile(cloneFolder() / ".velmar-clone.json");
    }

    // An engine over the same home whose runner uses `overrides`, sends signals with `sendSignal`
    // when given, and finds the launcher component only when `withLauncher`.
    std::unique_ptr<CloneEngine> engineWith(std::map<std::string, fsys::path> overrides,
                                            ProcessCommandRunner::SignalSender sendSignal, bool withLauncher) const {
        SystemTools tools(paths, std::move(overrides));
        auto runner = sendSignal ? std::make_shared<ProcessCommandRunner>(tools, std::move(sendSignal))
                                 : std::make_shared<ProcessCommandRunner>(tools);
        auto configuration = CloneEngineConfiguration::forCaller(home, callerUID, callerGID, nullptr, runner, paths);
        if (!withLauncher) configuration.gatekeeperExecutableURL.reset();
        return std::make_unique<CloneEngine>(std::move(configuration));
    }

    void expectUnchanged() const {
        EXPECT_EQ(identityOf(application()), before);
        EXPECT_EQ(*fs::readFile(cloneFolder() / ".velmar-clone.json"), manifestBytes);
        EXPECT_EQ(velmar::testing::readTextFile(cloneFolder() / "UserData/notes.txt"), "the user's notes");
    }

    fs::FileIdentity before;
    Bytes manifestBytes;
};

TEST_F(CloneUpgradeTest, ACopyWhoseEndIsNotConfirmedLeavesTheUpgradeCopyQuarantined) {
    auto info = readDictionary(source / "Contents/Info.plist");
    info["CFBundleShortVersionString"] = plist::Value("1.2.10");
    writeInfoPlist(source / "Contents/Info.plist", info);
    const auto started = root.path() / "copy-started";
    const auto ditto = root.path() / "stand-ins/ditto";
    velmar::testing::writeTextFile(ditto, "#!/bin/sh\ntouch '" + started.string() + "'\nexec sleep 30\n", 0755);
    // Signals that never arrive: the copy cannot be confirmed gone.
    auto quarantining = engineWith({{std::string(tool::ditto), ditto}},
                                   [](const process::Pidfd&, int) { return EPERM; }, true);
    const protocol::UpgradeCloneContentRequest request{
        cloneID,          protocol::shortIDFor(cloneID), "com.ostry.velma.clone." + protocol::shortIDFor(cloneID),
        source.string(),  "com.example.Sample",          "1.2.10",
        "新版分身",       pngImage(32, 32)};
    const Uuid operationID = Uuid::random();
    const CancellationCheck cancelOnceCopying = [&] { return fsys::exists(started); };

    auto upgraded = CloneContentUpgrade(*quarantining, request, operationID, {}, cancelOnceCopying).run();
    ASSERT_FALSE(upgraded);
    ASSERT_TRUE(std::holds_alternative<StagingQuarantine>(upgraded.error()));
    const auto processIdentifier = std::get<StagingQuarantine>(upgraded.error()).processIdentifier;
    EXPECT_GT(processIdentifier, 0);
    EXPECT_TRUE(fsys::exists(cloneFolder() / workingFolderName({WorkingFolderKind::upgradeCopy, operationID})));
    expectUnchanged();

    // The clone stays claimed while the copy may still write beside it.
    auto again = CloneContentUpgrade(*engine, request, Uuid::random(), {}, [] { return false; }).run();
    ASSERT_FALSE(again);
    EXPECT_EQ(std::get<HelperFailure>(again.error()).message, cloneBusyMessage);
    EXPECT_EQ(std::get<HelperFailure>(again.error()).code, HelperErrorCode::cloneRunning);
    ::kill(processIdentifier, SIGKILL);
}

// Another operation holding the clone keeps the protection upgrade out only where there is
// something to do: a protected clone is answered as it is, without the claim.
TEST_F(CloneUpgradeTest, WhileAnotherOperationHoldsTheCloneOnlyAProtectedOneIsAnswered) {
    std::promise<void> claimed;
    std::promise<void> giveBack;
    std::thread otherOperation([&] {
        auto claim = CloneOperationClaims::shared().claim(cloneFolder());
        claimed.set_value();
        giveBack.get_future().wait();
    });
    claimed.get_future().wait();
    auto upgrading = engineWith({}, nullptr, true);
    const protocol::UpgradeCloneLaunchProtectionRequest request{
        cloneID, protocol::shortIDFor(cloneID), "com.ostry.velma.clone." + protocol::shortIDFor(cloneID)};

    auto answered = CloneLaunchProtectionUpgrade(*upgrading, request, Uuid::random()).run();
    EXPECT_TRUE(answered) << answered.error().displayText();
    expectUnchanged();

    auto record = manifest();
    record.signingProfileVersion = 2;  // an outdated profile asks for the upgrade
    writeManifest(record);
    auto refused = CloneLaunchProtectionUpgrade(*upgrading, request, Uuid::random()).run();
    giveBack.set_value();
    otherOperation.join();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, HelperErrorCode::cloneRunning);
    EXPECT_EQ(refused.error().message, cloneBusyMessage);
    EXPECT_EQ(identityOf(application()), before);
}

// The protection test decides before anything else: a protected clone is answered as it is,
// even without the launcher component; an unprotected one needs the component first.
struct ProtectionCase {
    const char* name;
    void (*record)(HelperCloneManifest&);
    bool withLauncher;
    const char* refusal;  // none: answered with nothing changed
};

class ProtectionUpgradeTest : public CloneUpgradeTest, public ::testing::WithParamInterface<ProtectionCase> {};

TEST_P(ProtectionUpgradeTest, AnswersOrRefusesWithoutTouchingTheClone) {
    auto record = manifest();
    GetParam().record(record);
    writeManifest(record);
    manifestBytes = *fs::readFile(cloneFolder() / ".velmar-clone.json");
    auto upgrading = engineWith({}, nullptr, GetParam().withLauncher);
    const protocol::UpgradeCloneLaunchProtectionRequest request{
        cloneID, protocol::shortIDFor(cloneID), "com.ostry.velma.clone." + protocol::shortIDFor(cloneID)};

    auto upgraded = CloneLaunchProtectionUpgrade(*upgrading, request, Uuid::random()).run();
    if (GetParam().refusal) {
        ASSERT_FALSE(upgraded);
        EXPECT_EQ(upgraded.error().code, HelperErrorCode::sourceUnavailable);
        EXPECT_EQ(upgraded.error().message, GetParam().refusal);
    } else {
        ASSERT_TRUE(upgraded) << upgraded.error().displayText();
        EXPECT_EQ(upgraded->launchGatekeeperVersion, 9);
        EXPECT_EQ(upgraded->applicationPath, application().string());
    }
    expectUnchanged();
    for (const auto& entry : fsys::directory_iterator(cloneFolder()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("Clone.app.")) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProtectionUpgradeTest,
    ::testing::Values(
        ProtectionCase{"protectedWithoutTheComponent", [](HelperCloneManifest&) {}, false, nullptr},
        // Written before profiles were recorded: counts as the profile of a source off the list.
        ProtectionCase{"withoutProfileFields",
                       [](HelperCloneManifest& record) {
                           record.signingProfileIdentifier.reset();
                           record.signingProfileVersion.reset();
                       },
                       true, nullptr},
        ProtectionCase{"outdatedProfileWithoutTheComponent",
                       [](HelperCloneManifest& record) { record.signingProfileVersion = 2; }, false,
                       "找不到分身启动保护组件。"},
        ProtectionCase{"profileWithoutVersionWithoutTheComponent",
                       [](HelperCloneManifest& record) { record.signingProfileVersion.reset(); }, false,
                       "找不到分身启动保护组件。"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::helper
