/*
 * Checks the steps that turn a copied application bundle into a clone of its own: dropping copied
 * Finder aliases, stripping identity attributes and rewriting Info.plist with its icon and
 * localized name. Each test makes a fresh bundle in a temporary folder, runs one or more of the
 * steps on it and reads the result back from disk. Refusals are mostly compared as whole failures,
 * so a changed code, message or detail shows. The last groups place links or move folders around
 * the bundle and compare a canary folder outside it before and after.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>

#include "helper/cloneengine/BundleIdentityRewriting.h"
#include "helper/cloneengine/CloneIcons.h"
#include "helper/cloneengine/ClonePresentation.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/image/IcnsContainer.h"
#include "platform/values/Try.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/CreationTestSupport.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using namespace testing;

// Fixed, so that the identifiers expected below can be written out in full.
const protocol::CloneIdentity identity =
    protocol::CloneIdentity::derivedFrom(*Uuid::parse("0123ABCD-89AB-4DEF-8123-456789ABCDEF"));

HelperFailure structureFailure(const char* message, std::optional<std::string> detail = std::nullopt) {
    return {HelperErrorCode::unsupportedStructure, message, std::move(detail), std::nullopt};
}

// --- Copied shortcuts ------------------------------------------------------------------------

struct ShortcutCase {
    const char* name;
    std::string identifier;
    // Changes the freshly made bundle (executable "Sample" in Contents/MacOS).
    std::function<void(const fsys::path& bundle)> arrange;
    // Empty when the removal has to succeed.
    std::optional<HelperFailure> failure;
    // Compared with a sorted list, so these go in byte order: capitals before small letters, as in
    // "Sample", "link", "notes".
    std::vector<std::string> remaining;  // entries of Contents/MacOS afterwards
    // A further name, besides the main executable, that must not be an alias; handed on to
    // removeCopiedShortcuts.
    std::optional<std::string> extraProtectedName{};
};

class ShortcutRemovalTest : public ::testing::TestWithParam<ShortcutCase> {
protected:
    velmar::testing::TemporaryFolder folder;
};

void addAlias(const fsys::path& bundle, const std::string& name) {
    auto alias = bundle / "Contents/MacOS" / name;
    velmar::testing::writeTextFile(alias, "book\0mark", 0644);
    markAsFinderAlias(alias);
}

// The folder is listed after a refusal too, which shows that a refused bundle keeps its aliases.
TEST_P(ShortcutRemovalTest, RemovesOnlyHarmlessAliasesOfListedApplications) {
    const auto& test = GetParam();
    auto bundle = makeBundle(folder.path() / "Copy.app", {.bundleIdentifier = test.identifier});
    test.arrange(bundle);

    auto removed = removeCopiedShortcuts(bundle, test.identifier, test.extraProtectedName);
    if (test.failure) {
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(), *test.failure);
    } else {
        ASSERT_TRUE(removed) << removed.error().displayText();
    }
    std::vector<std::string> remaining;
    std::error_code error;
    // With the error code a missing folder gives an empty list instead of an exception, as the
    // cases that remove Contents/MacOS expect. A link in its place is followed to the real folder.
    for (const auto& entry : fsys::directory_iterator(bundle / "Contents/MacOS", error))
        remaining.push_back(entry.path().filename().string());
    std::sort(remaining.begin(), remaining.end());
    EXPECT_EQ(remaining, test.remaining);
}

// An application that isn't listed keeps its aliases and may even lack the executables folder,
// while for a listed one the missing folder is a failure. The listed identifier has to match as a
// whole, though not in letter case: "COM.Tencent.QQ" is listed, "com.tencent.qq.helper" is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortcutRemovalTest,
    ::testing::Values(
        ShortcutCase{"OtherApplicationKeepsItsAliases", "com.example.Sample",
                     [](const fsys::path& b) { addAlias(b, "Shortcut"); }, std::nullopt, {"Sample", "Shortcut"}},
        ShortcutCase{"OtherApplicationWithoutExecutablesFolder", "com.example.Sample",
                     [](const fsys::path& b) { fsys::remove_all(b / "Contents/MacOS"); }, std::nullopt, {}},
        ShortcutCase{"ListedIdentifierInOtherLetterCase", "COM.Tencent.QQ",
                     [](const fsys::path& b) {
                         addAlias(b, "Shortcut");
                         // Hidden aliases have to go as well.
                         addAlias(b, ".hidden");
                         // A plain file and a symbolic link carry no alias mark, so both stay.
                         velmar::testing::writeTextFile(b / "Contents/MacOS/notes", "plain");
                         fsys::create_symlink("Sample", b / "Contents/MacOS/link");
                     },
                     std::nullopt, {"Sample", "link", "notes"}},
        ShortcutCase{"ListedIdentifierAsPrefixOnly", "com.tencent.qq.helper",
                     [](const fsys::path& b) { addAlias(b, "Shortcut"); }, std::nullopt, {"Sample", "Shortcut"}},
        ShortcutCase{"AliasNamedAsMainExecutable", "com.tencent.xinWeChat",
                     [](const fsys::path& b) { markAsFinderAlias(b / "Contents/MacOS/Sample"); },
                     HelperFailure{HelperErrorCode::unsupportedStructure,
                                   "主程序或代码文件被标记为快捷方式，请使用官方原版应用重试。",
                                   "Contents/MacOS/Sample", std::nullopt},
                     {"Sample"}},
        ShortcutCase{"AliasNamedAsPayload", "com.tencent.qq",
                     [](const fsys::path& b) { addAlias(b, "Payload"); },
                     HelperFailure{HelperErrorCode::unsupportedStructure,
                                   "主程序或代码文件被标记为快捷方式，请使用官方原版应用重试。",
                                   "Contents/MacOS/Payload", std::nullopt},
                     {"Payload", "Sample"}, "Payload"},
        ShortcutCase{"AliasThatIsObjectCode", "com.alibaba.DingTalkMac",
                     [](const fsys::path& b) {
                         // "Tool" is neither the main executable nor a protected name; the refusal
                         // comes from its content being object code.
                         fsys::copy_file(VELMAR_TEST_ELF_PAYLOAD, b / "Contents/MacOS/Tool");
                         markAsFinderAlias(b / "Contents/MacOS/Tool");
                     },
                     HelperFailure{HelperErrorCode::unsupportedStructure,
                                   "主程序或代码文件被标记为快捷方式，请使用官方原版应用重试。", "Contents/MacOS/Tool",
                                   std::nullopt},
                     {"Sample", "Tool"}},
        ShortcutCase{"ExecutablesFolderIsALink", "com.tencent.qq",
                     [](const fsys::path& b) {
                         // The executables move to "Real" and a link takes their place. The alias
                         // is then written through the link, and it must still be there after the
                         // refusal.
                         fsys::rename(b / "Contents/MacOS", b / "Contents/Real");
                         fsys::create_directory_symlink("Real", b / "Contents/MacOS");
                         addAlias(b, "Shortcut");
                     },
                     structureFailure("应用包目录结构异常，无法安全处理快捷方式。", "Contents/MacOS"),
                     {"Sample", "Shortcut"}},
        ShortcutCase{"MissingExecutablesFolder", "com.tencent.qq",
                     [](const fsys::path& b) { fsys::remove_all(b / "Contents/MacOS"); },
                     structureFailure("无法清理应用副本中的快捷方式，请检查文件权限后重试。", "Contents/MacOS"), {}},
        ShortcutCase{"UnsafeMainExecutableName", "com.tencent.qq",
                     [](const fsys::path& b) {
                         // An executable name that leads out of the folder can't tell which file
                         // to protect, so nothing is removed.
                         writeInfoPlist(b / "Contents/Info.plist",
                                        {{"CFBundleIdentifier", "com.tencent.qq"}, {"CFBundleExecutable", "../Sample"}});
                         addAlias(b, "Shortcut");
                     },
                     structureFailure("应用主程序信息异常，无法安全处理快捷方式。", "Contents/Info.plist"),
                     {"Sample", "Shortcut"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Identity attributes -----------------------------------------------------------------------

class IdentityAttributesTest : public ::testing::Test {
protected:
    velmar::testing::TemporaryFolder folder;
};

// Covers the bundle folder itself, a file and a nested folder, since attributes can sit on each of
// them.
TEST_F(IdentityAttributesTest, RemovesIdentityAttributesEverywhereAndNothingElse) {
    auto bundle = makeBundle(folder.path() / "Copy.app");
    auto nestedFolder = bundle / "Contents/Resources/en.lproj";
    fsys::create_directories(nestedFolder);
    auto outside = folder.path() / "outside.txt";
    velmar::testing::writeTextFile(outside, "x");
    // Puts the outside file within reach of a walk that follows links.
    fsys::create_symlink(outside, bundle / "Contents/Resources/outside");
    const Bytes value = bytesOf("v");
    for (const auto& item : {bundle, bundle / "Contents/MacOS/Sample", nestedFolder, outside}) {
        // The first four names have to go; "com.example.kept" stands for attributes that are not
        // about identity.
        for (const char* name : {"com.apple.quarantine", "com.apple.appstore.metadata", "com.apple.ResourceFork",
                                 "com.apple.provenance", "com.example.kept"})
            ASSERT_TRUE(fs::setAttribute(item, name, value));
    }

    ASSERT_TRUE(stripIdentityAttributes(bundle));

    for (const auto& item : {bundle, bundle / "Contents/MacOS/Sample", nestedFolder}) {
        auto names = fs::listAttributes(item);
        ASSERT_TRUE(names);
        EXPECT_EQ(*names, std::vector<std::string>{"com.example.kept"}) << item;
    }
    // Reached only through a link: left alone.
    EXPECT_EQ(fs::listAttributes(outside)->size(), 5u);
}

TEST_F(IdentityAttributesTest, AnAttributeThatCannotBeRemovedStopsTheWalk) {
    auto bundle = makeBundle(folder.path() / "Copy.app");
    auto file = bundle / "Contents/MacOS/Sample";
    ASSERT_TRUE(fs::setAttribute(file, "com.apple.quarantine", bytesOf("q")));
    // Frozen only after the attribute is set, because an immutable file takes no new ones.
    ImmutableWhileAlive frozen(file);

    auto stripped = stripIdentityAttributes(bundle);
    ASSERT_FALSE(stripped);
    // Only com.apple.quarantine was set above, yet the failure names another attribute: the
    // removal refused first is one of a name this test never set. The detail gives file, attribute
    // and system error.
    EXPECT_EQ(stripped.error().displayText(),
              "无法清理副本身份扩展属性。\n" + file.string() + ": com.apple.appstore.metadata: Operation not permitted");
}

// --- Info.plist ------------------------------------------------------------------------------

class InfoPlistRewriteTest : public ::testing::Test {
protected:
    // The engine has to exist before rewrite is called, which takes the icon decoder from it.
    void SetUp() override {
        engine = makeEngine(folder.path(), 0, 0, std::make_shared<ScriptedCommandRunner>(cleanSignatureResponder));
    }

    // A bundle with the icon keys, the icon file and the provisioning profile that a rewrite has
    // to deal with. The keys set here win over the same keys in extra.
    fsys::path sourceLikeBundle(plist::Dictionary extra = {}) {
        extra["CFBundleName"] = "Sample";
        extra["CFBundleDisplayName"] = "Sample Pro";
        extra["CFBundleIconName"] = "AppIcon";
        extra["CFBundleIconFile"] = "AppIcon.icns";
        extra["CFBundleIcons"] = plist::Dictionary{{"CFBundlePrimaryIcon", plist::Dictionary{}}};
        extra["NSCustomKey"] = 7;
        auto bundle = makeBundle(folder.path() / "Copy.app", {.extraInfo = extra});
        velmar::testing::writeTextFile(bundle / "Contents/Resources/AppIcon.icns", "icon");
        velmar::testing::writeTextFile(bundle / "Contents/embedded.provisionprofile", "profile");
        return bundle;
    }

    // As the operations do: the request's icon data is made into its file first.
    EngineResult<void> rewrite(const fsys::path& bundle, std::optional<Bytes> icon) {
        // Bad icon data returns from here, before rewriteInfoPlist has touched the bundle. No data
        // at all is no error and leaves the source's icon in use.
        auto iconFile = VELMAR_TRY(makeCloneIconFile(icon, engine->iconDecoder()));
        return rewriteInfoPlist(*engine, bundle, identity, "工作分身", iconFile, cloneIconFileName);
    }

    velmar::testing::TemporaryFolder folder;
    std::unique_ptr<CloneEngine> engine;
};

TEST_F(InfoPlistRewriteTest, GivesTheCopyTheCloneIdentityAndIcon) {
    // Only helpers declared under SMPrivilegedExecutables are removed from LaunchServices, and the
    // development region decides which lproj folder gets the localized name.
    auto bundle = sourceLikeBundle({{"SMPrivilegedExecutables", plist::Dictionary{{"com.example.helper", "anchor"}}},
                                    {"CFBundleDevelopmentRegion", "zh_CN"}});
    const auto launchServices = bundle / "Contents/Library/LaunchServices";
    velmar::testing::writeTextFile(launchServices / "com.example.helper", "helper");
    velmar::testing::writeTextFile(launchServices / "undeclared", "kept");
    // An icon named after the clone's full UUID, which the rewrite has to clear away.
    const auto earlierIcon = bundle / "Contents/Resources/VelmarCloneIcon-0123abcd-89ab-4def-8123-456789abcdef.icns";
    velmar::testing::writeTextFile(earlierIcon, "earlier");

    auto rewritten = rewrite(bundle, pngImage(40, 30));
    ASSERT_TRUE(rewritten) << rewritten.error().displayText();

    auto info = readDictionary(bundle / "Contents/Info.plist");
    // The identifier ends in the first 16 hex digits of the UUID in small letters:
    // 0123ABCD-89AB-4DEF gives 0123abcd89ab4def.
    EXPECT_EQ(info["CFBundleIdentifier"], plist::Value("com.ostry.velma.clone.0123abcd89ab4def"));
    // The plist holds a fixed plain name; the requested one is in the localized strings checked at
    // the end, which LSHasLocalizedDisplayName makes the system look up.
    EXPECT_EQ(info["CFBundleDisplayName"], plist::Value("Clone"));
    EXPECT_EQ(info["LSHasLocalizedDisplayName"], plist::Value(true));
    EXPECT_EQ(info["CFBundleIconFile"], plist::Value("VelmarCloneIcon.icns"));
    // The other icon keys would still point to the source's icon, and the helper declaration would
    // name a file that is gone.
    for (const char* gone : {"CFBundleIconName", "CFBundleIcons", "CFBundleIconFiles", "SMPrivilegedExecutables"})
        EXPECT_FALSE(info.contains(gone)) << gone;
    EXPECT_EQ(info["CFBundleName"], plist::Value("Sample"));
    EXPECT_EQ(info["CFBundleExecutable"], plist::Value("Sample"));
    EXPECT_EQ(info["NSCustomKey"], plist::Value(7));
    EXPECT_TRUE(velmar::testing::readTextFile(bundle / "Contents/Info.plist").starts_with("<?xml"));

    EXPECT_FALSE(fsys::exists(launchServices / "com.example.helper"));
    EXPECT_TRUE(fsys::exists(launchServices / "undeclared"));
    EXPECT_FALSE(fsys::exists(bundle / "Contents/embedded.provisionprofile"));
    EXPECT_FALSE(fsys::exists(earlierIcon));
    // The source's icon file stays, although CFBundleIconFile no longer names it.
    EXPECT_TRUE(fsys::exists(bundle / "Contents/Resources/AppIcon.icns"));

    auto icon = image::readIcns(*fs::readFile(bundle / "Contents/Resources/VelmarCloneIcon.icns"));
    ASSERT_TRUE(icon);
    // One 40 by 30 image is made into six entries of the icon file.
    EXPECT_EQ(icon->size(), 6u);

    auto localized = readDictionary(bundle / "Contents/Resources/zh_CN.lproj/InfoPlist.strings");
    EXPECT_EQ(localized["CFBundleDisplayName"], plist::Value("工作分身"));
}

// The same helper file as above, but with no declaration in Info.plist, so it is not removed.
TEST_F(InfoPlistRewriteTest, WithoutIconDataTheIconStaysAndUndeclaredHelpersStay) {
    auto bundle = sourceLikeBundle();
    velmar::testing::writeTextFile(bundle / "Contents/Library/LaunchServices/com.example.helper", "helper");

    ASSERT_TRUE(rewrite(bundle, std::nullopt));

    auto info = readDictionary(bundle / "Contents/Info.plist");
    // All icon keys stay together: with no new icon file, dropping one would leave the clone
    // without the source's icon.
    EXPECT_EQ(info["CFBundleIconName"], plist::Value("AppIcon"));
    EXPECT_EQ(info["CFBundleIconFile"], plist::Value("AppIcon.icns"));
    EXPECT_TRUE(info.contains("CFBundleIcons"));
    EXPECT_FALSE(fsys::exists(bundle / "Contents/Resources/VelmarCloneIcon.icns"));
    EXPECT_TRUE(fsys::exists(bundle / "Contents/Library/LaunchServices/com.example.helper"));
    auto localized = readDictionary(bundle / "Contents/Resources/en.lproj/InfoPlist.strings");
    // The name is localized even when the icon is left alone.
    EXPECT_EQ(localized["CFBundleDisplayName"], plist::Value("工作分身"));
}

struct IconDataCase {
    const char* name;
    // A function, so that the large images are made only when their case runs.
    std::function<Bytes()> data;
    bool accepted;
};

// Takes bundle and rewrite from the Info.plist fixture and adds the parameter.
class IconDataTest : public InfoPlistRewriteTest, public ::testing::WithParamInterface<IconDataCase> {};

// A valid image padded after its end: decoders stop at the image's own end.
Bytes paddedImage(std::size_t size) {
    Bytes png = pngImage(8, 8);
    // The size must be above that of the small image, or this would cut it off instead of padding
    // it.
    png.resize(size, 0);
    return png;
}

TEST_P(IconDataTest, IconDataIsCheckedBeforeAnythingIsWritten) {
    auto bundle = sourceLikeBundle();
    auto rewritten = rewrite(bundle, GetParam().data());
    // The icon file has to exist exactly when the data was accepted.
    EXPECT_EQ(fsys::exists(bundle / "Contents/Resources/VelmarCloneIcon.icns"), GetParam().accepted);
    if (GetParam().accepted) {
        EXPECT_TRUE(rewritten) << rewritten.error().displayText();
        return;
    }
    ASSERT_FALSE(rewritten);
    EXPECT_EQ(rewritten.error(),
              (HelperFailure{HelperErrorCode::invalidRequest, "分身图标数据无效或过大。", std::nullopt, std::nullopt}));
    // Still the source's identifier, so the refusal came before Info.plist was written.
    EXPECT_EQ(readDictionary(bundle / "Contents/Info.plist")["CFBundleIdentifier"], plist::Value("com.example.Sample"));
}

// The limit is 8 * 1024 * 1024 = 8388608 bytes and is itself accepted; one byte more is refused
// although the image in it is valid. The last case is tiny and fails on its content alone.
INSTANTIATE_TEST_SUITE_P(Cases, IconDataTest,
                         ::testing::Values(IconDataCase{"AtTheLimit", [] { return paddedImage(8'388'608); }, true},
                                           IconDataCase{"OneByteOver", [] { return paddedImage(8'388'609); }, false},
                                           IconDataCase{"NotAnImage", [] { return bytesOf("GIF89a...."); }, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A canary folder outside the bundle, with a file in it: what a rewrite must never change.
struct Canary {
    explicit Canary(const fsys::path& folder) : folder(folder) {
        velmar::testing::writeTextFile(folder / "file", "canary");
        // Lies where a rewrite would write if Contents/Resources were a link to this folder, so a
        // write through that link would change its text.
        velmar::testing::writeTextFile(folder / "en.lproj/InfoPlist.strings", "\"CFBundleName\" = \"canary\";");
    }
    // Joins paths and file texts, so that a new, missing or altered file changes the result.
    std::string state() const {
        std::string text;
        for (const auto& entry : fsys::recursive_directory_iterator(folder)) {
            text += entry.path().string() + "\n";
            if (entry.is_regular_file()) text += velmar::testing::readTextFile(entry.path()) + "\n";
        }
        return text;
    }
    fsys::path folder;
};

TEST_F(InfoPlistRewriteTest, TheBundleHandedAsADescriptorIsRewrittenWhereverItsFoldersMove) {
    auto bundle = sourceLikeBundle();
    Canary canary(folder.path() / "canary");
    const auto before = canary.state();
    const auto parent = folder.path() / "parent";
    fsys::create_directories(parent);
    fsys::rename(bundle, parent / "Copy.app");
    // Opened before the rename: a descriptor stays with its folder whatever the folder is called
    // later.
    fs::UniqueFd pinned(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The folder above is swapped for a link to the canary once the descriptor is held.
    fsys::rename(parent, folder.path() / "moved");
    // From here on the old path leads to the canary, and only the descriptor leads to the bundle.
    fsys::create_directory_symlink(canary.folder, parent);

    auto rewritten = rewrite(fs::descriptorPath(pinned.get(), "Copy.app"), pngImage(40, 30));
    ASSERT_TRUE(rewritten) << rewritten.error().displayText();
    // The rewritten plist is found under the folder's new name, so the descriptor was followed and
    // not the old path.
    EXPECT_EQ(readDictionary(folder.path() / "moved/Copy.app/Contents/Info.plist")["CFBundleIdentifier"],
              plist::Value(identity.bundleIdentifier()));
    EXPECT_EQ(canary.state(), before);
}

struct PlantedLink {
    const char* name;
    const char* relative;  // replaced by a link to the canary folder
};

class PlantedLinkTest : public InfoPlistRewriteTest, public ::testing::WithParamInterface<PlantedLink> {};

// Both results are dropped on purpose: a step may refuse the link or replace it, as long as the
// canary stays the same.
TEST_P(PlantedLinkTest, ALinkInTheBundleIsNeverWrittenThrough) {
    auto bundle = sourceLikeBundle();
    Canary canary(folder.path() / "canary");
    const auto before = canary.state();
    // Removes a file or a whole folder, and is no error where nothing exists yet, such as the
    // clone's icon.
    fsys::remove_all(bundle / GetParam().relative);
    fsys::create_directory_symlink(canary.folder, bundle / GetParam().relative);

    (void)rewrite(bundle, pngImage(40, 30));
    (void)stripIdentityAttributes(bundle);
    EXPECT_EQ(canary.state(), before);
}

// Covers a folder on the way to the written files, the folder of the localized name, a file to be
// removed and a file to be written.
INSTANTIATE_TEST_SUITE_P(Links, PlantedLinkTest,
                         ::testing::Values(PlantedLink{"resources", "Contents/Resources"},
                                           PlantedLink{"localization", "Contents/Resources/en.lproj"},
                                           PlantedLink{"profile", "Contents/embedded.provisionprofile"},
                                           PlantedLink{"icon", "Contents/Resources/VelmarCloneIcon.icns"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InfoPlistRewriteTest, AnInfoPlistThatIsNoDictionaryIsRefused) {
    auto bundle = sourceLikeBundle();
    // A well-formed property list with an array at its root, so the refusal is about the type of
    // the root and not about parsing.
    ASSERT_TRUE(plist::writeXmlFileAtomically(bundle / "Contents/Info.plist", plist::Value(plist::Array{"a"})));
    auto rewritten = rewrite(bundle, std::nullopt);
    ASSERT_FALSE(rewritten);
    EXPECT_EQ(rewritten.error(), structureFailure("无法读取应用 Info.plist。"));
}

}  // namespace
}  // namespace velmar::helper
