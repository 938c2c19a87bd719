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

    std::unique_ptr<VelmarApplication> makeApplication(QStringList arguments = {QStringLiteral("Velmar")},
                                                       bool trayAvailable = false) {
        VelmarApplication::Options options;
        options.arguments = std::move(arguments);
        options.settings = &settings;
        options.trayAvailable = trayAvailable;
        return std::make_unique<VelmarApplication>(options, [this](QWidget*) { return storeFixture.makeStore(); });
    }
};

}  // namespace velmar::app::testing
