/*
 * Checks how the clone engine decides that files on disk belong to one particular clone before it
 * reads, cleans up or launches them. The folder tests build a temporary home and an engine, write
 * a manifest, a bundle or leftovers into the folder named after the clone, then ask the engine
 * either through an open descriptor of the parent folder or through a request. Three tables of
 * cases need no such fixture: they cover the identity rules, what a deletion may leave behind, and
 * launch protection. Failures are compared by their text as well, so changing a message in the
 * engine means changing it here.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "helper/cloneengine/LaunchProtection.h"
#include "helper/protocol/LimitedJson.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::CloneIdentity;
using protocol::HelperCloneManifest;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using namespace testing;

// The same pair goes to the home and to the engine in SetUp, so a change to one of them reaches
// both.
constexpr uid_t userID = 4242;
constexpr gid_t groupID = 4343;

// Its first 16 hexadecimal digits, in lower case and without hyphens, are the short identifier
// used below: 0123ABCD-89AB-4DEF becomes 0123abcd89ab4def.
const Uuid cloneID = *Uuid::parse("0123ABCD-89AB-4DEF-8123-456789ABCDEF");
// Differs from cloneID in its first digits too, so its short identifier is fedcba9876544321 and
// neither form can be taken for the other clone's.
const Uuid otherCloneID = *Uuid::parse("FEDCBA98-7654-4321-8FED-CBA987654321");

// The encoder's result is dereferenced unchecked, so a message passed here must be one that the
// limited encoder accepts.
template <class T>
void writeJson(const fsys::path& file, const T& message) {
    velmar::testing::writeTextFile(file, textOf(*protocol::encodeLimitedJSON(message)));
}

// O_DIRECTORY makes the open fail for anything but a folder. The caller has to keep the returned
// owner in a variable while it hands get() on, since the descriptor closes with it.
fs::UniqueFd openFolder(const fsys::path& path) { return fs::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY)); }

// --- Identity ----------------------------------------------------------------------------------

struct IdentityCase {
    // Becomes the last part of the test's name, which googletest limits to letters, digits and
    // underscores and requires to be unique within the table.
    const char* name;
    std::string shortID;
    // None stands for a request that gives no bundle identifier, in which case the short
    // identifier alone decides.
    std::optional<std::string> bundleIdentifier;
    bool accepted;
};

class CloneIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(CloneIdentityTest, ShortIdentifierAndBundleIdentifierMustDeriveFromTheCloneID) {
    const auto& param = GetParam();
    // The view borrows the string held by the parameter, which outlives the call.
    std::optional<std::string_view> bundle;
    if (param.bundleIdentifier) bundle = *param.bundleIdentifier;
    auto identity = CloneEngine::validateCloneIdentity(cloneID, param.shortID, bundle);
    if (param.accepted) {
        ASSERT_TRUE(identity.hasValue());
        // The accepted identity carries the derived form, the same text the request had to supply.
        EXPECT_EQ(identity->shortID, "0123abcd89ab4def");
    } else {
        ASSERT_FALSE(identity.hasValue());
        EXPECT_EQ(identity.error(), (HelperFailure{HelperErrorCode::invalidRequest, "分身技术标识无效。", {}, {}}));
    }
}

// The short identifier must match exactly: the same digits in upper case, 15 of them or 17 of them
// are refused. The last row has a correct short identifier but the bundle identifier of
// otherCloneID, so the two values are each checked against the clone ID and a match of one does
// not excuse the other.
INSTANTIATE_TEST_SUITE_P(
    Requests, CloneIdentityTest,
    ::testing::Values(IdentityCase{"Derived", "0123abcd89ab4def", "com.ostry.velma.clone.0123abcd89ab4def", true},
                      IdentityCase{"WithoutBundleIdentifier", "0123abcd89ab4def", std::nullopt, true},
                      IdentityCase{"UpperCase", "0123ABCD89AB4DEF", std::nullopt, false},
                      IdentityCase{"Short", "0123abcd89ab4de", std::nullopt, false},
                      IdentityCase{"Long", "0123abcd89ab4def0", std::nullopt, false},
                      IdentityCase{"OtherClonesBundle", "0123abcd89ab4def", "com.ostry.velma.clone.fedcba9876544321",
                                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Clone folders ------------------------------------------------------------------------------

class CloneFolderTest : public ::testing::Test {
protected:
    // The order matters: the engine is built on the home, and the clones folder is asked of the
    // engine.
    void SetUp() override {
        home_ = makeHome(root_.path(), userID, groupID);
        engine_ = makeEngine(home_, userID, groupID, std::make_shared<ScriptedCommandRunner>(cleanSignatureResponder),
                             root_.systemPaths());
        identity_ = CloneIdentity::derivedFrom(cloneID);
        clones_ = engine_->clonesFolder();
    }

    // Builds a manifest that is consistent in itself for the identity given, with the application
    // path taken from the engine's own layout. Tests then spoil one thing at a time, so a refusal
    // can be traced to that one change.
    HelperCloneManifest manifestFor(const CloneIdentity& identity) const {
        HelperCloneManifest manifest;
        manifest.cloneID = identity.id;
        manifest.shortID = identity.shortID;
        manifest.sourceBundleIdentifier = "com.example.Sample";
        manifest.cloneBundleIdentifier = identity.bundleIdentifier();
        manifest.displayName = "Sample Work";
        manifest.applicationPath = engine_->layoutFor(identity).cloneApplication().string();
        return manifest;
    }

    // A clone folder under `parent` with a manifest and Clone.app/Contents/Info.plist.
    fsys::path makeCloneFolder(const fsys::path& parent, const HelperCloneManifest& manifest,
                               const std::string& bundleIdentifier) {
        // The folder is named after the fixture's identity, not after the manifest's. That is how
        // a manifest of another clone ends up in this clone's folder. A second call with the same
        // parent writes over the same two files, so a test can go through several variants without
        // clearing up.
        const auto folder = parent / ("c" + identity_.shortID);
        writeJson(folder / ".velmar-clone.json", manifest);
        writeInfoPlist(folder / "Clone.app/Contents/Info.plist",
                       {{"CFBundleIdentifier", bundleIdentifier}, {"CFBundleExecutable", "Sample"}});
        return folder;
    }

    // The expected application path comes from the layout, so the manifest has to agree with the
    // engine and not merely with the folder it was found in. The descriptor stays open until the
    // result has been made.
    EngineResult<HelperCloneManifest> verify(const fsys::path& parent) {
        auto fd = openFolder(parent);
        return engine_->verifyCloneBundleIdentity(identity_, fd.get(),
                                                  engine_->layoutFor(identity_).cloneApplication().string());
    }

    // Consistent with the clone ID in its three values; a test that wants a refusal changes its
    // own copy.
    protocol::InspectCloneDeletionRequest request() const {
        return {identity_.id, identity_.shortID, identity_.bundleIdentifier()};
    }

    velmar::testing::TemporaryRoot root_;
    fsys::path home_;
    std::unique_ptr<CloneEngine> engine_;
    CloneIdentity identity_;
    fsys::path clones_;
};

// The sound case, on which the refusals below rest: the same folder, unspoilt, passes and gives
// back the manifest as it was written.
TEST_F(CloneFolderTest, VerifiesManifestAndBundleIdentity) {
    auto manifest = manifestFor(identity_);
    makeCloneFolder(clones_, manifest, identity_.bundleIdentifier());
    auto verified = verify(clones_);
    ASSERT_TRUE(verified.hasValue()) << verified.error().displayText();
    EXPECT_EQ(*verified, manifest);
}

// Three variants in the same folder. The first two spoil the manifest and share one message, the
// third spoils the bundle and gets another. The detail is the folder's name, c0123abcd89ab4def,
// without the path to it.
TEST_F(CloneFolderTest, RefusesAManifestOrBundleOfAnotherIdentity) {
    const std::string folder = "c" + identity_.shortID;
    const HelperFailure manifestMismatch{HelperErrorCode::unsupportedStructure, "分身 manifest 身份不匹配，拒绝操作。",
                                         folder, {}};

    auto otherClone = manifestFor(CloneIdentity::derivedFrom(otherCloneID));
    makeCloneFolder(clones_, otherClone, identity_.bundleIdentifier());
    EXPECT_EQ(verify(clones_).error(), manifestMismatch);

    auto movedApplication = manifestFor(identity_);
    // A trailing slash leads to the same folder on disk, yet it is refused: the path is compared
    // as text, not by what it resolves to.
    movedApplication.applicationPath += "/";
    makeCloneFolder(clones_, movedApplication, identity_.bundleIdentifier());
    EXPECT_EQ(verify(clones_).error(), manifestMismatch);

    // Here the manifest is right again and the Info.plist still has the source application's
    // identifier, as a copy that was never given its own would.
    makeCloneFolder(clones_, manifestFor(identity_), "com.example.Sample");
    EXPECT_EQ(verify(clones_).error(), (HelperFailure{HelperErrorCode::unsupportedStructure,
                                                      "分身 Bundle 身份无效，拒绝操作。", folder, {}}));
}

// The manifest keeps its right content and is only moved out and linked back, so the link itself
// is the one possible reason for the refusal.
TEST_F(CloneFolderTest, NeverReadsAManifestThroughALink) {
    auto manifest = manifestFor(identity_);
    const auto folder = makeCloneFolder(clones_, manifest, identity_.bundleIdentifier());
    fsys::rename(folder / ".velmar-clone.json", root_.path() / "manifest.json");
    fsys::create_symlink(root_.path() / "manifest.json", folder / ".velmar-clone.json");
    auto verified = verify(clones_);
    ASSERT_FALSE(verified.hasValue());
    EXPECT_EQ(verified.error().message, "无法安全读取管理文件。");
}

// Walks one folder through its states: absent, complete, holding Finder's file alone, then holding
// something unknown. Absent and Finder's file alone both count as success without a name, which a
// caller must keep apart from a failure.
TEST_F(CloneFolderTest, VerifiedManifestGivesTheDisplayNameOrNothingForLeftovers) {
    auto none = engine_->verifiedCloneManifest(request());
    ASSERT_TRUE(none.hasValue());
    // Two layers: the outer result says that the question could be answered, the inner optional
    // whether there was a manifest to take a name from.
    EXPECT_FALSE(none->has_value());

    const auto folder = makeCloneFolder(clones_, manifestFor(identity_), identity_.bundleIdentifier());
    EXPECT_EQ(*engine_->verifiedCloneManifest(request()), "Sample Work");

    // The manifest goes with the folder, so from here on the contents are judged as leftovers of a
    // deletion.
    fsys::remove_all(folder);
    fsys::create_directories(folder);
    velmar::testing::writeTextFile(folder / ".DS_Store", "finder");
    auto leftover = engine_->verifiedCloneManifest(request());
    ASSERT_TRUE(leftover.hasValue()) << leftover.error().displayText();
    EXPECT_FALSE(leftover->has_value());

    // One unknown entry is enough to refuse. The detail names what was found, including the
    // .DS_Store that would have passed alone, with the names in order and separated by commas.
    fsys::create_directories(folder / "UserData");
    auto valuable = engine_->verifiedCloneManifest(request());
    ASSERT_FALSE(valuable.hasValue());
    EXPECT_EQ(valuable.error(), (HelperFailure{HelperErrorCode::unsupportedStructure, "分身删除残留包含未知内容，拒绝清理。",
                                               "c" + identity_.shortID + ": .DS_Store, UserData", {}}));

    // The folder still holds UserData at this point, but the failure is the one about the
    // identifier: the request is checked before the folder's contents are judged.
    auto invalid = request();
    invalid.bundleIdentifier = "com.example.Sample";
    EXPECT_EQ(engine_->verifiedCloneManifest(invalid).error().message, "分身技术标识无效。");
}

struct ResidueCase {
    const char* name;
    // Receives a new, empty temporary folder and puts the leftovers into it.
    std::function<void(const fsys::path&)> fill;
    std::optional<std::string> message;  // none: the folder passes
};

class DeletionResidueTest : public ::testing::TestWithParam<ResidueCase> {};

// Calls the residue check directly on a descriptor, without an engine, so the rows differ in the
// folder's contents and nothing else.
TEST_P(DeletionResidueTest, OnlyFinderMetadataMayRemain) {
    velmar::testing::TemporaryFolder folder;
    GetParam().fill(folder.path());
    auto fd = openFolder(folder.path());
    auto checked = verifyDeletionResidue(fd.get(), CloneIdentity::derivedFrom(cloneID));
    if (!GetParam().message) {
        EXPECT_TRUE(checked.hasValue()) << checked.error().displayText();
        return;
    }
    ASSERT_FALSE(checked.hasValue());
    EXPECT_EQ(checked.error().message, *GetParam().message);
    // The temporary folder has a name of its own, so this prefix can only come from the identity
    // passed in, not from the path.
    EXPECT_TRUE(checked.error().detail->starts_with("c0123abcd89ab4def"));
}

// The name .DS_Store is not enough: a folder or a symbolic link so named is refused, with a
// different message from the one for an unknown name. An empty folder passes, since there is
// nothing in it to lose.
INSTANTIATE_TEST_SUITE_P(
    Folders, DeletionResidueTest,
    ::testing::Values(
        ResidueCase{"Empty", [](const fsys::path&) {}, std::nullopt},
        ResidueCase{"FinderFile", [](const fsys::path& f) { velmar::testing::writeTextFile(f / ".DS_Store", "x"); },
                    std::nullopt},
        ResidueCase{"FinderFolder", [](const fsys::path& f) { fsys::create_directory(f / ".DS_Store"); },
                    "分身删除残留不是安全的 Finder 元数据。"},
        ResidueCase{"FinderLink", [](const fsys::path& f) { fsys::create_symlink("/etc/hostname", f / ".DS_Store"); },
                    "分身删除残留不是安全的 Finder 元数据。"},
        ResidueCase{"LeftoverApplication", [](const fsys::path& f) { fsys::create_directory(f / "Clone.app"); },
                    "分身删除残留包含未知内容，拒绝清理。"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Stale staging -------------------------------------------------------------------------------

TEST_F(CloneFolderTest, StaleStagingOfThisCloneIsRemovedByItsMarker) {
    const auto staging = engine_->stagingRoot();
    const auto folder = staging / ("c" + identity_.shortID);
    // The marker ties the folder to a clone by its ID and short identifier. The first value is
    // random and the removal must still succeed, so it plays no part in the match.
    writeJson(folder / ".velmar-operation.json",
              HelperStagingTransaction{Uuid::random(), identity_.id, identity_.shortID, Timestamp{700000000}});
    // There is no manifest and no Info.plist here, so the marker is the only evidence that the
    // folder belongs to this clone.
    velmar::testing::writeTextFile(folder / "Clone.app/anything", "x");
    auto fd = openFolder(staging);
    ASSERT_TRUE(engine_->removeStaleStaging(identity_, fd.get()).hasValue());
    EXPECT_FALSE(fsys::exists(folder));
    EXPECT_TRUE(engine_->removeStaleStaging(identity_, fd.get()).hasValue());  // nothing left to remove
}

// The folder's name fits this clone while its marker names another. The name alone must not lead
// to a deletion; a matching manifest and bundle identity may.
TEST_F(CloneFolderTest, StaleStagingWithAnotherMarkerStaysUnlessItProvesToBeThisClone) {
    const auto staging = engine_->stagingRoot();
    const auto folder = staging / ("c" + identity_.shortID);
    auto other = CloneIdentity::derivedFrom(otherCloneID);
    writeJson(folder / ".velmar-operation.json",
              HelperStagingTransaction{Uuid::random(), other.id, other.shortID, Timestamp{700000000}});
    auto fd = openFolder(staging);
    auto refused = engine_->removeStaleStaging(identity_, fd.get());
    ASSERT_FALSE(refused.hasValue());
    // A refusal has to leave the folder as it was, and the marker is what shows it.
    EXPECT_TRUE(fsys::exists(folder / ".velmar-operation.json"));

    // Adds the proof beside the other clone's marker, which stays in place. The manifest still
    // names the application path from the engine's layout, although the folder is built under the
    // staging root.
    makeCloneFolder(staging, manifestFor(identity_), identity_.bundleIdentifier());
    auto proven = engine_->removeStaleStaging(identity_, fd.get());
    ASSERT_TRUE(proven.hasValue()) << proven.error().displayText();
    EXPECT_FALSE(fsys::exists(folder));
}

// --- Launch protection ----------------------------------------------------------------------------

struct ProtectionCase {
    const char* name;
    // None, together with no payload, describes a clone without launch protection.
    std::optional<std::int64_t> version;
    std::optional<std::string> payload;
    std::string bundleExecutable;
    // Runs on contents that are sound, before they are opened and checked.
    std::function<void(const fsys::path& contents)> alter;
    std::optional<std::string> message;  // none: passes
    // None means that the detail is not compared, not that it has to be absent.
    std::optional<std::string> detail{};
};

void noChange(const fsys::path&) {}

// Contents of a clone protected with launcher version 9 and payload "Sample", sound.
void makeProtectedContents(const fsys::path& contents, const std::string& launcher) {
    // The launcher's name is a parameter because it depends on the version. Both programs get mode
    // 0755, since a launcher without the executable bit is refused.
    velmar::testing::writeTextFile(contents / "MacOS" / launcher, "#!/bin/sh\n", 0755);
    velmar::testing::writeTextFile(contents / "MacOS/Sample", "#!/bin/sh\n", 0755);
    const auto bundle = contents / "Resources/VelmarGatekeeper.bundle/Contents";
    writeInfoPlist(bundle / "Info.plist", {{"CFBundleIdentifier", "com.ostry.velma.gatekeeper-resources"}});
    velmar::testing::writeTextFile(bundle / "Resources/en.lproj/Localizable.strings", "\"a\" = \"b\";\n");
    velmar::testing::writeTextFile(bundle / "Resources/zh-Hans.lproj/Localizable.strings", "\"a\" = \"b\";\n");
}

// Relative to the Contents folder, so a case can append it to the path it is given.
fsys::path stringsOf(const char* language) {
    return fsys::path("Resources/VelmarGatekeeper.bundle/Contents/Resources") / (std::string(language) + ".lproj") /
           "Localizable.strings";
}

class LaunchProtectionTest : public ::testing::TestWithParam<ProtectionCase> {};

TEST_P(LaunchProtectionTest, ManifestInfoPlistAndProgramsMustAgree) {
    const auto& param = GetParam();
    velmar::testing::TemporaryFolder folder;
    const auto contents = folder.path() / "Contents";
    // Version 1 has a launcher name of its own. An absent version compares unequal to 1 and gets
    // the later name.
    makeProtectedContents(contents, param.version == 1 ? "VelmarCloneGatekeeper" : "VelmarGatekeeper");
    // The unprotected case removes the whole Contents folder here, so the open below fails. The
    // check must then pass without a usable descriptor.
    param.alter(contents);

    HelperCloneManifest manifest;
    manifest.launchGatekeeperVersion = param.version;
    manifest.payloadExecutableName = param.payload;
    // Made in memory from the case: Contents has no Info.plist on disk, and the check takes the
    // executable's name from this value.
    plist::Value info(plist::Dictionary{{"CFBundleExecutable", param.bundleExecutable}});
    auto fd = openFolder(contents);
    auto checked = validateLaunchProtection(manifest, info, fd.get());
    if (!param.message) {
        EXPECT_TRUE(checked.hasValue()) << checked.error().displayText();
        return;
    }
    ASSERT_FALSE(checked.hasValue());
    EXPECT_EQ(checked.error().code, HelperErrorCode::unsupportedStructure);
    EXPECT_EQ(checked.error().message, *param.message);
    if (param.detail) {
        EXPECT_EQ(checked.error().detail, param.detail);
    }
}

// Of the versions tried, 1 and 9 pass while 0 and 10 are refused. The rows with noChange leave the
// files sound, so their refusals come from the manifest and Info.plist values alone: the payload
// must be a plain file name other than the launcher's, and CFBundleExecutable must name the
// launcher.
INSTANTIATE_TEST_SUITE_P(
    Clones, LaunchProtectionTest,
    ::testing::Values(
        ProtectionCase{"Protected", 9, "Sample", "VelmarGatekeeper", noChange, std::nullopt},
        ProtectionCase{"Unprotected", std::nullopt, std::nullopt, "Sample",
                       [](const fsys::path& c) { fsys::remove_all(c); }, std::nullopt},
        ProtectionCase{"VersionWithoutPayload", 9, std::nullopt, "VelmarGatekeeper", noChange,
                       "分身启动保护 manifest 不完整。"},
        ProtectionCase{"VersionTen", 10, "Sample", "VelmarGatekeeper", noChange, "分身启动保护版本无效。"},
        ProtectionCase{"VersionZero", 0, "Sample", "VelmarGatekeeper", noChange, "分身启动保护版本无效。"},
        ProtectionCase{"PayloadNamedLikeTheLauncher", 9, "VelmarGatekeeper", "VelmarGatekeeper", noChange,
                       "分身启动保护配置无效。"},
        ProtectionCase{"PayloadWithASlash", 9, "x/Sample", "VelmarGatekeeper", noChange, "分身启动保护配置无效。"},
        ProtectionCase{"InfoPlistRunsThePayload", 9, "Sample", "Sample", noChange, "分身启动保护配置无效。"},
        ProtectionCase{"LauncherNotExecutable", 9, "Sample", "VelmarGatekeeper",
                       [](const fsys::path& c) { ::chmod((c / "MacOS/VelmarGatekeeper").c_str(), 0644); },
                       "分身启动保护程序缺失或类型无效。", "VelmarGatekeeper"},
        ProtectionCase{"PayloadIsALink", 9, "Sample", "VelmarGatekeeper",
                       [](const fsys::path& c) {
                           // The link leads to the launcher, a regular executable file. A check
                           // that followed links would accept it, so the refusal shows that the
                           // link itself is looked at.
                           fsys::remove(c / "MacOS/Sample");
                           fsys::create_symlink("VelmarGatekeeper", c / "MacOS/Sample");
                       },
                       "分身启动保护程序缺失或类型无效。", "Sample"},
        ProtectionCase{"VersionOneNeedsNoResources", 1, "Sample", "VelmarCloneGatekeeper",
                       [](const fsys::path& c) { fsys::remove_all(c / "Resources"); }, std::nullopt},
        ProtectionCase{"ResourcesOfAnotherIdentity", 9, "Sample", "VelmarGatekeeper",
                       [](const fsys::path& c) {
                           // The bundle stays complete and readable; its identifier is the one
                           // thing that changes.
                           writeInfoPlist(c / "Resources/VelmarGatekeeper.bundle/Contents/Info.plist",
                                          {{"CFBundleIdentifier", "com.example.other"}});
                       },
                       "分身启动保护资源身份无效。"},
        ProtectionCase{"EmptyEnglishStringsComeFirst", 9, "Sample", "VelmarGatekeeper",
                       [](const fsys::path& c) {
                           // Both languages are emptied and the failure names only en, which fixes
                           // the order in which they are read.
                           velmar::testing::writeTextFile(c / stringsOf("en"), "");
                           velmar::testing::writeTextFile(c / stringsOf("zh-Hans"), "");
                       },
                       "分身启动保护本地化资源为空。", "en"},
        ProtectionCase{"OversizedStringsFailTheSecureRead", 9, "Sample", "VelmarGatekeeper",
                       [](const fsys::path& c) {
                           // 65,537 bytes are 64 × 1,024 + 1. The English file is still sound, and
                           // the message is that of the file read, not the one for empty strings:
                           // the size is refused before the content is judged.
                           velmar::testing::writeTextFile(c / stringsOf("zh-Hans"), std::string(65537, 'x'));
                       },
                       "管理文件类型或大小无效。"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::helper
