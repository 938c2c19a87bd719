// An application's identity as the uninstall reads it: the property list's package type and
// identifier, the names and version it shows, and the identifiers of the bundles it embeds.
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

// Each row is the whole property list of one bundle and whether it passes as an application's. The
// accepted row's "com.example.app-1_beta" shows that digits, hyphens and underscores are allowed
// in an identifier; the refused ones hold a space, a slash, two dots in a row or letters outside
// ASCII.
struct MetadataCase {
    const char* name;
    plist::Dictionary info;  // of "Foo.app"
    const char* refusal;     // none: read
};

class MetadataRefusalTest : public ::testing::TestWithParam<MetadataCase> {
protected:
    UninstallFixture fixture_{ownerUID, ownerGID};
};

TEST_P(MetadataRefusalTest, RefusesWhatIsNoApplicationIdentity) {
    const auto app = fixture_.applications() / "Foo.app";
    // Written directly, not with plantApplication, so that the property list holds the row's keys
    // and nothing else.
    writeInfoPlist(app / "Contents/Info.plist", GetParam().info);
    auto metadata = fixture_.engine().readApplicationMetadata(app);
    if (!GetParam().refusal) {
        EXPECT_TRUE(metadata) << metadata.error().displayText();
        return;
    }
    ASSERT_FALSE(metadata);
    // Compares the whole failure: the detail is the bundle's path alone, and there is no
    // diagnostic, whichever key was at fault.
    EXPECT_EQ(metadata.error(),
              (protocol::HelperFailure{HelperErrorCode::sourceUnavailable, GetParam().refusal, app.string(), {}}));
}

// The least that is accepted as an application: a package type and an identifier. Tests add
// further keys to it, or pass another type to be refused.
plist::Dictionary application(const std::string& identifier, const std::string& type = "APPL") {
    return {{"CFBundlePackageType", type}, {"CFBundleIdentifier", identifier}};
}

constexpr char unreadable[] = "无法读取应用身份。";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, MetadataRefusalTest,
    ::testing::Values(
        MetadataCase{"AnApplication", application("com.example.app-1_beta"), nullptr},
        MetadataCase{"ABundle", application("com.example.Foo", "BNDL"), unreadable},
        MetadataCase{"AFramework", application("com.example.Foo", "FMWK"), unreadable},
        MetadataCase{"NoPackageType", {{"CFBundleIdentifier", "com.example.Foo"}}, unreadable},
        MetadataCase{"NoIdentifier", {{"CFBundlePackageType", "APPL"}}, unreadable},
        MetadataCase{"AnIdentifierWithASpace", application("com.example.My App"), unreadable},
        MetadataCase{"AnIdentifierWithASlash", application("com.example/Foo"), unreadable},
        MetadataCase{"AnIdentifierWithDotDot", application("com.example..Foo"), unreadable},
        MetadataCase{"AnIdentifierWithNonASCIILetters", application("com.example.Føø"), unreadable}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

class ApplicationMetadataTest : public ::testing::Test {
protected:
    // The path is relative to whichever bundle is given, and the new bundle is returned, so one
    // can be planted inside another. The package type is "APPL" even for an ".appex" or ".xpc".
    fsys::path plantEmbedded(const fsys::path& app, const std::string& relative, const std::string& identifier) const {
        const auto bundle = app / relative;
        writeInfoPlist(bundle / "Contents/Info.plist", application(identifier));
        return bundle;
    }

    UninstallFixture fixture_{ownerUID, ownerGID};
};

TEST_F(ApplicationMetadataTest, NamesAndVersionFallBackInTurn) {
    const auto app = fixture_.applications() / "Foo.app";
    // With only the type and identifier present, the name has to come from the file name
    // "Foo.app", and the version becomes a dash.
    writeInfoPlist(app / "Contents/Info.plist", application("com.example.Foo"));
    auto bare = fixture_.engine().readApplicationMetadata(app);
    ASSERT_TRUE(bare) << bare.error().displayText();
    EXPECT_EQ(bare->displayName, "Foo");
    EXPECT_EQ(bare->version, "\u2014");
    EXPECT_EQ(bare->declaredDataNames, std::vector<std::string>{"Foo"});

    auto info = application("com.example.Foo");
    info.emplace("CFBundleDisplayName", "Foo");
    info.emplace("CFBundleName", "Foo");
    info.emplace("CFBundleExecutable", "FooRunner");
    info.emplace("CFBundleVersion", "41");
    // Replaces the same file, and the engine is not rebuilt: the second read must see the new
    // contents, not an answer kept from the first.
    writeInfoPlist(app / "Contents/Info.plist", info);
    auto named = fixture_.engine().readApplicationMetadata(app);
    ASSERT_TRUE(named) << named.error().displayText();
    EXPECT_EQ(named->version, "41");
    // Three keys give "Foo", "Foo" and "FooRunner"; the repeated name is listed once.
    EXPECT_EQ(named->declaredDataNames, (std::vector<std::string>{"Foo", "FooRunner"}));
}

// Only bundles of the application's own, signed as what they say, within reach of the
// search and not the application itself, count.
TEST_F(ApplicationMetadataTest, EmbeddedBundlesCountOnlyWhenFoundAndConfirmed) {
    const auto app = fixture_.plantApplication("Foo", "com.example.Foo");
    plantEmbedded(app, "Contents/Library/LoginItems/Helper.app", "com.example.helper");
    plantEmbedded(app, "Contents/PlugIns/Share.appex", "com.example.share");
    plantEmbedded(app, "Contents/Helpers/Foo.app", "com.example.Foo");  // the application's own
    // Its signature is confirmed like the others', so only its depth, four folders below
    // "Frameworks", leaves it out.
    plantEmbedded(app, "Contents/Frameworks/a/b/c/d/Deep.app", "com.example.deep");
    const auto outer = plantEmbedded(app, "Contents/XPCServices/Outer.xpc", "com.example.outer");
    // The search stops at a bundle it has found: "Outer.xpc" counts, but what lies within it does
    // not.
    plantEmbedded(outer, "Contents/PlugIns/Nested.appex", "com.example.nested");  // inside a bundle
    plantEmbedded(fixture_.root().path() / "elsewhere", "Linked.app", "com.example.linked");
    fsys::create_directories(app / "Contents/Services");
    // A complete bundle outside the application, reachable only through this link. It is left out,
    // since a link is not followed to bundles that are not the application's own.
    fsys::create_directory_symlink(fixture_.root().path() / "elsewhere/Linked.app", app / "Contents/Services/Linked.app");
    // Signed as something else than its property list says.
    plantEmbedded(app, "Contents/Library/Helpers/Liar.app", "com.example.liar");
    // Confirms each bundle with the identifier in its own property list, except "Liar.app". The
    // other bundles left out are therefore left out for their place or for repeating the
    // application's identifier, not for their signature.
    fixture_.configuration.signedCodeIdentifier = [](const fsys::path& bundle) -> std::optional<std::string> {
        if (bundle.filename() == "Liar.app") return "com.example.other";
        auto info = plist::readFile(bundle / "Contents/Info.plist");
        return info ? info->string("CFBundleIdentifier") : std::nullopt;
    };
    fixture_.rebuild();

    auto metadata = fixture_.engine().readApplicationMetadata(app);
    ASSERT_TRUE(metadata) << metadata.error().displayText();
    // Three of the eight planted bundles remain, sorted by identifier: by path,
    // "PlugIns/Share.appex" would come before "XPCServices/Outer.xpc".
    EXPECT_EQ(metadata->embeddedBundleIdentifiers,
              (std::vector<std::string>{"com.example.helper", "com.example.outer", "com.example.share"}));
}

TEST_F(ApplicationMetadataTest, AWrappedApplicationMustBeSignedAsItsPropertyListSays) {
    const auto app = fixture_.applications() / "Game.app";
    writeInfoPlist(app / "Wrapper/GameClient.app/Info.plist", application("com.example.game"));
    // This first read passes with the fixture's own signature answer. The second differs from it
    // only in that answer, so the refusal below can have no other cause.
    fsys::create_symlink("Wrapper/GameClient.app", app / "WrappedBundle");
    auto read = fixture_.engine().readApplicationMetadata(app);
    ASSERT_TRUE(read) << read.error().displayText();
    EXPECT_EQ(read->displayName, "Game");

    fixture_.configuration.signedCodeIdentifier = [](const fsys::path&) -> std::optional<std::string> {
        return "com.example.other";
    };
    fixture_.rebuild();
    auto refused = fixture_.engine().readApplicationMetadata(app);
    ASSERT_FALSE(refused);
    // Not the message for an unreadable identity: the property list was read and is valid, but the
    // signature names another identifier.
    EXPECT_EQ(refused.error(), (protocol::HelperFailure{HelperErrorCode::sourceUnavailable, "无法验证应用身份。",
                                                        app.string(), {}}));
}

}  // namespace
}  // namespace velmar::helper
