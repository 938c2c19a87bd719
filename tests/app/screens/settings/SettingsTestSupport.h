/*
 * Runs the whole application around a settings screen and gives tests the means to find and drive
 * its widgets. The SettingsShell constructor puts a screen factory into the fixture, and open()
 * then makes the application, launches it and selects the settings section, which yields the
 * screen. Call open() before store(), because the application pointer is empty until then.
 */
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include "app/model/Bundle.h"
#include "app/screens/settings/LoginItemIssueAlert.h"
#include "app/screens/settings/SettingsView.h"
#include "app/services/LoginItemService.h"
#include "app/shell/AppShellView.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace velmar::app::testing {

// The whole shell with the settings screen in its settings section, shown.
struct SettingsShell {
    ShellFixture fixture;
    std::unique_ptr<VelmarApplication> application;

    explicit SettingsShell(Bundle bundle = Bundle(std::string())) {
        // Captured by copy, since the factory runs later, when open() has the application build
        // its screens.
        fixture.settingsScreen = [bundle](VelmarStore& store, const SettingsScreenParts& parts) {
            return new SettingsView(store, parts.presentation, parts.loginItems, parts.softwareUpdates, bundle);
        };
    }

    SettingsView& open(QStringList arguments = {QStringLiteral("Velmar")}, bool trayAvailable = false) {
        application = fixture.makeApplication(std::move(arguments), trayAvailable);
        application->launch();
        application->store().setSelectedSection(SidebarSection::settings);
        QApplication::processEvents();
        return *qobject_cast<SettingsView*>(application->rootView().currentSectionScreen());
    }

    VelmarStore& store() { return application->store(); }
};

template <typename Widget>
Widget& named(const QWidget& parent, const char* name) {
    // Searches all descendants, and throws so that a missing widget ends the test with its name.
    auto* found = parent.findChild<Widget*>(QLatin1String(name));
    if (!found) throw std::runtime_error(std::string("no widget ") + name);
    return *found;
}

// Chooses an entry of a picker the way a keyboard user does: focus, then arrow keys.
inline void chooseByKeyboard(QComboBox& picker, int index) {
    // At most one loop runs. The index must exist in the picker, as the loops end only on reaching
    // it.
    picker.setFocus();
    while (picker.currentIndex() < index) QTest::keyClick(&picker, Qt::Key_Down);
    while (picker.currentIndex() > index) QTest::keyClick(&picker, Qt::Key_Up);
}

}  // namespace velmar::app::testing
