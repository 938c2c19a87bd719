#include "app/shell/ApplicationScreens.h"

#include "app/screens/clonelibrary/CloneLibraryPage.h"
#include "app/screens/clonelibrary/EditCloneSheet.h"
#include "app/screens/dashboard/DashboardPresenting.h"
#include "app/screens/dashboard/WorkspaceDashboard.h"
#include "app/screens/uninstall/ApplicationUninstallIconCache.h"
#include "app/screens/uninstall/ApplicationUninstallPage.h"

namespace velmar::app {
namespace {

// The clone editors the dashboard opens: the clone library's edit sheet; no wizard yet.
class ScreenCloneSheets final : public CloneSheetOpening {
public:
    QDialog* openCreateCloneWizard(QWidget*, VelmarStore&, CloneDraft, WizardStep) override { return nullptr; }
    QDialog* openEditClone(QWidget* parent, VelmarStore& store, CloneProfile clone) override {
        auto* sheet = new EditCloneSheet(store, std::move(clone), parent);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        return sheet;
    }
};

}  // namespace

ScreenFactory makeApplicationScreens() {
    // One icon cache for the life of the window, whatever number of times the page is made.
    auto uninstallIcons = std::make_shared<std::shared_ptr<ApplicationUninstallIconCache>>();
    return [uninstallIcons](SidebarSection section, VelmarStore& store) -> QWidget* {
        switch (section) {
            case SidebarSection::workspaces: return new WorkspaceDashboard(store, std::make_shared<ScreenCloneSheets>());
            case SidebarSection::clones: return new CloneLibraryPage(store);
            case SidebarSection::applicationUninstall:
                if (!*uninstallIcons) *uninstallIcons = std::make_shared<ApplicationUninstallIconCache>();
                return new ApplicationUninstallPage(store, *uninstallIcons);
            default: return nullptr;
        }
    };
}

}  // namespace velmar::app
