// Choosing application bundles and finding registered applications on disk again.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/store/ApplicationAccessService.h"
#include "app/model/ApplicationRegistry.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

namespace fs = std::filesystem;

// Gives the key and string pairs alone, without an enclosing dictionary. The values go in
// unescaped, so they must not contain characters that XML reserves, such as & or <.
std::string infoMembers(const std::string& bundleIdentifier, const std::string& version,
                        const std::string& name = "Chrome") {
    return "<key>CFBundleIdentifier</key><string>" + bundleIdentifier + "</string><key>CFBundleName</key><string>" +
           name + "</string><key>CFBundleShortVersionString</key><string>" + version + "</string>";
}

// Builds a small tree of bundles for each test and a service whose dialog is a lambda: it notes
// the request in asked and answers with chosen. The lambda reads chosen when it is called, so a
// test may change the choice between calls, but localization is handed over when service() runs
// and must be set before. The service points back at the fixture and must not outlive it.
class ApplicationAccessServiceTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    // Taken from the folder above, so it has to be declared after it.
    fs::path root = folder.path().toStdString();
    // What the dialog returns; left empty, it stands for a cancelled dialog.
    std::vector<fs::path> chosen;
    std::vector<BundleChoice> asked;
    std::shared_ptr<const Localization> localization;

    void SetUp() override {
        // The system folder holds another application and a plain folder; the user's folder
        // holds two copies of Chrome, of which the first by name counts, and one in a
        // subfolder; a chosen copy sits elsewhere.
        writeApplicationBundle(root / "System/Other.app", infoMembers("com.example.other", "1.0", "Other"));
        // Has the application's name but is no bundle, and lies in the first folder searched, so a
        // search by name alone would stop here.
        fs::create_directories(root / "System/Chrome");
        // The identifier is in another letter case on purpose: the copy must still be found and
        // accepted as Chrome.
        writeApplicationBundle(root / "User/Chrome.app", infoMembers("COM.google.chrome", "2.0"));
        writeApplicationBundle(root / "User/Chrome 2.app", infoMembers("com.google.chrome", "3.0"));
        // The highest version of the three copies in the user's folder, yet last in the search
        // order, which shows that position and not version decides.
        writeApplicationBundle(root / "User/Tools/Chrome.app", infoMembers("com.google.chrome", "5.0"));
        writeApplicationBundle(root / "Chosen/Chrome.app", infoMembers("com.google.chrome", "4.0", "Google Chrome"));
        writeApplicationBundle(root / "Chosen/Unversioned.app", "<key>CFBundleIdentifier</key><string>com.google.chrome</string>");
        // Its information is complete; what it lacks is the .app ending, and that is enough for it
        // to be refused.
        writeApplicationBundle(root / "Chosen/Plain", infoMembers("com.google.chrome", "4.0"));
    }

    ApplicationAccessService service() {
        return ApplicationAccessService(
            [this](const BundleChoice& choice) {
                // Noted before answering, so a cancelled dialog leaves its request behind too.
                asked.push_back(choice);
                return chosen;
            },
            std::make_shared<BundleApplicationMetadataReader>(false),
            std::make_shared<ApplicationFolderLocator>(std::vector<fs::path>{root / "System", root / "Missing", root / "User"}),
            localization);
    }
};

struct ResolutionCase {
    const char* name;
    bool bookmarked;
    std::string bookmarkTarget;              // below the root, for a bookmarked registration
    std::optional<std::string> expectedURL;  // below the root; none: unavailable
    std::string expectedVersion;
};

class ApplicationResolutionTest : public ApplicationAccessServiceTest,
                                  public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(ApplicationResolutionTest, FindsTheBundleWithTheRegisteredIdentifier) {
    const auto& param = GetParam();
    // The bookmark of these tests is simply the bytes of the bundle's path. A registration without
    // one is looked up by its identifier in the service's folders.
    auto locator = param.bookmarked
                       ? ApplicationLocator::securityScopedBookmark(bytesOf((root / param.bookmarkTarget).string()))
                       : ApplicationLocator::launchServices("com.google.chrome");
    // No bundle in the tree has version 1.0, so a version that matches the expected one must have
    // been read from disk and not taken from this registration.
    ApplicationDescriptor chrome{Uuid::random(), "Chrome", "com.google.chrome", "1.0", "globe", WorkspaceAccent::cyan, locator};

    auto resolution = service().resolve(chrome);

    if (!param.expectedURL) {
        EXPECT_FALSE(resolution.hasValue());
        return;
    }
    ASSERT_TRUE(resolution.hasValue()) << resolution.error().message;
    EXPECT_EQ(resolution->url, root / *param.expectedURL);
    ASSERT_TRUE(resolution->currentRecord);
    EXPECT_EQ(resolution->currentRecord->version, param.expectedVersion);
    // The record read from disk keeps the registration's own locator: an application found by
    // identifier is not tied to the place where it happened to be found.
    EXPECT_EQ(resolution->currentRecord->locator, locator);
    EXPECT_EQ(resolution->refreshedBookmarkData, std::nullopt);
}

// By identifier, "Chrome 2.app" wins over "Chrome.app" because a space sorts before a dot. A
// bookmarked registration is tied to its place: if another application is there, or nothing, the
// resolution fails, although copies in the user's folder have the right identifier.
INSTANTIATE_TEST_SUITE_P(
    Places, ApplicationResolutionTest,
    ::testing::Values(ResolutionCase{"byIdentifierFirstInOrder", false, "", "User/Chrome 2.app", "3.0"},
                      ResolutionCase{"chosenCopy", true, "Chosen/Chrome.app", "Chosen/Chrome.app", "4.0"},
                      ResolutionCase{"chosenCopyReplacedByAnother", true, "System/Other.app", std::nullopt, ""},
                      ResolutionCase{"chosenCopyGone", true, "Chosen/Gone.app", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationAccessServiceTest, LocatorFindsEveryCopyInFolderOrder) {
    // Copies directly in a folder come before those in its subfolders, and the identifier matches
    // in any letter case. The plain System/Chrome folder is not listed.
    ApplicationFolderLocator locator({root / "System", root / "User"});
    EXPECT_EQ(locator.applicationURLs("com.google.CHROME"),
              (std::vector<fs::path>{root / "User/Chrome 2.app", root / "User/Chrome.app", root / "User/Tools/Chrome.app"}));
    EXPECT_TRUE(locator.applicationURLs("com.example.none").empty());
}

struct ChoiceCase {
    const char* name;
    std::optional<std::string> chosen;        // a folder below the root; none: cancelled
    std::optional<std::string> expectedName;  // none: refused (or nothing when cancelled)
};

class ReplacementChoiceTest : public ApplicationAccessServiceTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ReplacementChoiceTest, AcceptsOnlyTheExpectedApplicationBundle) {
    const auto& param = GetParam();
    if (param.chosen) chosen = {root / *param.chosen};

    auto result = service().chooseReplacementApplication("com.google.chrome");

    // Exactly one dialog, for a single bundle, whatever its outcome.
    EXPECT_EQ(asked, std::vector<BundleChoice>{BundleChoice{false}});
    // Cancelling is no error: the result holds a value, which is an empty optional. A refused
    // bundle gives an error instead, so callers can tell the two apart.
    if (!param.chosen) {
        ASSERT_TRUE(result.hasValue());
        EXPECT_EQ(*result, std::nullopt);
        return;
    }
    if (!param.expectedName) {
        EXPECT_FALSE(result.hasValue());
        return;
    }
    ASSERT_TRUE(result.hasValue()) << result.error().message;
    ASSERT_TRUE(result->has_value());
    const auto& record = **result;
    EXPECT_EQ(record.name, *param.expectedName);
    EXPECT_TRUE(equalIgnoringCase(record.bundleIdentifier, "com.google.chrome"));
    // Found again by where it was chosen.
    EXPECT_EQ(record.locator, ApplicationLocator::securityScopedBookmark(bytesOf(chosen.front().string())));
}

// The name comes from the chosen bundle, hence "Google Chrome" for the copy elsewhere. Another
// identifier, a missing .app ending and a missing version are each refused.
INSTANTIATE_TEST_SUITE_P(
    Choices, ReplacementChoiceTest,
    ::testing::Values(ChoiceCase{"cancelled", std::nullopt, std::nullopt},
                      ChoiceCase{"expectedInOtherCase", "User/Chrome.app", "Chrome"},
                      ChoiceCase{"chosenCopy", "Chosen/Chrome.app", "Google Chrome"},
                      ChoiceCase{"otherApplication", "System/Other.app", std::nullopt},
                      ChoiceCase{"notABundle", "Chosen/Plain", std::nullopt},
                      ChoiceCase{"noVersion", "Chosen/Unversioned.app", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationAccessServiceTest, ChoosingSeveralFailsWholeOnTheFirstUnreadableBundle) {
    // The unreadable folder stands between two good bundles; the one read before it is not
    // returned either.
    chosen = {root / "User/Chrome.app", root / "Chosen/Plain", root / "System/Other.app"};
    EXPECT_FALSE(service().chooseApplications().hasValue());

    // With readable bundles alone the choice succeeds in the order chosen, and any identifier is
    // accepted, unlike when choosing a replacement.
    chosen = {root / "User/Chrome.app", root / "System/Other.app"};
    auto records = service().chooseApplications();
    ASSERT_TRUE(records.hasValue());
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[1].name, "Other");
    EXPECT_EQ(asked, (std::vector<BundleChoice>{BundleChoice{true}, BundleChoice{true}}));

    // Cancelling gives an empty list and not an error.
    chosen.clear();
    EXPECT_TRUE(service().chooseApplications().value().empty());
}

// The dialog is the desktop's: its confirm button speaks the system's language, whatever
// language the application's interface is set to.
TEST_F(ApplicationAccessServiceTest, TheDialogsConfirmButtonSpeaksTheSystemsLanguage) {
    // Set before service() is called, because the service receives the pointer at construction.
    localization = std::make_shared<Localization>(shippedLocalization({"zh-Hans-CN"}));
    auto access = service();
    (void)access.chooseApplications();
    (void)access.chooseReplacementApplication("com.google.chrome");
    EXPECT_EQ(asked, (std::vector<BundleChoice>{{true, "选择"}, {false, "选择"}}));

    // The service made above still holds the Chinese localization, so the next call goes to a new
    // one.
    localization = std::make_shared<Localization>(shippedLocalization({"en-GB"}));
    (void)service().chooseApplications();
    EXPECT_EQ(asked.back(), (BundleChoice{true, "Choose"}));
}

}  // namespace
}  // namespace velmar::app::testing
