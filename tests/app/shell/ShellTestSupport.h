#pragma once

#include <QSettings>
#include <QTemporaryDir>
#include <memory>

#include "app/shell/VelmarApplication.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {

// The whole shell over a store of doubles and settings in a temporary file; no tray.
class ShellFixture {
public:
    QTemporaryDir settingsFolder;
    QSettings settings{settingsFolder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    StoreFixture storeFixture;
    std::shared_ptr<AnalyticsClient> analyticsClient;  // none: the application's own
    ScreenFactory screens;  // none: the empty pages
    std::function<bool()> trayAvailability;  // set: asked, and asked again, in place of a fixed answer
    TaskbarEntrySkipping skipTaskbar;  // none: the taskbar entry is not touched
    SettingsScreenFactory settingsScreen;  // none: the settings page as `screens` makes it

    std::unique_ptr<VelmarApplication> makeApplication(QStringList arguments = {QStringLiteral("Velmar")},
                                                       bool trayAvailable = false) {
        VelmarApplication::Options options;
        options.arguments = std::move(arguments);
        options.settings = &settings;
        if (trayAvailability)
            options.trayAvailability = trayAvailability;
        else
            options.trayAvailable = trayAvailable;
        options.analyticsClient = analyticsClient;
        options.screens = screens;
        options.skipTaskbar = skipTaskbar;
        options.settingsScreen = settingsScreen;
        return std::make_unique<VelmarApplication>(options, [this](VelmarStore::DefaultParts) { return storeFixture.makeStore(); });
    }
};

}  // namespace velmar::app::testing
