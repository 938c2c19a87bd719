// The website clone screens as a screen reader meets them, in both interface languages:
// every control named from the tables; a clone made in the create sheet, and renamed and
// launched from its library card, through accessible names, actions and text alone.
#include <gtest/gtest.h>

#include "app/screens/websiteclones/CreateWebsiteCloneSheet.h"
#include "app/screens/websiteclones/EditWebsiteCloneSheet.h"
#include "app/screens/websiteclones/WebsiteCloneLibraryView.h"
#include "tests/app/screens/AccessibleTree.h"
#include "tests/app/screens/websiteclones/WebsiteScreensTestSupport.h"

namespace velmar::app::testing {
namespace {

// Runs the website clone screens once for each listed language and reaches their controls by role
// and spoken name. say() takes its texts from the store, which SetUp starts in the parameter's
// language, so a control whose name differs from the table's text is not found. The tests act
// through the accessible interface and then check the store and the service doubles for the
// result. Object names serve only for comparison.
class WebsiteAccessibilityTest : public ::testing::TestWithParam<AppLanguage>, public WebsiteScreensFixture {
public:
    PersistedWebsiteCloneRecord mail = websiteCloneRecord("Mail", "https://mail.example.com/inbox");

    void SetUp() override {
        activateAccessibility();
        auto state = twoWorkspaces();
        state.websiteClones = {mail};
        start(state, GetParam());
    }
    QString say(TextKey key, const TextArguments& arguments = {}) const { return websiteText(*store, key, arguments); }
};

TEST_P(WebsiteAccessibilityTest, AClonesEditSheetRenamesItAndItsCardLaunchesIt) {
    WebsiteCloneLibraryView library(*store);
    library.resize(1000, 700);
    show(library);
    expectNamedControls(readTree(library));

    press(accessible(library, say("common.edit_website_clone"_key), QAccessible::PushButton));
    // The sheet may be deleted once it closes. The guarded pointer then turns null instead of
    // dangling.
    QPointer<EditWebsiteCloneSheet> sheet = library.editSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, 5000));
    expectNamedControls(readTree(*sheet));
    auto* name = accessible(*sheet, say("website_clone.name"_key), QAccessible::EditableText);
    setAccessibleText(name, QStringLiteral("Spoken Mail"));
    press(accessible(*sheet, say("common.save_changes"_key), QAccessible::PushButton));
    // A deleted sheet and a hidden one both count as closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull() || !sheet->isVisible(); }, 5000));
    EXPECT_EQ(store->websiteClones().websiteClones().front().name, "Spoken Mail");

    // The card's Press starts the launch at once, as a click does (no pressed-down pause first).
    auto* launch = accessible(library, say("website_clone.action.launch"_key), QAccessible::PushButton);
    ASSERT_NE(launch, nullptr);
    // Calls left from the steps before are cleared, so the list below holds just what the press
    // causes.
    dataStores->calls.clear();
    launch->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // No events are processed between the press and this check, so a launch put off by a timer
    // would leave the list empty.
    EXPECT_EQ(dataStores->calls, std::vector<std::string>{"list"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows->opened.empty(); }, 5000));
    EXPECT_EQ(windows->opened.front(), mail.id);
}

TEST_P(WebsiteAccessibilityTest, TheCreateSheetMakesACloneFromTextSetByAnAssistiveTechnology) {
    CreateWebsiteCloneSheet sheet(*store, std::nullopt, std::nullopt, AnalyticsSource::cloneLibrary);
    show(sheet);
    expectNamedControls(readTree(sheet));

    // The address set whole counts as typed: it is looked up and fills the name and icon.
    auto* address = accessible(sheet, say("website_clone.url"_key), QAccessible::EditableText);
    setAccessibleText(address, QStringLiteral("example.test"));
    // The fixture's local site answers for example.test with a blue icon. Waiting for it keeps the
    // lookup's answer from arriving while the name is being set below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.draft().iconData.has_value(); }, 10000));
    setAccessibleText(accessible(sheet, say("website_clone.name"_key), QAccessible::EditableText), QStringLiteral("Spoken"));
    auto* workspace = accessible(sheet, say("common.workspace"_key), QAccessible::ComboBox);
    ASSERT_NE(workspace, nullptr);
    // The spoken value has to be the choice the combo box shows.
    EXPECT_EQ(workspace->text(QAccessible::Value), in<QComboBox>(&sheet, QStringLiteral("websiteClone.workspace"))->currentText());

    press(accessible(sheet, say("website_clone.create.action"_key), QAccessible::PushButton));
    // The clone may be listed before the sheet has finished, so both are waited for before the
    // test reads on and the sheet goes out of scope.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->websiteClones().websiteClones().empty() && !sheet.isCreating(); }, 10000));
    auto made = std::ranges::find(store->websiteClones().websiteClones(), std::string("Spoken"), &WebsiteCloneProfile::name);
    ASSERT_NE(made, store->websiteClones().websiteClones().end());
    // The address was set without a scheme, and https was added on the way to the store.
    EXPECT_EQ(made->startURLString, "https://example.test");
}

// The generator returns fixed words because a parameter's test name may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Languages, WebsiteAccessibilityTest,
                         ::testing::Values(AppLanguage::english, AppLanguage::simplifiedChinese),
                         [](const auto& info) { return std::string(info.param == AppLanguage::english ? "English" : "Chinese"); });

}  // namespace
}  // namespace velmar::app::testing
