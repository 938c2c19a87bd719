#pragma once

#include <functional>

#include "app/model/InterfaceSettings.h"

class QWidget;

namespace velmar::app {

class VelmarStore;

// Makes one section's screen over the store; the shell takes the widget. None leaves the
// section's empty page. The shell only composes: what a screen shows comes from the store.
using ScreenFactory = std::function<QWidget*(SidebarSection section, VelmarStore& store)>;

}  // namespace velmar::app
