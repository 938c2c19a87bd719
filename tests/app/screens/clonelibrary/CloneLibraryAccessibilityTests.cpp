// The clone library as a screen reader meets it, in both interface languages: every control
// named from the tables, a clone edited (icon style, badge symbol, name, save) and deleted
// through its card's and its sheets' accessible names, actions and text alone.
#include <QDialog>

#include "app/screens/clonelibrary/CloneDeletionConfirmation.h"
#include "app/screens/clonelibrary/EditCloneSheet.h"
#include "tests/app/screens/AccessibleTree.h"
#include "tests/app/screens/clonelibrary/CloneLibraryTestSupport.h"

namespace velmar::app::testing {
namespace {

class CloneLibraryAccessibilityTest : public CloneLibraryFixture, public ::testing::WithParamInterface<AppLanguage> {
protected:
    std::vector<protocol::EditCloneRequest> edits;

    void SetUp() override {
        CloneLibraryFixture::SetUp();
        activateAccessibility();
        startLibrary();
        // Answers with the fixture clone's own identifiers and path, so a save succeeds and can go
        // on to publish the new name. The clone must have an application path, as it is
        // dereferenced.
        client->onEdit = [this](const protocol::EditCloneRequest& request, Uuid) -> HelperResult<protocol::EditCloneResponse> {
            edits.push_back(request);
            return protocol::EditCloneResponse{clone.id, clone.shortID, clone.bundleIdentifier, *clone.applicationPath};
        };
        store->setAppLanguage(GetParam());
        showPage();
    }
    // Looks texts up in the store's current language, so the expected names change with the test
    // parameter.
    QString say(TextKey key, const TextArguments& arguments = {}) const {
        return QString::fromStdString(store->localizedText(key, arguments));
    }
    // Whether a shown element of that name and role is in the tree.
    static bool shows(QWidget& window, const QString& name, QAccessible::Role role) {
        // Hidden widgets can stay in the tree marked invisible, so finding the name is not enough.
        // The tree is read anew at each call and lives until this expression ends, so the result
        // is tested for null here and not passed on.
        return findElement(readTree(window), [&](const AccessibleElement& element) {
                   return element.name == name && element.role == role && !element.state.invisible;
               }) != nullptr;
    }
};

TEST_P(CloneLibraryAccessibilityTest, ACloneIsEditedThroughItsCardAndSheet) {
    expectNamedControls(readTree(*page));
    press(accessible(*page, say("clone_library.action.edit_help"_key), QAccessible::PushButton));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->editSheet() != nullptr; }, 5000));
    // The QPointer turns null when the sheet is destroyed, which is how the closing is noticed
    // after the save.
    QPointer<EditCloneSheet> sheet = page->editSheet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, 5000));
    expectNamedControls(readTree(*sheet));

    // An icon style's Toggle switches the editor as a click does.
    auto style = [&](TextKey mode) { return say("clone_icon.style"_key) + QStringLiteral(": ") + say(mode); };
    // This text field tells the modes apart: it must be there after the switch to badge and gone
    // after the switch back to source.
    const QString badgeContent = say("clone_icon.badge_content"_key);
    perform(accessible(*sheet, style("clone_icon.badge"_key), QAccessible::RadioButton), QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(shows(*sheet, badgeContent, QAccessible::EditableText)) << describeTree(readTree(*sheet));
    // The badge's symbols are named by what they show and chosen by their action.
    perform(accessible(*sheet, say("common.icon"_key), QAccessible::RadioButton), QAccessibleActionInterface::toggleAction());
    expectNamedControls(readTree(*sheet));
    auto* star = accessible(*sheet, say("clone_icon.symbol.star"_key), QAccessible::RadioButton);
    press(star);
    // EXPECT does not stop the test, so the null check makes a missing star a failed expectation
    // instead of a crash on this line.
    EXPECT_TRUE(star && star->state().checked);
    perform(accessible(*sheet, style("clone_icon.source"_key), QAccessible::RadioButton), QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(shows(*sheet, badgeContent, QAccessible::EditableText));

    setAccessibleText(accessible(*sheet, say("common.name"_key), QAccessible::EditableText), QStringLiteral("Spoken"));
    press(accessible(*sheet, say("common.save"_key), QAccessible::PushButton));
    // The sheet's destruction marks the end of the save, so the recorded request and the published
    // name are read after it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 5000));
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].displayName, "Spoken");
    EXPECT_EQ(published().name, "Spoken");
}

TEST_P(CloneLibraryAccessibilityTest, ACloneIsDeletedThroughItsCardAndTheConfirmation) {
    press(accessible(*page, say("common.delete_clone"_key), QAccessible::PushButton));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->deletionSheet() != nullptr; }, 5000));
    QPointer<QDialog> sheet = page->deletionSheet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, 5000));
    auto elements = readTree(*sheet);
    expectNamedControls(elements);
    // The first element of the tree is the sheet itself, which a screen reader announces when it
    // opens.
    EXPECT_EQ(elements.front().name, say("common.delete_clone"_key)) << "the sheet is named by what it asks";

    press(accessible(*sheet, say("clone_deletion.action"_key), QAccessible::PushButton));
    // Either sign of closing will do: the dialog destroyed, or the page no longer holding it.
    // Nothing rests on which comes first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull() || !page->deletionSheet(); }, 5000));
    EXPECT_TRUE(store->clones().clones().empty());
}

INSTANTIATE_TEST_SUITE_P(Languages, CloneLibraryAccessibilityTest,
                         ::testing::Values(AppLanguage::english, AppLanguage::simplifiedChinese),
                         [](const auto& info) { return std::string(info.param == AppLanguage::english ? "English" : "Chinese"); });

}  // namespace
}  // namespace velmar::app::testing
