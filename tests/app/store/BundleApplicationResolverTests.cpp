// Finding registered applications on disk: where the resolver looks and what it accepts.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/store/BundleApplicationResolver.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

// Returns bare key and string pairs with no dict around them. The bundle name is "Chrome" for
// every bundle, Other.app included, so only the identifier can tell the bundles apart.
std::string infoMembers(const std::string& bundleIdentifier, const std::string& version) {
    return "<key>CFBundleIdentifier</key><string>" + bundleIdentifier +
           "</string><key>CFBundleName</key><string>Chrome</string>"
           "<key>CFBundleShortVersionString</key><string>" + version + "</string>";
}

struct ResolutionCase {
    const char* name;
    bool bookmarked;
    std::string bookmarkTarget;              // below the root, for a bookmarked registration
    std::optional<std::string> expectedURL;  // below the root; none: unavailable
    std::string expectedVersion;
};

class BundleApplicationResolverTest : public ::testing::TestWithParam<ResolutionCase> {
protected:
    QTemporaryDir folder;
    // Initialised from folder.path(), so it must stay declared after folder.
    std::filesystem::path root = folder.path().toStdString();

    void SetUp() override {
        // The system folder holds another application and a plain folder; the user's folder
        // holds two copies of Chrome, of which the first by name counts; a chosen copy sits
        // elsewhere.
        writeApplicationBundle(root / "System/Other.app", infoMembers("com.example.other", "1.0"));
        // Named like the application but without ".app", and in the folder searched first: it must
        // not be taken for a bundle.
        std::filesystem::create_directories(root / "System/Chrome");
        writeApplicationBundle(root / "User/Chrome.app", infoMembers("COM.google.chrome", "2.0"));
        writeApplicationBundle(root / "User/Chrome 2.app", infoMembers("com.google.chrome", "3.0"));
        writeApplicationBundle(root / "Chosen/Chrome.app", infoMembers("com.google.chrome", "4.0"));
    }
};

TEST_P(BundleApplicationResolverTest, FindsTheBundleWithTheRegisteredIdentifier) {
    const auto& param = GetParam();
    // "Missing" is never created, so an absent folder must not end the search before "User".
    // "Chosen" is left out and can be reached only through a bookmark.
    BundleApplicationResolver resolver({root / "System", root / "Missing", root / "User"});
    auto locator = param.bookmarked
                       ? ApplicationLocator::securityScopedBookmark(bytesOf((root / param.bookmarkTarget).string()))
                       : ApplicationLocator::launchServices("com.google.chrome");
    // Registered as "1.0", a version no copy on disk has, so the version in the result must come
    // from the bundle found.
    ApplicationDescriptor chrome{Uuid::random(), "Chrome", "com.google.chrome", "1.0", "globe", WorkspaceAccent::cyan, locator};

    auto resolution = resolver.resolve(chrome);

    if (!param.expectedURL) {
        EXPECT_FALSE(resolution.hasValue());
        return;
    }
    ASSERT_TRUE(resolution.hasValue()) << resolution.error().message;
    EXPECT_EQ(resolution->url, root / *param.expectedURL);
    ASSERT_TRUE(resolution->currentRecord);
    EXPECT_EQ(resolution->currentRecord->id, chrome.id);
    EXPECT_EQ(resolution->currentRecord->version, param.expectedVersion);
    EXPECT_EQ(resolution->currentRecord->locator, locator);
    EXPECT_EQ(resolution->refreshedBookmarkData, std::nullopt);
}

// "Chrome 2.app" sorts before "Chrome.app" because a space (0x20) precedes a dot (0x2E), hence
// version 3.0. The last two cases expect nothing although "User" holds matching copies: a bookmark
// that fails does not fall back to the folder search.
INSTANTIATE_TEST_SUITE_P(
    Places, BundleApplicationResolverTest,
    ::testing::Values(ResolutionCase{"byIdentifierFirstInOrder", false, "", "User/Chrome 2.app", "3.0"},
                      ResolutionCase{"chosenCopy", true, "Chosen/Chrome.app", "Chosen/Chrome.app", "4.0"},
                      ResolutionCase{"chosenCopyReplacedByAnother", true, "System/Other.app", std::nullopt, ""},
                      ResolutionCase{"chosenCopyGone", true, "Chosen/Gone.app", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app::testing
