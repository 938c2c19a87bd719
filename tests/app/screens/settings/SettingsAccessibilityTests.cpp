// The settings screen as a screen reader meets it: each switch is a check box the size of the
// drawn switch whose Toggle does what a click does, and each list is named by its label.
#include <gtest/gtest.h>

#include <QCheckBox>

#include "tests/app/screens/AccessibleTree.h"
#include "tests/app/screens/settings/SettingsTestSupport.h"

namespace velmar::app {
namespace {

using namespace testing;

TEST(SettingsAccessibility, EachSwitchIsTheWholeDrawnSwitchAndItsToggleIsAClick) {
    activateAccessibility();
    SettingsShell shell;
    SettingsView& view = shell.open();
    auto& toggle = named<QCheckBox>(view, "settings.showDockIcon");
    auto* accessible = QAccessible::queryAccessibleInterface(&toggle);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
    EXPECT_EQ(accessible->rect(), QRect(toggle.mapToGlobal(QPoint(0, 0)), toggle.size()));
    EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty());

    auto& presentation = shell.application->presentationController();
    const bool before = presentation.showsDockIcon();
    perform(accessible, QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(presentation.showsDockIcon(), !before) << "the toggle reached the setting, not only the box";
    EXPECT_EQ(accessible->state().checked, !before);
    press(accessible);
    EXPECT_EQ(presentation.showsDockIcon(), before);
}

TEST(SettingsAccessibility, ListsAreNamedByTheirLabelsWithTheChoiceAsTheirValue) {
    activateAccessibility();
    SettingsShell shell;
    SettingsView& view = shell.open();
    auto& language = named<QComboBox>(view, "settings.languagePicker");
    auto* accessible = QAccessible::queryAccessibleInterface(&language);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::ComboBox);
    EXPECT_EQ(accessible->text(QAccessible::Name),
              QString::fromStdString(shell.store().localizedText("settings.interface_language"_key)));
    EXPECT_EQ(accessible->text(QAccessible::Value), language.currentText());
    EXPECT_NE(accessible->text(QAccessible::Name), language.currentText());
    expectNamedControls(readTree(view));
}

}  // namespace
}  // namespace velmar::app
