#pragma once

#include <functional>

#include "app/model/InterfaceSettings.h"

class QObject;
class QWidget;

namespace velmar::app {

class LoginItemSettingsController;
class SoftwareUpdatePresentation;
class VelmarStore;

// Makes one section's screen over the store; the shell takes the widget. None leaves the
// section's empty page. The shell only composes: what a screen shows comes from the store.
using ScreenFactory = std::function<QWidget*(SidebarSection section, VelmarStore& store)>;

// The shell's own objects the settings screen binds to besides the store: the taskbar-entry
// preference (a "showsDockIcon" property), the login item and the update state (none
// without updates).
struct SettingsScreenParts {
    QObject& presentation;
    LoginItemSettingsController& loginItems;
    SoftwareUpdatePresentation* softwareUpdates;
};
// Makes the settings section's screen; it takes the place of what the screen factory gave.
using SettingsScreenFactory = std::function<QWidget*(VelmarStore& store, const SettingsScreenParts& parts)>;

}  // namespace velmar::app
