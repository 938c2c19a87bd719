#pragma once

#include "app/model/InterfaceSettings.h"

namespace velmar::app {

// Light, dark or the desktop's own colours for the application and its open windows.
void applyAppearance(AppearanceMode mode);

}  // namespace velmar::app
