/*
 * Runs whole clone creations below a temporary root and checks the reply, the reported progress
 * and what is left on disk. The shared fixture sets up a home and a source bundle; a test then
 * adjusts fixture members or replaces tools by shell scripts, builds an engine from them, and
 * passes it a request. That order matters, because the engine is configured from the members as
 * they are when it is built. A creation works in a staging folder and ends in a committed folder,
 * so most failure tests look at both places. Failures are also checked for the stage they are put
 * down to and for how the rollback went.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/shared/ProcessCommandRunner.h"
#include "helper/protocol/LimitedJson.h"
#include "platform/fs/FileOps.h"
#include "platform/system/SystemTools.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/CreationTestSupport.h"
#include "tests/support/CodeSigningSupport.h"
#include "tests/support/ScratchVolume.h"

// The creation transaction in this process, with our tools and stand-ins for some of them.
namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::CreateCloneRequest;
using protocol::CreateCloneResponse;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::HelperProgressStage;
using namespace testing;

// The user the clones are made for. The ownership tests compare a file's owner with this number to
// see whether the change of owner has reached it.
constexpr uid_t callerUID = 501;
constexpr gid_t callerGID = 20;

using Progress = std::vector<std::pair<HelperProgressStage, double>>;

class CloneCreationTest : public ::testing::Test {
protected:
    void SetUp() override {
        velmar::testing::installTools(paths);
        installLauncherComponent(paths);
        home = makeHome(root.path(), callerUID, callerGID);
        // The spaces around the version are there to be trimmed: the manifest must say "2.1". The
        // ELF payload makes the executable count as code.
        source = makeBundle(root.path() / "Applications/Sample.app",
                            {.payload = PayloadKind::elf, .shortVersion = std::string(" 2.1 ")});
        // The desktop registration needs a real user's session; it has its own tests.
        standIn(tool::launchctl, "exit 0");
    }

    // A script run in place of a tool.
    fsys::path standIn(std::string_view logicalTool, const std::string& body) {
        auto script = root.path() / "stand-ins" / fsys::path(std::string(logicalTool)).filename();
        velmar::testing::writeTextFile(script, "#!/bin/sh\n" + body + "\n", 0755);
        overrides[std::string(logicalTool)] = script;
        return script;
    }

    std::unique_ptr<CloneEngine> makeCreationEngine(ProcessCommandRunner::SignalSender sendSignal = nullptr,
                                                    VolumeCapacitySource capacity = {}) {
        SystemTools tools(paths, overrides);
        auto runner = sendSignal ? std::make_shared<ProcessCommandRunner>(tools, std::move(sendSignal))
                                 : std::make_shared<ProcessCommandRunner>(tools);
        auto configuration = CloneEngineConfiguration::forCaller(home, callerUID, callerGID, nullptr, runner, paths);
        configuration.availableCapacity = std::move(capacity);
        // Without this path the engine has no launcher to put in front of the application's own
        // executable.
        if (withoutLauncherComponent) configuration.gatekeeperExecutableURL.reset();
        configuration.iconDecoding = iconDecoding;
        return std::make_unique<CloneEngine>(std::move(configuration));
    }

    // The fixed identifier matches the default folder names below: its first 16 hex digits in
    // lower case, 0123ABCD-89AB-4DEF, give the short identifier 0123abcd89ab4def.
    CreateCloneRequest request(const Uuid& cloneID = *Uuid::parse("0123ABCD-89AB-4DEF-8123-456789ABCDEF")) const {
        return {cloneID, protocol::shortIDFor(cloneID), source.string(), "com.example.Sample", "工作分身", std::nullopt};
    }

    // Starts a creation with the fixture's operation identifier and appends its progress to the
    // shared list. The list is not cleared between calls, so tests that compare all of it run a
    // single creation.
    TransactionResult<CreateCloneResponse> create(const CloneEngine& engine, const CreateCloneRequest& request,
                                                  const CancellationCheck& isCancelled = [] { return false; },
                                                  std::optional<Uuid> restorationID = std::nullopt) {
        return engine.createClone(
            request, operationID, restorationID,
            [this](HelperProgressStage stage, double fraction) {
                // One test runs two creations at once on different threads, and both report into
                // this list.
                std::lock_guard guard(progressLock);
                progress.emplace_back(stage, fraction);
            },
            isCancelled);
    }

    // The failure a creation ended with (a test failure when it ended otherwise).
    static HelperFailure failureOf(const TransactionResult<CreateCloneResponse>& result) {
        // An EXPECT and not an ASSERT, since the function has to return a value. After a success
        // or a quarantine the caller goes on with an empty failure, and its own comparisons then
        // fail as well.
        EXPECT_FALSE(result);
        // The result is tested first because error() may be asked only of one that failed.
        if (result || !std::holds_alternative<HelperFailure>(result.error())) return {};
        return std::get<HelperFailure>(result.error());
    }

    fsys::path clonesFolder() const { return home / "Library/Application Support/Velmar/Clones"; }
    // The folder name is the letter c followed by the short identifier, here c0123abcd89ab4def.
    // The staging folder bears the same name one level down, in .staging.
    fsys::path cloneFolder(const std::string& shortID = "0123abcd89ab4def") const {
        return clonesFolder() / ("c" + shortID);
    }
    fsys::path stagingFolder(const std::string& shortID = "0123abcd89ab4def") const {
        return clonesFolder() / ".staging" / ("c" + shortID);
    }
    fsys::path markerFile() const { return root.path() / "copy-started"; }

    // Has to stay before paths, which is initialised from it. It is also destroyed after the
    // members below, so their files last as long as they do.
    velmar::testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    std::map<std::string, fsys::path> overrides;
    bool withoutLauncherComponent = false;
    std::shared_ptr<image::PictureDecoding> iconDecoding;
    fsys::path home;
    fsys::path source;
    Uuid operationID = Uuid::random();
    std::mutex progressLock;
    Progress progress;
};

struct CreatedCase {
    const char* name;
    std::string sourceIdentifier;
    // Whether the launcher component is available to the engine.
    bool launcher;
    std::optional<Uuid> restorationID;
    std::string profile;
    std::int64_t profileVersion;
};

class CreatedCloneTest : public CloneCreationTest, public ::testing::WithParamInterface<CreatedCase> {};

TEST_P(CreatedCloneTest, TheCommittedFolderHoldsTheBundleAndItsManifest) {
    const auto& test = GetParam();
    // Replaces the fixture's source, because the signing profile expected below goes with the
    // bundle identifier.
    source = makeBundle(root.path() / "Applications/Other.app",
                        {.bundleIdentifier = test.sourceIdentifier, .payload = PayloadKind::elf,
                         .shortVersion = std::string(" 2.1 ")});
    // Has to be set before the engine is built, which is when it is read.
    withoutLauncherComponent = !test.launcher;
    auto engine = makeCreationEngine();
    auto creation = request();
    // The request's default names com.example.Sample; it must name the identifier of the source
    // built above.
    creation.expectedBundleIdentifier = test.sourceIdentifier;

    auto created = create(*engine, creation, [] { return false; }, test.restorationID);
    ASSERT_TRUE(created) << failureOf(created).displayText();
    const auto application = cloneFolder() / "Clone.app";
    EXPECT_EQ(created->cloneID, creation.cloneID);
    EXPECT_EQ(created->shortID, "0123abcd89ab4def");
    EXPECT_EQ(created->bundleIdentifier, "com.ostry.velma.clone.0123abcd89ab4def");
    EXPECT_EQ(created->applicationPath, application.string());

    // The iteration includes dot files, so comparing the whole set also shows that the operation
    // marker .velmar-operation.json did not come along into the committed folder.
    std::set<std::string> entries;
    for (const auto& entry : fsys::directory_iterator(cloneFolder())) entries.insert(entry.path().filename());
    EXPECT_EQ(entries, (std::set<std::string>{"Clone.app", ".velmar-clone.json"}));
    EXPECT_FALSE(fsys::exists(stagingFolder()));

    // Read back from disk and decoded, so the checks cover what a later operation will find and
    // not just what the reply says.
    auto manifest = protocol::decodeLimitedJSON<protocol::HelperCloneManifest>(
        *fs::readFile(cloneFolder() / ".velmar-clone.json"));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->cloneID, creation.cloneID);
    EXPECT_EQ(manifest->shortID, "0123abcd89ab4def");
    EXPECT_EQ(manifest->sourceBundleIdentifier, test.sourceIdentifier);
    EXPECT_EQ(manifest->cloneBundleIdentifier, "com.ostry.velma.clone.0123abcd89ab4def");
    EXPECT_EQ(manifest->displayName, "工作分身");
    EXPECT_EQ(manifest->applicationPath, application.string());
    EXPECT_EQ(manifest->sourceVersion, "2.1");
    // With the launcher in place the bundle's plist names VelmarGatekeeper as its executable, so
    // the manifest has to keep the real name, Sample. Without it the plist still names Sample and
    // the manifest leaves both launcher fields out.
    EXPECT_EQ(manifest->payloadExecutableName, test.launcher ? std::optional<std::string>("Sample") : std::nullopt);
    EXPECT_EQ(manifest->launchGatekeeperVersion, test.launcher ? std::optional<std::int64_t>(9) : std::nullopt);
    EXPECT_EQ(manifest->lastRestorationOperationID, test.restorationID);
    EXPECT_EQ(manifest->signingProfileIdentifier, test.profile);
    EXPECT_EQ(manifest->signingProfileVersion, test.profileVersion);
    EXPECT_FALSE(manifest->lastEditOperationID);

    EXPECT_EQ(readDictionary(application / "Contents/Info.plist")["CFBundleExecutable"],
              plist::Value(test.launcher ? "VelmarGatekeeper" : "Sample"));
    // The whole list is compared, so a stage that is missing, repeated or out of order fails the
    // test.
    EXPECT_EQ(progress, (Progress{{HelperProgressStage::preflight, 0.05},
                                  {HelperProgressStage::copying, 0.15},
                                  {HelperProgressStage::configuring, 0.45},
                                  {HelperProgressStage::signing, 0.55},
                                  {HelperProgressStage::verifying, 0.85},
                                  {HelperProgressStage::registering, 0.95},
                                  {HelperProgressStage::finished, 1.0}}));
}

// The first two cases differ in the launcher alone and get the same signing profile. The third has
// another source identifier, which selects the other profile with version 2, and carries a
// restoration identifier that must turn up in the manifest.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreatedCloneTest,
    ::testing::Values(CreatedCase{"Protected", "com.example.Sample", true, std::nullopt, "selectiveCompatibility", 1},
                      CreatedCase{"WithoutLauncherComponent", "com.example.Sample", false, std::nullopt,
                                  "selectiveCompatibility", 1},
                      CreatedCase{"WholeTreeProfileForARestoration", "com.tencent.xinWeChat", true,
                                  *Uuid::parse("FEDCBA98-7654-4321-8FED-CBA987654321"), "completePlainAdHocTree", 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct CopiedAttributesCase {
    const char* name;
    std::string sourceIdentifier;
    bool aliasRemoved;  // the source is one whose copied aliases go
};

class CopiedAttributesTest : public CloneCreationTest, public ::testing::WithParamInterface<CopiedAttributesCase> {};

// The walk that checks the copy also strips its identity attributes; where copied aliases are
// to go, they are found by the very attribute stripping removes, so they must be found first.
TEST_P(CopiedAttributesTest, TheCloneCarriesNoIdentityAttributeAndOnlyTheAliasesThatStay) {
    const auto& test = GetParam();
    source = makeBundle(root.path() / "Applications/Other.app",
                        {.bundleIdentifier = test.sourceIdentifier, .payload = PayloadKind::elf});
    const auto alias = source / "Contents/MacOS/Shortcut";
    velmar::testing::writeTextFile(alias, "book\0mark", 0644);
    markAsFinderAlias(alias);
    // One attribute each on the bundle folder, a folder inside it, a plain file and the
    // executable, so that stripping has to reach the root as well as the entries below.
    for (const auto& [entry, attribute] :
         {std::pair{source, "com.apple.provenance"}, {source / "Contents", "com.apple.FinderInfo"},
          {source / "Contents/Info.plist", "com.apple.appstore.metadata"},
          {source / "Contents/MacOS/Sample", "com.apple.ResourceFork"}})
        ASSERT_TRUE(fs::setAttribute(entry, attribute, bytesOf("x")));
    auto engine = makeCreationEngine();
    auto creation = request();
    creation.expectedBundleIdentifier = test.sourceIdentifier;

    auto created = create(*engine, creation);
    ASSERT_TRUE(created) << failureOf(created).displayText();
    const auto application = cloneFolder() / "Clone.app";
    // Where aliases stay, the file itself must still be there, although the attribute that marked
    // it is gone by the check below.
    EXPECT_EQ(fsys::exists(application / "Contents/MacOS/Shortcut"), !test.aliasRemoved);
    // The recursive walk does not yield the folder it starts from, so the bundle is added by hand.
    // Symbolic links are left out and the entries themselves are asked for their attributes.
    std::vector<fsys::path> entries{application};
    for (const auto& entry : fsys::recursive_directory_iterator(application))
        if (!entry.is_symlink()) entries.push_back(entry.path());
    for (const auto& entry : entries) {
        auto names = fs::listAttributes(entry);
        ASSERT_TRUE(names) << entry;
        for (const auto& name : *names)
            EXPECT_FALSE(name == "com.apple.provenance" || name == "com.apple.FinderInfo" ||
                         name == "com.apple.appstore.metadata" || name == "com.apple.ResourceFork")
                << entry << " keeps " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, CopiedAttributesTest,
                         ::testing::Values(CopiedAttributesCase{"AnyApplication", "com.example.Sample", false},
                                           CopiedAttributesCase{"OneWhoseAliasesGo", "com.tencent.xinWeChat", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloneCreationTest, ARequestWhoseShortIdentifierDoesNotFitTouchesNothing) {
    auto engine = makeCreationEngine();
    auto mismatched = request();
    // Well formed, but it ends in 4dee where the clone's identifier gives 4def.
    mismatched.shortID = "0123abcd89ab4dee";

    auto failure = failureOf(create(*engine, mismatched));
    EXPECT_EQ(failure.code, HelperErrorCode::invalidRequest);
    EXPECT_EQ(failure.message, "分身技术标识无效。");
    expectDiagnostic(failure, "invalid-request", "preflight", "not-needed");
    // Even the parent folders are not created for a request that is refused this early.
    EXPECT_FALSE(fsys::exists(home / "Library"));
    // The diagnostic names the preflight stage, yet that stage is not reported as progress,
    // because the request is refused before the first report.
    EXPECT_TRUE(progress.empty());
}

struct PresentationCase {
    const char* name;
    std::string displayName;
    std::optional<Bytes> icon;
    std::string message;
};

class RefusedPresentationTest : public CloneCreationTest, public ::testing::WithParamInterface<PresentationCase> {};

// A name or icon the clone cannot carry fails before anything is copied.
TEST_P(RefusedPresentationTest, FailsBeforeTheCopyStarts) {
    // Were the copy reached, this script would leave the marker and then fail, and both the marker
    // check and the expected message would show it.
    standIn(tool::ditto, "touch '" + markerFile().string() + "'\nexit 1");
    auto engine = makeCreationEngine();
    auto asked = request();
    asked.displayName = GetParam().displayName;
    asked.iconPNGData = GetParam().icon;

    auto failure = failureOf(create(*engine, asked));
    EXPECT_EQ(failure.code, HelperErrorCode::invalidRequest);
    EXPECT_EQ(failure.message, GetParam().message);
    expectDiagnostic(failure, "invalid-request", "preflight", "not-needed");
    EXPECT_FALSE(fsys::exists(markerFile()));
    EXPECT_FALSE(fsys::exists(home / "Library"));
}

// The name in the last case holds U+202E, which turns the display direction around: "abc", the
// override and "gpj.exe" would be shown as "abcexe.jpg". The long name has 256 characters. Both
// names get the general message for invalid request data, while the icon has one of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPresentationTest,
    ::testing::Values(PresentationCase{"IconThatIsNoImage", "工作分身", bytesOf("GIF89a...."), "分身图标数据无效或过大。"},
                      PresentationCase{"NameTooLong", std::string(256, 'x'), std::nullopt, "Helper 请求数据无效。"},
                      PresentationCase{"NameWithAnOverride", "abc\u202Egpj.exe", std::nullopt,
                                       "Helper 请求数据无效。"}),
    [](const auto& info) { return std::string(info.param.name); });

// The icon's decoding costs most, and waits its turn among every caller's: a request whose
// source fails its checks has none, and a creation decodes it once, not again when it writes
// the icon file.
TEST_F(CloneCreationTest, TheIconIsDecodedOnceAndOnlyOnceTheSourcePassedItsChecks) {
    // Counts its calls and answers with a single opaque white pixel, four bytes for one RGBA
    // value, whatever it is given. "a picture" therefore passes as an icon here. The counter is
    // atomic, so a call from another thread is counted correctly too.
    struct CountedDecoding final : image::PictureDecoding {
        std::atomic<int> decoded = 0;
        Expected<image::RgbaImage> decode(const image::DecodeRequest&) override {
            ++decoded;
            return image::RgbaImage{1, 1, Bytes(4, 0xff)};
        }
    };
    auto counted = std::make_shared<CountedDecoding>();
    // Assigned before the engine is built, or the engine would be configured without it.
    iconDecoding = counted;
    auto engine = makeCreationEngine();
    auto missing = request();
    missing.sourcePath = (root.path() / "Applications/Missing.app").string();
    missing.iconPNGData = bytesOf("a picture");
    // The returned failure is not needed, but the call still checks that the creation failed. Only
    // then does the zero below say something about the order of the checks.
    failureOf(create(*engine, missing));
    EXPECT_EQ(counted->decoded, 0);

    auto asked = request();
    asked.iconPNGData = bytesOf("a picture");
    auto created = create(*engine, asked);
    ASSERT_TRUE(created) << failureOf(created).displayText();
    // The counter is not reset in between, so 1 covers both requests: none for the missing source
    // and one for the creation that succeeded.
    EXPECT_EQ(counted->decoded, 1);
    EXPECT_TRUE(fsys::exists(cloneFolder() / "Clone.app/Contents/Resources/VelmarCloneIcon.icns"));
}

TEST_F(CloneCreationTest, AnExistingCloneFolderIsAConflictAndStaysUntouched) {
    auto engine = makeCreationEngine();
    // Writing this file also creates the clone folder itself, which is what the new request
    // collides with.
    velmar::testing::writeTextFile(cloneFolder() / "keep", "mine");

    auto failure = failureOf(create(*engine, request()));
    EXPECT_EQ(failure.code, HelperErrorCode::shortIDConflict);
    EXPECT_EQ(failure.message, "分身短标识已经存在。");
    EXPECT_EQ(failure.detail, "0123abcd89ab4def");
    expectDiagnostic(failure, "short-id-conflict", "prepare-directory", "not-needed");
    // The conflict must not lead to a rollback that clears the folder: it belongs to the clone
    // that was there first. That is also why the diagnostic says no rollback was needed.
    EXPECT_EQ(velmar::testing::readTextFile(cloneFolder() / "keep"), "mine");
    EXPECT_FALSE(fsys::exists(stagingFolder()));
}

TEST_F(CloneCreationTest, ALeftOverStagingFolderOfTheSameCloneIsReplaced) {
    auto engine = makeCreationEngine();
    fsys::create_directories(stagingFolder() / "Clone.app");
    velmar::testing::writeTextFile(stagingFolder() / "Clone.app/left-over", "x");
    auto identity = protocol::CloneIdentity::derivedFrom(request().cloneID);
    // The marker names the same clone but a random operation, as an earlier creation that did not
    // finish would have left it.
    HelperStagingTransaction marker{Uuid::random(), identity.id, identity.shortID, Timestamp::now()};
    velmar::testing::writeTextFile(stagingFolder() / ".velmar-operation.json",
                                   textOf(*protocol::encodeLimitedJSON(marker)));

    auto created = create(*engine, request());
    ASSERT_TRUE(created) << failureOf(created).displayText();
    // The file would have reached the committed bundle had the new copy been written over the old
    // staging folder instead of into an empty one.
    EXPECT_FALSE(fsys::exists(cloneFolder() / "Clone.app/left-over"));
}

// A bind mount shares the volume: only its mount tells it from the folder it covers.
TEST_F(CloneCreationTest, ALeftOverStagingFolderHoldingAMountPointIsLeftWholeAndReported) {
    auto engine = makeCreationEngine();
    const auto mounted = stagingFolder() / "Clone.app/mounted";
    velmar::testing::writeTextFile(mounted / "kept", "x");
    auto identity = protocol::CloneIdentity::derivedFrom(request().cloneID);
    HelperStagingTransaction marker{Uuid::random(), identity.id, identity.shortID, Timestamp::now()};
    velmar::testing::writeTextFile(stagingFolder() / ".velmar-operation.json",
                                   textOf(*protocol::encodeLimitedJSON(marker)));
    // The folder is mounted on itself, so the file written before stays visible under the same
    // path. The object has to stay alive through the checks; it goes at the end of the test body,
    // before the fixture's root is cleaned up.
    auto mount = velmar::testing::ScratchVolume::bind(mounted, mounted);

    // Refused on the way in, and again by the rollback, each naming the mount point.
    const auto text = failureOf(create(*engine, request())).displayText();
    // Searched for and not compared whole, because the text of the first refusal is wrapped in
    // that of the failed rollback.
    EXPECT_NE(text.find("卸载目标跨越了未授权设备边界。\nmounted"), std::string::npos) << text;
    EXPECT_EQ(velmar::testing::readTextFile(mounted / "kept"), "x");
}

TEST_F(CloneCreationTest, CancellingDuringTheCopyRollsBack) {
    // exec puts sleep in the place of the shell, so the process the engine stops is the one that
    // is waiting. Without it the shell could end and leave sleep running.
    standIn(tool::ditto, "touch '" + markerFile().string() + "'\nexec sleep 30");
    auto engine = makeCreationEngine();

    auto failure = failureOf(create(*engine, request(), [this] { return fsys::exists(markerFile()); }));
    EXPECT_EQ(failure.code, HelperErrorCode::cancelled);
    EXPECT_EQ(failure.message, "操作已取消。");
    expectDiagnostic(failure, "cancelled", "copying", "succeeded");
    EXPECT_FALSE(fsys::exists(stagingFolder()));
    EXPECT_FALSE(fsys::exists(cloneFolder()));
    // No later stage may be reported once the operation was cancelled, and the rollback adds no
    // entry either.
    EXPECT_EQ(progress, (Progress{{HelperProgressStage::preflight, 0.05}, {HelperProgressStage::copying, 0.15}}));
}

TEST_F(CloneCreationTest, AToolWhoseEndIsNotConfirmedLeavesTheStagingFolderQuarantined) {
    standIn(tool::ditto, "touch '" + markerFile().string() + "'\nexec sleep 30");
    // Signals that never arrive: the copy tool cannot be confirmed gone.
    auto engine = makeCreationEngine([](const process::Pidfd&, int) { return EPERM; });

    // failureOf would not do here: this creation ends with the other alternative of the error
    // type, the quarantine.
    auto created = create(*engine, request(), [this] { return fsys::exists(markerFile()); });
    ASSERT_FALSE(created);
    ASSERT_TRUE(std::holds_alternative<StagingQuarantine>(created.error()));
    const auto& quarantine = std::get<StagingQuarantine>(created.error());
    EXPECT_GT(quarantine.processIdentifier, 0);
    EXPECT_EQ(quarantine.diagnostic.code, "termination-unconfirmed");
    EXPECT_EQ(quarantine.diagnostic.stage, "copying");
    EXPECT_EQ(quarantine.diagnostic.rollback, "quarantined");
    // The rollback must not delete the folder under a process that may still write there, so the
    // marker has to be in place.
    EXPECT_TRUE(fsys::exists(stagingFolder() / ".velmar-operation.json"));

    // The clone stays claimed while the tool may still write into its staging folder.
    auto again = failureOf(create(*makeCreationEngine(), request()));
    // The second request goes through a new engine whose signals do work and is still refused, so
    // the claim on the clone is not tied to the engine that made it.
    EXPECT_EQ(again.code, HelperErrorCode::shortIDConflict);
    EXPECT_TRUE(fsys::exists(stagingFolder() / ".velmar-operation.json"));
    ::kill(quarantine.processIdentifier, SIGKILL);
}

TEST_F(CloneCreationTest, ASecondOperationOnTheSameCloneIsRefusedWhileTheFirstRuns) {
    const auto release = root.path() / "release-copy";
    const auto ditto = velmar::testing::buildToolsFolder() / "ditto";
    // Waits for the release, ten seconds at most, so that a second copy cannot hang the test.
    standIn(tool::ditto, "touch '" + markerFile().string() + "'\ni=0\nwhile [ ! -e '" + release.string() +
                             "' ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\nexec '" + ditto.string() +
                             "' \"$@\"");
    auto first = makeCreationEngine();
    // Two separate engines, so the refusal below cannot come from state held inside a single one.
    auto second = makeCreationEngine();  // another connection of the same user

    // Started on a thread of its own, because the copy blocks until the release file appears. The
    // main thread waits for the marker before it sends the second request, so the first is known
    // to be inside its copy.
    auto running = std::async(std::launch::async, [&] { return create(*first, request()); });
    while (!fsys::exists(markerFile())) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    auto refused = failureOf(create(*second, request()));
    EXPECT_EQ(refused.code, HelperErrorCode::shortIDConflict);
    expectDiagnostic(refused, "short-id-conflict", "prepare-directory", "not-needed");
    // The refused request shares its staging path with the running one. Cleaning up after itself
    // would pull the folder away from under the first copy.
    EXPECT_TRUE(fsys::exists(stagingFolder() / ".velmar-operation.json"));

    velmar::testing::writeTextFile(release, "");
    // Waits for the first creation to end before its results are checked and before the engines
    // and folders it uses are destroyed.
    auto created = running.get();
    EXPECT_TRUE(created) << failureOf(created).displayText();
    EXPECT_TRUE(fsys::exists(cloneFolder() / "Clone.app"));
}

TEST_F(CloneCreationTest, ASourceReplacedDuringTheCopyEndsTheCreation) {
    const auto ditto = velmar::testing::buildToolsFolder() / "ditto";
    // Makes the real copy first, then moves the source away and puts an empty folder at the same
    // path. The path still leads to a directory, so looking for its existence is not enough to
    // notice the change.
    standIn(tool::ditto, "'" + ditto.string() + "' \"$@\" || exit $?\nmv '" + source.string() + "' '" +
                             source.string() + ".moved'\nmkdir '" + source.string() + "'");
    auto engine = makeCreationEngine();

    auto failure = failureOf(create(*engine, request()));
    EXPECT_EQ(failure.code, HelperErrorCode::sourceUnavailable);
    EXPECT_EQ(failure.message, "复制期间来源应用发生变化，已取消创建。");
    EXPECT_EQ(failure.detail, source.string());
    expectDiagnostic(failure, "source-unavailable", "copying", "succeeded");
    // The copy itself was complete, but it can no longer be tied to the source that was checked,
    // so it is thrown away.
    EXPECT_FALSE(fsys::exists(stagingFolder()));
}

TEST_F(CloneCreationTest, ARootOnlyFolderMovedIntoTheSourceAfterTheCheckIsNotCopied) {
    // The user's own root-only folder (their "Clones", say) renamed into the source tree
    // between the caller's check and the copy.
    const auto rootOnly = root.path() / "root-only";
    // File and folder are closed to everyone but their owner, which is the user running the test
    // and not the caller with user 501.
    velmar::testing::writeTextFile(rootOnly / "secret", "secret", 0600);
    ::chmod(rootOnly.c_str(), 0700);
    const auto ditto = velmar::testing::buildToolsFolder() / "ditto";
    standIn(tool::ditto, "mv '" + rootOnly.string() + "' '" + source.string() + "/Contents/Private'\nexec '" +
                             ditto.string() + "' \"$@\"");
    auto engine = makeCreationEngine();

    auto failure = failureOf(create(*engine, request()));
    EXPECT_EQ(failure.code, HelperErrorCode::sourceUnavailable);
    EXPECT_EQ(failure.message, "当前用户无权读取来源应用。");
    // The entry is met while copying, and reading it is refused with the system's own text. The
    // detail names the folder that could not be read, so the user can find it inside the source.
    EXPECT_EQ(failure.detail, source.string() + "/Contents/Private: Permission denied");
    expectDiagnostic(failure, "source-unavailable", "copying", "succeeded");
    EXPECT_FALSE(fsys::exists(stagingFolder()));
    EXPECT_FALSE(fsys::exists(cloneFolder()));
}

TEST_F(CloneCreationTest, AFailedRegistrationRemovesTheCommittedClone) {
    // Replaces the script of SetUp, which would succeed.
    standIn(tool::launchctl, "echo 'no session for 501' >&2\nexit 3");
    auto engine = makeCreationEngine();

    auto failure = failureOf(create(*engine, request()));
    EXPECT_EQ(failure.code, HelperErrorCode::internalFailure);
    EXPECT_EQ(failure.message, "注册分身失败。");
    // What the tool wrote to its error output is passed on unchanged, with the line end that echo
    // adds.
    EXPECT_EQ(failure.detail, "no session for 501\n");
    expectDiagnostic(failure, "registration-failed", "registering", "succeeded");
    EXPECT_EQ(failure.diagnostic->command, "launchctl");
    EXPECT_EQ(failure.diagnostic->exitCode, 3);
    // Registration comes after the commit, so the rollback has to remove the committed folder and
    // not just the staging folder.
    EXPECT_FALSE(fsys::exists(cloneFolder()));
    EXPECT_EQ(progress.back(), std::make_pair(HelperProgressStage::registering, 0.95));
}

TEST_F(CloneCreationTest, ARollbackThatCannotRemoveTheStagingFolderSaysWhatFailed) {
    const auto stuck = stagingFolder() / "Clone.app/stuck";
    // The destination is the last argument.
    standIn(tool::ditto, "for last; do :; done\nmkdir -p \"$last\" && echo x > \"$last/stuck\" && chattr +i \"$last/stuck\"\n"
                         "echo 'copy broke' >&2\nexit 1");
    auto engine = makeCreationEngine();

    auto failure = failureOf(create(*engine, request()));
    // The result is noted and the flag cleared before any ASSERT, because an ASSERT leaves the
    // test at once, and the immutable file would then keep the temporary root from being removed.
    const bool stuckFileMade = fsys::exists(stuck);
    if (stuckFileMade) setImmutable(stuck, false);
    ASSERT_TRUE(stuckFileMade);
    EXPECT_EQ(failure.code, HelperErrorCode::rollbackFailed);
    EXPECT_EQ(failure.message, "分身创建失败，且未能完整回滚。");
    // The first failure comes first, with its message and the tool's output, then the rollback's
    // with the path it concerns. Just the beginning is compared; the reason that follows the path
    // is left open.
    EXPECT_TRUE(failure.detail->starts_with("原始错误：\n复制应用失败。\ncopy broke\n\n\n回滚错误：\n" +
                                            stagingFolder().string() + ": "))
        << *failure.detail;
    // Code, stage, command and exit status still describe the copy that failed. The rollback's
    // trouble shows in the failure's own code and in the word "failed" here.
    expectDiagnostic(failure, "copy-failed", "copying", "failed");
    EXPECT_EQ(failure.diagnostic->command, "ditto");
    EXPECT_EQ(failure.diagnostic->exitCode, 1);
}

// The first verification runs beside the manifest and the change of owners, and the second
// may start before the first one ends; what the creation ends with is still what it would be
// had they run one after the other.
enum class FailingVerification { none, every, afterTheOwnershipChange };

struct AroundTheOwnershipCase {
    const char* name;
    FailingVerification failing;
    bool showsATeam;  // the signature's display names a team
    bool chownFails;
    HelperErrorCode code;
    std::string message;
    std::string diagnosticCode;
    std::string stage;
};

class AroundTheOwnershipTest : public CloneCreationTest, public ::testing::WithParamInterface<AroundTheOwnershipCase> {};

TEST_P(AroundTheOwnershipTest, EndsWithTheFailureThatComesFirstAndRollsBack) {
    const auto& test = GetParam();
    const auto codesign = velmar::testing::buildToolsFolder() / "codesign";
    std::string verification;
    if (test.failing == FailingVerification::every) verification = "true";
    // The bundle's owner is the caller once the ownership change has reached it.
    if (test.failing == FailingVerification::afterTheOwnershipChange)
        verification = "for last; do :; done; [ \"$(stat -c %u \"$last\")\" = " + std::to_string(callerUID) + " ]";
    // The script has up to three parts: fail a verification when the condition holds, answer the
    // display call with a team identifier, and hand everything else to the real tool. Signing
    // therefore still happens, and the engine gets as far as the step under test.
    standIn(tool::codesign,
            (verification.empty() ? std::string()
                                  : "if [ \"$1\" = --verify ] && " + verification +
                                        "; then echo 'a sealed resource is missing or invalid' >&2; exit 1; fi\n") +
                (test.showsATeam ? "if [ \"$1 $2\" = '--display --verbose=4' ]; then echo "
                                   "'Signature=adhoc\nTeamIdentifier=KQ3ZT7MWP5' >&2; exit 0; fi\n"
                                 : "") +
                "exec '" + codesign.string() + "' \"$@\"");
    if (test.chownFails) standIn(tool::chown, "echo 'chown: refused' >&2\nexit 1");
    auto engine = makeCreationEngine();

    auto failure = failureOf(create(*engine, request()));
    EXPECT_EQ(failure.code, test.code);
    EXPECT_EQ(failure.message, test.message);
    // Whatever fails, the staging folder has to be gone afterwards, so the rollback must have
    // waited for a verification that was still running beside it.
    expectDiagnostic(failure, test.diagnosticCode, test.stage, "succeeded");
    EXPECT_FALSE(fsys::exists(stagingFolder()));
    EXPECT_FALSE(fsys::exists(cloneFolder()));
}

// Where two things fail, the verification's failure wins over both the team identifier and the
// ownership change. In the last case the condition holds once the bundle belongs to user 501, so a
// verification that sees the new owner fails, and the creation must not be committed.
INSTANTIATE_TEST_SUITE_P(
    Cases, AroundTheOwnershipTest,
    ::testing::Values(
        AroundTheOwnershipCase{"VerificationFails", FailingVerification::every, false, false,
                               HelperErrorCode::verificationFailed, "应用代码签名验证失败。", "verification-failed",
                               "verifying"},
        AroundTheOwnershipCase{"VerificationAndOwnershipFail", FailingVerification::every, false, true,
                               HelperErrorCode::verificationFailed, "应用代码签名验证失败。", "verification-failed",
                               "verifying"},
        AroundTheOwnershipCase{"SignatureWithATeam", FailingVerification::none, true, false,
                               HelperErrorCode::verificationFailed, "分身不是无 Team ID 的 ad-hoc 签名。",
                               "verification-failed", "verifying"},
        AroundTheOwnershipCase{"VerificationFailsAndSignatureHasATeam", FailingVerification::every, true, false,
                               HelperErrorCode::verificationFailed, "应用代码签名验证失败。", "verification-failed",
                               "verifying"},
        AroundTheOwnershipCase{"OwnershipFails", FailingVerification::none, false, true,
                               HelperErrorCode::internalFailure, "规范化分身所有权失败。", "internal-failure",
                               "committing"},
        AroundTheOwnershipCase{"VerificationFailsAfterTheOwnershipChange",
                               FailingVerification::afterTheOwnershipChange, false, false,
                               HelperErrorCode::verificationFailed, "应用代码签名验证失败。", "verification-failed",
                               "verifying"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failing system call inside the transaction keeps its domain and code in the reply.
TEST_F(CloneCreationTest, ASystemErrorInsideTheTransactionKeepsItsCode) {
    const auto ditto = velmar::testing::buildToolsFolder() / "ditto";
    const auto programs = stagingFolder() / "Clone.app/Contents/MacOS";
    // Makes the real copy and then freezes its MacOS folder. In an immutable folder entries can be
    // neither added, renamed nor removed, so the configuring stage fails with EPERM.
    standIn(tool::ditto, "'" + ditto.string() + "' \"$@\" || exit $?\nfor last; do :; done\nchattr +i \"$last/Contents/MacOS\"");
    auto engine = makeCreationEngine();

    auto failure = failureOf(create(*engine, request()));
    // Noted and undone before the ASSERT, which would otherwise leave a folder behind that the
    // cleanup cannot empty.
    const bool frozen = fsys::exists(programs);
    if (frozen) setImmutable(programs, false);
    ASSERT_TRUE(frozen);
    // The frozen folder also kept the rollback from removing the staging folder.
    EXPECT_EQ(failure.code, HelperErrorCode::rollbackFailed);
    ASSERT_TRUE(failure.diagnostic);
    // The failure as a whole is reported as a failed rollback, so the diagnostic is where the
    // original error survives: the system's domain and number, and the stage in which it arose.
    // The code is "unknown" because the error came from a system call and not from a failure the
    // helper words itself.
    EXPECT_EQ(failure.diagnostic->code, "unknown");
    EXPECT_EQ(failure.diagnostic->systemDomain, "NSPOSIXErrorDomain");
    EXPECT_EQ(failure.diagnostic->systemCode, EPERM);
    EXPECT_EQ(failure.diagnostic->stage, "configuring");
    EXPECT_EQ(failure.diagnostic->stageSource, "helper");
    EXPECT_EQ(failure.diagnostic->rollback, "failed");
}

// Bytes the files below a folder take on disk.
std::int64_t allocatedBytes(const fsys::path& folder) {
    std::int64_t total = 0;
    // With an error code the walk ends at the first error instead of throwing. A folder that does
    // not exist counts as 0, and files that vanish before they are looked at are passed over.
    std::error_code error;
    for (fsys::recursive_directory_iterator walk(folder, error), end; !error && walk != end; walk.increment(error)) {
        auto status = fs::statPath(walk->path());
        // Allocated bytes and not the file's length, since that is what a volume loses. Folders
        // and links are left out of the sum.
        if (status && status->isRegular()) total += static_cast<std::int64_t>(status->allocatedBytes);
    }
    return total;
}

struct SpaceCase {
    const char* name;
    std::int64_t slack;  // free bytes beyond the source's size and the margin, before the copy
    bool created;
};

class FreeSpaceTest : public CloneCreationTest, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(FreeSpaceTest, TheCopyItselfDoesNotCountAgainstTheSpaceLeft) {
    // 4 MiB, clearly more than the 1 MiB of slack. Were the copy counted a second time after it is
    // made, the first case would fall short and fail.
    velmar::testing::writeTextFile(source / "Contents/Resources/data.bin", std::string(4 << 20, 'd'));
    // 64 MiB, the reserve this test takes the engine to keep; the two cases lie 1 MiB on either
    // side of it.
    constexpr std::int64_t margin = 64 << 20;
    // Taken before the creation starts. In the first case this is the source plus 65 MiB: enough
    // beforehand, and about 65 MiB are left once the copy has landed, still above the margin
    // though less than source and margin together.
    const std::int64_t volume = allocatedBytes(source) + margin + GetParam().slack;
    // A volume that fills up as the copy lands in the home folder.
    auto engine = makeCreationEngine(nullptr, [&](const fsys::path&) -> Expected<std::optional<std::int64_t>> {
        // Worked out anew at each question, so the answer shrinks as the home folder fills. The
        // lambda holds references to local values and the fixture, so the engine must not be used
        // after this test body.
        return std::optional<std::int64_t>(volume - allocatedBytes(home));
    });

    auto created = create(*engine, request());
    EXPECT_EQ(created.hasValue(), GetParam().created);
    if (!GetParam().created) {
        auto failure = failureOf(created);
        EXPECT_EQ(failure.code, HelperErrorCode::insufficientSpace);
        // The shortage is found before the copy, so there is nothing to roll back.
        expectDiagnostic(failure, "insufficient-space", "preflight", "not-needed");
    }
}

// The second case offers the source's size plus 63 MiB, 1 MiB less than is asked for.
INSTANTIATE_TEST_SUITE_P(Cases, FreeSpaceTest,
                         ::testing::Values(SpaceCase{"MarginLeftAfterTheCopy", 1 << 20, true},
                                           SpaceCase{"MarginShortBeforeTheCopy", -(1 << 20), false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::helper
