#include "app/shell/ApplicationScreens.h"

#include "app/screens/dashboard/WorkspaceDashboard.h"

namespace velmar::app {

ScreenFactory makeApplicationScreens() {
    return [](SidebarSection section, VelmarStore& store) -> QWidget* {
        switch (section) {
            case SidebarSection::workspaces: return new WorkspaceDashboard(store);
            default: return nullptr;
        }
    };
}

}  // namespace velmar::app
