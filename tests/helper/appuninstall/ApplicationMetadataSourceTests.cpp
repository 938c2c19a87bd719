// Where an application's identity is read from: an ordinary bundle's "Contents/Info.plist",
// or the inner bundle of a wrapped one, whose layout is checked strictly since its link is the
// user's; each refusal names the check that failed.
#include <gtest/gtest.h>

#include <functional>

#include "tests/helper/appuninstall/UninstallTestSupport.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;
using namespace testing;

constexpr uid_t ownerUID = 4242;
constexpr gid_t ownerGID = 4343;

// Each row is one layout of "Game.app" with its expected answer. All refusals share the same code
// and message, so only the reason at the end of the detail tells which check stopped the read.
struct LayoutCase {
    const char* name;
    // Lays out the bundle "Game.app" (made empty) and what is around it.
    std::function<void(const fsys::path& bundle)> lay;
    const char* reason;  // none: the inner bundle "Wrapper/GameClient.app" is the source
};

// The fixture is a member, and GoogleTest builds a new object for each row, so no layout meets
// what an earlier row left behind.
class WrappedLayoutTest : public ::testing::TestWithParam<LayoutCase> {
protected:
    UninstallFixture fixture_{ownerUID, ownerGID};
};

// Makes a sound inner bundle whatever the target is, so that in a row with a bad target the link
// is the only defect. The target is written as given; a relative one resolves from the bundle's
// folder, where the link lies.
void wrapped(const fsys::path& bundle, const std::string& target) {
    fsys::create_directories(bundle / "Wrapper/GameClient.app");
    velmar::testing::writeTextFile(bundle / "Wrapper/GameClient.app/Info.plist", "<plist/>");
    fsys::create_symlink(target, bundle / "WrappedBundle");
}

TEST_P(WrappedLayoutTest, NamesTheBundleToReadOrTheCheckThatFailed) {
    const auto bundle = fixture_.applications() / "Game.app";
    fsys::create_directories(bundle);
    GetParam().lay(bundle);

    auto source = fixture_.engine().applicationMetadataSource(bundle);
    if (!GetParam().reason) {
        ASSERT_TRUE(source) << source.error().displayText();
        EXPECT_EQ(source->bundleURL, bundle / "Wrapper/GameClient.app");
        EXPECT_EQ(source->infoURL, bundle / "Wrapper/GameClient.app/Info.plist");
        // The inner bundle is "GameClient.app", so "Game" can only come from the outer bundle's
        // file name.
        EXPECT_EQ(source->displayNameOverride, std::optional<std::string>("Game"));
        EXPECT_TRUE(source->requiresSignedIdentifier);
        return;
    }
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().code, HelperErrorCode::sourceUnavailable);
    EXPECT_EQ(source.error().message, "无法读取应用身份。");
    EXPECT_EQ(source.error().detail, bundle.string() + "：" + GetParam().reason);
    EXPECT_FALSE(source.error().diagnostic);
    // Each refused row makes a "Wrapper" folder, so this holds for all of them: a refused read
    // removes nothing.
    EXPECT_TRUE(fsys::exists(bundle / "Wrapper"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Layouts, WrappedLayoutTest,
    ::testing::Values(
        LayoutCase{"Wrapped", [](const fsys::path& b) { wrapped(b, "Wrapper/GameClient.app"); }, nullptr},
        LayoutCase{"NeitherLayout", [](const fsys::path& b) {
            // The inner bundle is complete, but there is neither "Contents/Info.plist" nor a link
            // to it. It must not be found by searching "Wrapper".
            velmar::testing::writeTextFile(b / "Wrapper/GameClient.app/Info.plist", "<plist/>");
        }, "WrappedBundle 结构无效。"},
        LayoutCase{"AnInfoPlistThatIsALink", [](const fsys::path& b) {
            velmar::testing::writeTextFile(b / "Wrapper/GameClient.app/Info.plist", "<plist/>");
            fsys::create_directories(b / "Contents");
            // The link leads to a readable property list, so only its being a link keeps the
            // bundle from counting as an ordinary one. The wrapped layout is tried next and fails
            // for want of "WrappedBundle".
            fsys::create_symlink(b / "Wrapper/GameClient.app/Info.plist", b / "Contents/Info.plist");
        }, "WrappedBundle 结构无效。"},
        LayoutCase{"AnAbsoluteLink", [](const fsys::path& b) { wrapped(b, (b / "Wrapper/GameClient.app").string()); },
                   "WrappedBundle 链接无效。"},
        LayoutCase{"ALinkOutOfTheWrapper", [](const fsys::path& b) {
            // The target starts with "Wrapper/" but climbs out: from "Game.app",
            // "Wrapper/../../Other.app" is "Other.app" beside it. That folder is made first, so
            // the refusal is not for a missing target.
            fsys::create_directories(b.parent_path() / "Other.app");
            wrapped(b, "Wrapper/../../Other.app");
        }, "WrappedBundle 目标越界。"},
        LayoutCase{"ALinkToAFolderThatIsNoBundle", [](const fsys::path& b) {
            fsys::create_directories(b / "Wrapper/Game");
            wrapped(b, "Wrapper/Game");
        }, "WrappedBundle 目标越界。"},
        LayoutCase{"AnInnerBundleThatIsALink", [](const fsys::path& b) {
            fsys::create_directories(b / "Wrapper/GameClient.app");
            velmar::testing::writeTextFile(b / "Wrapper/GameClient.app/Info.plist", "<plist/>");
            fsys::create_directories(b.parent_path() / "Elsewhere.app");
            // "Wrapper/Linked.app" is in the right place and has the right extension, so the
            // target's text passes. The refusal comes from the later look at the folder itself,
            // which is a link out of the bundle.
            fsys::create_directory_symlink(b.parent_path() / "Elsewhere.app", b / "Wrapper/Linked.app");
            fsys::create_symlink("Wrapper/Linked.app", b / "WrappedBundle");
        }, "WrappedBundle 目标目录无效。"},
        LayoutCase{"AMissingInnerBundle", [](const fsys::path& b) {
            wrapped(b, "Wrapper/Missing.app");
        }, "WrappedBundle 目标目录无效。"},
        LayoutCase{"NoInnerInfoPlist", [](const fsys::path& b) {
            wrapped(b, "Wrapper/GameClient.app");
            fsys::remove(b / "Wrapper/GameClient.app/Info.plist");
            // A folder stands where the property list should be: something exists at the path, but
            // it is not a file that can be read.
            fsys::create_directory(b / "Wrapper/GameClient.app/Info.plist");
        }, "WrappedBundle 身份文件无效。"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ApplicationMetadataSourceTest, AnOrdinaryBundleIsReadFromItsContentsWithoutLookingFurther) {
    UninstallFixture fixture(ownerUID, ownerGID);
    const auto app = fixture.plantApplication("Foo", "com.example.Foo");
    // An empty "Wrapper" without a link would be refused as a wrapped layout, so success shows
    // that "Contents/Info.plist" settles the matter first.
    fsys::create_directories(app / "Wrapper");  // never looked at
    auto source = fixture.engine().applicationMetadataSource(app);
    ASSERT_TRUE(source) << source.error().displayText();
    EXPECT_EQ(source->bundleURL, app);
    EXPECT_EQ(source->infoURL, app / "Contents/Info.plist");
    EXPECT_FALSE(source->displayNameOverride);
    EXPECT_FALSE(source->requiresSignedIdentifier);
}

}  // namespace
}  // namespace velmar::helper
