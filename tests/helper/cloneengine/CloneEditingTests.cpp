/*
 * These tests create a real clone under a temporary root, run edits on it in this process, and
 * compare the result with the state recorded before the edit. The fixture's set-up makes the
 * clone, and a test may then replace system tools with shell scripts before it builds the engine
 * that runs the edit. Successful edits are judged by the new bundle, manifest and ownership.
 * Refused, failed and cancelled ones are mostly judged by a shared check that the old bundle,
 * manifest, user data and signature are still there. The operation ID is fixed per test, so names
 * derived from it can be predicted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "helper/cloneengine/CloneEditing.h"
#include "helper/shared/CloneOperationClaims.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/shared/FileUtilities.h"
#include "helper/shared/ProcessCommandRunner.h"
#include "helper/cloneengine/WorkingFolderSettlement.h"
#include "helper/protocol/LimitedJson.h"
#include "platform/fs/FileOps.h"
#include "platform/system/SystemTools.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/CreationTestSupport.h"
#include "tests/helper/service/DaemonFixture.h"
#include "tests/support/CodeSigningSupport.h"

// Editing a clone made by our creation, in this process, with our tools and stand-ins.
namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::EditCloneRequest;
using protocol::EditCloneResponse;
using protocol::HelperCloneManifest;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::HelperProgressStage;
using namespace testing;

constexpr uid_t callerUID = 501;
constexpr gid_t callerGID = 20;
// The two constants belong together: shortID is the first 16 hex digits of cloneID in lower case
// without dashes, so 0123ABCD-89AB-4DEF gives 0123abcd89ab4def. Changing one without the other
// makes the requests inconsistent.
const Uuid cloneID = *Uuid::parse("0123ABCD-89AB-4DEF-8123-456789ABCDEF");
constexpr char shortID[] = "0123abcd89ab4def";

class CloneEditingTest : public ::testing::Test {
protected:
    void SetUp() override {
        velmar::testing::installTools(paths);
        installLauncherComponent(paths);
        home = makeHome(root.path(), callerUID, callerGID);
        auto source = makeBundle(root.path() / "Applications/Sample.app",
                                 {.payload = PayloadKind::elf, .shortVersion = std::string("2.1")});
        // The localized files set only CFBundleName. A CFBundleDisplayName found in them later was
        // therefore added by the creation or the edit, not carried over from the source.
        for (const char* language : {"en", "zh-Hans"})
            velmar::testing::writeTextFile(
                source / "Contents/Resources" / (std::string(language) + ".lproj") / "InfoPlist.strings",
                "\"CFBundleName\" = \"Sample\";\n");
        // The desktop registration needs a real user's session; it has its own tests.
        standIn(tool::launchctl, "exit 0");
        auto created = makeEngine()->createClone(
            {cloneID, shortID, source.string(), "com.example.Sample", "工作分身", pngImage(64, 64)}, Uuid::random(),
            std::nullopt, nullptr, [] { return false; });
        ASSERT_TRUE(created);
        velmar::testing::writeTextFile(cloneFolder() / "UserData/notes.txt", "the user's notes");
        // The status is taken after creation, so its identity is that of the bundle every edit
        // starts from.
        before = *fs::statPath(application());
    }

    // Writes an executable shell script and maps the tool's logical name to it. A second call for
    // the same tool overwrites the script and keeps the same path, which is how a test turns the
    // harmless launchctl of the set-up into a failing one. A newly added override reaches only
    // engines built afterwards.
    fsys::path standIn(std::string_view logicalTool, const std::string& body) {
        auto script = root.path() / "stand-ins" / fsys::path(std::string(logicalTool)).filename();
        velmar::testing::writeTextFile(script, "#!/bin/sh\n" + body + "\n", 0755);
        overrides[std::string(logicalTool)] = script;
        return script;
    }

    // Builds a fresh engine on each call, with the overrides as they stand at that moment.
    // Creation, edit and signature check therefore each use their own engine on the same folders.
    std::unique_ptr<CloneEngine> makeEngine() const {
        auto runner = std::make_shared<ProcessCommandRunner>(SystemTools(paths, overrides));
        return std::make_unique<CloneEngine>(
            CloneEngineConfiguration::forCaller(home, callerUID, callerGID, nullptr, runner, paths));
    }

    // A request that matches the clone in all its identifiers and changes the name. Leaving the
    // icon out means that the clone keeps the one it has.
    EditCloneRequest request(std::optional<Bytes> icon = std::nullopt) const {
        return {cloneID, shortID, std::string("com.ostry.velma.clone.") + shortID, "改名分身", std::move(icon)};
    }

    // Runs one edit under the fixture's operationID and appends each reported stage to progress.
    // The list is not cleared here, so a second call in one test would add to the first call's
    // entries.
    StepResult<EditCloneResponse> edit(const EditCloneRequest& request,
                                       const CancellationCheck& isCancelled = [] { return false; }) {
        auto engine = makeEngine();
        ProgressReporter report = [this](HelperProgressStage stage, double fraction) {
            progress.emplace_back(stage, fraction);
        };
        return CloneEditing(*engine, request, operationID, report, isCancelled).run();
    }

    // Returns the failure inside a result, or an empty HelperFailure when the edit succeeded or
    // failed with another error type. The comparisons that follow then fail with readable values
    // instead of reading a variant that holds something else. Used after << in an assertion, it is
    // evaluated only when that assertion fails.
    static HelperFailure failureOf(const StepResult<EditCloneResponse>& result) {
        EXPECT_FALSE(result);
        if (result || !std::holds_alternative<HelperFailure>(result.error())) return {};
        return std::get<HelperFailure>(result.error());
    }

    fsys::path cloneFolder() const { return home / "Library/Application Support/Velmar/Clones" / ("c" + std::string(shortID)); }
    fsys::path application() const { return cloneFolder() / "Clone.app"; }
    HelperCloneManifest manifest() const {
        return *protocol::decodeLimitedJSON<HelperCloneManifest>(*fs::readFile(cloneFolder() / ".velmar-clone.json"));
    }
    // Lists the names directly inside the clone folder. Comparing the whole set also catches a
    // working folder left behind, which would show up as an extra name.
    std::set<std::string> cloneFolderEntries() const {
        std::set<std::string> entries;
        for (const auto& entry : fsys::directory_iterator(cloneFolder())) entries.insert(entry.path().filename());
        return entries;
    }
    // "codesign --verify --deep --strict" of our codesign.
    bool verified() const {
        auto checked = makeEngine()->verifyCodeSignature(
            application(), HelperErrorCode::verificationFailed);
        EXPECT_TRUE(checked) << checked.error().displayText();
        return checked.hasValue();
    }
    // The name a working folder of this test's own operation has, so a test can find it without
    // searching.
    std::string workingName(WorkingFolderKind kind) const { return workingFolderName({kind, operationID}); }

    // The clone as it was before the edit: the same bundle folder, its manifest and the data.
    void expectUnchanged() const {
        // Equal identity shows that this is the same folder as before, not a new bundle with equal
        // contents. A failed ASSERT here ends only this helper, and the calling test goes on.
        auto now = fs::statPath(application());
        ASSERT_TRUE(now);
        EXPECT_EQ(fs::identityOf(*now), fs::identityOf(before));
        EXPECT_EQ(manifest().displayName, "工作分身");
        EXPECT_FALSE(manifest().lastEditOperationID);
        EXPECT_EQ(cloneFolderEntries(), (std::set<std::string>{"Clone.app", ".velmar-clone.json", "UserData"}));
        EXPECT_EQ(velmar::testing::readTextFile(cloneFolder() / "UserData/notes.txt"), "the user's notes");
        EXPECT_TRUE(verified());
    }

    velmar::testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    std::map<std::string, fsys::path> overrides;
    fsys::path home;
    fs::FileStatus before;
    // Chosen once per test, so that the manifest entry, the icon file name and the working folder
    // names can be checked against it.
    Uuid operationID = Uuid::random();
    std::vector<std::pair<HelperProgressStage, double>> progress;
};

TEST_F(CloneEditingTest, ANewNameAndIconAreSignedIntoANewBundleOwnedByTheUser) {
    auto edited = edit(request(pngImage(128, 128)));
    ASSERT_TRUE(edited) << failureOf(edited).displayText();
    EXPECT_EQ(edited->cloneID, cloneID);
    EXPECT_EQ(edited->shortID, shortID);
    EXPECT_EQ(edited->bundleIdentifier, std::string("com.ostry.velma.clone.") + shortID);
    EXPECT_EQ(edited->applicationPath, application().string());
    // Compares stages, order and fractions exactly, so an added, dropped or repeated report fails
    // the test. Changing a fraction in the edit means changing it here.
    EXPECT_EQ(progress, (std::vector<std::pair<HelperProgressStage, double>>{{HelperProgressStage::copying, 0.15},
                                                                            {HelperProgressStage::configuring, 0.42},
                                                                            {HelperProgressStage::signing, 0.58},
                                                                            {HelperProgressStage::verifying, 0.82},
                                                                            {HelperProgressStage::registering, 0.95},
                                                                            {HelperProgressStage::finished, 1.0}}));

    EXPECT_EQ(cloneFolderEntries(), (std::set<std::string>{"Clone.app", ".velmar-clone.json", "UserData"}));
    // A different identity proves that the edit put a new bundle in place and did not write into
    // the old one.
    EXPECT_NE(fs::identityOf(*fs::statPath(application())), fs::identityOf(before));
    // The new icon's file name carries the operation ID in lower case. An edit that brings an icon
    // thus gets a name different from the VelmarCloneIcon.icns of creation.
    const auto iconName = "VelmarCloneIcon-" + lowerCaseText(operationID) + ".icns";
    auto info = readDictionary(application() / "Contents/Info.plist");
    EXPECT_EQ(info["CFBundleIconFile"], plist::Value(iconName));
    EXPECT_EQ(info["CFBundleExecutable"], plist::Value("VelmarGatekeeper"));
    EXPECT_TRUE(fsys::is_regular_file(application() / "Contents/Resources" / iconName));
    for (const char* language : {"en", "zh-Hans"}) {
        auto strings = readDictionary(application() / "Contents/Resources" / (std::string(language) + ".lproj") /
                                      "InfoPlist.strings");
        EXPECT_EQ(strings["CFBundleDisplayName"], plist::Value("改名分身")) << language;
    }
    EXPECT_TRUE(verified());

    auto written = manifest();
    EXPECT_EQ(written.displayName, "改名分身");
    EXPECT_EQ(written.lastEditOperationID, operationID);
    // The manifest names the payload while CFBundleExecutable above names the launcher. The edit
    // has to carry both over: mixing them up would lose track of which program the launcher stands
    // in front of.
    EXPECT_EQ(written.payloadExecutableName, "Sample");
    EXPECT_EQ(written.launchGatekeeperVersion, 9);
    EXPECT_EQ(written.sourceVersion, "2.1");
    EXPECT_EQ(written.signingProfileIdentifier, "selectiveCompatibility");
    EXPECT_EQ(written.signingProfileVersion, 1);

    // The new bundle and manifest are the user's, as a created clone's are.
    std::vector<fsys::path> owned{cloneFolder() / ".velmar-clone.json", application()};
    // The recursive walk yields what is inside the bundle but not the bundle folder itself, which
    // is why that path is put in the list beforehand.
    for (fsys::recursive_directory_iterator walk(application()), end; walk != end; ++walk) owned.push_back(walk->path());
    for (const auto& path : owned) {
        auto status = fs::statPath(path);
        EXPECT_EQ(status->uid, callerUID) << path;
        EXPECT_EQ(status->gid, callerGID) << path;
    }
    EXPECT_EQ(velmar::testing::readTextFile(cloneFolder() / "UserData/notes.txt"), "the user's notes");
}

// Without icon data the edit still replaces the bundle and the name, but Info.plist must refer to
// the same icon as before and the file from creation must still be there.
TEST_F(CloneEditingTest, WithoutIconDataTheClonesIconStays) {
    auto iconBefore = readDictionary(application() / "Contents/Info.plist")["CFBundleIconFile"];
    auto edited = edit(request());
    ASSERT_TRUE(edited) << failureOf(edited).displayText();
    auto info = readDictionary(application() / "Contents/Info.plist");
    EXPECT_EQ(info["CFBundleIconFile"], iconBefore);
    EXPECT_TRUE(fsys::is_regular_file(application() / "Contents/Resources/VelmarCloneIcon.icns"));
    EXPECT_EQ(manifest().displayName, "改名分身");
}

struct RefusedIdentityCase {
    const char* name;
    std::string shortID;
    // No value keeps the correct identifier from request(), so that each case breaks exactly one
    // field.
    std::optional<std::string> bundleIdentifier;
};

class RefusedIdentityTest : public CloneEditingTest, public ::testing::WithParamInterface<RefusedIdentityCase> {};

// Empty progress shows that the refusal comes before the first stage is reported, that is, before
// copying starts.
TEST_P(RefusedIdentityTest, FailsBeforeAnyFileIsTouched) {
    auto refused = request();
    refused.shortID = GetParam().shortID;
    refused.bundleIdentifier = GetParam().bundleIdentifier.value_or(refused.bundleIdentifier);
    auto failure = failureOf(edit(refused));
    EXPECT_EQ(failure.code, HelperErrorCode::invalidRequest) << failure.displayText();
    EXPECT_TRUE(progress.empty());
    expectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedIdentityTest,
    ::testing::Values(RefusedIdentityCase{"shortIDOfAnotherClone", "0123abcd89ab4dee", std::nullopt},
                      RefusedIdentityCase{"foreignBundleIdentifier", shortID, "com.example.Sample"}),
    [](const auto& info) { return std::string(info.param.name); });

// One tool that fails, and the failure the edit must report for it: message, diagnostic code and
// command name depend on the step that ran the tool.
struct FailedEditCase {
    const char* name;
    std::string_view tool;
    std::string body;
    std::string message;
    std::string diagnosticCode;
    std::string command;
};

class FailedEditTest : public CloneEditingTest, public ::testing::WithParamInterface<FailedEditCase> {};

// A failure before the exchange leaves the clone as it was; one after it (the registration)
// puts the previous bundle back.
TEST_P(FailedEditTest, LeavesThePreviousBundleInPlace) {
    const auto& test = GetParam();
    // Installed after SetUp has created the clone, so the failing tool affects the edit alone.
    standIn(test.tool, test.body);
    auto failure = failureOf(edit(request(pngImage(32, 32))));
    EXPECT_EQ(failure.code, HelperErrorCode::internalFailure) << failure.displayText();
    EXPECT_EQ(failure.message, test.message);
    // The detail is the tool's error output as written, including the newline that echo adds.
    EXPECT_EQ(failure.detail, "refused\n");
    ASSERT_TRUE(failure.diagnostic);
    EXPECT_EQ(failure.diagnostic->code, test.diagnosticCode);
    EXPECT_EQ(failure.diagnostic->command, test.command);
    EXPECT_EQ(failure.diagnostic->exitCode, 3);
    expectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedEditTest,
    ::testing::Values(FailedEditCase{"copy", tool::ditto, "echo refused >&2\nexit 3", "准备分身更新副本失败。",
                                     "copy-failed", "ditto"},
                      FailedEditCase{"registration", tool::launchctl, "echo refused >&2\nexit 3",
                                     "刷新分身注册信息失败。", "internal-failure", "launchctl"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CancelledEditCase {
    const char* name;
    HelperProgressStage cancelledAt;  // the cancel comes as this stage is reported
    // Whether the edit is expected to succeed despite the cancel.
    bool completes;
};

class CancelledEditTest : public CloneEditingTest, public ::testing::WithParamInterface<CancelledEditCase> {};

// A cancel stops the copy and the signing tools; once the bundles are being exchanged the
// edit runs to its end.
TEST_P(CancelledEditTest, StopsUntilTheExchangeAndNotAfter) {
    // Atomic, so the flag may be read by the cancellation check from a different thread than the
    // one reporting progress.
    std::atomic<bool> cancelled = false;
    auto engine = makeEngine();
    ProgressReporter report = [&](HelperProgressStage stage, double) {
        // The flag is raised inside the report and never lowered. The copying case therefore
        // passes only if the edit asks about cancellation again after it has announced that stage.
        if (stage == GetParam().cancelledAt) cancelled = true;
    };
    auto edited = CloneEditing(*engine, request(), operationID, report, [&] { return cancelled.load(); }).run();
    if (GetParam().completes) {
        ASSERT_TRUE(edited) << failureOf(edited).displayText();
        EXPECT_EQ(manifest().displayName, "改名分身");
        return;
    }
    auto failure = failureOf(edited);
    EXPECT_EQ(failure.code, HelperErrorCode::cancelled);
    EXPECT_EQ(failure.message, "操作已取消。");
    EXPECT_FALSE(failure.diagnostic);
    expectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CancelledEditTest,
    ::testing::Values(CancelledEditCase{"whileCopying", HelperProgressStage::copying, false},
                      CancelledEditCase{"whileSigning", HelperProgressStage::signing, false},
                      CancelledEditCase{"whileRegistering", HelperProgressStage::registering, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloneEditingTest, ABundleTheOwnershipChangeAlteredNeverBecomesTheClone) {
    // The ownership tool does its work, then leaves the bundle's sealed Info.plist changed.
    standIn(tool::chown, "/bin/chown \"$@\" || exit $?\nfor last; do :; done\nprintf ' ' >> \"$last/Contents/Info.plist\"");
    auto failure = failureOf(edit(request()));
    EXPECT_EQ(failure.code, HelperErrorCode::verificationFailed) << failure.displayText();
    expectUnchanged();
}

TEST_F(CloneEditingTest, ARestoreThatFailsSaysSoAndKeepsTheBackup) {
    // The registration runs after the exchange; freezing the clone folder then keeps the
    // previous bundle from going back.
    standIn(tool::launchctl, "chattr +i '" + cloneFolder().string() + "'\necho refused >&2\nexit 3");
    auto failure = failureOf(edit(request()));
    // Cleared before the first assertion that could end the test, because the temporary root
    // cannot be deleted while the folder is frozen.
    setImmutable(cloneFolder(), false);
    EXPECT_EQ(failure.code, HelperErrorCode::rollbackFailed);
    EXPECT_EQ(failure.message, "修改分身失败，且未能恢复原应用。");
    ASSERT_TRUE(failure.detail);
    // The detail begins with the original failure: its message, a newline, the tool's output
    // "refused" with its own newline, then an empty line. What follows that is left open here.
    EXPECT_TRUE(failure.detail->starts_with("刷新分身注册信息失败。\nrefused\n\n")) << *failure.detail;
    EXPECT_FALSE(failure.diagnostic);
    // The identity shows that the folder kept under the backup name is the user's previous bundle
    // itself, so it can still be recovered.
    auto backup = fs::statPath(cloneFolder() / workingName(WorkingFolderKind::editBackup));
    ASSERT_TRUE(backup);
    EXPECT_EQ(fs::identityOf(*backup), fs::identityOf(before));
}

TEST_F(CloneEditingTest, ASecondOperationOnTheCloneIsRefusedWhileTheFirstRuns) {
    const auto started = root.path() / "copy-started";
    const auto release = root.path() / "release";
    const auto ditto = velmar::testing::buildToolsFolder() / "ditto";
    standIn(tool::ditto, "touch '" + started.string() + "'\ni=0\nwhile [ ! -e '" + release.string() +
                             "' ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\nexec '" + ditto.string() +
                             "' \"$@\"");
    auto first = std::async(std::launch::async, [&] { return edit(request()); });
    // If this wait fails and the test returns, the destructor of the future still waits for the
    // first edit, so the fixture outlives the thread that uses it.
    ASSERT_TRUE(velmar::testing::eventually([&] { return fsys::exists(started); }, std::chrono::seconds(30)));

    auto engine = makeEngine();
    // Calls CloneEditing directly, with no reporter, because edit() would append to progress while
    // the first edit's thread may be writing to it. It has its own operation ID, so the refusal
    // concerns the clone and not a repeated operation.
    auto refused = CloneEditing(*engine, request(), Uuid::random(), nullptr, [] { return false; }).run();
    // Releases the first edit before the refusal is examined, so that it can finish whatever the
    // checks below find.
    velmar::testing::writeTextFile(release, "");
    auto failure = failureOf(refused);
    EXPECT_EQ(failure.code, HelperErrorCode::cloneRunning);
    EXPECT_EQ(failure.message, cloneBusyMessage);
    auto edited = first.get();
    EXPECT_TRUE(edited) << failureOf(edited).displayText();
    EXPECT_EQ(manifest().displayName, "改名分身");
}

// Both kinds of working folder are planted under a foreign operation ID. A successful edit must
// clear up by exact name, not by pattern, since such a folder may hold another operation's only
// backup.
TEST_F(CloneEditingTest, WorkingFoldersOfAnotherOperationAreLeftAlone) {
    const auto other = Uuid::random();
    const auto backup = cloneFolder() / workingFolderName({WorkingFolderKind::editBackup, other});
    const auto copy = cloneFolder() / workingFolderName({WorkingFolderKind::editingCopy, other});
    velmar::testing::writeTextFile(backup / "kept", "");
    velmar::testing::writeTextFile(copy / "kept", "");
    auto edited = edit(request());
    ASSERT_TRUE(edited) << failureOf(edited).displayText();
    EXPECT_TRUE(fsys::exists(backup / "kept"));
    EXPECT_TRUE(fsys::exists(copy / "kept"));
}

}  // namespace
}  // namespace velmar::helper
