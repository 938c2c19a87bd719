#pragma once

#include "app/shell/ScreenFactory.h"

namespace velmar::app {

// The application's screens, one per section; sections without one keep their empty page.
ScreenFactory makeApplicationScreens();

}  // namespace velmar::app
