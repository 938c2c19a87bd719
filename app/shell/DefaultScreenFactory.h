#pragma once

#include "app/shell/ScreenFactory.h"

namespace velmar::app {

// The application's screens, one per sidebar section; a section without a screen of its own
// keeps the shell's empty page.
ScreenFactory defaultScreenFactory();

}  // namespace velmar::app
