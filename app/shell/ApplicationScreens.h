#pragma once

#include <memory>

#include "app/shell/ScreenFactory.h"

namespace velmar::app {

// The application's screens, one per section; sections without one keep their empty page.
ScreenFactory makeApplicationScreens();

class CloneSheetOpening;
// The clone editors the dashboard opens: the create-clone wizard and the clone edit sheet.
std::shared_ptr<CloneSheetOpening> makeCloneSheets();

class WebsiteSheetOpening;
// The website sheets the dashboard opens, from the website clone screens.
std::shared_ptr<WebsiteSheetOpening> makeWebsiteSheets();

}  // namespace velmar::app
