#pragma once

#include <memory>

#include "app/shell/ScreenFactory.h"

namespace velmar::app {

// The application's screens, one per section; sections without one keep their empty page.
ScreenFactory makeApplicationScreens();

class CloneSheetOpening;
// The clone editors the dashboard opens: the create-clone wizard and the clone edit sheet.
std::shared_ptr<CloneSheetOpening> makeCloneSheets();

}  // namespace velmar::app
