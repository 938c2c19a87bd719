// The workspace dashboard as a screen reader meets it, in both interface languages: every
// control named from the tables, the workspace tabs, an entry's launch, the new-workspace
// sheet and the clone picker worked through accessible actions and text alone.
#include <gtest/gtest.h>

#include <QTimer>

#include "tests/app/screens/AccessibleTree.h"
#include "tests/app/screens/dashboard/DashboardTestSupport.h"

namespace velmar::app::testing {
namespace {

class DashboardAccessibilityTest : public ::testing::TestWithParam<AppLanguage>, public DashboardFixture {
public:
    PersistedCloneRecord spare = [this] {
        auto record = cloneRecord(notes, "Notes Spare");
        record.sourceApplicationName = "Notes";
        return record;
    }();

    void SetUp() override {
        activateAccessibility();
        auto state = defaultState();
        state.clones.push_back(spare);
        open(state, GetParam());
    }
    QString text(TextKey key, const TextArguments& arguments = {}) const {
        return QString::fromStdString(store->localizedText(key, arguments));
    }
};

TEST_P(DashboardAccessibilityTest, TabsAndEntriesWorkThroughTheirNamesAndActions) {
    expectNamedControls(readTree(*window));

    auto* secondTab = accessible(*window, QStringLiteral("Second"), QAccessible::PushButton);
    press(secondTab);
    EXPECT_EQ(store->workspaces().selectedWorkspaceID(), second);
    EXPECT_EQ(secondTab->text(QAccessible::Description), text("common.selected"_key));
    press(accessible(*window, QStringLiteral("Main"), QAccessible::PushButton));
    EXPECT_EQ(store->workspaces().selectedWorkspaceID(), main);

    // A card's launch button, named by what it does to which entry, starts it as a click does.
    press(accessible(*window, text("workspace.entry.launch"_key) + QStringLiteral(" Chrome"), QAccessible::PushButton));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !launch->launched.empty(); }, 5000));
    EXPECT_EQ(launch->launched.front().applicationURL, "/Applications/com.google.chrome.app");
}

TEST_P(DashboardAccessibilityTest, ANewWorkspaceIsMadeThroughItsSheetByNameColourAndAction) {
    press(accessible(*window, text("common.new_workspace"_key), QAccessible::PushButton));
    QDialog* sheet = dashboard->workspaceForm();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, 5000));
    expectNamedControls(readTree(*sheet));

    setAccessibleText(accessible(*sheet, text("sheet.workspace.name"_key), QAccessible::EditableText), QStringLiteral("Spoken"));
    // A colour's Toggle chooses it as a click does, not only ticking its swatch.
    auto coral = text("sheet.workspace.color_accessibility"_key, {text("accent.coral"_key).toStdString()});
    auto* swatch = accessible(*sheet, coral, QAccessible::RadioButton);
    perform(swatch, QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(swatch->state().checked);
    EXPECT_EQ(swatch->text(QAccessible::Description), text("common.selected"_key));
    press(accessible(*sheet, text("sheet.workspace.action"_key), QAccessible::PushButton));

    auto made = std::ranges::find(store->workspaces().workspaces(), std::string("Spoken"), &Workspace::name);
    ASSERT_NE(made, store->workspaces().workspaces().end());
    EXPECT_EQ(made->accent, WorkspaceAccent::coral);
}

TEST_P(DashboardAccessibilityTest, AClonesBoxInThePickerIsTickedByItsToggleAndAdded) {
    menuItem(find<QToolButton>(QStringLiteral("workspace.addEntryMenu")), QStringLiteral("workspace.addAppClone"))->trigger();
    QDialog* sheet = dashboard->clonePicker();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, 5000));
    expectNamedControls(readTree(*sheet));
    auto* box = accessible(*sheet, QStringLiteral("Notes Spare"), QAccessible::CheckBox);
    perform(box, QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(box->state().checked);
    press(accessible(*sheet, text("workspace.add_clones.action"_key, {std::int64_t(1)}), QAccessible::PushButton));
    auto entries = store->workspaces().workspace(main).value().entries;
    EXPECT_TRUE(std::ranges::any_of(entries, [&](const WorkspaceEntry& entry) { return entry.referenceID == spare.id; }));
}

// The items of a menu button, as its accessible child (the menu) lists them.
QStringList itemNames(QAccessibleInterface* button) {
    QStringList names;
    if (!button || button->childCount() != 1) return names;
    QAccessibleInterface* menu = button->child(0);
    EXPECT_EQ(menu->role(), QAccessible::PopupMenu);
    for (int index = 0; index < menu->childCount(); ++index) names << menu->child(index)->text(QAccessible::Name);
    return names;
}

QAccessibleInterface* item(QAccessibleInterface* button, const QString& name) {
    QAccessibleInterface* menu = button && button->childCount() == 1 ? button->child(0) : nullptr;
    for (int index = 0; menu && index < menu->childCount(); ++index)
        if (menu->child(index)->text(QAccessible::Name) == name) return menu->child(index);
    ADD_FAILURE() << "no item " << name.toStdString();
    return nullptr;
}

// "Create Clone" and a workspace's "Add" hold their items before they are opened: a reader
// reaches each item through the button and presses it there. The button's own Press answers at
// once and opens the menu afterwards (Qt's would open it in place and answer once it closed).
TEST_P(DashboardAccessibilityTest, MenuItemsAreReachedAndPressedThroughTheirButtons) {
    auto* createClone = accessible(*window, text("workspace.entry.create_clone"_key), QAccessible::ButtonMenu);
    EXPECT_EQ(itemNames(createClone), QStringList{text("common.new_app_clone"_key)});
    auto* add = accessible(*window, text("workspace.add_entry"_key), QAccessible::ButtonMenu);
    EXPECT_EQ(itemNames(add), (QStringList{text("workspace.add_application"_key), text("common.add_app_clone"_key),
                                           text("common.add_website"_key)}));
    expectNamedControls(readTree(*window));

    press(item(add, text("common.add_app_clone"_key)));
    ASSERT_TRUE(dashboard->clonePicker());
    EXPECT_TRUE(QTest::qWaitFor([&] { return dashboard->clonePicker()->isVisible(); }, 5000));
    dashboard->clonePicker()->reject();
    // Without a daemon, "New App Clone" asks for it first, as its click does.
    press(item(createClone, text("common.new_app_clone"_key)));
    EXPECT_TRUE(store->helper().isShowingInstallationPrompt());
    store->helper().dismissInstallationPrompt();

    // The items follow what is offered, in the language of the moment.
    availability->available = false;
    store->setAppLanguage(GetParam() == AppLanguage::english ? AppLanguage::simplifiedChinese : AppLanguage::english);
    settle();
    EXPECT_EQ(itemNames(add), (QStringList{text("workspace.add_application"_key), text("common.add_website"_key)}));

    QMenu* menu = find<QToolButton>(QStringLiteral("workspace.addEntryMenu"))->menu();
    bool opened = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!menu->isVisible()) return;
        opened = true;
        menu->close();
    });
    closer.start(20);
    add->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened; }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Languages, DashboardAccessibilityTest,
                         ::testing::Values(AppLanguage::english, AppLanguage::simplifiedChinese),
                         [](const auto& info) { return std::string(info.param == AppLanguage::english ? "English" : "Chinese"); });

}  // namespace
}  // namespace velmar::app::testing
