// A bundle the user names for uninstalling: the target made of it, and finding the same
// application again before the uninstall goes ahead.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/uninstall/UserSelectedApplicationUninstall.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

namespace fs = std::filesystem;
using Error = UserSelectedApplicationUninstallError;

// The display name differs from the folder name "Editor", so a test can tell which of the two a
// member was taken from.
std::string infoMembers(const std::string& bundleIdentifier) {
    return "<key>CFBundleIdentifier</key><string>" + bundleIdentifier +
           "</string><key>CFBundleDisplayName</key><string>Shown Name</string>"
           "<key>CFBundleShortVersionString</key><string>3.2</string>";
}

class UserSelectedApplicationUninstallTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    // Members are initialised in the order they are declared: `folder` has to stand before `root`,
    // and `root` before `editor`.
    fs::path root = fs::path(folder.path().toStdString());
    fs::path editor = root / "Editor.app";

    void SetUp() override { writeApplicationBundle(editor, infoMembers("com.example.editor")); }
};

TEST_F(UserSelectedApplicationUninstallTest, MakesATargetOfTheChosenBundle) {
    // The dialog's answer has a needless "." step; the candidate's path must come out without it,
    // as root/Editor.app.
    UserSelectedApplicationUninstallService service({.selectedURLProvider = [&] { return root / "." / "Editor.app"; }});

    auto target = service.chooseTarget();

    ASSERT_TRUE(target.hasValue());
    // Two layers: the outer one tells an error from an answer, the inner one a chosen bundle from
    // a cancelled dialog.
    ASSERT_TRUE(*target);
    const auto& candidate = (*target)->candidate;
    EXPECT_EQ(candidate.applicationPath, editor.string());
    EXPECT_EQ(candidate.name, "Shown Name");
    EXPECT_EQ(candidate.originalName, "Editor");
    EXPECT_EQ(candidate.bundleIdentifier, "com.example.editor");
    EXPECT_EQ(candidate.version, "3.2");
    // Making a target leaves the size unknown.
    EXPECT_FALSE(candidate.byteCount);
    // No bookmarkResolver was given, so this goes through the service's own making and resolving
    // of bookmarks.
    EXPECT_EQ(service.resolveTarget(**target).value(), editor);
}

TEST_F(UserSelectedApplicationUninstallTest, CancellingTheDialogIsNoError) {
    UserSelectedApplicationUninstallService service({.selectedURLProvider = [] { return std::nullopt; }});
    auto target = service.chooseTarget();
    ASSERT_TRUE(target.hasValue());
    EXPECT_FALSE(*target);
}

TEST_F(UserSelectedApplicationUninstallTest, RefusesWhatIsNoApplication) {
    // Three ways to be no application: a folder with the right suffix but nothing in it, a plain
    // file, and a path where nothing exists. The suffix alone must not be enough.
    fs::create_directories(root / "Empty.app");
    writeBytes(root / "notes.txt", "text");
    UserSelectedApplicationUninstallService service;
    for (const auto& dropped : {root / "Empty.app", root / "notes.txt", root / "Missing.app"}) {
        auto target = service.makeTarget(dropped);
        ASSERT_FALSE(target.hasValue()) << dropped;
        EXPECT_EQ(target.error(), Error::notAnApplication) << dropped;
    }
}

struct ResolutionCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // What stands where the bookmark leads by the time of the uninstall.
    std::optional<std::string> bundleIdentifierThen;  // none: deleted
    // What the resolver reports about the bookmark. A stale one is refused even though the right
    // application stands at the place it leads to.
    bool stale;
    // Only the presence of a value and the error are looked at; the bool itself is not compared.
    Expected<bool, Error> expected;  // true: found
};

class UserSelectedTargetResolutionTest : public UserSelectedApplicationUninstallTest,
                                         public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(UserSelectedTargetResolutionTest, FindsTheSameApplicationOrSaysWhy) {
    const auto& param = GetParam();
    // The bookmark now leads to another place: that place is checked.
    auto moved = root / "Moved/Editor.app";
    // Whatever the bookmark holds, it leads to `moved`. The lambda refers to locals of this test,
    // which outlive the service.
    UserSelectedApplicationUninstallService service({.bookmarkResolver = [&](const Bytes&) {
        return Expected<UserSelectedApplicationBookmarkResolution>(UserSelectedApplicationBookmarkResolution{moved, param.stale});
    }});
    auto target = service.makeTarget(editor);
    ASSERT_TRUE(target.hasValue());
    // Written after the target was made from `editor`, which stays where it was. In the "Deleted"
    // case nothing is written, and the untouched original must not be taken in its place.
    if (param.bundleIdentifierThen) writeApplicationBundle(moved, infoMembers(*param.bundleIdentifierThen));

    auto resolved = service.resolveTarget(*target);

    if (!param.expected) {
        ASSERT_FALSE(resolved.hasValue());
        EXPECT_EQ(resolved.error(), param.expected.error());
    } else {
        EXPECT_EQ(resolved.value(), moved);
    }
}

// The target was made with "com.example.editor": "COM.Example.Editor" still counts as the same
// application, since letter case is ignored, while "com.example.other" is a changed identity.
INSTANTIATE_TEST_SUITE_P(
    Uninstalls, UserSelectedTargetResolutionTest,
    ::testing::Values(ResolutionCase{"Moved", "com.example.editor", false, true},
                      ResolutionCase{"IdentifierInOtherCase", "COM.Example.Editor", false, true},
                      ResolutionCase{"AnotherApplication", "com.example.other", false, unexpected(Error::identityChanged)},
                      ResolutionCase{"Deleted", std::nullopt, false, unexpected(Error::applicationUnavailable)},
                      ResolutionCase{"Stale", "com.example.editor", true, unexpected(Error::applicationUnavailable)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app::testing

namespace velmar::app {
namespace {

// Each refusal is told in its own words; anything else on the same road is the inspection's
// failure.
TEST(UserSelectedApplicationUninstallText, EachErrorHasItsOwnKey) {
    using Error = UserSelectedApplicationUninstallError;
    // The row without an error is the fallback for failures that are not of this type. A new error
    // value needs a row of its own here.
    const std::pair<std::optional<Error>, TextKey> keys[] = {
        {Error::notAnApplication, "application_uninstall.error.not_an_application"_key},
        {Error::applicationUnavailable, "application_uninstall.error.application_unavailable"_key},
        {Error::identityChanged, "application_uninstall.error.identity_changed"_key},
        {std::nullopt, "application_uninstall.error.inspect_failed"_key},
    };
    // The key is printed because the loop goes on after a mismatch, and the output then shows
    // which rows failed.
    for (const auto& [error, key] : keys) EXPECT_EQ(textKey(error), key) << key.key;
}

}  // namespace
}  // namespace velmar::app
