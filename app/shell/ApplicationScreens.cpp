#include "app/shell/ApplicationScreens.h"

#include "app/screens/clonelibrary/CloneLibraryPage.h"
#include "app/screens/clonelibrary/EditCloneSheet.h"
#include "app/screens/dashboard/DashboardPresenting.h"
#include "app/screens/dashboard/WorkspaceDashboard.h"
#include "app/screens/uninstall/ApplicationUninstallIconCache.h"
#include "app/screens/uninstall/ApplicationUninstallPage.h"
#include "app/screens/websiteclones/AddWebsiteCloneSheet.h"
#include "app/screens/websiteclones/AddWebsiteSheet.h"
#include "app/screens/websiteclones/CreateWebsiteCloneSheet.h"
#include "app/screens/websiteclones/WebsiteCloneLibraryView.h"
#include "app/store/VelmarStore.h"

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

// The website sheets the dashboard opens, from the website clone screens.
class ScreenWebsiteSheets final : public WebsiteSheetOpening {
public:
    QDialog* openWebsiteForm(QWidget* parent, VelmarStore& store, std::optional<Uuid> workspaceID,
                             std::optional<WorkspaceEntry> entry) override {
        return new AddWebsiteSheet(store, workspaceID, std::move(entry), parent);
    }
    QDialog* openWebsiteClonePicker(QWidget* parent, VelmarStore& store, std::optional<Uuid> workspaceID) override {
        return new AddWebsiteCloneSheet(store, workspaceID, parent);
    }
    QDialog* openCreateWebsiteClone(QWidget* parent, VelmarStore& store, std::optional<Uuid> workspaceID,
                                    std::optional<WorkspaceEntry> fromEntry) override {
        std::optional<WebsiteCloneCreationSeed> seed;
        if (fromEntry && workspaceID) seed = WebsiteCloneCreationSeed::fromWebsiteEntry(*fromEntry, *workspaceID);
        return new CreateWebsiteCloneSheet(store, seed, workspaceID, AnalyticsSource::workspace, parent);
    }
};

CloneLibraryPage::Options cloneLibraryOptions() {
    CloneLibraryPage::Options options;
    options.makeWebsiteCloneLibrary = [](VelmarStore& store) -> QWidget* { return new WebsiteCloneLibraryView(store); };
    options.openWebsiteCloneCreator = [](QWidget& page) {
        auto& store = static_cast<CloneLibraryPage&>(page).store();
        auto first = store.workspaces().firstWorkspace();
        auto* sheet = new CreateWebsiteCloneSheet(store, std::nullopt, first ? std::optional(first->id) : std::nullopt,
                                                  AnalyticsSource::cloneLibrary, &page);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    };
    return options;
}

}  // namespace

ScreenFactory makeApplicationScreens() {
    // One icon cache for the life of the window, whatever number of times the page is made.
    auto uninstallIcons = std::make_shared<std::shared_ptr<ApplicationUninstallIconCache>>();
    return [uninstallIcons](SidebarSection section, VelmarStore& store) -> QWidget* {
        switch (section) {
            case SidebarSection::workspaces:
                return new WorkspaceDashboard(store, std::make_shared<ScreenCloneSheets>(), nullptr,
                                              std::make_shared<ScreenWebsiteSheets>());
            case SidebarSection::clones: return new CloneLibraryPage(store, cloneLibraryOptions());
            case SidebarSection::applicationUninstall:
                if (!*uninstallIcons) *uninstallIcons = std::make_shared<ApplicationUninstallIconCache>();
                return new ApplicationUninstallPage(store, *uninstallIcons);
            default: return nullptr;
        }
    };
}

}  // namespace velmar::app
