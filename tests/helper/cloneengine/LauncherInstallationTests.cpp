/*
 * Tests how the launcher is put into an application bundle, how its resource bundle is checked and
 * how both executables are signed. The fixture installs a launcher component under a temporary
 * root, then builds an engine on the same paths and a fresh bundle, which the tests alter before
 * calling installGatekeeper. That call gives the payload's name, or an empty one if the bundle
 * stays unprotected. Signing goes through a scripted runner, so its tests compare recorded command
 * lines and run no real tool.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "helper/cloneengine/LauncherInstallation.h"
#include "helper/protocol/InstallationLayout.h"
#include "platform/fs/FileOps.h"
#include "platform/system/SystemTools.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/CreationTestSupport.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using namespace testing;

// The last field stays empty. Failures that carry a diagnostic are therefore compared field by
// field in the tests below.
HelperFailure failure(HelperErrorCode code, const char* message, std::optional<std::string> detail = std::nullopt) {
    return {code, message, std::move(detail), std::nullopt};
}

class LauncherInstallationTest : public ::testing::Test {
protected:
    // The component is installed before the engine is made from the same paths. The runner is kept
    // as a member so that tests can read the calls the engine made through it.
    void SetUp() override {
        installLauncherComponent(paths);
        runner = std::make_shared<ScriptedCommandRunner>(cleanSignatureResponder);
        engine = makeEngine(root.path(), 501, 20, runner, paths);
        bundle = makeBundle(root.path() / "Copy.app");
    }

    fsys::path macOS() const { return bundle / "Contents/MacOS"; }
    // Reads the file anew on each call, so an expectation after an installation sees what that
    // installation wrote.
    plist::Dictionary info() const { return readDictionary(bundle / "Contents/Info.plist"); }

    // Declared first because `paths` is initialised from it; it is also destroyed last, after the
    // engine that works inside it.
    velmar::testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    std::shared_ptr<ScriptedCommandRunner> runner;
    std::unique_ptr<CloneEngine> engine;
    fsys::path bundle;
};

// Without a payload name from the caller, the program named by CFBundleExecutable becomes the
// payload. Its name is returned because Info.plist names the launcher afterwards.
TEST_F(LauncherInstallationTest, TheLauncherBecomesTheMainExecutableBesideThePayload) {
    auto payload = installGatekeeper(*engine, bundle, std::nullopt);
    ASSERT_TRUE(payload) << payload.error().displayText();
    EXPECT_EQ(*payload, "Sample");

    EXPECT_EQ(info()["CFBundleExecutable"], plist::Value("VelmarGatekeeper"));
    // Only the executable entry may change; the bundle keeps its own identifier.
    EXPECT_EQ(info()["CFBundleIdentifier"], plist::Value("com.example.Sample"));
    auto launcher = fs::statPath(macOS() / "VelmarGatekeeper");
    ASSERT_TRUE(launcher);
    EXPECT_EQ(launcher->permissions(), 0755u);  // the installed copy has 0700
    EXPECT_EQ(velmar::testing::readTextFile(macOS() / "VelmarGatekeeper"),
              velmar::testing::readTextFile(protocol::InstalledHelperPaths::resolvedBy(paths).gatekeeperExecutable));
    EXPECT_TRUE(fsys::exists(macOS() / "Sample"));
    EXPECT_TRUE(validateLauncherResources(bundle / "Contents/Resources/VelmarGatekeeper.bundle"));
}

// Info.plist names the old launcher here, so it cannot tell which program is the payload; the
// caller passes "Sample" instead.
TEST_F(LauncherInstallationTest, ReplacingALegacyLauncherRemovesIt) {
    velmar::testing::writeTextFile(macOS() / "VelmarCloneGatekeeper", "old launcher", 0755);
    writeInfoPlist(bundle / "Contents/Info.plist",
                   {{"CFBundleIdentifier", "com.example.Sample"}, {"CFBundleExecutable", "VelmarCloneGatekeeper"}});
    // A file the installed resources don't have: it would survive if the new bundle were merged
    // into the old one instead of replacing it.
    velmar::testing::writeTextFile(bundle / "Contents/Resources/VelmarGatekeeper.bundle/stale", "x");

    auto payload = installGatekeeper(*engine, bundle, std::string("Sample"));
    ASSERT_TRUE(payload) << payload.error().displayText();
    EXPECT_EQ(*payload, "Sample");
    EXPECT_FALSE(fsys::exists(macOS() / "VelmarCloneGatekeeper"));
    EXPECT_FALSE(fsys::exists(bundle / "Contents/Resources/VelmarGatekeeper.bundle/stale"));
    EXPECT_EQ(info()["CFBundleExecutable"], plist::Value("VelmarGatekeeper"));
}

// Both places the installation writes to are links into the canary folder. Following either would
// overwrite or add files there, which the last two expectations would notice.
TEST_F(LauncherInstallationTest, LinksWhereTheLauncherGoesAreReplacedNotFollowed) {
    const auto canary = root.path() / "canary";
    velmar::testing::writeTextFile(canary / "file", "canary");
    fsys::create_symlink(canary / "file", macOS() / "VelmarGatekeeper");
    fsys::create_directories(bundle / "Contents/Resources");
    fsys::create_directory_symlink(canary, bundle / "Contents/Resources/VelmarGatekeeper.bundle");
    // A payload that leads out of the bundle is no payload of it.
    fsys::rename(macOS() / "Sample", canary / "Sample");
    fsys::create_symlink(canary / "Sample", macOS() / "Sample");
    // "Sample" exists and can be read through the link, but its target lies outside the bundle, so
    // it counts as not found.
    auto refused = installGatekeeper(*engine, bundle, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), failure(HelperErrorCode::sourceUnavailable, "找不到分身真实应用程序。", "Sample"));

    // One that stays inside is taken.
    fsys::remove(macOS() / "Sample");
    fsys::rename(canary / "Sample", macOS() / "Real");
    // A relative target, resolved from Contents/MacOS, so it leads to the "Real" beside it.
    fsys::create_symlink("Real", macOS() / "Sample");
    auto payload = installGatekeeper(*engine, bundle, std::nullopt);
    ASSERT_TRUE(payload) << payload.error().displayText();
    EXPECT_FALSE(fsys::is_symlink(macOS() / "VelmarGatekeeper"));
    EXPECT_FALSE(fsys::is_symlink(bundle / "Contents/Resources/VelmarGatekeeper.bundle"));
    EXPECT_EQ(velmar::testing::readTextFile(canary / "file"), "canary");
    // One entry, "file": "Sample" was moved in and out again, so a second entry could only come
    // from writing through the resource link.
    EXPECT_EQ(std::distance(fsys::directory_iterator(canary), fsys::directory_iterator()), 1);
}

TEST_F(LauncherInstallationTest, WithoutALauncherComponentTheBundleStaysUnprotected) {
    auto configuration = CloneEngineConfiguration::forCaller(root.path(), 501, 20, nullptr, runner, paths);
    // Without the resource bundle's location the engine has no launcher component to install.
    configuration.gatekeeperResourceBundleURL.reset();
    CloneEngine unprotected(std::move(configuration));
    const auto before = velmar::testing::readTextFile(bundle / "Contents/Info.plist");

    auto payload = installGatekeeper(unprotected, bundle, std::nullopt);
    // Two levels: the call succeeds, and the optional name inside it is empty. That is how a
    // caller tells "left unprotected" from a failure.
    ASSERT_TRUE(payload);
    EXPECT_FALSE(*payload);
    EXPECT_EQ(velmar::testing::readTextFile(bundle / "Contents/Info.plist"), before);
    EXPECT_FALSE(fsys::exists(macOS() / "VelmarGatekeeper"));
}

// One refusal. `existingPayload` wins over `mainExecutable` when both are given: with "Sample" as
// the main executable and ".." as the payload, the failure names "..".
struct RefusedPayloadCase {
    const char* name;
    std::string mainExecutable;
    std::optional<std::string> existingPayload;
    HelperFailure failure;
};

// Derives from the installation fixture, so each case starts with a newly made bundle and no
// launcher in it.
class RefusedPayloadTest : public LauncherInstallationTest, public ::testing::WithParamInterface<RefusedPayloadCase> {};

TEST_P(RefusedPayloadTest, NothingIsCopiedForAPayloadThatCannotBeProtected) {
    writeInfoPlist(bundle / "Contents/Info.plist",
                   {{"CFBundleIdentifier", "com.example.Sample"}, {"CFBundleExecutable", GetParam().mainExecutable}});
    auto payload = installGatekeeper(*engine, bundle, GetParam().existingPayload);
    ASSERT_FALSE(payload);
    EXPECT_EQ(payload.error(), GetParam().failure);
    // The payload is judged before anything is written, so a refusal leaves neither the launcher
    // nor its resources behind.
    EXPECT_FALSE(fsys::exists(macOS() / "VelmarGatekeeper"));
    EXPECT_FALSE(fsys::exists(bundle / "Contents/Resources/VelmarGatekeeper.bundle"));
}

// Two kinds of refusal. The launcher's own names and names that lead elsewhere, such as
// "../Sample", are an unsupported structure whatever is on disk. "Missing" is an acceptable name,
// so it fails only when the file is looked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPayloadTest,
    ::testing::Values(
        RefusedPayloadCase{"ProtectedAgainWithoutPayloadName", "VelmarGatekeeper", std::nullopt,
                           failure(HelperErrorCode::unsupportedStructure, "应用主程序名称不适合安装启动保护。",
                                   "VelmarGatekeeper")},
        RefusedPayloadCase{"LegacyLauncherAsPayload", "Sample", "VelmarCloneGatekeeper",
                           failure(HelperErrorCode::unsupportedStructure, "应用主程序名称不适合安装启动保护。",
                                   "VelmarCloneGatekeeper")},
        RefusedPayloadCase{"PathAsPayload", "../Sample", std::nullopt,
                           failure(HelperErrorCode::unsupportedStructure, "应用主程序名称不适合安装启动保护。",
                                   "../Sample")},
        RefusedPayloadCase{"ParentFolderAsPayload", "Sample", "..",
                           failure(HelperErrorCode::unsupportedStructure, "应用主程序名称不适合安装启动保护。", "..")},
        RefusedPayloadCase{"MissingPayload", "Missing", std::nullopt,
                           failure(HelperErrorCode::sourceUnavailable, "找不到分身真实应用程序。", "Missing")}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike an engine configured without the component, this one expects the launcher and finds its
// program gone. That is a failure, not an unprotected bundle.
TEST_F(LauncherInstallationTest, AMissingLauncherProgramIsReported) {
    fsys::remove(protocol::InstalledHelperPaths::resolvedBy(paths).gatekeeperExecutable);
    auto payload = installGatekeeper(*engine, bundle, std::nullopt);
    ASSERT_FALSE(payload);
    EXPECT_EQ(payload.error(), failure(HelperErrorCode::sourceUnavailable, "找不到分身启动保护组件。"));
}

// The bundle comes from a function because the temporary folder exists only once the test runs,
// while the cases are listed before.
struct ResourceCase {
    const char* name;
    std::function<fsys::path(const fsys::path& folder)> make;  // gives the bundle to check
    HelperFailure failure;
};

class LauncherResourcesTest : public ::testing::TestWithParam<ResourceCase> {
protected:
    velmar::testing::TemporaryFolder folder;
};

// Leaves the table in place with no content. A table that is absent takes another path and gives
// the system's error instead.
void emptyStrings(const fsys::path& bundle, const char* language) {
    velmar::testing::writeTextFile(bundle / "Contents/Resources" / language / "Localizable.strings", "");
}

TEST_P(LauncherResourcesTest, IncompleteOrLinkedResourcesAreRefused) {
    auto checked = validateLauncherResources(GetParam().make(folder.path()));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), GetParam().failure);
}

// The link case points to a complete bundle, so the link alone is the reason for the refusal. With
// both tables empty the failure names the English one, which shows that it is checked before the
// Chinese one and that the first fault ends the check.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherResourcesTest,
    ::testing::Values(
        ResourceCase{"LinkToAValidBundle",
                     [](const fsys::path& f) {
                         writeLauncherResources(f / "Real.bundle");
                         fsys::create_directory_symlink(f / "Real.bundle", f / "Link.bundle");
                         return f / "Link.bundle";
                     },
                     failure(HelperErrorCode::sourceUnavailable, "分身启动保护资源无效。")},
        ResourceCase{"EmptyChineseTable",
                     [](const fsys::path& f) {
                         writeLauncherResources(f / "R.bundle");
                         emptyStrings(f / "R.bundle", "zh-Hans.lproj");
                         return f / "R.bundle";
                     },
                     failure(HelperErrorCode::sourceUnavailable, "分身启动保护资源不完整。",
                             "Contents/Resources/zh-Hans.lproj/Localizable.strings")},
        ResourceCase{"BothTablesEmpty",
                     [](const fsys::path& f) {
                         writeLauncherResources(f / "R.bundle");
                         emptyStrings(f / "R.bundle", "zh-Hans.lproj");
                         emptyStrings(f / "R.bundle", "en.lproj");
                         return f / "R.bundle";
                     },
                     failure(HelperErrorCode::sourceUnavailable, "分身启动保护资源不完整。",
                             "Contents/Resources/en.lproj/Localizable.strings")}),
    [](const auto& info) { return std::string(info.param.name); });

// What cannot be looked at is the system's error, passed on with its code; only what is there
// and of the wrong kind is the launcher's own failure.
TEST(LauncherResourcesMissing, AreTheSystemsErrorWithItsCode) {
    velmar::testing::TemporaryFolder folder;
    writeLauncherResources(folder.path() / "R.bundle");
    // The rest of the bundle stays valid, so the check gets as far as this table before it fails.
    fsys::remove(folder.path() / "R.bundle/Contents/Resources/en.lproj/Localizable.strings");
    // Each pair holds the bundle to check and the path the error must name: the bundle itself when
    // it is absent, otherwise the missing table inside it.
    for (const auto& [bundle, missing] :
         {std::pair{folder.path() / "Missing.bundle", folder.path() / "Missing.bundle"},
          std::pair{folder.path() / "R.bundle", folder.path() / "R.bundle/Contents/Resources/en.lproj/Localizable.strings"}}) {
        auto checked = validateLauncherResources(bundle);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().code, HelperErrorCode::internalFailure);
        EXPECT_EQ(checked.error().message, "Helper 操作失败。");
        EXPECT_EQ(checked.error().detail, missing.string() + ": " + std::strerror(ENOENT));
        EXPECT_EQ(checked.error().diagnostic,
                  (protocol::FailureDiagnostic{.code = "unknown", .systemDomain = "NSPOSIXErrorDomain", .systemCode = ENOENT}));
    }
}

// --- Signing the two executables -----------------------------------------------------------

TEST_F(LauncherInstallationTest, PayloadIsSignedBeforeTheLauncher) {
    // Without a payload name there is no launcher to sign for: the call succeeds and runs no
    // command.
    ASSERT_TRUE(signLauncherExecutables(*engine, bundle, std::nullopt, [] { return false; }));
    EXPECT_TRUE(runner->calls().empty());

    ASSERT_TRUE(signLauncherExecutables(*engine, bundle, std::string("Sample"), [] { return false; }));
    const std::string codesign(tool::codesign);
    // The order matters: codesign expects code inside a bundle to be signed before the bundle's
    // main executable. "-" asks for an ad-hoc signature and "--force" replaces one that is already
    // there.
    EXPECT_EQ(runner->calls(),
              (std::vector<std::vector<std::string>>{
                  {codesign, "--force", "--sign", "-", (macOS() / "Sample").string()},
                  {codesign, "--force", "--sign", "-", (macOS() / "VelmarGatekeeper").string()}}));
}

// The callback reports cancellation from the first time it is asked, so not even the payload's
// signing may start.
TEST_F(LauncherInstallationTest, CancellationBeforeSigningRunsNothing) {
    auto signedExecutables = signLauncherExecutables(*engine, bundle, std::string("Sample"), [] { return true; });
    ASSERT_FALSE(signedExecutables);
    // The error is a variant here, and std::get throws if it holds another kind than
    // HelperFailure.
    EXPECT_EQ(std::get<HelperFailure>(signedExecutables.error()),
              failure(HelperErrorCode::cancelled, "操作已取消。"));
    EXPECT_TRUE(runner->calls().empty());
}

TEST_F(LauncherInstallationTest, AFailedPayloadSigningLeavesTheLauncherUnsigned) {
    // Answers every command with exit code 1, so the first signing already fails. It needs its own
    // engine, as the fixture's keeps the runner it was made with.
    auto failing = std::make_shared<ScriptedCommandRunner>(
        [](const std::string&, const std::vector<std::string>&) { return toolOutput(1, "", "no space left"); });
    auto failingEngine = makeEngine(root.path(), 501, 20, failing, paths);

    // This variant takes no cancellation callback, and its error is read directly as a failure
    // with code, message, detail and diagnostic.
    auto signedExecutables = signLauncherExecutablesForLaunchProtection(*failingEngine, bundle, std::string("Sample"));
    ASSERT_FALSE(signedExecutables);
    const auto& error = signedExecutables.error();
    EXPECT_EQ(error.code, HelperErrorCode::signingFailed);
    EXPECT_EQ(error.message, "分身启动程序签名失败。");
    // The tool's own words become the detail, while the message stays general.
    EXPECT_EQ(error.detail, "no space left");
    ASSERT_TRUE(error.diagnostic);
    EXPECT_EQ(error.diagnostic->code, "signing-failed");
    EXPECT_EQ(error.diagnostic->command, "codesign");
    EXPECT_EQ(error.diagnostic->exitCode, 1);
    // One call, the payload's: the launcher's signing must not follow a failed one.
    EXPECT_EQ(failing->calls().size(), 1u);
}

}  // namespace
}  // namespace velmar::helper
