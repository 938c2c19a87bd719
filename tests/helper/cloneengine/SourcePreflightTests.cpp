/*
 * Runs the engine's preflight of a source application against bundles built in a temporary system
 * root, and checks what it reports or why it refuses. Each test shapes a bundle under
 * Applications, then asks a freshly built engine, which acts for the test account and reaches
 * codesign only through a scripted runner. The tests go from bundles that pass, through refusals,
 * to free space, where the capacity is injected or measured on a small mounted volume. File modes
 * matter throughout, since the engine answers according to what the test account may read.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "platform/system/SystemTools.h"
#include "tests/support/CodeSigningSupport.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/SourceRefusals.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::PreflightCloneResponse;
using namespace testing;

Expected<std::optional<std::int64_t>> plentyOfSpace(const fsys::path&) {
    // 2^50 bytes, or 1 PiB, so that space is no reason to refuse in tests about something else.
    return std::optional<std::int64_t>(std::int64_t(1) << 50);
}

// A system root with an Applications folder, and an engine for the test account with a
// codesign that reports a clean ad hoc signature.
class SourcePreflightTest : public ::testing::Test {
protected:
    void SetUp() override {
        user_ = caller();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use user_
        // without checking it.
        ASSERT_TRUE(user_) << ::velmar::testing::missingTestUser;
        applications_ = root_.path() / "Applications";
        fsys::create_directories(applications_);
        velmar::testing::installTools(root_.systemPaths());
        runner_ = std::make_shared<ScriptedCommandRunner>(
            [this](const std::string& executable, const std::vector<std::string>& arguments) {
                // codesign_ is looked up at each call, not copied, so a test can assign its own
                // responder after SetUp and the runner will use it.
                return codesign_(executable, arguments);
            });
        codesign_ = cleanSignatureResponder;
    }

    // An empty capacity source makes the engine measure the real volume, and home takes the place
    // of the test account's own folder. Only the volume test needs either.
    std::unique_ptr<CloneEngine> engine(VolumeCapacitySource capacity = plentyOfSpace,
                                        std::optional<fsys::path> home = std::nullopt) {
        return makeEngine(home.value_or(user_->home), user_->uid, user_->gid, runner_, root_.systemPaths(),
                          std::move(capacity));
    }

    EngineResult<PreflightCloneResponse> preflight(const fsys::path& source,
                                                   const std::string& identifier = sampleIdentifier) {
        // A new engine for each call, so no state is carried over when one test runs several
        // preflights.
        return engine()->preflightClone(source.string(), identifier);
    }

    velmar::testing::TemporaryRoot root_;
    std::optional<TestUser> user_;
    fsys::path applications_;
    std::shared_ptr<ScriptedCommandRunner> runner_;
    ScriptedCommandRunner::Responder codesign_;
};

std::string describe(const HelperFailure& failure) {
    return failure.message + " / " + failure.detail.value_or("(no detail)");
}

// --- Bundles that pass ------------------------------------------------------------------------

class OrdinaryBundleTest : public SourcePreflightTest, public ::testing::WithParamInterface<PayloadKind> {};

TEST_P(OrdinaryBundleTest, PassesWithTheBundlesOwnFacts) {
    auto bundle = makeBundle(applications_ / "Sample.app",
                             {.payload = GetParam(), .displayName = "Sample Display", .shortVersion = "2.4.1"});
    auto response = preflight(bundle);
    ASSERT_TRUE(response.hasValue()) << describe(response.error());
    // The fields not set here must equal their defaults, which covers the sandbox and runtime
    // flags. The bundle holds no nested code, so its only code object is itself.
    PreflightCloneResponse expected;
    expected.bundleIdentifier = sampleIdentifier;
    expected.displayName = "Sample Display";
    expected.version = "2.4.1";
    expected.codeObjectCount = 1;
    EXPECT_EQ(*response, expected);
}

INSTANTIATE_TEST_SUITE_P(Payloads, OrdinaryBundleTest, ::testing::Values(PayloadKind::shellScript, PayloadKind::elf),
                         [](const auto& info) { return info.param == PayloadKind::elf ? "Elf" : "ShellScript"; });

TEST_F(SourcePreflightTest, NamesAndVersionFallBackInOrder) {
    // No display name is given, so the bundle name is used. The next bundle has neither, and its
    // file name without the extension takes their place; a missing version is shown as an em dash.
    auto named = makeBundle(applications_ / "Named.app", {.name = "Bundle Name"});
    EXPECT_EQ(preflight(named)->displayName, "Bundle Name");
    auto bare = makeBundle(applications_ / "Bare Tool.app");
    auto response = preflight(bare);
    ASSERT_TRUE(response.hasValue()) << describe(response.error());
    EXPECT_EQ(response->displayName, "Bare Tool");
    EXPECT_EQ(response->version, "\u2014");
}

TEST_F(SourcePreflightTest, LocalizedDisplayNameOfTheDevelopmentRegionWins) {
    // The Info.plist holds a display name too, so the test proves that the strings file of the
    // development region comes before it.
    auto bundle = makeBundle(applications_ / "Sample.app",
                             {.displayName = "Plain", .extraInfo = {{"CFBundleDevelopmentRegion", "zh-Hans"}}});
    velmar::testing::writeTextFile(bundle / "Contents/Resources/zh-Hans.lproj/InfoPlist.strings",
                                   "\"CFBundleDisplayName\" = \"示例\";\n");
    EXPECT_EQ(preflight(bundle)->displayName, "示例");
}

TEST_F(SourcePreflightTest, ReportsSandboxAndRuntimeFromTheSignature) {
    auto bundle = makeBundle(applications_ / "Sample.app");
    // The engine asks codesign two kinds of question. Entitlements come back as XML on standard
    // output, while the description of the signature goes to standard error, where the runtime
    // flag is read. Answering both the same way would leave one of the two facts unset.
    codesign_ = [](const std::string&, const std::vector<std::string>& arguments) {
        if (asksForEntitlements(arguments))
            return toolOutput(0, entitlementsXml({{"com.apple.security.app-sandbox", true}}));
        return toolOutput(0, "", codesignDisplay({.adHoc = false, .team = "KQ3ZT7MWP5", .runtime = true}));
    };
    auto response = preflight(bundle);
    ASSERT_TRUE(response.hasValue()) << describe(response.error());
    EXPECT_TRUE(response->usesAppSandbox);
    EXPECT_TRUE(response->usesHardenedRuntime);
}

TEST_F(SourcePreflightTest, UnreadableEntitlementsCountAsNone) {
    auto bundle = makeBundle(applications_ / "Sample.app");
    // Every codesign call fails here, as it does for unsigned code. Preflight still passes, and
    // both flags read as false.
    codesign_ = [](const std::string&, const std::vector<std::string>&) {
        return toolOutput(1, "", "code object is not signed at all\n");
    };
    auto response = preflight(bundle);
    ASSERT_TRUE(response.hasValue()) << describe(response.error());
    EXPECT_FALSE(response->usesAppSandbox);
    EXPECT_FALSE(response->usesHardenedRuntime);
}

TEST_F(SourcePreflightTest, ResolvesLinksAndAcceptsCapitalExtensionsAndInnerLinks) {
    auto bundle = makeBundle(applications_ / "Sample.APP");
    // Both links lead to places inside the bundle, so they are no ground for refusal. The third
    // link lies outside and stands for a shortcut to the whole application.
    fsys::create_directory_symlink("MacOS", bundle / "Contents" / "Alias");
    fsys::create_symlink("MacOS/Sample", bundle / "Contents" / "Executable-link");
    fsys::create_directory_symlink(bundle, root_.path() / "Shortcut.app");
    auto resolved = engine()->validateSourceApplication((root_.path() / "Shortcut.app").string(), sampleIdentifier);
    ASSERT_TRUE(resolved.hasValue()) << describe(resolved.error());
    // The resolved path is the bundle's own, not the shortcut's, so later steps work on the real
    // folder.
    EXPECT_EQ(resolved->url, bundle);
    EXPECT_TRUE(preflight(root_.path() / "Shortcut.app").hasValue());
}

TEST_F(SourcePreflightTest, AFolderWithTheSetGroupBitIsNotRefused) {
    auto bundle = makeBundle(applications_ / "Sample.app");
    fsys::create_directories(bundle / "Contents" / "Shared");
    ::chmod((bundle / "Contents" / "Shared").c_str(), 02755);
    // Mode 02755 sets the set-group-ID bit, which on a folder only makes new entries inherit its
    // group and gives no program extra rights.
    EXPECT_TRUE(preflight(bundle).hasValue());
}

// --- Refusals -----------------------------------------------------------------------------------

class RefusalTest : public SourcePreflightTest, public ::testing::WithParamInterface<SourceRefusal> {};

TEST_P(RefusalTest, GivesItsOwnCodeMessageAndDetail) {
    const auto& refusal = GetParam();
    auto bundle = makeBundle(applications_ / "Sample.app");
    // The bundle starts out as one that passes, so the change made here is the sole reason for the
    // refusal. It also gets the root, for cases that need something outside the bundle.
    refusal.alter(bundle, root_.path());
    auto response = preflight(bundle, refusal.expectedIdentifier);
    ASSERT_FALSE(response.hasValue());
    EXPECT_EQ(response.error().code, refusal.code) << describe(response.error());
    EXPECT_EQ(response.error().message, refusal.message);
    // Computed from the bundle because the temporary root has a different path on each run.
    EXPECT_EQ(response.error().detail, refusal.detail(bundle));
    EXPECT_FALSE(response.error().diagnostic.has_value());
}

INSTANTIATE_TEST_SUITE_P(Bundles, RefusalTest, ::testing::ValuesIn(sourceRefusals()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SourcePreflightTest, RefusesBadParametersAndPlacesThatAreNoApplication) {
    auto bundle = makeBundle(applications_ / "Sample.app");
    // An empty path, a relative path and an empty identifier are all turned away as bad
    // parameters, without a detail.
    for (auto [path, identifier] : {std::pair<std::string, std::string>{"", sampleIdentifier},
                                    {"Applications/Sample.app", sampleIdentifier},
                                    {bundle.string(), ""}}) {
        auto response = engine()->preflightClone(path, identifier);
        ASSERT_FALSE(response.hasValue()) << path;
        EXPECT_EQ(response.error(), (HelperFailure{HelperErrorCode::invalidRequest, "来源应用参数无效。", {}, {}}));
    }
    fsys::create_directories(applications_ / "Folder");
    // The first place exists but is a plain folder, the second does not exist. The answer differs
    // only in the path it names.
    for (const auto& place : {applications_ / "Folder", applications_ / "Missing.app"}) {
        auto response = preflight(place);
        ASSERT_FALSE(response.hasValue());
        EXPECT_EQ(response.error(), (HelperFailure{HelperErrorCode::sourceUnavailable,
                                                   "来源应用不存在或属于系统保护范围。", place.string(), {}}));
    }
}

TEST_F(SourcePreflightTest, RefusesTheProtectedSystemArea) {
    auto inside = makeBundle(root_.path() / "System/Applications/Sample.app");
    fsys::create_directory_symlink(inside, applications_ / "Linked.app");
    // The link lies in an allowed folder, but its target decides: both answers name the path under
    // System, so a link cannot bring a protected application in.
    for (const auto& source : {inside, applications_ / "Linked.app"}) {
        auto response = preflight(source);
        ASSERT_FALSE(response.hasValue());
        EXPECT_EQ(response.error(), (HelperFailure{HelperErrorCode::sourceUnavailable,
                                                   "来源应用不存在或属于系统保护范围。", inside.string(), {}}));
    }
    // A name that merely begins like the protected folder is not inside it.
    auto beside = makeBundle(root_.path() / "SystemTools/Sample.app");
    EXPECT_TRUE(preflight(beside).hasValue());
}

TEST_F(SourcePreflightTest, UnreadableSourceIsRefusedBeforeItsIdentifierIsRevealed) {
    auto bundle = makeBundle(applications_ / "Sample.app", {.bundleIdentifier = "com.example.hidden"});
    ::chmod((bundle / "Contents/Info.plist").c_str(), 0600);
    // Two refusals could apply, since the bundle's identifier is not the expected one either. Mode
    // 0600 leaves Info.plist to its owner, so the lack of access has to be reported first, without
    // the identifier in the text.
    auto response = preflight(bundle);
    ASSERT_FALSE(response.hasValue());
    EXPECT_EQ(response.error().message, "当前用户无权读取来源应用。");
    EXPECT_EQ(response.error().detail->find("com.example.hidden"), std::string::npos);
}

// A folder the caller cannot enter tells nothing: whether an application lies there, and
// where a link inside it leads, read the same as nothing being there at all.
TEST_F(SourcePreflightTest, ARootOnlyFolderAnswersTheSameWhetherThePathExistsOrNot) {
    const auto hidden = root_.path() / "Private";
    auto bundle = makeBundle(hidden / "Sample.app");
    fsys::create_directory_symlink(bundle, hidden / "Link.app");
    ::chmod(hidden.c_str(), 0700);
    std::vector<HelperFailure> answers;
    // An application, a link to it and a name with nothing behind it, all in a folder of mode 0700
    // that the test account cannot enter.
    for (const auto* name : {"Sample.app", "Link.app", "Missing.app"}) {
        auto response = preflight(hidden / name);
        ASSERT_FALSE(response.hasValue()) << name;
        answers.push_back(response.error());
    }
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.code, HelperErrorCode::sourceUnavailable);
        EXPECT_EQ(answer.message, "来源应用不存在或属于系统保护范围。");
    }
    // Each detail repeats the path that was asked for. For Link.app this matters most: naming the
    // target, as the answer for the protected area does, would reveal what the folder holds.
    EXPECT_EQ(*answers[0].detail, (hidden / "Sample.app").string());
    EXPECT_EQ(*answers[1].detail, (hidden / "Link.app").string());
    EXPECT_EQ(*answers[2].detail, (hidden / "Missing.app").string());
}

// --- Free space ---------------------------------------------------------------------------------

std::int64_t allocatedBytesOf(const fsys::path& tree) {
    std::int64_t total = 0;
    for (auto& item : fsys::recursive_directory_iterator(tree)) {
        // lstat does not follow links, so a linked file is not counted a second time, and folders
        // are left out. st_blocks counts units of 512 bytes whatever the file system's block size:
        // a file with 8 of them occupies 4096 bytes, even if its length is 10.
        struct stat info {};
        if (::lstat(item.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += info.st_blocks * 512;
    }
    return total;
}

TEST_F(SourcePreflightTest, NeedsTheBundleAndAtLeast64MiBOfMargin) {
    auto bundle = makeBundle(applications_ / "Sample.app");
    // 67,108,864 bytes are 64 MiB, the smallest margin, which applies here because a quarter of
    // this little bundle is far less.
    const auto required = allocatedBytesOf(bundle) + 67'108'864;
    auto capacity = [&](std::int64_t available) {
        return [available](const fsys::path&) { return Expected<std::optional<std::int64_t>>(available); };
    };
    // One byte short is refused and the exact amount below is accepted, which pins the limit from
    // both sides.
    auto refused = engine(capacity(required - 1))->preflightClone(bundle.string(), sampleIdentifier);
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error(), (HelperFailure{HelperErrorCode::insufficientSpace, "磁盘空间不足，无法安全创建分身。",
                                              "需要约 " + std::to_string(required) + " 字节，可用 " +
                                                  std::to_string(required - 1) + " 字节。",
                                              {}}));
    EXPECT_TRUE(engine(capacity(required))->preflightClone(bundle.string(), sampleIdentifier).hasValue());
    // A source that cannot tell the capacity gives an empty value, and the engine goes on instead
    // of refusing.
    auto silent = [](const fsys::path&) { return Expected<std::optional<std::int64_t>>(std::nullopt); };
    EXPECT_TRUE(engine(silent)->preflightClone(bundle.string(), sampleIdentifier).hasValue());
}

TEST_F(SourcePreflightTest, LargeBundlesNeedAQuarterMore) {
    auto bundle = makeBundle(applications_ / "Sample.app");
    const auto payload = bundle / "Contents/Resources/data.bin";
    fsys::create_directories(payload.parent_path());
    int fd = ::open(payload.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // The blocks must really be allocated: a sparse file of the same length would have almost none
    // and add nothing to the total. 320 MiB is chosen by the margin, as a quarter of it is 80 MiB
    // and exceeds the 64 MiB minimum, which happens above 256 MiB.
    int allocated = ::posix_fallocate(fd, 0, 320ll << 20);
    ::close(fd);
    // posix_fallocate returns its error number directly, and a disk without enough room skips the
    // test rather than failing it.
    if (allocated != 0) GTEST_SKIP() << "no space could be allocated";
    const auto total = allocatedBytesOf(bundle);
    // Whole-number division rounds the quarter down, and the engine has to round the same way for
    // the limit to match to the byte.
    const auto required = total + total / 4;
    auto capacity = [](std::int64_t available) {
        return [available](const fsys::path&) { return Expected<std::optional<std::int64_t>>(available); };
    };
    auto refused = engine(capacity(required - 1))->preflightClone(bundle.string(), sampleIdentifier);
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().detail,
              "需要约 " + std::to_string(required) + " 字节，可用 " + std::to_string(required - 1) + " 字节。");
    EXPECT_TRUE(engine(capacity(required))->preflightClone(bundle.string(), sampleIdentifier).hasValue());
}

TEST_F(SourcePreflightTest, MeasuresTheVolumeOfTheHomeFolder) {
    const auto home = root_.path() / "small-home";
    fsys::create_directories(home);
    // Mounting needs privileges, so the test is skipped where they are lacking. The volume holds 1
    // MiB, too little for the 64 MiB margin alone.
    if (::mount("tmpfs", home.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small volume: " << std::strerror(errno);
    auto bundle = makeBundle(applications_ / "Sample.app");
    // The bundle lies outside the small volume, so a refusal shows that the home folder's volume
    // was measured and not the source's. The volume is detached before the first assertion,
    // because a fatal one would return and leave it mounted.
    auto response = engine({}, home)->preflightClone(bundle.string(), sampleIdentifier);
    ::umount2(home.c_str(), MNT_DETACH);
    ASSERT_FALSE(response.hasValue());
    EXPECT_EQ(response.error().code, HelperErrorCode::insufficientSpace);
    // 1 MiB is 1,048,576 bytes, all of it still free because nothing was written to the new
    // volume.
    EXPECT_TRUE(response.error().detail->ends_with("，可用 1048576 字节。")) << *response.error().detail;
}

}  // namespace
}  // namespace velmar::helper
